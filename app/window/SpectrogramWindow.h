#pragma once

#include <QImage>
#include <QLabel>
#include <QWidget>

#include <memory>

#include "app/picture/SpectrogramPicture.h"
#include "report/Spectrogram.h"

// Draws the before-and-after picture at the widget's size and tells what lies
// under the mouse.
class SpectrogramView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrogramView(QWidget* parent = nullptr);

    void setSpectrograms(std::shared_ptr<const SpectrogramSet> set);
    const SpectrogramSet& spectrograms() const { return *m_set; }
    // The picture as it stands at the widget's present size.
    const SpectrogramPicture& picture();

signals:
    // What lies under the mouse ("" outside the panels' levels).
    void readoutChanged(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<const SpectrogramSet> m_set;
    std::unique_ptr<SpectrogramPicture> m_picture;
    QImage m_image;
};

// The spectrogram window: a resizable window of its own, with the "Before" and
// "After" panels of the last job and a line naming what lies under the mouse.
// It may stay open while jobs run; each job that runs to its end updates it.
class SpectrogramWindow : public QWidget {
    Q_OBJECT
public:
    explicit SpectrogramWindow(QWidget* parent = nullptr);

    void setSpectrograms(std::shared_ptr<const SpectrogramSet> set);
    SpectrogramView* view() const { return m_view; }
    QLabel* readout() const { return m_readout; }

private:
    SpectrogramView* m_view;
    QLabel* m_readout;
};
