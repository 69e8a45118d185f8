// "auto" as a user gives it: tonoclar-cli FILE /denoise auto on a PAL and an
// NTSC capture, then the whistle measured in the result; and the same files
// with the default settings, which name the tone's real place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/Settings.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// One capture to run: name labels the test case, toneHz is the whistle's true frequency, and found
// is that frequency as the program prints it, with one decimal (15734.264 becomes "15734.3").
struct Capture {
    const char* name;
    double toneHz;
    const char* found;  // as the job names it
};

class AutoFrequencyCli : public ::testing::TestWithParam<Capture> {
protected:
    // The program is copied into programDir so that a Tonoclar.ini written there, as the settings
    // test does, is the one this run reads; without one it uses its defaults.
    void SetUp() override
    {
        cli = programDir.file("tonoclar-cli");
        fs::copy_file(cliPath(), cli);
        source = dataDir.file("capture.wav");
        // 20 s of stereo program with a -40 dB whistle from 5 to 17 s.
        samples = programWithTone(80, 2, GetParam().toneHz, -40, {{20, 67}});
        // Two silent stereo frames, four interleaved zeros, end the file after the 20 s of
        // program.
        samples.insert(samples.end(), 4, 0);
        WavSpec spec;
        spec.channels = 2;
        writeWav(source, samples, spec);
    }

    // TMPDIR points at the test's own folder, so the program's temporary files land there and not
    // in a shared one.
    RunOutput run(const std::vector<std::string>& args)
    {
        return runProgram(cli, args, {"TMPDIR=" + tempDir.path().string()});
    }

    // The whistle's level in the middle of its stretch, both channels.
    double whistleDb(const std::vector<int16_t>& interleaved, int channel) const
    {
        // At 48000 Hz the two figures are 7 s and 8 s, both inside the 5 to 17 s whistle and away
        // from its edges.
        return toneLevelDb(interleaved, 2, channel, GetParam().toneHz, 7 * 48000, 8 * 48000);
    }

    // programDir holds the program copy and any settings file, tempDir serves as TMPDIR, and
    // dataDir holds capture.wav and the backup a denoise leaves beside it.
    TempDir programDir, tempDir, dataDir;
    std::string cli, source;
    // The samples as written, kept so the whistle can be measured before the removal.
    std::vector<int16_t> samples;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_P(AutoFrequencyCli, denoiseWithAutoSaysWhatItFoundAndLeavesTheWhistleFiftyDecibelsWeaker)
{
    const Capture& c = GetParam();
    const RunOutput out = run({source, "/denoise", "auto"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, "Finding the noise frequency between 14000 and 17500 Hz.\n"));
    EXPECT_TRUE(contains(out.out, std::string("Noise frequency found: ") + c.found + " Hz, ")) << out.out;
    EXPECT_TRUE(contains(out.out, std::string("Found Noise Frequency [Hz]: ") + c.found + "\n"));
    EXPECT_FALSE(contains(out.out, "Warning:"));

    // Denoising replaces the file at its own path, so reading source gives the result while
    // samples still holds the original.
    const std::vector<int16_t> result = readWavSamples(source);
    for (int channel : {0, 1}) {
        SCOPED_TRACE(channel);
        const double before = whistleDb(samples, channel);
        // The measurement is first held to the -40 dB the tone was written at, within 1 dB, so the
        // 50 dB drop below is taken from a true level.
        EXPECT_NEAR(before, -40, 1);
        EXPECT_LE(whistleDb(result, channel), before - 50);
    }
}

TEST_P(AutoFrequencyCli, theDefaultSettingsWarnThatTheToneLiesElsewhere)
{
    const Capture& c = GetParam();
    const RunOutput out = run({source, "/denoise"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    // The distance comes from the printed figure, not from toneHz: PAL gives |15625.0 - 15750| =
    // 125 and "125.0 Hz from", ending "Use auto or 15625."; NTSC gives 15.7 Hz and "Use auto or
    // 15734.".
    const double distance = std::abs(std::stod(c.found) - 15750);
    char figures[64];
    std::snprintf(figures, sizeof figures, "%s Hz, %.1f Hz from", c.found, distance);
    EXPECT_TRUE(contains(out.out, std::string("Warning: the tone lies at ") + figures +
                                      " the Noise Frequency; the removal will leave much of it. Use auto or " +
                                      std::to_string(std::lround(std::stod(c.found))) + ".\n"))
        << out.out;
    EXPECT_TRUE(contains(out.out, std::string("Found Noise Frequency [Hz]: ") + c.found + "\n"));
}

// The third argument names each case by Capture::name, so every test runs once as Pal and once as
// Ntsc.
INSTANTIATE_TEST_SUITE_P(Captures, AutoFrequencyCli,
                         ::testing::Values(Capture{"Pal", 15625, "15625.0"}, Capture{"Ntsc", 15734.264, "15734.3"}),
                         [](const ::testing::TestParamInfo<Capture>& info) { return std::string(info.param.name); });

// /checkdenoise runs two jobs on the file: each finds the frequency again, and
// the second is not refused for the decimal the first one found.
TEST_P(AutoFrequencyCli, checkdenoiseAndTheBatchGoOnWithAutoFromJobToJob)
{
    const Capture& c = GetParam();
    const RunOutput single = run({source, "/checkdenoise", "auto"});
    ASSERT_EQ(single.exitCode, 0) << single.out << single.err;
    EXPECT_FALSE(contains(single.out, "Bad Noise Frequency format."));
    std::size_t finds = 0;
    // Each search starts one past the last hit, so every occurrence of the line is counted once.
    for (std::size_t at = single.out.find("Noise frequency found: "); at != std::string::npos;
         at = single.out.find("Noise frequency found: ", at + 1))
        ++finds;
    EXPECT_EQ(finds, 2u) << single.out;
    EXPECT_TRUE(fs::exists(dataDir.file("capture.bak")));
    EXPECT_LE(whistleDb(readWavSamples(source), 0), whistleDb(samples, 0) - 50);

    // The same program is written again with a changed WavSpec and the first run's backup removed,
    // so the batch starts from an untouched capture.
    writeWav(source, samples, WavSpec{2, 48000, 16, 58});
    fs::remove(dataDir.file("capture.bak"));
    // AUTO in capitals checks that the word is taken without regard to case, like "auto" above and
    // "Auto" in the settings file.
    const RunOutput batch = run({"--batch", "/checkdenoise", "AUTO", dataDir.path().string()});
    ASSERT_EQ(batch.exitCode, 0) << batch.out << batch.err;
    EXPECT_TRUE(contains(batch.out, std::string("capture.wav: denoised, ")) && contains(batch.out, std::string(", ") + c.found + " Hz, "))
        << batch.out;
}

TEST_P(AutoFrequencyCli, autoInTheSettingsFileFindsTheFrequencyWithoutAnArgument)
{
    Settings stored;
    resetToDefaults(stored);
    // With "Auto" stored as the Noise Frequency, /checklog gets no frequency argument and must
    // take it from the Tonoclar.ini beside the program copy.
    stored.NoiseFreq = "Auto";
    writeINI(stored, programDir.file("Tonoclar.ini"));
    const RunOutput out = run({source, "/checklog"});
    ASSERT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, "Finding the noise frequency between 14000 and 17500 Hz.\n"));
    EXPECT_TRUE(contains(out.out, std::string("Found Noise Frequency [Hz]: ")));
    EXPECT_FALSE(contains(out.out, "Warning:"));
}
