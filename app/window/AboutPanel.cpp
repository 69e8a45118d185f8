/*
 * Builds the About panel as a frame of fixed-position labels, one drawn picture and two link
 * labels, and hides it when the left button is released over any collected part. The constructor
 * gathers the frame itself, the intro text, the picture and the five rule lines into
 * m_clickTargets and makes the panel the event filter of each. The two link labels are never
 * added, so their clicks reach the links instead of hiding the panel. The panel is hidden once
 * built; showing it is left to its parent.
 */
#include "app/window/AboutPanel.h"

#include "app/window/LinkLabel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// The About panel's picture: the average amplitude of a chunk over frequency,
// with the tone's peak a2 and the two comparison points a1 and a3 an offset
// below and above it.
QPixmap spectrumPicture()
{
    // The size equals the picture label's geometry below (220 by 157), so the pixmap fills the
    // label exactly.
    QPixmap picture(220, 157);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);

    // Plot frame in pixmap coordinates: the frequency axis runs along `base` from `left` to
    // `right`, and the amplitude axis rises from `base` to `top`; since y grows downwards, higher
    // levels have smaller y.
    const int left = 26;
    const int right = 210;
    const int base = 132;
    const int top = 10;
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(left, base, right, base);
    p.drawLine(left, base, left, top);
    // Two short strokes on each axis end form the arrowheads, 5 pixels long and 3 to each side.
    p.drawLine(right, base, right - 5, base - 3);
    p.drawLine(right, base, right - 5, base + 3);
    p.drawLine(left, top, left - 3, top + 5);
    p.drawLine(left, top, left + 3, top + 5);
    p.save();
    // Rotating by -90 degrees makes the axis caption read bottom to top, starting 4 pixels above
    // the axis at x 12.
    p.translate(12, base - 4);
    p.rotate(-90);
    p.drawText(0, 0, QStringLiteral("avg. amplitude"));
    p.restore();
    p.drawText(QRect(right - 30, base + 12, 30, 12), Qt::AlignRight, QStringLiteral("Hz"));

    // With left 26 and right 210 the centre is 118, so the offset of 55 puts a1 at x 63 and a3 at
    // x 173.
    const double centre = (left + right) / 2.0;
    const double offset = 55.0;
    // Program material falls off towards high frequencies; the tone stands
    // out as a narrow peak.
    auto level = [&](double x) {
        // The floor falls linearly from 42 pixels above the axis at `left` to 24 at `right`, with
        // a ripple of plus or minus 3 pixels.
        const double floorLevel = 42.0 - 18.0 * (x - left) / (right - left) + 3.0 * std::sin(x / 7.0);
        // A Gaussian peak 80 pixels high and about 5 pixels wide; at a1 and a3, 55 pixels away, it
        // adds exp(-121), which is nothing visible, so those marks sit on the floor.
        const double peak = 80.0 * std::exp(-std::pow((x - centre) / 5.0, 2.0));
        return base - floorLevel - peak;
    };
    QPainterPath curve;
    curve.moveTo(left + 1, level(left + 1));
    // The curve ends 6 pixels short of `right` so it stays clear of the axis arrowhead.
    for (int x = left + 2; x < right - 6; ++x) curve.lineTo(x, level(x));
    p.setPen(QPen(QColor(0, 0, 160), 1.5));
    p.drawPath(curve);

    struct Mark {
        double x;
        const char* name;
        const char* frequency;
    };
    const Mark marks[] = {
        {centre - offset, "a1", "f - offset"},
        {centre, "a2", "f"},
        {centre + offset, "a3", "f + offset"},
    };
    for (const Mark& mark : marks) {
        const double y = level(mark.x);
        p.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
        p.drawLine(QPointF(mark.x, base), QPointF(mark.x, y));
        p.setPen(Qt::black);
        // The peak's name sits 4 pixels above the curve, the side names 6.
        const double labelY = mark.x == centre ? y - 4 : y - 6;
        p.drawText(QRectF(mark.x - 20, labelY - 12, 40, 12), Qt::AlignCenter, QString::fromLatin1(mark.name));
        p.drawText(QRectF(mark.x - 30, base + 2, 60, 12), Qt::AlignCenter, QString::fromLatin1(mark.frequency));
    }
    return picture;
}

}  // namespace

AboutPanel::AboutPanel(const QString& docPath, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("PanelAbout"));
    // Fixed pixel geometry at the parent's top-left corner; the child positions below assume this
    // 552 by 225 area.
    setGeometry(0, 0, 552, 225);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    // The frame itself is a click target, so clicks between the labels also hide it.
    m_clickTargets.push_back(this);

    // Creates a word-wrapped, top-left aligned label at a fixed place and returns it so the caller
    // can collect it.
    auto text = [this](const char* name, const QString& caption, QRect place) {
        auto* l = new QLabel(caption, this);
        l->setObjectName(QString::fromLatin1(name));
        l->setGeometry(place);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return l;
    };
    m_clickTargets.push_back(text(
        "LabelAboutIntro",
        QStringLiteral("Tonoclar detects and removes single noise tones in an audio file. The typical beeping noise "
                       "that can be found in some TV and even DVD productions seem to be caused from unshielded "
                       "video cables in analogous productions."),
        {8, 6, 536, 30}));

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("ImageSpectrum"));
    picture->setGeometry(8, 40, 220, 157);
    picture->setPixmap(spectrumPicture());
    m_clickTargets.push_back(picture);

    struct Line {
        const char* name;
        const char* text;
        int top;
        int height;
    };
    const Line lines[] = {
        {"LabelAbout1", "1. Chunks (250 ms playing time) are detected as noise, if a2 > factor * (a1 + a3) / 2.", 40, 28},
        {"LabelAbout2", "2. Single noise chunks are ignored.", 70, 14},
        {"LabelAbout3", "3. Single non-noise chunks are ignored.", 86, 14},
        {"LabelAbout4",
         "4. One additional chunk for fading is added at the beginning and at the end of each noise segment.", 102, 28},
        {"LabelAbout5",
         "5. The resultfile is created from clean chunks of the source file and equalized chunks in noise segments.", 132,
         28},
    };
    // The rule lines form a column at x 236, 308 pixels wide, to the right of the picture, which
    // ends at x 228.
    for (const Line& line : lines)
        m_clickTargets.push_back(text(line.name, QString::fromLatin1(line.text), {236, line.top, 308, line.height}));

    auto* doc = new LinkLabel(QStringLiteral("More info can be found in the documentation."), docPath, this);
    doc->setObjectName(QStringLiteral("LabelDoc"));
    doc->move(236, 168);
    doc->adjustSize();

    QLabel* homepageCaption = text("LabelHomepageCaption", QStringLiteral("Tonoclar Homepage:"), {236, 188, 100, 14});
    // Word wrap is turned off so adjustSize fits the caption to one line; its width then places
    // the link 6 pixels after it.
    homepageCaption->setWordWrap(false);
    homepageCaption->adjustSize();
    // The project has no web page of its own yet: the manual stands in for it.
    auto* homepage = new LinkLabel(QStringLiteral("Doc/Tonoclar.html"), docPath, this);
    homepage->setObjectName(QStringLiteral("LabelHomepage"));
    homepage->move(236 + homepageCaption->width() + 6, 188);
    homepage->adjustSize();

    // The filters are installed only after every target has been collected.
    for (QWidget* target : m_clickTargets) target->installEventFilter(this);
    hide();
}

bool AboutPanel::eventFilter(QObject* watched, QEvent* event)
{
    // PanelAboutClick: a click on the panel, its texts or its picture hides it.
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        for (QWidget* target : m_clickTargets)
            if (watched == target) {
                // Consuming the release keeps the label or frame from handling it as well; every
                // other event goes on to the base filter.
                hide();
                return true;
            }
    return QFrame::eventFilter(watched, event);
}
