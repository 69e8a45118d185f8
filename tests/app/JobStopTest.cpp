// A job asked to stop, at each of its stages: the SoX runs end, the
// temporary files go (whatever "Delete Temp Files" says), no result is left
// anywhere, the source keeps its name and its bytes, the last status line is
// "Job stopped." and JobFinished stays false.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/Job.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Asks the job to stop the moment it reports a status line holding
// `trigger`, from the job's own thread.
class StoppingFrontEnd : public RecordingFrontEnd {
public:
    StoppingFrontEnd(Session& session, std::string trigger) : m_session(session), m_trigger(std::move(trigger)) {}

    void addStatus(const std::string& line) override
    {
        RecordingFrontEnd::addStatus(line);
        if (!m_trigger.empty() && line.find(m_trigger) != std::string::npos) m_session.stop.request();
    }

private:
    Session& m_session;
    std::string m_trigger;
};

struct Stage {
    const char* name;
    const char* trigger;   // the status line the stop comes with
    // A stand-in SoX (empty: the real one): $stage is "removal" for the
    // band-reject run and "analysis" otherwise; its pid goes to the file
    // named in $PIDS.
    const char* soxBody;
    bool running;          // the stop comes after the controls were disabled
    const char* noiseFreq = "15625";
};
void PrintTo(const Stage& stage, std::ostream* os) { *os << stage.name; }

const Stage stages[] = {
    {"beforeItStarts", "", "", false},   // the request was made before the job started
    {"earlyChecks", " free in temp folder on drive ", "", false},
    {"analysisStart", "TMP Directory is", "", true},
    // Every SoX run sleeps until it is stopped.
    {"bandPassRuns", "Equalizing at comparison frequency", "echo $$ >> \"$PIDS\"\nexec sleep 60", true},
    // The band-pass runs are real; the band-reject run sleeps until stopped.
    {"bandRejectRun", "Equalizing file [",
     "if [ $stage = removal ]; then echo $$ >> \"$PIDS\"; exec sleep 60; fi\nexec /usr/bin/sox \"$@\"", true},
    {"assembly", "Copy data from source and equalized file", "", true},
    {"audibilityScan", "Determining max. amplitude of source WAV.", "", true},
    // The search for the tone's frequency ends before the stop is seen.
    {"frequencySearch", "Finding the noise frequency between", "", true, "auto"},
};

class JobStopTest : public ::testing::TestWithParam<Stage> {
protected:
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        writeWav(source, paddedTone(-30, {{10, 25}}), {});
        resetToDefaults(settings);
        settings.NoiseFreq = "15625";
        // Stopped files go whatever the box says.
        settings.DeleteTmp = false;
        settings.AudibilityTest = true;
        settings.CacheAmpl = false;
        pids = workDir.file("pids");
    }

    void standInSox(const std::string& body)
    {
        writeScript(programDir.file("sox"), "PIDS='" + pids + "'\nstage=analysis\nfor a; do [ \"$a\" = bandreject ] "
                                            "&& stage=removal; done\n" + body);
    }

    // The SoX runs the stand-in started are gone (ended and reaped).
    void expectNoSoxLeft()
    {
        if (!fs::exists(pids)) return;
        std::istringstream list(readText(pids));
        for (pid_t pid; list >> pid;) EXPECT_NE(::kill(pid, 0), 0) << "SoX run " << pid << " still there";
    }

    void expectOnlyTheSourceLeft(const std::vector<uint8_t>& before)
    {
        EXPECT_TRUE(readBytes(source) == before);
        std::vector<std::string> besideSource;
        for (const auto& entry : fs::directory_iterator(dataDir.path())) besideSource.push_back(entry.path().filename());
        EXPECT_EQ(besideSource, std::vector<std::string>{"film.wav"});
        for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(paths.tempFile(n))) << paths.tempFile(n);
    }

    TempDir programDir, tempDir, dataDir, workDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    std::string source;
    std::string pids;
};

TEST_P(JobStopTest, leavesOnlyTheSourceAndSaysSo)
{
    const Stage& stage = GetParam();
    if (*stage.soxBody) standInSox(stage.soxBody);
    settings.NoiseFreq = stage.noiseFreq;
    const auto before = readBytes(source);
    session.JobFinished = true;
    StoppingFrontEnd ui(session, stage.trigger);
    if (!*stage.trigger) session.stop.request();

    const auto started = std::chrono::steady_clock::now();
    Job job(JobKind::DeNoise, source, settings, session, paths, ui);
    EXPECT_EQ(job.run(), JobOutcome::Stopped);
    // The sleeping SoX runs were ended, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

    const auto lines = ui.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Job stopped.");
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << line;
    EXPECT_FALSE(session.JobFinished);
    EXPECT_TRUE(session.ChunkTable.ready);
    const std::vector<bool> enables = stage.running ? std::vector<bool>{false, true} : std::vector<bool>{};
    EXPECT_EQ(ui.enables(), enables) << "the controls come back once the job has disabled them";
    expectNoSoxLeft();
    expectOnlyTheSourceLeft(before);

    // Cleared, the same session runs the next job to its end.
    session.stop.clear();
    fs::remove(programDir.file("sox"));
    settings.NoiseFreq = "15625";
    RecordingFrontEnd next;
    Job again(JobKind::DeNoise, source, settings, session, paths, next);
    EXPECT_EQ(again.run(), JobOutcome::Finished);
    EXPECT_TRUE(session.JobFinished);
    EXPECT_TRUE(fs::exists(dataDir.file("film.bak")));
}

INSTANTIATE_TEST_SUITE_P(Stages, JobStopTest, ::testing::ValuesIn(stages),
                         [](const ::testing::TestParamInfo<Stage>& info) { return std::string(info.param.name); });

// A request from another thread (the window's Stop button, a signal) while
// SoX runs: the runs end at once and the job with them.
TEST_F(JobStopTest, aRequestFromOutsideEndsTheRunningSoxRunsAtOnce)
{
    standInSox("echo $$ >> \"$PIDS\"\nexec sleep 60");
    const auto before = readBytes(source);
    RecordingFrontEnd ui;
    JobOutcome outcome = JobOutcome::NotStarted;
    std::thread worker([&] {
        Job job(JobKind::Analyze, source, settings, session, paths, ui);
        outcome = job.run();
    });
    // All three band-pass runs are sleeping.
    for (int i = 0; i < 500; ++i) {
        const std::string started = fs::exists(pids) ? readText(pids) : std::string();
        if (std::count(started.begin(), started.end(), '\n') == 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(fs::exists(pids));
    const auto requested = std::chrono::steady_clock::now();
    session.stop.request();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - requested, std::chrono::seconds(5));
    EXPECT_EQ(outcome, JobOutcome::Stopped);
    EXPECT_EQ(ui.lines().back(), "Job stopped.");
    expectNoSoxLeft();
    expectOnlyTheSourceLeft(before);
}

}  // namespace
