/*
 * Draws a SpectrogramSet as one image of two stacked panels, Before over After. Each panel is a
 * time-by-frequency plot of levels with a frequency axis and a time axis, with the noise-segment
 * strip beneath it, and a shared colour bar stands to the right. The constructor fixes the font
 * size and one dB scale for both panels from the measured powers. plotRect and colourBarRect
 * derive every layout box from the size and font, so paint and readout agree on where each plot
 * lies. paint draws the parts in a fixed order over a white background, image renders that into an
 * RGB32 image, and saveSpectrogramPicture writes it as PNG through QSaveFile.
 */
#include "app/picture/SpectrogramPicture.h"

#include <QFont>
#include <QImageWriter>
#include <QPolygon>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "base/TimeText.h"

namespace {

const QColor TextColour(0, 0, 0);
const QColor Background(255, 255, 255);
// The chunk map's colours: clean grey, noise yellow.
const QColor StripColour(128, 128, 128);
const QColor SegmentColour(255, 255, 0);
// Colour of the noise frequency's triangle beside the plot and of its label.
const QColor MarkerColour(220, 0, 0);

// Width of the room for the noise frequency's mark, in font heights.
constexpr int MarkZone = 8;

const char* panelName(SpectrogramPanel panel) { return panel == SpectrogramPanel::Before ? "Before" : "After"; }

// A frequency as its label: whole hertz without decimals, else one decimal.
QString hertzText(double hz)
{
    // Rounding to tenths first makes 15624.96 show as 15625 Hz and 15734.26 as 15734.3 Hz.
    const double tenths = std::round(hz * 10.0) / 10.0;
    if (tenths == std::round(tenths)) return QString::number(static_cast<long long>(std::llround(tenths))) + " Hz";
    return QString::number(tenths, 'f', 1) + " Hz";
}

// The smallest step of `steps` whose marks lie at least `minPixels` apart
// when `pixelsPerUnit` pixels stand for one unit; the largest when none does.
double stepFor(const std::vector<double>& steps, double pixelsPerUnit, double minPixels)
{
    // Steps must be listed from smallest to largest for the first match to be the smallest one
    // that fits.
    for (double step : steps)
        if (step * pixelsPerUnit >= minPixels) return step;
    return steps.back();
}

// The level seen at `fraction` of the way up, over every filled cell, taking a
// spread sample of at most about 100000 cells, and the highest level. Powers
// are compared; only the two answers go through a logarithm.
float levelAt(const std::vector<const Spectrogram*>& panels, double fraction, float& highest)
{
    std::vector<float> powers;
    float loudest = 0.0f;
    for (const Spectrogram* data : panels) {
        const long long cells = static_cast<long long>(data->columns()) * data->rows();
        // The stride spreads the sample over the whole grid: 1000 columns of 500 rows give 500000
        // cells, of which every fifth is taken.
        const long long stride = std::max<long long>(1, cells / 100000);
        for (int c = 0; c < data->columns(); ++c) {
            // Unfilled columns hold no measurement and take part in neither the sample nor the
            // maximum.
            if (!data->filled(c)) continue;
            for (int r = 0; r < data->rows(); ++r) {
                const float power = data->power(c, r);
                // The maximum uses every filled cell, not only the sampled ones.
                loudest = std::max(loudest, power);
                if ((static_cast<long long>(c) * data->rows() + r) % stride == 0) powers.push_back(power);
            }
        }
    }
    highest = Spectrogram::levelOf(loudest);
    // NaN tells the caller that no cell was filled; highest is still set, from a loudest power of
    // 0.
    if (powers.empty()) return std::numeric_limits<float>::quiet_NaN();
    // With fraction 0.01 and 1001 samples, at is 10: nth_element places the eleventh smallest
    // power there without sorting the rest.
    const auto at = static_cast<std::ptrdiff_t>(fraction * static_cast<double>(powers.size() - 1));
    std::nth_element(powers.begin(), powers.begin() + at, powers.end());
    return Spectrogram::levelOf(powers[static_cast<std::size_t>(at)]);
}

}  // namespace

QRgb viridis(double t)
{
    // A polynomial fit of the viridis map (within 1 % of its table).
    static constexpr std::array<std::array<double, 3>, 7> c = {{
        {0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
        {0.1050930431085774, 1.404613529898575, 1.384590162594685},
        {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
        {-4.634230498983486, -5.799100973351585, -19.33244095627987},
        {6.228269936347081, 14.17993336680509, 56.69055260068105},
        {4.776384997670288, -13.74514537774601, -65.35303263337234},
        {-5.435455855934631, 4.645852612178535, 26.3124352495832},
    }};
    // NaN maps to the bottom colour and t is clamped to 0..1, so any input gives a colour on the
    // map.
    t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
    std::array<int, 3> rgb{};
    for (std::size_t k = 0; k < 3; ++k) {
        double value = c[6][k];
        // Horner's rule evaluates the sixth-degree polynomial for each channel, from the highest
        // coefficient down.
        for (int i = 5; i >= 0; --i) value = value * t + c[static_cast<std::size_t>(i)][k];
        // Each channel is clamped before scaling, since the fit can stray just outside 0..1.
        rgb[k] = static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
    }
    return qRgb(rgb[0], rgb[1], rgb[2]);
}

SpectrogramPicture::SpectrogramPicture(const SpectrogramSet& set, QSize size)
    : m_set(set), m_size(size), m_fontPixels(std::clamp(size.height() / 55, 9, 14))
{
    // One scale for both panels, so the tone's fall shows as a change of
    // colour: from just above the loudest level down to the quietest
    // levels (the lowest percent left out), 40 to 120 dB.
    std::vector<const Spectrogram*> panels;
    if (!set.before.empty()) panels.push_back(&set.before);
    // The After data counts only when a denoise ran, since only then is it shown.
    if (set.denoised && !set.after.empty()) panels.push_back(&set.after);
    float highest = 0.0f;
    const float low = levelAt(panels, 0.01, highest);
    // Without a filled cell, the dB range keeps the values the members were initialised with.
    if (std::isnan(low)) return;
    m_highDb = std::ceil(highest / 5.0f) * 5.0f;
    // Example: a loudest level of -3.2 dB gives a top of 0; a 1 % level of -135 floors to -140 and
    // is raised to -120, while one of -20 is lowered to -40.
    m_lowDb = std::clamp(std::floor(low / 10.0f) * 10.0f, m_highDb - 120.0f, m_highDb - 40.0f);
}

QRect SpectrogramPicture::plotRect(SpectrogramPanel panel) const
{
    const int fp = m_fontPixels;
    // The left margin holds the frequency labels: four font heights plus a gap.
    const int left = fp * 4 + 12;
    // Right of the plot: the noise frequency's mark and label ("15734.3 Hz"),
    // the colour bar and its dB labels.
    const int right = m_size.width() - (MarkZone * fp + fp + fp * 3 + 16);
    // Each panel takes half the height, with a top margin for its title and a bottom margin for
    // the segment strip and time labels.
    const int half = m_size.height() / 2;
    const int top = (panel == SpectrogramPanel::Before ? 0 : half) + fp + 10;
    const int bottom = (panel == SpectrogramPanel::Before ? half : m_size.height()) - (fp + 8 + fp / 2 + 6);
    // The max calls keep the rectangle from turning inside out when the picture is too small for
    // its margins.
    return QRect(QPoint(left, top), QPoint(std::max(left, right - 1), std::max(top, bottom - 1)));
}

QRect SpectrogramPicture::colourBarRect() const
{
    const QRect before = plotRect(SpectrogramPanel::Before);
    const QRect after = plotRect(SpectrogramPanel::After);
    // The bar starts past the marker zone right of the plots and spans from the top of Before to
    // the bottom of After.
    const int left = before.right() + 1 + m_fontPixels * MarkZone;
    return QRect(QPoint(left, before.top()), QPoint(left + m_fontPixels - 1, after.bottom()));
}

const Spectrogram& SpectrogramPicture::panelData(SpectrogramPanel panel) const
{
    return panel == SpectrogramPanel::Before ? m_set.before : m_set.after;
}

bool SpectrogramPicture::shown(SpectrogramPanel panel) const
{
    if (panel == SpectrogramPanel::After && !m_set.denoised) return false;
    return !panelData(panel).empty();
}

int SpectrogramPicture::xOfChunk(const QRect& plot, double chunk) const
{
    // Positions use Before's chunk count whenever it has data, so both panels share one time
    // scale; the floor of 1 avoids a division by zero.
    const double n = std::max<int32_t>(1, m_set.before.empty() ? m_set.after.chunkCount() : m_set.before.chunkCount());
    return plot.left() + static_cast<int>(std::lround(chunk / n * plot.width()));
}

double SpectrogramPicture::yOfHz(const Spectrogram& data, const QRect& plot, double hz) const
{
    const double low = data.rowHz(0) - SpectrogramBinHz / 2;
    const double high = data.rowHz(data.rows() - 1) + SpectrogramBinHz / 2;
    // The band reaches half a bin past the first and last row centres, and higher frequencies lie
    // higher: hz equal to high maps to plot.top().
    return plot.top() + plot.height() * (high - hz) / (high - low);
}

void SpectrogramPicture::paint(QPainter& painter) const
{
    painter.save();
    QFont font = painter.font();
    font.setPixelSize(m_fontPixels);
    painter.setFont(font);
    // The whole image is cleared first; the panels and the bar then draw over it.
    painter.fillRect(QRect(QPoint(0, 0), m_size), Background);
    paintPanel(painter, SpectrogramPanel::Before);
    paintPanel(painter, SpectrogramPanel::After);
    paintColourBar(painter);
    painter.restore();
}

QImage SpectrogramPicture::image() const
{
    QImage picture(m_size, QImage::Format_RGB32);
    QPainter painter(&picture);
    paint(painter);
    // Ending the painter finishes all drawing before the image is returned.
    painter.end();
    return picture;
}

void SpectrogramPicture::paintPanel(QPainter& painter, SpectrogramPanel panel) const
{
    const QRect plot = plotRect(panel);
    const int fp = m_fontPixels;
    const int titleTop = (panel == SpectrogramPanel::Before ? 0 : m_size.height() / 2) + 4;
    QFont bold = painter.font();
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    painter.setPen(TextColour);
    painter.drawText(QRect(plot.left(), titleTop, plot.width(), fp + 4), Qt::AlignLeft | Qt::AlignVCenter,
                     panelName(panel));
    painter.restore();

    const Spectrogram& data = panelData(panel);
    // An empty or hidden panel still gets its frame and time axis below, so both halves keep the
    // same layout.
    if (!shown(panel)) {
        painter.fillRect(plot, QColor::fromRgb(SpectrogramEmptyColour));
        painter.setPen(Qt::white);
        painter.drawText(plot, Qt::AlignCenter,
                         panel == SpectrogramPanel::After && !m_set.denoised ? "no denoise" : "no job yet");
    } else {
        paintLevels(painter, data, plot);
        paintFrequencyAxis(painter, data, plot);
    }
    painter.setPen(TextColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(-1, -1, 0, 0));
    paintTimeAxis(painter, plot);
}

void SpectrogramPicture::paintLevels(QPainter& painter, const Spectrogram& data, const QRect& plot) const
{
    const int width = plot.width();
    const int height = plot.height();
    const int rows = data.rows();
    const int64_t chunks = data.chunkCount();
    QImage levels(width, height, QImage::Format_RGB32);
    const float span = m_highDb - m_lowDb;

    // Each pixel shows the loudest of the cells it covers, so a line one
    // column or one row wide stays visible however small the picture is.
    // The colours of the scale, and the power at which each begins, so a
    // pixel's colour is found without a logarithm.
    constexpr int Colours = 256;
    std::array<QRgb, Colours> palette{};
    std::array<float, Colours> from{};
    for (int i = 0; i < Colours; ++i) {
        palette[static_cast<std::size_t>(i)] = viridis((i + 0.5) / Colours);
        const double db = m_lowDb + span * static_cast<double>(i) / Colours;
        // Level i begins at its dB turned back into power, 10^(dB/10); entry 0 is 0, so every
        // power of at least 0 finds a colour.
        from[static_cast<std::size_t>(i)] = i == 0 ? 0.0f : static_cast<float>(std::pow(10.0, db / 10.0));
    }
    std::vector<float> columnMax(static_cast<std::size_t>(rows));
    for (int x = 0; x < width; ++x) {
        // Pixel column x covers chunks from x*chunks/width up to just before the next column's
        // first, and at least one: 1000 chunks over 500 pixels give chunks 2x and 2x+1.
        const int64_t firstChunk = std::min(chunks - 1, x * chunks / width);
        const int64_t lastChunk = std::max(firstChunk, std::min(chunks - 1, (x + 1) * chunks / width - 1));
        // Only rows that got a measured cell pass the best >= 0 test below.
        std::fill(columnMax.begin(), columnMax.end(), -1.0f);  // no cell measured
        // Several chunks can share one spectrogram column; columnOf turns the chunk range into the
        // columns it touches.
        for (int c = data.columnOf(static_cast<int32_t>(firstChunk)); c <= data.columnOf(static_cast<int32_t>(lastChunk)); ++c) {
            if (!data.filled(c)) continue;
            for (int r = 0; r < rows; ++r) {
                float& best = columnMax[static_cast<std::size_t>(r)];
                best = std::max(best, data.power(c, r));
            }
        }
        for (int y = 0; y < height; ++y) {
            // Row 0 at the bottom.
            const int firstRow = static_cast<int>(static_cast<int64_t>(height - 1 - y) * rows / height);
            // Each pixel row covers its share of rows: 200 rows over 400 pixels give each row two
            // pixels, while more rows than pixels merge several into one.
            const int lastRow = std::max(firstRow, static_cast<int>(static_cast<int64_t>(height - y) * rows / height) - 1);
            float best = -1.0f;
            for (int r = firstRow; r <= lastRow && r < rows; ++r) best = std::max(best, columnMax[static_cast<std::size_t>(r)]);
            QRgb colour = SpectrogramEmptyColour;
            if (best >= 0.0f) {
                // upper_bound finds the first level that begins above the power, and the one
                // before it is the power's colour; powers above the top get the last colour.
                const auto step = std::upper_bound(from.begin(), from.end(), best) - from.begin() - 1;
                colour = palette[static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, step))];
            }
            // Writing scan lines directly relies on Format_RGB32 storing one QRgb per pixel.
            reinterpret_cast<QRgb*>(levels.scanLine(y))[x] = colour;
        }
    }
    painter.drawImage(plot.topLeft(), levels);
}

void SpectrogramPicture::paintTimeAxis(QPainter& painter, const QRect& plot) const
{
    const int fp = m_fontPixels;
    // The noise segments, coloured as on the chunk map, along the time axis.
    const QRect strip(plot.left(), plot.bottom() + 3, plot.width(), fp / 2);
    painter.fillRect(strip, StripColour);
    for (const ChunkRange& segment : m_set.segments) {
        const int left = xOfChunk(plot, segment.first);
        // A segment ends after its last chunk and is at least one pixel wide, however short.
        const int right = std::max(left + 1, xOfChunk(plot, segment.last + 1.0));
        painter.fillRect(QRect(left, strip.top(), right - left, strip.height()), SegmentColour);
    }

    const int32_t chunks = m_set.before.empty() ? m_set.after.chunkCount() : m_set.before.chunkCount();
    if (chunks <= 0) return;
    // Four chunks make a second, as in the time labels.
    const double seconds = chunks / 4.0;
    const double step =
        stepFor({1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200}, plot.width() / seconds, fp * 5.0);
    painter.setPen(TextColour);
    const int labelTop = strip.bottom() + 3;
    // The small epsilon lets a tick fall exactly on the end despite rounding in the running sum.
    for (double t = 0; t <= seconds + 1e-9; t += step) {
        const int x = xOfChunk(plot, t * 4.0);
        painter.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 2);
        const QString text = QString::fromStdString(SecondsToTime(static_cast<int64_t>(t)));
        const int textWidth = painter.fontMetrics().horizontalAdvance(text);
        // Labels are shifted to stay inside the picture at both edges.
        const int left = std::clamp(x - textWidth / 2, 0, m_size.width() - textWidth);
        painter.drawText(QRect(left, labelTop, textWidth, fp + 4), Qt::AlignCenter, text);
    }
}

void SpectrogramPicture::paintFrequencyAxis(QPainter& painter, const Spectrogram& data, const QRect& plot) const
{
    const int fp = m_fontPixels;
    const double low = data.rowHz(0) - SpectrogramBinHz / 2;
    const double high = data.rowHz(data.rows() - 1) + SpectrogramBinHz / 2;
    // Frequency labels need at least two font heights between them.
    const double step = stepFor({100, 200, 250, 500, 1000, 2000, 5000}, plot.height() / (high - low), fp * 2.0);
    painter.setPen(TextColour);
    painter.drawText(QRect(0, plot.top() - fp - 8, plot.left() - 4, fp + 4), Qt::AlignRight | Qt::AlignVCenter, "Hz");
    // The first tick is the lowest multiple of step at or above the band's bottom edge.
    for (double hz = std::ceil(low / step) * step; hz <= high; hz += step) {
        const int y = static_cast<int>(std::lround(yOfHz(data, plot, hz)));
        painter.drawLine(plot.left() - 4, y, plot.left() - 2, y);
        painter.drawText(QRect(0, y - fp, plot.left() - 6, 2 * fp), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(static_cast<long long>(std::llround(hz))));
    }

    // The noise frequency the job used, beside the panel.
    if (!std::isfinite(m_set.noiseHz) || m_set.noiseHz < low || m_set.noiseHz > high) return;
    // Only a finite noise frequency inside the panel's band gets a mark: a triangle pointing left
    // at the plot's right edge, with its label beside it.
    const int y = static_cast<int>(std::lround(yOfHz(data, plot, m_set.noiseHz)));
    const int x = plot.right() + 3;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MarkerColour);
    painter.drawPolygon(QPolygon({QPoint(x, y), QPoint(x + fp - 2, y - fp / 2), QPoint(x + fp - 2, y + fp / 2)}));
    painter.restore();
    painter.setPen(MarkerColour);
    painter.drawText(QRect(x + fp, y - fp, fp * (MarkZone - 1) - 4, 2 * fp), Qt::AlignLeft | Qt::AlignVCenter,
                     hertzText(m_set.noiseHz));
}

void SpectrogramPicture::paintColourBar(QPainter& painter) const
{
    const QRect bar = colourBarRect();
    const int fp = m_fontPixels;
    for (int y = bar.top(); y <= bar.bottom(); ++y) {
        // The top of the bar is t = 1, the loudest colour; the floor of 1 keeps a bar one pixel
        // high from dividing by zero.
        const double t = static_cast<double>(bar.bottom() - y) / std::max(1, bar.height() - 1);
        painter.setPen(QColor::fromRgb(viridis(t)));
        painter.drawLine(bar.left(), y, bar.right(), y);
    }
    painter.setPen(TextColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(bar.adjusted(-1, -1, 0, 0));
    painter.drawText(QRect(bar.left() - fp, bar.top() - fp - 8, fp * 5, fp + 4), Qt::AlignLeft | Qt::AlignVCenter,
                     "dBFS");
    const double span = m_highDb - m_lowDb;
    // dB labels need two font heights between them: an 80 dB span over 600 pixels is 7.5 pixels
    // per dB, so the 10 dB step fits.
    const double step = stepFor({10, 20, 30, 40}, bar.height() / span, fp * 2.0);
    // Labels start at the highest multiple of step not above the top and run down to the bottom;
    // the epsilon keeps the lowest one despite rounding.
    for (double db = std::floor(m_highDb / step) * step; db >= m_lowDb - 1e-6; db -= step) {
        const int y = bar.bottom() - static_cast<int>(std::lround((db - m_lowDb) / span * (bar.height() - 1)));
        painter.drawLine(bar.right() + 1, y, bar.right() + 3, y);
        painter.drawText(QRect(bar.right() + 5, y - fp, fp * 3 + 4, 2 * fp), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(static_cast<int>(std::lround(db))));
    }
}

QString SpectrogramPicture::readout(QPoint point) const
{
    for (SpectrogramPanel panel : {SpectrogramPanel::Before, SpectrogramPanel::After}) {
        const QRect plot = plotRect(panel);
        if (!plot.contains(point)) continue;
        // A hidden panel still reads out time and frequency, taken from the Before data.
        const Spectrogram& data = shown(panel) ? panelData(panel) : m_set.before;
        if (data.empty() || data.rows() == 0) return {};
        // Chunk and row follow the layout paintLevels uses, clamped to the data's range.
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(
            data.chunkCount() - 1, static_cast<int64_t>(point.x() - plot.left()) * data.chunkCount() / plot.width()));
        const int row = std::clamp(
            static_cast<int>(static_cast<int64_t>(plot.bottom() - point.y()) * data.rows() / plot.height()), 0,
            data.rows() - 1);
        QString text = QString(panelName(panel)) + "  " + QString::fromStdString(ChunkToTime(chunk)) + "  " +
                       QString::number(static_cast<long long>(std::llround(data.rowHz(row)))) + " Hz  ";
        const int column = data.columnOf(chunk);
        // A point in an unshown panel or an unmeasured column gives its position only.
        if (!shown(panel) || !data.filled(column)) return text + "not measured";
        return text + QString::number(static_cast<double>(data.level(column, row)), 'f', 1) + " dBFS";
    }
    return {};
}

bool saveSpectrogramPicture(const SpectrogramSet& set, const QString& path, QSize size, QString& error)
{
    const QImage picture = SpectrogramPicture(set, size).image();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any existing file as it was.
    QSaveFile file(path);
    const QString failure = "Cannot write the spectrogram picture \"" + path + "\": ";
    if (!file.open(QIODevice::WriteOnly)) {
        error = failure + file.errorString();
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(picture)) {
        error = failure + writer.errorString();
        // The partial output is thrown away and the target stays as it was.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = failure + file.errorString();
        return false;
    }
    return true;
}
