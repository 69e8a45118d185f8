// The terminal program's spectrogram picture: real binary, real SoX, the PNG
// read back with Qt.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>

#include <filesystem>
#include <string>

#include "app/picture/SpectrogramPicture.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A copy of tonoclar-cli in a program folder of its own and a stereo file of
// 40 chunks with a -30 dB whistle in chunks 10 to 25.
class CliSpectrogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cli = programDir.file("tonoclar-cli");
        fs::copy_file(cliPath(), cli);
        source = dataDir.file("film.wav");
        writeWav(source, programWithTone(41, 2, 15625.0, -30.0, {{10, 25}}), {2, 48000, 16, 58});
    }

    RunOutput run(const std::vector<std::string>& args)
    {
        return runProgram(cli, args, {"TMPDIR=" + tempDir.path().string()});
    }

    TempDir programDir, tempDir, dataDir;
    std::string cli, source;
};

// The panels' places in a 1200 x 800 picture (they depend on the size alone).
QRect plot(SpectrogramPanel panel)
{
    static const SpectrogramSet none;
    return SpectrogramPicture(none, QSize(1200, 800)).plotRect(panel);
}

// The brightest green (viridis' brightness) in a column of the panel's plot,
// a few pixels around the height of 15625 Hz (band 14125 to 17125 Hz).
int greenAtTheTone(const QImage& image, SpectrogramPanel panel, double chunk)
{
    const QRect r = plot(panel);
    const int x = r.left() + static_cast<int>(chunk / 40.0 * r.width());
    const int y = r.top() + static_cast<int>((17125.0 - 15625.0) / 3000.0 * r.height());
    int brightest = 0;
    for (int dy = -4; dy <= 4; ++dy) brightest = std::max(brightest, qGreen(image.pixel(x, y + dy)));
    return brightest;
}

}  // namespace

TEST_F(CliSpectrogramTest, denoiseDrawsTheLineBeforeAndNoneAfterIn1200By800)
{
    const std::string picture = dataDir.file("film.png");
    const RunOutput out = run({source, "/denoise", "15625", "--spectrogram", picture});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(contains(out.out, "Noise Segments: 1\n"));
    EXPECT_TRUE(fs::exists(dataDir.file("film.bak")));

    const QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1200, 800));
    EXPECT_EQ(QImageReader(QString::fromStdString(picture)).format(), "png");
    for (double chunk : {12.5, 20.5}) {
        SCOPED_TRACE(chunk);
        EXPECT_GT(greenAtTheTone(image, SpectrogramPanel::Before, chunk), 200) << "the line in Before";
        EXPECT_LT(greenAtTheTone(image, SpectrogramPanel::After, chunk), 175) << "no line in After";
    }
    EXPECT_LT(greenAtTheTone(image, SpectrogramPanel::Before, 33.5), 175) << "no line after the whistle";
}

TEST_F(CliSpectrogramTest, analyzeLeavesTheAfterPanelEmpty)
{
    const std::string picture = dataDir.file("check.png");
    const RunOutput out = run({source, "/checklog", "15625", "--spectrogram", picture});
    ASSERT_EQ(out.exitCode, 0) << out.err;
    const QImage image(QString::fromStdString(picture));
    ASSERT_EQ(image.size(), QSize(1200, 800));
    const QRect after = plot(SpectrogramPanel::After);
    EXPECT_EQ(image.pixel(after.left() + 4, after.top() + 4), SpectrogramEmptyColour);
    EXPECT_EQ(image.pixel(after.right() - 4, after.bottom() - 4), SpectrogramEmptyColour);
}

TEST_F(CliSpectrogramTest, pictureThatCannotBeWrittenEndsWithAnErrorAfterTheResults)
{
    const std::string picture = dataDir.file("no such folder/film.png");
    const auto sourceBytes = readBytes(source);
    const RunOutput out = run({source, "/denoise", "15625", "--spectrogram", picture});
    EXPECT_EQ(out.exitCode, 1);
    // The job ran and printed its results; its files stay as it left them.
    EXPECT_TRUE(contains(out.out, "Noise Segments: 1\n"));
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), sourceBytes);
    EXPECT_NE(readBytes(source), sourceBytes);
    EXPECT_TRUE(contains(out.err, "Error: Cannot write the spectrogram picture \"" + picture + "\"")) << out.err;
    EXPECT_FALSE(fs::exists(picture));
}

TEST_F(CliSpectrogramTest, optionWithoutPictureOrWithoutSwitchIsAUsageError)
{
    const std::vector<std::vector<std::string>> cases = {
        {source, "/denoise", "--spectrogram"},
        {source, "--spectrogram", dataDir.file("film.png")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const RunOutput out = run(args);
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_TRUE(contains(out.err, "--spectrogram needs"));
        EXPECT_TRUE(contains(out.err, "Usage:"));
    }
    EXPECT_FALSE(fs::exists(dataDir.file("film.png")));
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}
