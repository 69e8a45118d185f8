// SoX misbehaving in every way a child process can: missing, failing, silent,
// short, killed, or writing something that is not the equalized file. Each run
// must leave the source untouched under its own name and nothing beside it.
#include <gtest/gtest.h>

#include "tests/reliability/ReliabilityRig.h"

using namespace reliability;

namespace {

struct SoxFault {
    const char* name;
    const char* body;        // stand-in SoX body after the rig's prelude
    const char* stage;       // the stage the fault must have been reached in
    const char* statusText;  // expected on stdout or stderr
    const char* switchText = "/denoise";
};
void PrintTo(const SoxFault& value, std::ostream* os) { *os << value.name; }

// Bodies use $real, $out and $stage from the rig's prelude.
const SoxFault soxFaults[] = {
    {"exitsNonZero", "echo 'sox FAIL stand-in: broken on purpose' >&2\nexit 2", "analysis", "broken on purpose"},
    {"exitsNonZeroInAnAnalyzeJob", "echo 'sox FAIL stand-in: broken on purpose' >&2\nexit 2", "analysis",
     "broken on purpose", "/checklog"},
    {"exitsNonZeroInTheRemovalRun",
     "if [ $stage = removal ]; then echo 'sox FAIL stand-in: no removal today' >&2; exit 2; fi\nexec \"$real\" \"$@\"",
     "removal", "no removal today"},
    {"writesNothing", "exit 0", "analysis", "Error: "},
    {"neverWritesTheEqualizedFile", "if [ $stage = removal ]; then exit 0; fi\nexec \"$real\" \"$@\"", "removal",
     "Error: "},
    {"writesAShortFile", "\"$real\" \"$@\" || exit\nsize=$(stat -c %s \"$out\")\ntruncate -s $((size / 2)) \"$out\"",
     "analysis", "Error: "},
    {"writesAShortEqualizedFile",
     "\"$real\" \"$@\" || exit\nif [ $stage = removal ]; then size=$(stat -c %s \"$out\"); truncate -s $((size / 2)) "
     "\"$out\"; fi",
     "removal", "Error: "},
    {"isKilledPartWay", "head -c 100000 /dev/zero > \"$out\"\nkill -9 $$", "analysis", "Error: "},
    {"isKilledPartWayThroughTheRemovalRun",
     "if [ $stage = removal ]; then \"$real\" \"$@\"; size=$(stat -c %s \"$out\"); truncate -s $((size / 2)) "
     "\"$out\"; kill -9 $$; fi\nexec \"$real\" \"$@\"",
     "removal", "Error: "},
    {"writesRandomBytesInsteadOfAWavFile",
     "if [ $stage = removal ]; then head -c 2000000 /dev/urandom > \"$out\"; exit 0; fi\nexec \"$real\" \"$@\"",
     "removal", "Error: "},
    // Same sample count, twice the bytes: splicing it would garble the result.
    {"writesAStereoEqualizedFileForAMonoSource",
     "if [ $stage = removal ]; then exec \"$real\" \"$@\" channels 2; fi\nexec \"$real\" \"$@\"", "removal",
     "Error: "},
    // Fewer samples at another rate: the sample positions no longer match.
    {"writesTheEqualizedFileAtAnotherRate",
     "if [ $stage = removal ]; then exec \"$real\" \"$@\" rate 44100; fi\nexec \"$real\" \"$@\"", "removal",
     "Error: "},
};

class SoxFaultTest : public ::testing::TestWithParam<SoxFault> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

TEST_P(SoxFaultTest, leavesTheSourceUntouchedAndTheNextJobSucceeds)
{
    const SoxFault& fault = GetParam();
    Rig rig;
    rig.standInSox(fault.body);
    rig.scenario({rig.source, fault.switchText, "15625"}, {Outcome::Refused, fault.statusText, true});
    EXPECT_TRUE(contains(rig.calls(), fault.stage)) << "the fault was never reached; SoX calls:\n" << rig.calls();
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(StandIns, SoxFaultTest, ::testing::ValuesIn(soxFaults),
                         [](const ::testing::TestParamInfo<SoxFault>& info) { return std::string(info.param.name); });

TEST(SoxMissingTest, refusesToStartWhenSoxIsNeitherBesideTheProgramNorOnThePath)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    TempDir emptyPath;
    for (const char* switchText : {"/denoise", "/checklog", "/checkdenoise"}) {
        SCOPED_TRACE(switchText);
        rig.scenario({rig.source, switchText, "15625"}, {Outcome::Refused, "SoX not found", true},
                     {"PATH=" + emptyPath.path().string()});
    }
    rig.nextJobSucceeds();
}

// With "Delete Temp Files" unticked an equalized file of an earlier job lies
// in the temporary folder; a SoX run that writes nothing must not let the
// removal splice that stale file into the result.
TEST(StaleEqualizedFileTest, isNeverSplicedWhenTheRemovalRunWritesNothing)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    Settings settings;
    resetToDefaults(settings);
    settings.DeleteTmp = false;
    rig.writeIni(settings);
    // Same length as the source, silence throughout: spliced in, it would
    // blank the noise segments and still look like a finished job.
    rig.makePrivateTemp();
    writeWav(rig.privateTempFile("Tonoclar5.wav"), std::vector<int16_t>(40 * 12000), {});
    rig.standInSox("if [ $stage = removal ]; then exit 0; fi\nexec \"$real\" \"$@\"");
    rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Refused, "Error: ", false});
    EXPECT_TRUE(contains(rig.calls(), "removal"));
    rig.removeStandIn();
    const RunOutput out = rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Denoised, "", false});
    EXPECT_EQ(out.exitCode, 0);
}

}  // namespace
