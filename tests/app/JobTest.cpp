#include "app/Job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "detect/WavCheck.h"
#include "remove/TempFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavLayouts.h"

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
        // A number followed by a bracketed note is accepted (see the frequency cases below).
        settings.NoiseFreq = "15625 (PAL noise)";
    }

    // Each call builds a new Job on the fixture's one session and one front end. Lines from
    // earlier runs in the same test therefore stay in `ui`.
    JobOutcome run(JobKind kind, const std::string& path)
    {
        Job job(kind, path, settings, session, paths, ui);
        return job.run();
    }

    // Looks only at the five numbered temporary files in the fixture's own paths.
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
    // Ten seconds in 250 ms chunks gives 40 chunks.
    EXPECT_EQ(ui.result(ResultField::Chunks), "40");
    EXPECT_EQ(ui.result(ResultField::ChunksAna), "4");
    EXPECT_EQ(ui.result(ResultField::Time), "0:00");
    EXPECT_EQ(ui.result(ResultField::Audible), "?");
    EXPECT_TRUE(ui.contains("TMP Directory is " + paths.TempFolder));
    EXPECT_TRUE(ui.contains("Deleting single noise chunks."));
    // Analyze must not write: the source keeps its bytes, and no backup or log appears.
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
    // The backup holds the original bytes, and the source keeps its size but not its contents.
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), before);
    EXPECT_EQ(readBytes(source).size(), before.size());
    EXPECT_NE(readBytes(source), before);
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
    EXPECT_TRUE(ui.contains("Analyzing complete file."));
    EXPECT_EQ(ui.result(ResultField::NoiseSegments), "1");
    EXPECT_FALSE(anyTempFileLeft());
    const auto progress = ui.progress();
    ASSERT_FALSE(progress.empty());
    // The last progress value reported must be at least 80.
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
    // The band-reject run must start before the last band-pass run ends, so the two overlap.
    EXPECT_LT(rejectStart, lastPassEnd) << runs;
    // Its status lines still come at the removal step, after detection's.
    const auto lines = ui.lines();
    const auto equalizing = std::find_if(lines.begin(), lines.end(),
                                         [](const std::string& l) { return l.rfind("Equalizing file [", 0) == 0; });
    const auto segments = std::find(lines.begin(), lines.end(), "Deleting single noise chunks.");
    ASSERT_NE(equalizing, lines.end());
    // If the chunk-deletion line were missing, `segments` would be end() and this check would fail
    // too.
    EXPECT_LT(segments, equalizing);
}

TEST_F(JobTest, denoiseJobWithoutNoiseLeavesNoTraceOfTheBandRejectRun)
{
    // A file with no whistle, so detection finds nothing to remove.
    writeWav(source, paddedTone(-30, {}), {});
    // Temporary files are kept on purpose, so a missing Tonoclar5 file shows the band-reject
    // output was never made or was removed anyway.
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
    // A path that does not exist ends the job with no lines and no enable calls.
    EXPECT_EQ(run(JobKind::Analyze, dataDir.file("gone.wav")), JobOutcome::NotStarted);
    EXPECT_TRUE(ui.lines().empty());
    EXPECT_TRUE(ui.enables().empty());
}

TEST_F(JobTest, fileFailingTheWavCheckEndsWithItsLineOnly)
{
    const std::string small = dataDir.file("small.wav");
    // 1000 samples, far less than the 48000 bytes one 250 ms chunk needs, fails the WAV check.
    writeWav(small, std::vector<int16_t>(1000), {});
    session.JobFinished = true;
    EXPECT_EQ(run(JobKind::Analyze, small), JobOutcome::EarlyCheck);
    ASSERT_EQ(ui.lines().size(), 1u);
    EXPECT_EQ(ui.lines()[0].rfind("Wrong WAV file format.", 0), 0u);
    EXPECT_TRUE(ui.enables().empty());
    // JobFinished was set beforehand, so this shows the early check leaves it untouched.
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
        // A fresh front end per case, so lines() holds only this case's lines.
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
        // SoX's refusal ends the job as Error, after the controls were disabled and before they
        // were enabled again.
        EXPECT_EQ(job.run(), JobOutcome::Error);
        EXPECT_EQ(fresh.lines().back().rfind("Error: SoX", 0), 0u) << fresh.lines().back();
        EXPECT_EQ(fresh.enables(), (std::vector<bool>{false, true}));
    }
}

// What the file and its folders can tell is refused before SoX runs at all,
// with a line that says why and what to do; nothing is written anywhere.
TEST_F(JobTest, refusalsTheFileCanTellComeBeforeAnySoxRun)
{
    // A stand-in that would leave a mark if SoX were run at all.
    const std::string mark = programDir.file("sox-ran");
    writeScript(programDir.file("sox"), "touch '" + mark + "'\nexec /usr/bin/sox \"$@\"");
    const std::vector<int16_t> samples(24 * 12000 * 6, 100);
    RiffWriter noData;
    noData.tag("RIFF").u32(0).tag("WAVE").pcmFormat(1).chunk("LIST", std::vector<uint8_t>(600000, 0));
    RiffWriter tooFew;
    tooFew.tag("RIFF").u32(0).tag("WAVE").pcmFormat(2).chunk("JUNK", std::vector<uint8_t>(600000, 0));
    // 47996 bytes of data, 4 short of the 48000 the message names for one chunk.
    tooFew.tag("data").u32(47996).raw(std::vector<uint8_t>(47996, 0));
    const std::string folder = dataDir.file("film-folder.wav");
    fs::create_directory(folder);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;   // none: the path is the folder
        std::string line;
    };
    const Case cases[] = {
        {"six channels", layoutBytes(Layout::Sox, std::vector<int16_t>(24 * 12000 * 6, 100), 6), WrongChannelsMessage},
        {"no data chunk", noData.patchRiffSize().bytes,
         "No sample data in " + source +
             ": the file has no \"data\" chunk; it may be damaged or cut short. Write it again from its source."},
        {"less than one chunk", tooFew.patchRiffSize().bytes,
         "Too few samples in " + source +
             ": 47996 bytes of sample data, less than one chunk of 250 ms (48000 bytes). Tonoclar needs at least "
             "250 ms of sound."},
        {"a folder", {}, "Not a file: " + folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty byte list stands for the folder case: the job gets the folder's path, and
        // nothing is written.
        const std::string path = c.bytes.empty() ? folder : source;
        // The source is rewritten for each case, so every case starts from its own bytes.
        if (!c.bytes.empty()) writeBytes(source, c.bytes);
        RecordingFrontEnd fresh;
        // JobFinished is set before each run, so the check below shows the refusal does not touch
        // it.
        session.JobFinished = true;
        Job job(JobKind::DeNoise, path, settings, session, paths, fresh);
        EXPECT_EQ(job.run(), JobOutcome::EarlyCheck);
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{c.line});
        EXPECT_TRUE(fresh.enables().empty());
        EXPECT_TRUE(session.JobFinished);
        EXPECT_FALSE(fs::exists(mark));
        if (!c.bytes.empty()) {
            EXPECT_TRUE(readBytes(source) == c.bytes);
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dataDir.path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        // After each case the data folder still holds only the planted folder and the source, with
        // no backup or log.
        EXPECT_EQ(names, (std::vector<std::string>{"film-folder.wav", "film.wav"}));
        EXPECT_FALSE(anyTempFileLeft());
    }
}

// The temporary folder of the user's own: made when missing, refused when it
// is not one.
class PrivateTempFolderJobTest : public JobTest {
protected:
    // Points the temporary folder at "tonoclar-<euid>" inside the test's own folder and marks it
    // private. The folder is not made here, so the job has to make or check it.
    void SetUp() override
    {
        JobTest::SetUp();
        own = tempDir.file("tonoclar-" + std::to_string(::geteuid()));
        paths = ProgramPaths::forFolders(programDir.folder(), own);
        paths.TempFolderPrivate = true;
    }

    std::string own;
};

TEST_F(PrivateTempFolderJobTest, isMadeForTheUserAloneAndNamedInTheLines)
{
    ::umask(022);
    ASSERT_EQ(run(JobKind::DeNoise, source), JobOutcome::Finished);
    struct stat facts {};
    // lstat, so a symbolic link in the folder's place would show as a link and not as its target.
    ASSERT_EQ(::lstat(own.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 0777, 0700u);
    EXPECT_EQ(facts.st_uid, ::geteuid());
    // The path is given without a trailing slash, but the lines name it with one.
    EXPECT_TRUE(ui.contains("TMP Directory is " + own + "/"));
    const auto lines = ui.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(" free in temp folder on drive " + own + "/, ") != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("Equalizing file [", 0) == 0 && line.find("\"" + own + "/Tonoclar5.wav\"") != std::string::npos;
    }));
    EXPECT_FALSE(anyTempFileLeft());
}

TEST_F(PrivateTempFolderJobTest, oneThatIsNotTheUsersOwnIsRefusedBeforeAnythingRuns)
{
    TempDir elsewhere;
    struct Case {
        const char* name;
        void (*plant)(const std::string& own, const std::string& elsewhere);
        std::string why;
    };
    const Case cases[] = {
        {"a symbolic link", [](const std::string& o, const std::string& e) { fs::create_directory_symlink(e, o); },
         "is a symbolic link, not a folder of your own"},
        {"a file", [](const std::string& o, const std::string&) { writeBytes(o, {'x'}); }, "is not a folder"},
        {"open to others",
         [](const std::string& o, const std::string&) {
             fs::create_directory(o);
             fs::permissions(o, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
         },
         "is open to other users (mode 0755)"},
    };
    const auto before = readBytes(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plants something in place of the private folder before the job runs.
        c.plant(own, elsewhere.path().string());
        RecordingFrontEnd fresh;
        Job job(JobKind::DeNoise, source, settings, session, paths, fresh);
        EXPECT_EQ(job.run(), JobOutcome::EarlyCheck);
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{"The temporary folder " + own + "/ " + c.why +
                                                          ". Remove it, or give Tonoclar another temporary folder "
                                                          "with TMPDIR."});
        EXPECT_TRUE(fresh.enables().empty());
        EXPECT_EQ(readBytes(source), before);
        // Nothing may reach the symbolic link's target.
        EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "something was written through the planted link";
        // Clears what was planted, so the next case starts with no folder there.
        fs::remove_all(own);
    }
    // Another user's folder: only root can plant one for the test.
    if (::geteuid() == 0) {
        fs::create_directory(own);
        fs::permissions(own, fs::perms::owner_all);
        // The folder is given to user and group 65534, which the expected line then names.
        ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
        RecordingFrontEnd fresh;
        Job job(JobKind::DeNoise, source, settings, session, paths, fresh);
        EXPECT_EQ(job.run(), JobOutcome::EarlyCheck);
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{"The temporary folder " + own +
                                                          "/ belongs to user 65534, not to you. Remove it, or give "
                                                          "Tonoclar another temporary folder with TMPDIR."});
    }
}

TEST_F(JobTest, anotherJobHoldingTheTemporaryFolderStopsThisOne)
{
    // The lock is held on the very folder the job will use, as another job would hold it.
    TempFolderLock other(paths);
    ASSERT_TRUE(other.acquired());
    EXPECT_EQ(run(JobKind::Analyze, source), JobOutcome::Busy);
    // The refusal names the folder and how to get another one.
    EXPECT_EQ(ui.lines().back(), "Another Tonoclar job is using the temporary folder " + paths.TempFolder +
                                     ". Wait for it, or give this one its own folder with TMPDIR.");
    EXPECT_TRUE(ui.enables().empty());
}

TEST_F(JobTest, secondJobOnTheSameSessionIsRefusedWhileOneRuns)
{
    // The session already marks a job as running, so this one is refused without a single line.
    session.jobRunning = true;
    EXPECT_EQ(run(JobKind::Analyze, source), JobOutcome::Busy);
    EXPECT_TRUE(ui.lines().empty());
    session.jobRunning = false;
    // Once the flag is cleared, the same session runs a job to its end.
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
    // JobFinished was set before the run, and a failed job clears it.
    EXPECT_FALSE(session.JobFinished);
    // After the failure, the chunk table must still be marked ready.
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
    // After clipping, the chunk-deletion step is skipped, and the source is left as it was.
    EXPECT_FALSE(ui.contains("Deleting single noise chunks."));
    EXPECT_EQ(readBytes(source), before);
    EXPECT_TRUE(fs::exists(dataDir.file("film.log")));
    EXPECT_TRUE(session.JobFinished);

    // The next job that passes its checks switches the indicator off.
    settings.DetectGain.setValue(0);
    // A milder file, gain 0 and a plain frequency, so this job passes its checks and does not
    // clip.
    settings.NoiseFreq = "15625";
    writeWav(source, paddedTone(-30, {{10, 25}}), {});
    ASSERT_EQ(run(JobKind::Analyze, source), JobOutcome::Finished);
    // Only the session flag is checked, because `ui` still holds the first run's clip report.
    EXPECT_FALSE(session.clipIndicator);
}

}  // namespace
