// Two instances on one temporary folder share its five file names: one must
// turn the other away ("Another Tonoclar job is using the temporary folder
// ..."), or both finish one after the other; they never spoil each other's
// files. An instance killed mid-job must not block the next one.
#include <gtest/gtest.h>

#include "remove/TempFiles.h"
#include "tests/reliability/ReliabilityRig.h"
#include "tests/support/BackgroundProgram.h"

using namespace reliability;

namespace {

// A SoX that takes its time, so that jobs overlap for sure.
void slowSox(const Rig& rig, const char* seconds)
{
    rig.standInSox(std::string("sleep ") + seconds + "\nexec \"$real\" \"$@\"");
}

bool waitForFile(const std::string& path, double seconds)
{
    for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
        std::error_code ec;
        if (fs::exists(path, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Judges one instance's run on its own rig: denoised, or turned away with the
// busy line and nothing touched.
void checkDenoisedOrTurnedAway(Rig& rig, const RunOutput& out, const std::string& busyMessage)
{
    if (out.exitCode == 0) {
        rig.check(out, {Outcome::Denoised, "", true});
    } else {
        rig.check(out, {Outcome::Refused, busyMessage, true});
    }
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

TEST_F(ConcurrencyTest, aSecondInstanceIsTurnedAwayWhileAJobUsesTheTemporaryFolder)
{
    Rig first, second;
    slowSox(first, "0.5");
    first.remember();
    second.remember();
    // Both run the first rig's program with its temporary folder.
    BackgroundProgram running(first.cli, {first.source, "/denoise", "15625"}, first.env(),
                              first.workDir.path().string());
    ASSERT_TRUE(waitForFile(first.callsPath(), 10)) << "the first job never reached SoX";
    const RunOutput turnedAway =
        runProgram(first.cli, {second.source, "/denoise", "15625"}, first.env(), second.workDir.path().string());
    ASSERT_TRUE(running.waitFor(60));
    const RunOutput finished = running.finish();

    first.check(finished, {Outcome::Denoised, "", true});
    second.check(turnedAway, {Outcome::Refused, first.busyMessage(), true});
    // The turned-away job, tried again, succeeds.
    first.removeStandIn();
    const RunOutput again =
        runProgram(first.cli, {second.source, "/denoise", "15625"}, first.env(), second.workDir.path().string());
    second.check(again, {Outcome::Denoised, "", true});
    EXPECT_TRUE(first.strayTempFiles().empty());
}

TEST_F(ConcurrencyTest, twoInstancesStartedTogetherNeverSpoilEachOther)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Rig first, second;
        slowSox(first, "0.1");
        first.remember();
        second.remember();
        BackgroundProgram a(first.cli, {first.source, "/denoise", "15625"}, first.env(), first.workDir.path().string());
        BackgroundProgram b(first.cli, {second.source, "/denoise", "15625"}, first.env(),
                            second.workDir.path().string());
        ASSERT_TRUE(a.waitFor(60) && b.waitFor(60));
        const RunOutput outA = a.finish(), outB = b.finish();
        checkDenoisedOrTurnedAway(first, outA, first.busyMessage());
        checkDenoisedOrTurnedAway(second, outB, first.busyMessage());
        EXPECT_TRUE(outA.exitCode == 0 || outB.exitCode == 0) << "both were turned away";
    }
}

TEST_F(ConcurrencyTest, twoInstancesOnTheSameFileKeepTheOriginalAsTheFirstBackup)
{
    Rig rig;
    slowSox(rig, "0.1");
    rig.remember();
    BackgroundProgram a(rig.cli, {rig.source, "/denoise", "15625"}, rig.env(), rig.workDir.path().string());
    BackgroundProgram b(rig.cli, {rig.source, "/denoise", "15625"}, rig.env(), rig.workDir.path().string());
    ASSERT_TRUE(a.waitFor(60) && b.waitFor(60));
    const RunOutput outA = a.finish(), outB = b.finish();
    for (const RunOutput* out : {&outA, &outB}) {
        EXPECT_LT(out->exitCode, 128);
        if (out->exitCode != 0) {
            EXPECT_TRUE(contains(out->out, rig.busyMessage())) << out->out << out->err;
        }
    }
    EXPECT_TRUE(outA.exitCode == 0 || outB.exitCode == 0);
    // Whichever ran first made film.bak from the untouched source; a second
    // run after it works on the denoised file (and finds nothing, or keeps
    // that as "film (1).bak").
    ASSERT_TRUE(fs::exists(rig.dataDir.file("film.bak")));
    EXPECT_TRUE(readBytes(rig.dataDir.file("film.bak")) == rig.original);
    EXPECT_EQ(fs::file_size(rig.source), rig.original.size());
    EXPECT_TRUE(rig.strayFilesBesideSource().empty());
    EXPECT_TRUE(rig.strayTempFiles().empty());
}

// SIGKILL leaves no chance to clean up: the temporary files and the lock file
// stay. The next job must not be blocked by them.
TEST_F(ConcurrencyTest, anInstanceKilledMidJobDoesNotBlockTheNext)
{
    Rig rig;
    rig.standInSox("if [ $stage = removal ]; then sleep 3; exit 1; fi\nexec \"$real\" \"$@\"");
    rig.remember();
    BackgroundProgram running(rig.cli, {rig.source, "/denoise", "15625"}, rig.env(), rig.workDir.path().string());
    for (int i = 0; i < 500 && !contains(rig.calls(), "removal"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(contains(rig.calls(), "removal")) << "the job never reached the removal run";
    running.finish();
    EXPECT_TRUE(running.killed());
    EXPECT_TRUE(readBytes(rig.source) == rig.original);
    EXPECT_TRUE(rig.newBackups().empty());
    EXPECT_TRUE(rig.strayFilesBesideSource().empty()) << "killed while SoX ran, before any result was written";
    rig.nextJobSucceeds();
}

}  // namespace
