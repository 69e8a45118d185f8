// tonoclar-cli stopped by Ctrl-C, SIGTERM or SIGHUP at each stage of a
// denoise job: the SoX runs end, the job says "Job stopped.", the program
// exits with 128 + the signal number (by itself, not killed), the source stays
// under its own name with its bytes, nothing lies beside it and no temporary
// file is left, even with "Delete Temp Files" unticked; with it ticked the
// band-passed outputs are named pipes, and a job stopped while it reads them
// ends as well. The next job runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/reliability/ReliabilityRig.h"
#include "tests/support/BackgroundProgram.h"

using namespace reliability;

namespace {

// 200 MB of silence behind a 44-byte header (sparse, so it costs nothing to
// make): long enough that the assembly takes a moment.
constexpr uint64_t BigDataBytes = 200ull * 1024 * 1024;

struct StopStage {
    const char* name;
    bool bigFile;          // the fast stand-in and the big file
    bool deleteTmp;        // "Delete Temp Files": the band-passed outputs are named pipes
    const char* soxBody;   // the stand-in SoX after the rig's prelude (PIDS names the pid list)
    // The stage is reached: `out` is what the program printed, `pids` the
    // SoX runs that have noted themselves.
    bool (*reached)(const std::string& out, int pids);
};
void PrintTo(const StopStage& stage, std::ostream* os) { *os << stage.name; }

const StopStage stopStages[] = {
    // Every SoX run sleeps until it is stopped: the three band-pass runs
    // (and the band-reject run beside them) are running.
    {"bandPassRuns", false, false, "echo $$ >> \"$PIDS\"\nexec sleep 60",
     [](const std::string&, int pids) { return pids >= 3; }},
    // The band-pass runs have written part of their output into the pipes
    // the job reads, and hold them open; the band-reject run sleeps.
    {"bandPassPipes", false, true,
     "echo $$ >> \"$PIDS\"\n"
     "case \"$out\" in\n"
     "  *.raw) { head -c 100000 /dev/zero; sleep 60; } > \"$out\" ;;\n"
     "  *) exec sleep 60 ;;\n"
     "esac",
     [](const std::string&, int pids) { return pids >= 4; }},
    // The band-pass runs are real; the band-reject run sleeps.
    {"bandRejectRun", false, false,
     "if [ $stage = removal ]; then echo $$ >> \"$PIDS\"; exec sleep 60; fi\nexec \"$real\" \"$@\"",
     [](const std::string& out, int) { return contains(out, "Equalizing file ["); }},
    // Outputs made at once (a whistle-like level in the noise band, silence
    // in the comparison bands, the equalized file a copy of the source), so
    // the job soon reaches the assembly of a big file.
    {"assembly", true, false,
     "case \"$out\" in\n"
     "  *Tonoclar2.raw) head -c \"$RAW\" /dev/zero | tr '\\0' '\\1' > \"$out\" ;;\n"
     "  *.raw) truncate -s \"$RAW\" \"$out\" ;;\n"
     "  *) for a; do [ -f \"$a\" ] && { cp --sparse=always \"$a\" \"$out\"; exit 0; }; done ;;\n"
     "esac",
     [](const std::string& out, int) { return contains(out, "Copy data from source and equalized file"); }},
};

class StopSignalTest : public ::testing::TestWithParam<std::tuple<StopStage, int>> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

int linesIn(const std::string& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) return 0;
    const std::string text = readText(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_P(StopSignalTest, endsTheJobCleanlyAndExitsWith128PlusTheSignal)
{
    const auto& [stage, signal] = GetParam();
    Rig rig;
    // Stopped files go whatever the box says.
    Settings settings;
    resetToDefaults(settings);
    settings.DeleteTmp = stage.deleteTmp;
    rig.writeIni(settings);
    const std::string pids = rig.workDir.file("pids");
    std::string body = "PIDS=" + shellWord(pids) + "\n";
    if (stage.bigFile) {
        std::vector<uint8_t> header = wavBytes({}, {1, 48000, 16, 44});
        for (int i = 0; i < 4; ++i) header[40 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(BigDataBytes >> (8 * i));
        rig.useSource("film.wav", header);
        fs::resize_file(rig.source, 44 + BigDataBytes);
        rig.remember();
        body += "RAW=" + std::to_string(BigDataBytes) + "\n";
    }
    rig.standInSox(body + stage.soxBody);

    BackgroundProgram run(rig.cli, {rig.source, "/denoise", "15625"}, rig.env(), rig.workDir.path().string());
    bool reached = false;
    for (int i = 0; i < 3000 && !reached; ++i) {
        reached = stage.reached(run.outputSoFar(), linesIn(pids));
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(reached) << "the job never reached the stage:\n" << run.outputSoFar();
    run.sendSignal(signal);
    ASSERT_TRUE(run.waitFor(30)) << "the program did not end after the signal";
    const RunOutput out = run.finish();

    EXPECT_FALSE(run.endedBySignal()) << "the signal ended the program instead of its job";
    EXPECT_EQ(out.exitCode, 128 + signal) << out.out << out.err;
    EXPECT_TRUE(contains(out.out, "Job stopped.\n")) << out.out;
    EXPECT_TRUE(contains(out.err, "Job stopped.")) << out.err;
    EXPECT_FALSE(contains(out.out + out.err, "Error")) << out.out << out.err;
    // The SoX runs are gone.
    if (fs::exists(pids)) {
        std::istringstream list(readText(pids));
        for (pid_t pid; list >> pid;) EXPECT_NE(::kill(pid, 0), 0) << "SoX run " << pid << " still there";
    }
    // The invariant, with the exit code judged above.
    rig.check(out, {Outcome::Refused, "Job stopped.", true, false});

    // The next job, with the default settings.
    fs::remove(rig.iniPath());
    if (stage.bigFile) {
        // It needs a file with a whistle.
        rig.useSource("film.wav", wavBytes(programWithTone(40, 1, 15625, -30, {{10, 25}}), {}));
    }
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Stages, StopSignalTest,
                         ::testing::Combine(::testing::ValuesIn(stopStages), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         [](const ::testing::TestParamInfo<std::tuple<StopStage, int>>& info) {
                             const int signal = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

}  // namespace
