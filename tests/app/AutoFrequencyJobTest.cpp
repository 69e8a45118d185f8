/*
 * Tests how a job treats the Noise Frequency setting, whether it says auto or gives a number. For
 * auto, the job searches 14000 to 17500 Hz for a steady tone, reports what it finds and centres
 * its filters on it. Each test writes a synthetic WAV and runs a Job through `run`. It then checks
 * the recording front end's status lines and result fields, the session flags, the film.log beside
 * the source, and the rewritten source. `run` keeps both the frequency the job worked with and the
 * setting it hands on, so a test can show that "auto" survives while the job used a measured
 * number.
 */
#include "app/Job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Jobs on a 20-second file with a -40 dB whistle from 8 to 18 s, each in a
// program folder and a temporary folder of its own.
class AutoFrequencyJob : public ::testing::Test {
protected:
    // Program and temp folders are the fixture's own, so each test has private working space.
    // Resetting settings lets each test change only what it needs. The source is film.wav, which
    // is why the log is read back as film.log.
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        resetToDefaults(settings);
    }

    // 80 chunks over the 20 s file make each chunk 0.25 s long, so the tone range {32, 71} runs
    // from 32 * 0.25 = 8 s to 72 * 0.25 = 18 s. A toneDb of -200 is used elsewhere to leave no
    // usable tone.
    void writeSource(double toneHz, int channels = 1, double toneDb = -40)
    {
        std::vector<int16_t> samples = programWithTone(80, channels, toneHz, toneDb, {{32, 71}});
        // A few samples past the last chunk keep the chunk count whole.
        samples.insert(samples.end(), 2 * static_cast<std::size_t>(channels), 0);
        WavSpec spec;
        spec.channels = channels;
        writeWav(source, samples, spec);
    }

    // Each call builds a fresh Job on the same settings, session, paths and front end. With "AUTO"
    // and a tone at 15734.264 Hz, `used` becomes "15734.3" while `goesOnWith` stays "AUTO".
    JobOutcome run(JobKind kind, const std::string& noiseFreq)
    {
        settings.NoiseFreq = noiseFreq;
        Job job(kind, source, settings, session, paths, ui);
        const JobOutcome outcome = job.run();
        used = job.usedNoiseFreq();
        goesOnWith = job.settings().NoiseFreq;
        return outcome;
    }

    // The status line that starts with `prefix` ("" when none does).
    std::string lineStarting(const std::string& prefix) const
    {
        // `rfind(prefix, 0) == 0` only looks at position 0, so it is a starts-with test. The first
        // matching line wins, and an empty prefix would match the first line.
        for (const std::string& line : ui.lines())
            if (line.rfind(prefix, 0) == 0) return line;
        return {};
    }

    // The log's lines, without their CR LF.
    std::vector<std::string> logLines() const
    {
        // Splits on CR LF. A last line without CR LF is kept, and a trailing CR LF adds no empty
        // line: "a\r\nb" gives "a" then "b", while "a\r\n" gives just "a".
        const std::string text = readText(dataDir.file("film.log"));
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 2;
        }
        return lines;
    }

    // Returns lines.size() when nothing matches, so `indexOf(x) < ui.lines().size()` shows that a
    // line is there, and ordering two indexes shows which came first.
    std::size_t indexOf(const std::string& prefix) const
    {
        const std::vector<std::string> lines = ui.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return i;
        return lines.size();
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    RecordingFrontEnd ui;
    std::string source;
    std::string used;        // the frequency the job worked with
    std::string goesOnWith;  // the setting the next job gets
};

}  // namespace

TEST_F(AutoFrequencyJob, denoiseFindsTheToneAndCentresEveryFilterOnIt)
{
    writeSource(15734.264, 2);
    ASSERT_EQ(run(JobKind::DeNoise, "AUTO"), JobOutcome::Finished);

    // Index 1 means the search message is the second status line of the job.
    EXPECT_EQ(indexOf("Finding the noise frequency between 14000 and 17500 Hz."), 1u);
    const std::string found = lineStarting("Noise frequency found: ");
    ASSERT_FALSE(found.empty());
    // The prefix is 23 characters and "15734.3" adds 7, so the first 32 characters pin the value
    // rounded to one decimal and the start of "Hz".
    EXPECT_EQ(found.substr(0, 32), "Noise frequency found: 15734.3 H");
    EXPECT_NE(found.find(" dB above its surroundings."), std::string::npos) << found;
    EXPECT_EQ(used, "15734.3");
    EXPECT_EQ(goesOnWith, "AUTO");
    EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), "15734.3");
    EXPECT_TRUE(session.noiseFreqFound);

    // Band-pass runs around the found frequency and the comparison
    // frequencies 300 Hz below and above it, then the removal chain.
    EXPECT_NE(lineStarting("Equalizing at noise frequency [").find(" bandpass 15734.3 300 "), std::string::npos);
    // The comparison frequencies are the found one minus and plus the 300 Hz offset: 15734.3 - 300
    // = 15434.3 and 15734.3 + 300 = 16034.3.
    EXPECT_NE(lineStarting("Equalizing at comparison frequency 15434.3 [").find("bandpass 15434.3 300"), std::string::npos);
    EXPECT_NE(lineStarting("Equalizing at comparison frequency 16034.3  [").find("bandpass 16034.3 300"), std::string::npos);
    // The removal chain has five 250 Hz band-rejects, at the found frequency and 40 and 80 Hz
    // either side: 15774.3, 15694.3, 15814.3 and 15654.3.
    EXPECT_NE(lineStarting("Equalizing file [").find("bandreject 15734.3 250 bandreject 15774.3 250 bandreject 15694.3 250 "
                                                     "bandreject 15814.3 250 bandreject 15654.3 250]"),
              std::string::npos);
    // One segment, because the whistle covers chunks 32 to 71 without a gap.
    EXPECT_EQ(ui.result(ResultField::NoiseSegments), "1");

    const std::vector<std::string> log = logLines();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "                               Noise Frequency : 15734.3 Hz (found in file)");
    EXPECT_EQ(log[1], "                         Found Noise Frequency : 15734.3 Hz");
    EXPECT_EQ(log[2], "                 Comparison Frequencies Offset : 300 Hz");
    // The whistle is gone from the result.
    const std::vector<int16_t> result = readWavSamples(source);
    // The stretch measured starts 10 * 48000 samples in and is 6 * 48000 long. The whistle was
    // written at -40 dB there and must now be below -95 dB.
    EXPECT_LT(toneLevelDb(result, 2, 0, 15734.264, 10 * 48000, 6 * 48000), -95);
}

// With AnalysisPerc at 50, only part of the chunks are looked at. The answer must still land
// within 2 Hz, and an analyze job leaves no film.bak.
TEST_F(AutoFrequencyJob, analyzeLooksOnlyAtTheAnalysedChunksAndAnswersWithinTwoHertz)
{
    writeSource(15625);
    settings.AnalysisPerc.setValue(50);
    ASSERT_EQ(run(JobKind::Analyze, "auto"), JobOutcome::Finished);
    ASSERT_TRUE(session.noiseFreqFound);
    EXPECT_NEAR(std::stod(used), 15625, 2.0);
    EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), used);
    EXPECT_NE(ui.result(ResultField::NoisyChunks), "0");
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(AutoFrequencyJob, noToneEndsAsAJobThatFoundNoNoiseWithoutRunningSox)
{
    writeSource(15625, 1, -200);
    // A SoX that would fail the job, were it run.
    writeScript(programDir.file("sox"), "exit 1\n");
    const auto before = readBytes(source);
    // Both kinds run against the same unchanged source, so the byte comparison checks that neither
    // wrote to it.
    for (JobKind kind : {JobKind::Analyze, JobKind::DeNoise}) {
        SCOPED_TRACE(kind == JobKind::DeNoise ? "denoise" : "analyze");
        ASSERT_EQ(run(kind, "auto"), JobOutcome::Finished);
        EXPECT_TRUE(session.JobFinished);
        // The "no steady tone" line must come directly after the search line.
        EXPECT_EQ(indexOf("No steady tone found between 14000 and 17500 Hz."),
                  indexOf("Finding the noise frequency between 14000 and 17500 Hz.") + 1);
        EXPECT_EQ(lineStarting("Equalizing"), "");
        EXPECT_EQ(ui.result(ResultField::NoisyChunks), "0");
        EXPECT_EQ(ui.result(ResultField::NoiseSegments), "0");
        EXPECT_EQ(ui.result(ResultField::Chunks), "80");
        EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), "?");
        EXPECT_EQ(readBytes(source), before);
        EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
    }
    const std::vector<std::string> log = logLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "                               Noise Frequency : auto (no steady tone found)");
    EXPECT_EQ(log[1], "                 Comparison Frequencies Offset : 300 Hz");
}

TEST_F(AutoFrequencyJob, aTypedFrequencyThatMissesTheToneWarnsBeforeTheRemovalAndKeepsTheSetting)
{
    writeSource(15625);
    // The text in parentheses is dropped: the job works with "15750" and hands "15750" on.
    ASSERT_EQ(run(JobKind::DeNoise, "15750 (NTSC noise)"), JobOutcome::Finished);
    // 15750 - 15625 = 125 Hz, which is how far the typed frequency lies from the measured tone.
    const std::string warning =
        "Warning: the tone lies at 15625.0 Hz, 125.0 Hz from the Noise Frequency; the removal will leave much of it. "
        "Use auto or 15625.";
    ASSERT_LT(indexOf(warning), ui.lines().size());
    // In a denoise job, the warning must come before the equalized file is created.
    EXPECT_LT(indexOf(warning), indexOf("Creating equalized file."));
    EXPECT_EQ(used, "15750");
    EXPECT_EQ(goesOnWith, "15750");
    EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), "15625.0");
    // The removal is centred on the typed 15750, not on the found 15625.
    EXPECT_NE(lineStarting("Equalizing file [").find("bandreject 15750 250"), std::string::npos);
    const std::vector<std::string> log = logLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "                               Noise Frequency : 15750 Hz");
    EXPECT_EQ(log[1], "                         Found Noise Frequency : 15625.0 Hz");

    // In an analyze job, the warning comes at its end.
    ASSERT_EQ(run(JobKind::Analyze, "15750"), JobOutcome::Finished);
    EXPECT_EQ(ui.lines().back(), warning);
}

TEST_F(AutoFrequencyJob, aTypedFrequencyOnTheToneMeasuresItWithoutAWarning)
{
    writeSource(15625);
    ASSERT_EQ(run(JobKind::Analyze, "15625"), JobOutcome::Finished);
    EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), "15625.0");
    EXPECT_EQ(lineStarting("Warning:"), "");
    // No noise chunks, nothing measured: "?".
    writeSource(15625, 1, -200);
    ASSERT_EQ(run(JobKind::Analyze, "15625"), JobOutcome::Finished);
    EXPECT_EQ(ui.result(ResultField::FoundNoiseFreq), "?");
}

TEST_F(AutoFrequencyJob, onlyAutoInAnyCaseJoinsTheNumbersThatPassTheCheck)
{
    writeSource(15625);
    // Extra letters, an inner space, or a leading dash or space all fail the early check.
    for (const char* text : {"autox", "au to", "auto15625", "-auto", " auto"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(run(JobKind::Analyze, text), JobOutcome::EarlyCheck);
        EXPECT_EQ(ui.lines().back(), "Bad Noise Frequency format. Aborting.");
    }
    // "auto" in any case, optionally followed by a parenthesised note, is accepted and leads to a
    // search.
    for (const char* text : {"auto (find in file)", "Auto", "aUtO"}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(run(JobKind::Analyze, text), JobOutcome::Finished);
        EXPECT_TRUE(session.noiseFreqFound);
    }
}
