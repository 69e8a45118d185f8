// The chunk map as the window paints it, read back pixel by pixel.
#include "tests/window/WindowFixture.h"

#include "app/window/FloatEdit.h"
#include "report/ChunkMap.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace window_testing {
namespace {

const QRgb Black = qRgb(0, 0, 0);
const QRgb Grey = qRgb(128, 128, 128);
const QRgb Yellow = qRgb(255, 255, 0);
const QRgb Red = qRgb(255, 0, 0);
// Between the chunk gains of the faint and the loud whistle of the job test.
constexpr double MiddleGain = 26.0;

class ChunkMapPaint : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        open();
        window->showJobArea();
    }

    // Chunk count and flags as a job would leave them.
    void chunks(int n, const std::vector<int>& noise = {}, const std::vector<int>& audible = {})
    {
        Session& session = window->session();
        session.WavInfo.chunkCount = n;
        for (int k = 0; k < n; ++k) {
            session.ChunkTable.setNoise(k, false);
            session.ChunkTable.setAudible(k, false);
        }
        for (int k : noise) session.ChunkTable.setNoise(k, true);
        for (int k : audible) session.ChunkTable.setAudible(k, true);
    }

    QImage picture() const
    {
        QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image.width(), TFormMain::ClientWidth);
        return image;
    }

    // Every pixel of columns [first, last] on the cell rows has `colour`.
    static void expectColumns(const QImage& image, int first, int last, QRgb colour)
    {
        for (int x = first; x <= last; ++x)
            for (int y : {233, 245, 257})
                ASSERT_EQ(image.pixel(x, y), colour) << "at " << x << "," << y;
    }

    static void expectBlackFrame(const QImage& image)
    {
        for (int x = 8; x <= 544; ++x) {
            ASSERT_EQ(image.pixel(x, 232), Black) << "top row at " << x;
            ASSERT_EQ(image.pixel(x, 258), Black) << "bottom row at " << x;
        }
        for (int y = 232; y <= 258; ++y) {
            ASSERT_EQ(image.pixel(8, y), Black) << "left column at " << y;
            ASSERT_EQ(image.pixel(544, y), Black) << "right column at " << y;
        }
        // Nothing outside the frame.
        for (int y : {231, 259}) EXPECT_NE(image.pixel(100, y), Black);
        EXPECT_NE(image.pixel(7, 245), Black);
        EXPECT_NE(image.pixel(545, 245), Black);
    }

    static int count(const QImage& image, QRgb colour)
    {
        int n = 0;
        for (int x = 9; x <= 543; ++x) n += image.pixel(x, 245) == colour ? 1 : 0;
        return n;
    }
};

TEST_F(ChunkMapPaint, withNoFileDrawsTheBlackFrameOnly)
{
    chunks(0);
    const QImage image = picture();
    expectBlackFrame(image);
    expectColumns(image, 9, 543, Black);
}

TEST_F(ChunkMapPaint, oneChunkFillsEveryColumnInsideTheFrame)
{
    chunks(1);
    const QImage image = picture();
    expectBlackFrame(image);
    expectColumns(image, 9, 543, Grey);
}

TEST_F(ChunkMapPaint, twoChunksSplitTheStripAtColumn276)
{
    chunks(2, {0});
    const QImage image = picture();
    expectBlackFrame(image);
    expectColumns(image, 9, 275, Yellow);
    expectColumns(image, 276, 543, Grey);
}

TEST_F(ChunkMapPaint, fiveHundredThirtyFiveChunksGetOneColumnEach)
{
    std::vector<int> odd;
    for (int k = 1; k < 535; k += 2) odd.push_back(k);
    chunks(535, odd);
    const QImage image = picture();
    expectBlackFrame(image);
    for (int k = 0; k < 535; ++k) {
        SCOPED_TRACE(k);
        expectColumns(image, 9 + k, 9 + k, k % 2 == 1 ? Yellow : Grey);
    }
}

TEST_F(ChunkMapPaint, oneOf536ChunksIsNotDrawnAtAll)
{
    int hidden = -1;
    for (int k = 0; k < 536; ++k)
        if (ChunkMap::Left(k, 536) == ChunkMap::Right(k, 536)) hidden = k;
    ASSERT_GE(hidden, 1);

    chunks(536, {hidden});
    QImage image = picture();
    expectBlackFrame(image);
    EXPECT_EQ(count(image, Yellow), 0);
    EXPECT_EQ(count(image, Grey), 535);

    chunks(536, {hidden - 1});
    image = picture();
    EXPECT_EQ(count(image, Yellow), 1);
}

TEST_F(ChunkMapPaint, audibleNoiseIsRedOnlyWhileTheAudibilityBoxIsTicked)
{
    auto* box = child<QCheckBox>("CheckBoxAudibilityTest");
    box->setChecked(true);
    chunks(4, {1, 2}, {2, 3});  // chunk 3 is audible but clean: grey
    QImage image = picture();
    expectColumns(image, 9, 142, Grey);
    expectColumns(image, 143, 275, Yellow);
    expectColumns(image, 276, 409, Red);
    expectColumns(image, 410, 543, Grey);

    box->setChecked(false);
    image = picture();
    expectColumns(image, 143, 409, Yellow);
    EXPECT_EQ(count(image, Red), 0);

    box->setChecked(true);
    EXPECT_EQ(count(picture(), Red), 134);
}

TEST_F(ChunkMapPaint, drawsNothingWhileTheChunkTableIsBeingRewritten)
{
    chunks(2, {0});
    window->session().ChunkTable.ready = false;
    const QImage image = picture();
    EXPECT_NE(image.pixel(8, 232), Black);
    EXPECT_NE(image.pixel(100, 245), Yellow);
    EXPECT_NE(image.pixel(400, 245), Grey);
    window->session().ChunkTable.ready = true;
}

TEST_F(ChunkMapPaint, repaintRequestsFoldIntoOnePendingTimer)
{
    auto* timer = window->findChild<QTimer*>(QStringLiteral("TimerRepaint"));
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    window->requestRepaint();
    ASSERT_TRUE(timer->isActive());
    // Let some of the interval pass, so that a restart would show as more
    // time remaining; time passing alone only ever shows less. No events are
    // processed meanwhile, so the timer cannot fire under the test's feet.
    QElapsedTimer spent;
    spent.start();
    while (timer->remainingTime() >= 90 && spent.elapsed() < 1000) {
    }
    const int remaining = timer->remainingTime();
    ASSERT_LT(remaining, 90);
    window->requestRepaint();
    EXPECT_LE(timer->remainingTime(), remaining);  // not restarted
    QTRY_VERIFY(!timer->isActive());
}

// A real denoise job with the audibility test on a file with a loud whistle
// early on and a faint one later: the loud stretch ends red, the faint one and
// the fade chunks yellow. With TONOCLAR_SCREENSHOT set the window is saved
// there (docs/screenshot.png comes from this).
TEST_F(ChunkMapPaint, aDenoiseJobLeavesAudibleNoiseRedAndFaintNoiseYellow)
{
    using testing_support::programWithTone;
    const int chunks = 240;
    std::vector<int16_t> samples = programWithTone(chunks, 2, 15750.0, -24.0, {{30, 99}});
    const std::vector<int16_t> faint = programWithTone(chunks, 2, 15750.0, -42.0, {{150, 209}});
    const std::size_t split = 120u * SamplesPerChunk * 2;
    std::copy(faint.begin() + static_cast<std::ptrdiff_t>(split), faint.end(),
              samples.begin() + static_cast<std::ptrdiff_t>(split));
    const std::string source = files.file("Concert Recording.wav");
    testing_support::writeWav(source, samples, {2, 48000, 16, 58});

    child<QCheckBox>("CheckBoxAudibilityTest")->setChecked(true);
    // The audible level sits between the gains of the two whistles (about 74
    // and 9 with the default detection gain of 15 dB), six dB per doubling
    // relative to the file's peak.
    int peak = 0;
    for (int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
    const double steps = std::round(6.0 * std::log2(MiddleGain / peak)) - 15.0;
    child<TFloatEdit>("EditAudibilityMinAmplitude")->setValue(steps);
    auto* editFile = child<QLineEdit>("EditFile");
    editFile->setText(QString::fromStdString(source));
    window->OpenWAVFile();
    QSignalSpy done(window.get(), &TFormMain::jobDone);
    auto* deNoise = child<QPushButton>("ButtonDeNoise");
    ASSERT_TRUE(deNoise->isEnabled());
    QTest::mouseClick(deNoise, Qt::LeftButton);
    ASSERT_TRUE(done.wait(120000));
    EXPECT_EQ(done.first().first().value<JobOutcome>(), JobOutcome::Finished);
    QTRY_COMPARE(child<QLineEdit>("EditAudible")->palette().color(QPalette::Base), QColor(255, 0, 0));

    const QImage image = picture();
    EXPECT_GT(count(image, Red), 100);
    EXPECT_GT(count(image, Yellow), 80);
    EXPECT_GT(count(image, Grey), 150);
    // The loud stretch is red, the faint one yellow.
    EXPECT_EQ(image.pixel(9 + 535 * 60 / chunks, 245), Red);
    EXPECT_EQ(image.pixel(9 + 535 * 180 / chunks, 245), Yellow);
    if (const char* target = std::getenv("TONOCLAR_SCREENSHOT")) {
        EXPECT_TRUE(window->grab().save(QString::fromLocal8Bit(target)));
    }
}

}  // namespace
}  // namespace window_testing
