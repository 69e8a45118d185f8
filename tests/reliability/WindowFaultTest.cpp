// The window's own road through a failing job: `tonoclar FILE /denoise` under
// the offscreen platform with a stand-in SoX that fails. The window stays open
// after a failed job (only a finished one closes it), so the test waits for
// the job to end, closes the window from outside and checks the invariant;
// then the same command with the real SoX finishes and closes by itself.
#include <gtest/gtest.h>

#include "tests/reliability/ReliabilityRig.h"
#include "tests/support/BackgroundProgram.h"

using namespace reliability;

namespace {

struct WindowFault {
    const char* name;
    const char* body;
    const char* stage;   // where the fault must have been reached
};
void PrintTo(const WindowFault& value, std::ostream* os) { *os << value.name; }

const WindowFault windowFaults[] = {
    {"soxExitsNonZero", "echo 'sox FAIL stand-in: broken on purpose' >&2\nexit 2", "analysis"},
    {"shortEqualizedFile",
     "\"$real\" \"$@\" || exit\nif [ $stage = removal ]; then size=$(stat -c %s \"$out\"); truncate -s $((size / 2)) "
     "\"$out\"; fi",
     "removal"},
};

class WindowFaultTest : public ::testing::TestWithParam<WindowFault> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

bool anyTemporaryFile(const Rig& rig)
{
    for (int number = 1; number <= 5; ++number) {
        const std::string name = number == 5 ? "Tonoclar5.wav" : "Tonoclar" + std::to_string(number) + ".raw";
        std::error_code ec;
        if (fs::exists(rig.privateTempFile(name), ec)) return true;
    }
    return false;
}

TEST_P(WindowFaultTest, failedJobLeavesTheWindowOpenAndTheSourceUntouched)
{
    Rig rig;
    const std::string gui = rig.programDir.file("tonoclar");
    fs::copy_file(guiPath(), gui);
    rig.standInSox(GetParam().body);
    rig.remember();
    const std::vector<std::string> env = rig.env({"QT_QPA_PLATFORM=offscreen"});

    BackgroundProgram window(gui, {rig.source, "/denoise", "15625"}, env, rig.workDir.path().string());
    // The job has ended once SoX was called and the temporary files are gone
    // again; a window that hangs in the job keeps them.
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (window.waitFor(0)) break;   // the window went away by itself
        ended = !rig.calls().empty() && !anyTemporaryFile(rig);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool stillOpen = !window.waitFor(0);
    const RunOutput out = window.finish();

    EXPECT_TRUE(ended) << "the job never ended; SoX calls:\n" << rig.calls();
    EXPECT_TRUE(contains(rig.calls(), GetParam().stage)) << "the fault was never reached:\n" << rig.calls();
    EXPECT_TRUE(stillOpen) << "a failed /denoise closed the window (exit " << out.exitCode << ")\n" << out.err;
    rig.check(out, {Outcome::Refused, "", true, false});

    // The next job through the window, with the real SoX, finishes and closes
    // the window by itself.
    rig.removeStandIn();
    rig.remember();
    BackgroundProgram next(gui, {rig.source, "/denoise", "15625"}, env, rig.workDir.path().string());
    ASSERT_TRUE(next.waitFor(60)) << "the window did not close after a finished /denoise";
    rig.check(next.finish(), {Outcome::Denoised, "", true, false});
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFaultTest, ::testing::ValuesIn(windowFaults),
                         [](const ::testing::TestParamInfo<WindowFault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
