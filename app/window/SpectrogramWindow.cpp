/*
 * Shows a shared set of spectrograms as a picture built for the view's exact size, with a readout
 * line below it. The view builds its SpectrogramPicture lazily when there is none or its size
 * differs. It drops the picture on a resize or a new set, and until then it caches the rendered
 * image. Mouse moves emit the picture's readout for the point under the cursor, and the window
 * shows that text indented.
 */
#include "app/window/SpectrogramWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

SpectrogramView::SpectrogramView(QWidget* parent)
    : QWidget(parent), m_set(std::make_shared<const SpectrogramSet>())
{
    setObjectName("SpectrogramView");
    setMouseTracking(true);
    setMinimumSize(480, 320);
    // Each paint draws the whole image from the top-left corner, so Qt need not clear the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SpectrogramView::setSpectrograms(std::shared_ptr<const SpectrogramSet> set)
{
    // A null set is replaced by an empty one, so m_set is never null.
    m_set = set ? std::move(set) : std::make_shared<const SpectrogramSet>();
    m_picture.reset();
    m_image = QImage();
    update();
}

const SpectrogramPicture& SpectrogramView::picture()
{
    if (!m_picture || m_picture->size() != size()) {
        m_picture = std::make_unique<SpectrogramPicture>(*m_set, size());
        m_image = QImage();
    }
    return *m_picture;
}

void SpectrogramView::paintEvent(QPaintEvent*)
{
    const SpectrogramPicture& current = picture();
    // The image is fetched from the picture once after each rebuild; later paints reuse the cached
    // copy.
    if (m_image.isNull()) m_image = current.image();
    QPainter painter(this);
    painter.drawImage(0, 0, m_image);
}

void SpectrogramView::mouseMoveEvent(QMouseEvent* event)
{
    emit readoutChanged(picture().readout(event->position().toPoint()));
}

void SpectrogramView::leaveEvent(QEvent*) { emit readoutChanged(QString()); }

void SpectrogramView::resizeEvent(QResizeEvent*)
{
    // This only invalidates the picture; the next paint or mouse move rebuilds it at the new size.
    m_picture.reset();
    m_image = QImage();
}

SpectrogramWindow::SpectrogramWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName("FormSpectrogram");
    setWindowTitle("Tonoclar Spectrogram");
    m_view = new SpectrogramView(this);
    m_readout = new QLabel(this);
    m_readout->setObjectName("LabelSpectrogramReadout");
    m_readout->setMinimumHeight(m_readout->fontMetrics().height() + 4);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_readout);
    connect(m_view, &SpectrogramView::readoutChanged, m_readout, [this](const QString& text) {
        m_readout->setText(text.isEmpty() ? QString() : "  " + text);
    });
    resize(1000, 700);
}

void SpectrogramWindow::setSpectrograms(std::shared_ptr<const SpectrogramSet> set)
{
    m_view->setSpectrograms(std::move(set));
    // What the line said belongs to the spectrograms before.
    m_readout->clear();
}
