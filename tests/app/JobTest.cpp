#include "app/Job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "remove/TempFiles.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A program folder and a temporary folder of the test's own, and a 10-second
// mono file with a -30 dB whistle from 2.5 s to 6.5 s.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        writeWav(source, paddedTone(-30, {{10, 25}}), {});
        resetToDefaults(settings);
        settings.NoiseFreq = "15625 (PAL noise)";
    }

    JobOutcome run(JobKind kind, const std::string& path)
    {
        Job job(kind, path, settings, session, paths, ui);
        return job.run();
    }

    bool anyTempFileLeft() const
    {
        for (int n = 1; n <= 5; ++n)
            if (fs::exists(paths.tempFile(n))) return true;
        return false;
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    RecordingFrontEnd ui;
    std::string source;
};

TEST_F(JobTest, analyzeJobFindsTheWhistleAndLeavesTheFileAlone)
{
    const auto before = readBytes(source);
    ASSERT_EQ(run(JobKind::Analyze, source), JobOutcome::Finished);

    EXPECT_TRUE(session.JobFinished);
    EXPECT_EQ(ui.enables(), (std::vector<bool>{false, true}));
    EXPECT_EQ(ui.result(ResultField::Chunks), "40");
    EXPECT_EQ(ui.result(ResultField::ChunksAna), "4");
    EXPECT_EQ(ui.result(ResultField::Time), "0:00");
    EXPECT_EQ(ui.result(ResultField::Audible), "?");
    EXPECT_TRUE(ui.contains("TMP Directory is " + paths.TempFolder));
    EXPECT_TRUE(ui.contains("Deleting single noise chunks."));
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
    EXPECT_FALSE(fs::exists(dataDir.file("film.log")));
    EXPECT_FALSE(anyTempFileLeft());
    EXPECT_EQ(session.result(ResultField::ChunksAna), "4");
}

TEST_F(JobTest, denoiseJobWritesResultBackupAndLog)
{
    const auto before = readBytes(source);
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);

    EXPECT_TRUE(session.JobFinished);
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), before);
    EXPECT_EQ(readBytes(source).size(), before.size());
    EXPECT_NE(readBytes(source), before);
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
    EXPECT_TRUE(ui.contains("Analyzing complete file."));
    EXPECT_EQ(ui.result(ResultField::NoiseSegments), "1");
    EXPECT_FALSE(anyTempFileLeft());
    const auto progress = ui.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_GE(progress.back(), 80);
}

TEST_F(JobTest, denoiseJobWithoutLogBoxWritesNoLog)
{
    settings.WriteLogFile = false;
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);
    EXPECT_FALSE(fs::exists(dataDir.file("film.log")));
}

TEST_F(JobTest, denoiseJobStartsTheBandRejectRunBesideTheBandPassRuns)
{
    // A stand-in that notes when each real SoX run starts and ends.
    const std::string log = tempDir.file("runs.log");
    writeScript(programDir.file("sox"), "for a; do case \"$a\" in bandpass|bandreject) kind=$a;; esac; done\n"
                                        "echo \"start $kind\" >> '" + log + "'\n/usr/bin/sox \"$@\"\nrc=$?\n"
                                        "echo \"end $kind\" >> '" + log + "'\nexit $rc");
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);

    const std::string runs = readText(log);
    const auto rejectStart = runs.find("start bandreject");
    const auto lastPassEnd = runs.rfind("end bandpass");
    ASSERT_NE(rejectStart, std::string::npos) << runs;
    EXPECT_LT(rejectStart, lastPassEnd) << runs;
    // Its status lines still come at the removal step, after detection's.
    const auto lines = ui.lines();
    const auto equalizing = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.rfind("Equalizing file [", 0) == 0; });
    const auto segments = std::find(lines.begin(), lines.end(), "Deleting single noise chunks.");
    ASSERT_NE(equalizing, lines.end());
    EXPECT_LT(segments, equalizing);
}

TEST_F(JobTest, denoiseJobWithoutNoiseLeavesNoTraceOfTheBandRejectRun)
{
    writeWav(source, paddedTone(-30, {}), {});
    settings.DeleteTmp = false;
    const auto before = readBytes(source);
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);
    EXPECT_TRUE(ui.contains("No noise detected. Nothing to do."));
    EXPECT_FALSE(ui.contains("Creating equalized file."));
    EXPECT_FALSE(fs::exists(paths.tempFile(5)));
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
}

TEST_F(JobTest, missingFileEndsSilently)
{
    EXPECT_EQ(run(JobKind::Analyze, dataDir.file("gone.wav")), JobOutcome::NotStarted);
    EXPECT_TRUE(ui.lines().empty());
    EXPECT_TRUE(ui.enables().empty());
}

TEST_F(JobTest, fileFailingTheWavCheckEndsWithItsLineOnly)
{
    const std::string small = dataDir.file("small.wav");
    writeWav(small, std::vector<int16_t>(1000), {});
    session.JobFinished = true;
    EXPECT_EQ(run(JobKind::Analyze, small), JobOutcome::EarlyCheck);
    ASSERT_EQ(ui.lines().size(), 1u);
    EXPECT_EQ(ui.lines()[0].rfind("Wrong WAV file format.", 0), 0u);
    EXPECT_TRUE(ui.enables().empty());
    EXPECT_TRUE(session.JobFinished) << "an early check leaves the flag as it was";
}

TEST_F(JobTest, refusesNoiseFrequenciesThatAreNotPlainNumbersInRange)
{
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"0", false},          {"50001", false},         {"", false},
        {" 15625", false},     {"0x3D09", false},        {"$3D09", false},
        {"15625; rm -rf x", false}, {"15625 (PAL noise)", true}, {"15750", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        settings.NoiseFreq = c.text;
        RecordingFrontEnd fresh;
        Job job(JobKind::Analyze, source, settings, session, paths, fresh);
        const JobOutcome outcome = job.run();
        if (c.accepted) {
            EXPECT_EQ(outcome, JobOutcome::Finished);
        } else {
            EXPECT_EQ(outcome, JobOutcome::EarlyCheck);
            EXPECT_EQ(fresh.lines().back(), "Bad Noise Frequency format. Aborting.");
            EXPECT_TRUE(fresh.enables().empty());
        }
    }
}

TEST_F(JobTest, frequenciesAtTheEndsOfTheRangePassTheCheckAndSoxSaysWhatItCannotFilter)
{
    // 1 Hz puts the lower comparison band below 0 Hz and 50000 Hz lies above
    // half the sample rate: the check lets them through, SoX refuses them, and
    // the job ends with SoX's own reason instead of reading a missing file.
    for (const char* text : {"1", "50000"}) {
        SCOPED_TRACE(text);
        settings.NoiseFreq = text;
        RecordingFrontEnd fresh;
        Job job(JobKind::Analyze, source, settings, session, paths, fresh);
        EXPECT_EQ(job.run(), JobOutcome::Error);
        EXPECT_EQ(fresh.lines().back().rfind("Error: SoX", 0), 0u) << fresh.lines().back();
        EXPECT_EQ(fresh.enables(), (std::vector<bool>{false, true}));
    }
}

TEST_F(JobTest, anotherJobHoldingTheTemporaryFolderStopsThisOne)
{
    TempFolderLock other(paths);
    ASSERT_TRUE(other.acquired());
    EXPECT_EQ(run(JobKind::Analyze, source), JobOutcome::Busy);
    EXPECT_EQ(ui.lines().back(), "Another Tonoclar job is using the temporary folder " + paths.TempFolder +
                                     ". Wait for it, or give this one its own folder with TMPDIR.");
    EXPECT_TRUE(ui.enables().empty());
}

TEST_F(JobTest, secondJobOnTheSameSessionIsRefusedWhileOneRuns)
{
    session.jobRunning = true;
    EXPECT_EQ(run(JobKind::Analyze, source), JobOutcome::Busy);
    EXPECT_TRUE(ui.lines().empty());
    session.jobRunning = false;
    EXPECT_EQ(run(JobKind::Analyze, source), JobOutcome::Finished);
}

TEST_F(JobTest, failingSoxEndsTheJobWithAnErrorLineAndReturnsToIdle)
{
    writeScript(programDir.file("sox"), "echo 'sox FAIL: broken on purpose' >&2\nexit 1");
    const auto before = readBytes(source);
    session.JobFinished = true;
    EXPECT_EQ(run(JobKind::DeNoise, source), JobOutcome::Error);

    const auto lines = ui.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Error: ", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("broken on purpose"), std::string::npos) << lines.back();
    EXPECT_EQ(ui.enables(), (std::vector<bool>{false, true}));
    EXPECT_FALSE(session.JobFinished);
    EXPECT_TRUE(session.ChunkTable.ready);
    EXPECT_EQ(readBytes(source), before);
    EXPECT_FALSE(fs::exists(dataDir.file("film.bak")));
    EXPECT_FALSE(anyTempFileLeft());
}

TEST_F(JobTest, clippingSkipsTheRestButStillWritesTheDenoiseLog)
{
    // A full-scale whistle band-passed and raised by 50 dB clips.
    writeWav(source, paddedTone(-3, {{0, 39}}), {});
    settings.DetectGain.setValue(50);
    const auto before = readBytes(source);
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);
    EXPECT_TRUE(session.clipIndicator);
    EXPECT_TRUE(ui.clip());
    EXPECT_FALSE(ui.contains("Deleting single noise chunks."));
    EXPECT_EQ(readBytes(source), before);
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
    EXPECT_TRUE(session.JobFinished);

    // The next job that passes its checks switches the indicator off.
    settings.DetectGain.setValue(0);
    settings.NoiseFreq = "15625";
    writeWav(source, paddedTone(-30, {{10, 25}}), {});
    ASSERT_EQ(run(JobKind::Analyze, source), JobOutcome::Finished);
    EXPECT_FALSE(session.clipIndicator);
}

}  // namespace
