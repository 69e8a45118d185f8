// The terminal program end to end: real binary, real SoX, files on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/Settings.h"
#include "settings/Version.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A program folder holding a copy of tonoclar-cli (so its Tonoclar.ini and any
// stand-in SoX are the test's own), a temporary folder of its own, and a
// 10-second mono file with a -30 dB whistle from 2.5 s to 6.5 s.
class CliTest : public ::testing::Test {
protected:
    // Every test starts from a fresh copy of the program in its own folder, so a Tonoclar.ini or
    // sox written there by one test affects only that test.
    void SetUp() override
    {
        cli = programDir.file("tonoclar-cli");
        fs::copy_file(cliPath(), cli);
        source = dataDir.file("film.wav");
        // Chunks 10 to 25 are the 2.5 to 6.5 s named above, which makes a chunk a quarter second:
        // 10 × 0.25 = 2.5 and 26 × 0.25 = 6.5; {} takes the default WavSpec.
        writeWav(source, paddedTone(-30, {{10, 25}}), {});
    }

    RunOutput run(const std::vector<std::string>& args)
    {
        // TMPDIR points at the fixture's own temporary folder, which the denoise test later
        // inspects for leftovers.
        return runProgram(cli, args, {"TMPDIR=" + tempDir.path().string()});
    }

    TempDir programDir, tempDir, dataDir;
    std::string cli, source;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(CliTest, helpPrintsUsage)
{
    const RunOutput out = run({"--help"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(contains(out.out, "Usage: tonoclar-cli FILE"));
}

// The printed settings path is the one beside the program copy in programDir, not one in the
// current folder.
TEST_F(CliTest, helpNamesTheSettingsFileBesideTheProgram)
{
    const RunOutput out = run({"--help"});
    EXPECT_TRUE(contains(out.out, "Settings are read from " + programDir.file("Tonoclar.ini") + " (defaults without it).\n"))
        << out.out;
}

TEST_F(CliTest, versionPrintsTheProgramsVersion)
{
    const RunOutput out = run({"--version"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(out.out, std::string("tonoclar-cli ") + TonoclarVersion + "\n");
    // Only alone: with a file after it, it is a file name like any other.
    EXPECT_EQ(run({"--version", source}).exitCode, 2);
}

TEST_F(CliTest, usageErrorsExitWithTwo)
{
    // Three kinds of usage error: no arguments, a switch in capitals, and a switch written with a
    // dash; SCOPED_TRACE tells them apart by their argument counts, 0, 2 and 3.
    const std::vector<std::vector<std::string>> cases = {{}, {source, "/CHECK"}, {source, "-check", "15625"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.size());
        const RunOutput out = run(args);
        EXPECT_EQ(out.exitCode, 2);
        EXPECT_TRUE(contains(out.err, "Usage:"));
    }
}

TEST_F(CliTest, fileAlonePrintsPlayingTimeAndChunks)
{
    const RunOutput out = run({source});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(contains(out.out, "Playing Time: 0:10\n"));
    // 10 s at a quarter second a chunk gives the 40 chunks.
    EXPECT_TRUE(contains(out.out, "Chunks: 40\n"));
}

TEST_F(CliTest, missingFileAndUnusableFileExitWithOne)
{
    // A missing file is reported on stderr, while the unusable file below is reported on stdout;
    // both end with exit code 1.
    RunOutput out = run({dataDir.file("gone.wav"), "/denoise"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_TRUE(contains(out.err, "File not found"));

    const std::string small = dataDir.file("small.wav");
    // 1000 silent samples are too few for the program to take the file.
    writeWav(small, std::vector<int16_t>(1000), {});
    out = run({small});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_TRUE(contains(out.out, "Wrong WAV file format."));
}

TEST_F(CliTest, relativePathIsTakenFromTheCurrentFolder)
{
    // The file is named relative to dataDir, which is made the program's working folder.
    const RunOutput out = runProgram(cli, {"film.wav", "/checklog", "15625"}, {"TMPDIR=" + tempDir.path().string()},
                                     dataDir.path().string());
    EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
}

TEST_F(CliTest, checklogWritesTheCheckLogAndPrintsResults)
{
    const RunOutput out = run({source, "/checklog", "15625"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, "Chunks: 40\n"));
    EXPECT_TRUE(contains(out.out, "Chunks to Analyze: 4\n"));
    // /checklog runs no audibility test, so its answer stays "?".
    EXPECT_TRUE(contains(out.out, "Is Noise Audible?: ?\n"));
    bool found = false;
    for (const auto& entry : fs::directory_iterator(dataDir.path())) {
        const std::string name = entry.path().filename().string();
        // The check log's name carries the file's base name, a noise percentage and the frequency;
        // only its start and end are fixed.
        if (name.rfind("film - ", 0) == 0 && contains(name, "% Noise @ 15625 Hz.log")) found = true;
    }
    EXPECT_TRUE(found);
    // /checklog only reports; no backup means the source was not replaced.
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(CliTest, checkWithoutTerminalAnswersNoAndKeepsTheFile)
{
    const auto before = readBytes(source);
    // Run with no terminal, the program's question is answered no, so the file is checked but kept
    // byte for byte.
    const RunOutput out = run({source, "/check", "15625"});
    EXPECT_EQ(out.exitCode, 0) << out.err;
    // The single whistle stretch shows as one noise segment.
    EXPECT_TRUE(contains(out.out, "Noise Segments: 1\n")) << out.out;
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(CliTest, checkdenoiseRunsTheAudibilityTestThenDenoises)
{
    const RunOutput out = run({source, "/checkdenoise", "15625"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, "----- Audibility Test Results -----"));
    EXPECT_TRUE(contains(out.out, "Analyzing complete file."));
    EXPECT_TRUE(fs::exists(dataDir.file("film.bak")));
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
}

TEST_F(CliTest, denoiseKeepsTheSourceAsBackupAndWritesTheLog)
{
    const auto before = readBytes(source);
    // The frequency text may carry a note after the number; only 15625 reaches the log, whose
    // lines end in CR LF.
    const RunOutput out = run({source, "/denoise", "15625 (PAL noise)"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), before);
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
    EXPECT_TRUE(contains(readText(dataDir.file("film.log")), "Noise Frequency : 15625 Hz\r\n"));
    // The temporary files live in the user's own folder in TMPDIR.
    const std::string own = tempDir.file("tonoclar-" + std::to_string(::geteuid()));
    EXPECT_TRUE(fs::is_directory(own));
    for (const char* name : {"Tonoclar1.raw", "Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"}) {
        EXPECT_FALSE(fs::exists(tempDir.file(name))) << name;
        EXPECT_FALSE(fs::exists(own + "/" + name)) << name;
    }
}

TEST_F(CliTest, badNoiseFrequencyExitsWithOneAndSaysWhy)
{
    const RunOutput out = run({source, "/denoise", "abc"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_TRUE(contains(out.err, "Bad Noise Frequency format. Aborting."));
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(CliTest, clippingExitsWithThreeAndRemovesNothing)
{
    Settings settings;
    resetToDefaults(settings);
    settings.NoiseFreq = "15625";
    // A -3 dB tone in all 40 chunks with DetectGain at 50 is the case the program must refuse with
    // exit code 3, leaving the source unchanged and no backup.
    settings.DetectGain.setValue(50);
    writeINI(settings, programDir.file("Tonoclar.ini"));
    writeWav(source, paddedTone(-3, {{0, 39}}), {});
    const auto before = readBytes(source);
    const RunOutput out = run({source, "/denoise"});
    EXPECT_EQ(out.exitCode, 3) << out.out << out.err;
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(CliTest, failingSoxExitsWithOneAndLeavesTheSourceUntouched)
{
    // The script named sox in the program folder is the one the program runs here; it writes to
    // stderr and exits with 1, and that message must pass through to the program's own stderr.
    writeScript(programDir.file("sox"), "echo 'sox FAIL: broken on purpose' >&2\nexit 1");
    const auto before = readBytes(source);
    const RunOutput out = run({source, "/denoise", "15625"});
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_TRUE(contains(out.out, "Error: ")) << out.out;
    EXPECT_TRUE(contains(out.err, "broken on purpose")) << out.err;
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

}  // namespace
