// The spectrogram picture drawn from synthesized spectrograms, read back
// pixel by pixel.
#include "app/picture/SpectrogramPicture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cmath>

#include "base/Session.h"
#include "report/ChunkSpectrum.h"
#include "tests/support/TestSupport.h"

using testing_support::programWithTone;
using testing_support::TempDir;

namespace {

constexpr double ToneHz = 15625.0;

// Measures each listed chunk from the interleaved sample buffer and stores its column in the
// spectrogram under the same chunk index. Chunk k starts at sample k * channels * SamplesPerChunk,
// so every index in chunks must lie inside the buffer.
void measure(Spectrogram& s, const std::vector<int16_t>& samples, int channels, const std::vector<int32_t>& chunks)
{
    ChunkSpectrum spectrum(s);
    for (int32_t k : chunks)
        s.add(k, spectrum.measure(samples.data() + static_cast<std::size_t>(k) * channels * SamplesPerChunk, channels));
}

// 40 stereo chunks with the whistle in chunks 10 to 29 (the segment 9 to 30
// with its fade chunks); after a denoise the result has no whistle there.
SpectrogramSet whistleSet(bool denoised)
{
    // Builds 40 stereo chunks with the tone at -40 only in chunks 10 to 29. The readout test later
    // expects that level back within 1.
    const std::vector<int16_t> source = programWithTone(40, 2, ToneHz, -40.0, {{10, 29}});
    SpectrogramSet set;
    set.noiseHz = ToneHz;
    set.segments = {{9, 30}};
    set.before = Spectrogram(40, spectrogramBand(ToneHz));
    std::vector<int32_t> all(40);
    for (int32_t k = 0; k < 40; ++k) all[static_cast<std::size_t>(k)] = k;
    measure(set.before, source, 2, all);
    // Only the chunks that chunksToRefill names for the segments are measured from the tone-free
    // result. After starts as a copy of Before and takes just those columns, so outside the
    // segment After stays equal to Before.
    if (denoised) {
        const std::vector<int16_t> result = programWithTone(40, 2, ToneHz, -40.0, {});
        Spectrogram measured(40, set.before.band());
        measure(measured, result, 2, set.before.chunksToRefill(set.segments));
        set.after = set.before;
        set.after.replaceColumns(measured, set.segments);
        set.denoised = true;
    }
    return set;
}

// Brightness of a viridis colour: its green rises from 0 to 0.9 along the
// map. The brightest of the pixels a row around y, where a line one row high
// lies.
int green(const QImage& image, int x, int y)
{
    // Takes the largest green over rows y-2 to y+2, so a one-row line is still found when the
    // integer rounding of y is off by a row. The caller must keep y at least two rows inside the
    // image.
    int brightest = 0;
    for (int dy = -2; dy <= 2; ++dy) brightest = std::max(brightest, qGreen(image.pixel(x, y + dy)));
    return brightest;
}

}  // namespace

// Besides five stops of the map within 4 per channel, the test checks that t is clamped: -1 draws
// the colour of 0, and 2 the colour of 1.
TEST(Viridis, runsFromDarkVioletThroughTealToYellow)
{
    struct Case {
        double t;
        int red, green, blue;
    };
    // Values of the published viridis table.
    const Case cases[] = {{0.0, 68, 1, 84}, {0.25, 59, 82, 139}, {0.5, 33, 145, 140}, {0.75, 94, 201, 98}, {1.0, 253, 231, 37}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const QRgb rgb = viridis(c.t);
        EXPECT_NEAR(qRed(rgb), c.red, 4);
        EXPECT_NEAR(qGreen(rgb), c.green, 4);
        EXPECT_NEAR(qBlue(rgb), c.blue, 4);
    }
    EXPECT_EQ(viridis(-1.0), viridis(0.0));
    EXPECT_EQ(viridis(2.0), viridis(1.0));
}

TEST(SpectrogramPictureDrawing, showsTheLineInBeforeOverTheSegmentAndNoneInAfter)
{
    const SpectrogramSet set = whistleSet(true);
    const SpectrogramPicture picture(set, QSize(1200, 800));
    const QImage image = picture.image();
    ASSERT_EQ(image.size(), QSize(1200, 800));

    const QRect before = picture.plotRect(SpectrogramPanel::Before);
    const QRect after = picture.plotRect(SpectrogramPanel::After);
    // Upper and lower half, side by side with the colour bar at the right.
    EXPECT_LT(before.bottom(), 400);
    EXPECT_GT(after.top(), 400);
    EXPECT_GT(picture.colourBarRect().left(), before.right());
    EXPECT_LT(picture.colourBarRect().right(), 1200);
    EXPECT_GE(picture.highestDb(), -40.0f);
    EXPECT_LT(picture.highestDb(), -20.0f);

    // Rows count up from the plot bottom, and the tone row's centre is used. For example, with 100
    // rows in a 300-pixel-high plot, row 40 lies 121 pixels above the bottom.
    const auto yOfTone = [&](const QRect& plot) {
        const int row = set.before.rowOf(ToneHz);
        return plot.bottom() - static_cast<int>((row + 0.5) * plot.height() / set.before.rows());
    };
    // Maps a fractional chunk across the 40 columns. With a 1000-pixel-wide plot, chunk 20.5 lands
    // 512 pixels right of the left edge.
    const auto xOfChunk = [](const QRect& plot, double chunk) {
        return plot.left() + static_cast<int>(chunk * plot.width() / 40.0);
    };
    // The middles of the first, a central and the last whistle chunk. Green above 190 means the
    // bright end of the map, and green below 160 means it is well below that end.
    for (double chunk : {10.5, 20.5, 29.5}) {
        SCOPED_TRACE(chunk);
        EXPECT_GT(green(image, xOfChunk(before, chunk), yOfTone(before)), 190) << "the line in Before";
        EXPECT_LT(green(image, xOfChunk(after, chunk), yOfTone(after)), 160) << "no line in After";
    }
    // Chunks 3 and 35 lie outside the segment 9 to 30, where neither panel has the tone.
    for (double chunk : {3.5, 35.5}) {
        SCOPED_TRACE(chunk);
        EXPECT_LT(green(image, xOfChunk(before, chunk), yOfTone(before)), 160) << "no line outside the whistle";
        // Outside the segment After is Before, copied.
        EXPECT_EQ(image.pixel(xOfChunk(after, chunk), yOfTone(after)),
                  image.pixel(xOfChunk(before, chunk), yOfTone(before)));
    }
    // The segment in yellow under the time axis of both panels, grey beside it.
    for (const QRect& plot : {before, after}) {
        // The strip four rows under each plot marks chunk 20, inside the segment, in yellow, and
        // chunk 5, outside it, in grey.
        const int y = plot.bottom() + 4;
        EXPECT_EQ(image.pixel(xOfChunk(plot, 20), y), qRgb(255, 255, 0));
        EXPECT_EQ(image.pixel(xOfChunk(plot, 5), y), qRgb(128, 128, 128));
    }
    // The noise frequency marked beside the panel, in red.
    bool marked = false;
    // Scans the ten columns right of the plot at the tone row for a strong red with little green.
    for (int x = before.right() + 2; x < before.right() + 12; ++x)
        marked = marked || (qRed(image.pixel(x, yOfTone(before))) > 200 && qGreen(image.pixel(x, yOfTone(before))) < 60);
    EXPECT_TRUE(marked);
}

TEST(SpectrogramPictureDrawing, leavesAfterEmptyWithoutADenoiseAndUnmeasuredColumnsGrey)
{
    SpectrogramSet set = whistleSet(false);
    // As after an analyze job: a few chunks measured only.
    set.before = Spectrogram(40, spectrogramBand(ToneHz));
    measure(set.before, programWithTone(40, 2, ToneHz, -40.0, {{10, 29}}), 2, {2, 12, 22, 32});
    const SpectrogramPicture picture(set, QSize(1200, 800));
    const QImage image = picture.image();
    const QRect before = picture.plotRect(SpectrogramPanel::Before);
    const QRect after = picture.plotRect(SpectrogramPanel::After);
    // Without a denoise, both corners of After keep the empty colour.
    EXPECT_EQ(image.pixel(after.left() + 5, after.top() + 5), SpectrogramEmptyColour);
    EXPECT_EQ(image.pixel(after.right() - 5, after.bottom() - 5), SpectrogramEmptyColour);
    // Chunk 5 was not measured, chunk 12 was.
    const int y = before.center().y();
    EXPECT_EQ(image.pixel(before.left() + static_cast<int>(5.5 * before.width() / 40), y), SpectrogramEmptyColour);
    EXPECT_NE(image.pixel(before.left() + static_cast<int>(12.5 * before.width() / 40), y), SpectrogramEmptyColour);
}

TEST(SpectrogramPictureReadout, namesThePanelTimeFrequencyAndLevelUnderThePoint)
{
    const SpectrogramSet set = whistleSet(true);
    // The readout fields are separated by two spaces: panel, time, frequency with a
    // three-character unit, and level with a five-character unit. The test expects the point in
    // chunk 20 to read 0:05.000.
    const SpectrogramPicture picture(set, QSize(1000, 700));
    const QRect before = picture.plotRect(SpectrogramPanel::Before);
    const int row = set.before.rowOf(ToneHz);
    const int y = before.bottom() - static_cast<int>((row + 0.5) * before.height() / set.before.rows());
    const int x = before.left() + static_cast<int>(20.5 * before.width() / 40);
    const QString text = picture.readout(QPoint(x, y));
    EXPECT_TRUE(text.startsWith("Before  0:05.000  ")) << text.toStdString();
    const QStringList parts = text.split("  ");
    ASSERT_EQ(parts.size(), 4) << text.toStdString();
    EXPECT_NEAR(parts[2].chopped(3).toDouble(), ToneHz, SpectrogramBinHz);
    EXPECT_NEAR(parts[3].chopped(5).toDouble(), -40.0, 1.0);

    const QRect after = picture.plotRect(SpectrogramPanel::After);
    EXPECT_TRUE(picture.readout(QPoint(x, after.top() + 3)).startsWith("After  0:05.000  "));
    // A point outside every plot gives an empty readout.
    EXPECT_TRUE(picture.readout(QPoint(2, 2)).isEmpty());

    SpectrogramSet analysed = whistleSet(false);
    // It is drawn at the same size, so the After rectangle of the first picture still locates its
    // After panel.
    const SpectrogramPicture noDenoise(analysed, QSize(1000, 700));
    EXPECT_TRUE(noDenoise.readout(QPoint(x, after.top() + 3)).endsWith("not measured"));
}

TEST(SpectrogramPictureFile, isAPngOfTheAskedSizeOrAnErrorNamingThePath)
{
    const TempDir dir;
    const SpectrogramSet set = whistleSet(true);
    QString error;
    const QString path = QString::fromStdString(dir.file("film.png"));
    ASSERT_TRUE(saveSpectrogramPicture(set, path, QSize(1200, 800), error)) << error.toStdString();
    QImageReader reader(path);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(1200, 800));

    // The folder does not exist, so the save fails. The error must begin by quoting the path it
    // could not write.
    const QString missing = QString::fromStdString(dir.file("no such folder/film.png"));
    EXPECT_FALSE(saveSpectrogramPicture(set, missing, QSize(1200, 800), error));
    EXPECT_TRUE(error.startsWith("Cannot write the spectrogram picture \"" + missing + "\"")) << error.toStdString();
}
