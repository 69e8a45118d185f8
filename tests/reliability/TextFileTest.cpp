// Damaged text files the program reads: the settings file beside it and the
// amplitude cache in the temporary folder. Neither may stop a job with a
// crash, touch the source, or be rewritten by a run that only reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include <SimpleIni.h>

#include "audibility/AmplitudeCache.h"
#include "tests/reliability/ReliabilityRig.h"

using namespace reliability;

namespace {

// Builds a reproducible run of arbitrary bytes: the generator is seeded with `seed`, so the same
// seed always gives the same text and a failing case can be rerun exactly.
std::string randomText(std::size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string text(count, '\0');
    // Keeping only the low eight bits of each draw lets any byte value appear, including NUL, CR,
    // LF, '=', '[' and bytes that are not valid UTF-8.
    for (auto& c : text) c = static_cast<char>(random() & 0xff);
    return text;
}

// Every numeric key of the settings file with the same value.
std::string allNumbers(const std::string& value)
{
    std::string text = "[Tonoclar Config]\n";
    // One line per entry of the numericSettings() table, `NumericSettingCount` of them, so no
    // numeric key is left out of the damaged file.
    for (int i = 0; i < NumericSettingCount; ++i) text += std::string(numericSettings()[i].iniKey) + "=" + value + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// The settings file

struct IniCase {
    const char* name;
    std::string text;
    Outcome outcome;
    const char* statusText;
    // When false, the command line carries no frequency and the program must take the noise
    // frequency from the settings file itself.
    bool frequencyArgument = true;   // "15625" on the command line
};
void PrintTo(const IniCase& value, std::ostream* os) { *os << value.name; }

// Most cases only demand a clean end (`Outcome::Either`, no status text); the two frequency cases
// must be refused with the format message, proving that the file's value is checked before any SoX
// run sees it.
const IniCase iniCases[] = {
    {"sectionMissing", "Detection Gain [dB]=15\nNoise Frequency [Hz]=15625\n", Outcome::Either, ""},
    {"sectionEmpty", "[Tonoclar Config]\n", Outcome::Either, ""},
    {"keysMissing", "[Tonoclar Config]\nNoise Frequency [Hz]=15625\nDetection Gain [dB]=15\n", Outcome::Either, ""},
    {"valuesNotNumbers",
     allNumbers("abc") + "Window Top=x\nWindow Left=\nDelete Temp Files=YES\nWrite Log=maybe\n", Outcome::Either,
     ""},
    {"decimalComma", "[Tonoclar Config]\nMin. Amp. Factor for a Noise Chunk=1,3\nDetection Gain [dB]=15\n",
     Outcome::Either, ""},
    {"hugeValues", allNumbers("1e308") + "Window Top=99999999999999999999\n", Outcome::Either, ""},
    {"hugeNegativeValues", allNumbers("-1e309") + "Window Left=-99999999999999999999\n", Outcome::Either, ""},
    {"infinity", allNumbers("inf"), Outcome::Either, ""},
    {"notANumber", allNumbers("nan"), Outcome::Either, ""},
    {"linesWithoutEquals", "[Tonoclar Config]\nDetection Gain [dB]\ngarbage\n=\n==\n=15\n[\n]\n", Outcome::Either,
     ""},
    {"duplicateKeys",
     "[Tonoclar Config]\nDetection Gain [dB]=15\nDetection Gain [dB]=abc\nDetection Gain [dB]=-50\n"
     "[Tonoclar Config]\nDetection Gain [dB]=15\n",
     Outcome::Either, ""},
    {"binary", randomText(4096, 11), Outcome::Either, ""},
    {"binaryAfterAValidSection", "[Tonoclar Config]\nDetection Gain [dB]=15\n" + randomText(4096, 12),
     Outcome::Either, ""},
    {"byteOrderMarkAndCrLf", "\xEF\xBB\xBF[Tonoclar Config]\r\nDetection Gain [dB]=15\r\nWrite Log=YES\r\n",
     Outcome::Either, ""},
    {"oneMegabyteLine", "[Tonoclar Config]\nDetection Gain [dB]=" + std::string(1 << 20, '7') + "\n",
     Outcome::Either, ""},
    // The noise frequency from the file: a command is only ever text.
    {"frequencyIsACommand", "[Tonoclar Config]\nNoise Frequency [Hz]=$(touch pwned)\n", Outcome::Refused,
     "Bad Noise Frequency format. Aborting.", false},
    {"frequencyCutAtItsBlank", "[Tonoclar Config]\nNoise Frequency [Hz]=15625;touch pwned\n", Outcome::Refused,
     "Bad Noise Frequency format. Aborting.", false},
};

class IniFileTest : public ::testing::TestWithParam<IniCase> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

// The settings file must survive byte for byte, the exit code must stay at 3 or below, and no
// `pwned` file may appear, which would mean text from the file had been run as a shell command.
TEST_P(IniFileTest, neverStopsAJobUncleanlyAndIsNotRewritten)
{
    const IniCase& iniCase = GetParam();
    Rig rig;
    rig.writeIni(iniCase.text);
    std::vector<std::string> args{rig.source, "/denoise"};
    if (iniCase.frequencyArgument) args.push_back("15625");
    const RunOutput out = rig.scenario(args, {iniCase.outcome, iniCase.statusText, true});
    EXPECT_LE(out.exitCode, 3) << out.out << out.err;
    EXPECT_EQ(readText(rig.iniPath()), iniCase.text) << "the settings file was rewritten";
    // Both the work folder and the program folder are checked, since an injected `touch` could run
    // in either one as its working directory.
    EXPECT_FALSE(fs::exists(rig.workDir.file("pwned")) || fs::exists(rig.programDir.file("pwned")));
    // Removing the damaged file lets the follow-up job start from the defaults.
    fs::remove(rig.iniPath());
    // The follow-up job is told whether the damaged run left no new backups and kept the source
    // bytes unchanged.
    rig.nextJobSucceeds(rig.newBackups().empty() && readBytes(rig.source) == rig.original);
}

INSTANTIATE_TEST_SUITE_P(Settings, IniFileTest, ::testing::ValuesIn(iniCases),
                         [](const ::testing::TestParamInfo<IniCase>& info) { return std::string(info.param.name); });

TEST(IniFileFolderTest, aFolderNamedLikeTheSettingsFileMeansDefaults)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    // A directory at the settings path cannot be read as a file; the job must still denoise, say
    // on stderr that it uses the defaults, and leave the directory in place.
    fs::create_directory(rig.iniPath());
    const RunOutput out = rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Denoised, "", true});
    EXPECT_TRUE(contains(out.err, "using the defaults")) << out.err;
    EXPECT_TRUE(fs::is_directory(rig.iniPath()));
}

// ---------------------------------------------------------------------------
// The amplitude cache, read and written by /checkdenoise (audibility test on,
// "Cache Amplitude" ticked by default).

enum class CacheAfter {
    Rescanned,   // the line now holds the file's real peak
    Kept,        // the cached 1000 was taken and written back
    AnyWhole,    // one of the values, as a whole number
};

struct CacheCase {
    const char* name;
    // The text is built from the cache key because the key depends on the rig's source path, which
    // is only known inside the test.
    std::string (*text)(const std::string& key);
    CacheAfter after;
    Outcome outcome = Outcome::Denoised;
};
void PrintTo(const CacheCase& value, std::ostream* os) { *os << value.name; }

std::string line(const std::string& key, const std::string& value)
{
    return "[Amplitude Cache]\n" + key + "=" + value + "\n";
}

// Only a plain whole number that the real peak could be is kept; negative, decimal, empty,
// overflowing or above-range values must be replaced by a rescan. Where several lines or random
// bytes compete, either outcome is accepted.
const CacheCase cacheCases[] = {
    {"valueNotANumber", [](const std::string& k) { return line(k, "abc"); }, CacheAfter::Rescanned},
    {"valueMinusOne", [](const std::string& k) { return line(k, "-1"); }, CacheAfter::Rescanned},
    {"valueEmpty", [](const std::string& k) { return line(k, ""); }, CacheAfter::Rescanned},
    {"valueTooLargeForAnInteger", [](const std::string& k) { return line(k, "99999999999999999999"); },
     CacheAfter::Rescanned},
    {"valueAboveAnyPeak", [](const std::string& k) { return line(k, "40000"); }, CacheAfter::Rescanned},
    {"valueNegative", [](const std::string& k) { return line(k, "-5"); }, CacheAfter::Rescanned},
    {"valueDecimal", [](const std::string& k) { return line(k, "123.5"); }, CacheAfter::Rescanned},
    {"valueWhole", [](const std::string& k) { return line(k, "1000"); }, CacheAfter::Kept},
    {"sectionMissing", [](const std::string& k) { return k + "=1000\n"; }, CacheAfter::Rescanned},
    {"linesWithoutEquals", [](const std::string& k) { return "[Amplitude Cache]\ngarbage\n" + k + "\n=\n"; },
     CacheAfter::Rescanned},
    {"duplicateKeys", [](const std::string& k) { return line(k, "abc") + k + "=1000\n" + line(k, "-1"); },
     CacheAfter::AnyWhole},
    {"manyOtherLines",
     [](const std::string& k) {
         std::string text = "[Amplitude Cache]\n";
         // 50000 lines with other keys ahead of the real one test that a large cache is still
         // searched to its end; `i % 30000` keeps every value between 0 and 29999, inside the
         // 16-bit peak range.
         for (int i = 0; i < 50000; ++i) text += "other" + std::to_string(i) + ".wav 7500 1234=" + std::to_string(i % 30000) + "\n";
         return text + k + "=1000\n";
     },
     CacheAfter::Kept},
    {"binary", [](const std::string&) { return randomText(4096, 21); }, CacheAfter::AnyWhole, Outcome::Either},
    {"binaryAroundTheLine", [](const std::string& k) { return randomText(512, 22) + "\n" + line(k, "1000") + randomText(512, 23); },
     CacheAfter::AnyWhole, Outcome::Either},
};

// The file's real peak: the largest magnitude of any sample.
int32_t peakOf(const std::string& path)
{
    int32_t peak = 0;
    // Widening to int32_t before `abs` matters: for the sample -32768 the peak is 32768, which
    // does not fit in int16_t.
    for (const int16_t sample : readWavSamples(path)) peak = std::max(peak, std::abs(static_cast<int32_t>(sample)));
    return peak;
}

class AmplitudeCacheFileTest : public ::testing::TestWithParam<CacheCase> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

TEST_P(AmplitudeCacheFileTest, isRepairedOrUsedButNeverStopsTheJobUncleanly)
{
    const CacheCase& cacheCase = GetParam();
    Rig rig;
    // The key and the real peak are taken before the run so that the cache line written afterwards
    // can be compared with both.
    const std::string key = AmplitudeCacheKey(rig.source);
    const int32_t peak = peakOf(rig.source);
    const std::string text = cacheCase.text(key);
    rig.makePrivateTemp();
    // The private temporary folder must exist before the damaged cache is placed at the path the
    // program reads.
    writeBytes(rig.cachePath(), {text.begin(), text.end()});

    const RunOutput out =
        rig.scenario({rig.source, "/checkdenoise", "15625"}, {cacheCase.outcome, "", true});
    // A job that ends with exit code 0 must have printed the audibility results; a nonzero exit is
    // accepted only as a clean refusal.
    EXPECT_TRUE(contains(out.out, "----- Audibility Test Results -----") || out.exitCode != 0) << out.out;

    CSimpleIniA cache;
    // SimpleIni reports errors as negative codes, so this asserts that the cache the program left
    // behind still parses.
    ASSERT_GE(cache.LoadFile(rig.cachePath().c_str()), 0);
    const char* value = cache.GetValue(AmplCacheSection, key.c_str(), nullptr);
    // The cache line is judged only after a successful job; a refused job may leave the cache as
    // it found it.
    if (out.exitCode == 0) {
        ASSERT_NE(value, nullptr) << "no cache line for the file after the job";
        switch (cacheCase.after) {
        case CacheAfter::Rescanned: EXPECT_EQ(std::string(value), std::to_string(peak)); break;
        case CacheAfter::Kept: EXPECT_STREQ(value, "1000"); break;
        case CacheAfter::AnyWhole:
            // Accepts either the cached 1000 or the rescanned peak, whichever line the program
            // took.
            EXPECT_TRUE(std::string(value) == "1000" || std::string(value) == std::to_string(peak)) << value;
            break;
        }
    }
    rig.nextJobSucceeds(rig.newBackups().empty() && readBytes(rig.source) == rig.original);
}

INSTANTIATE_TEST_SUITE_P(Cache, AmplitudeCacheFileTest, ::testing::ValuesIn(cacheCases),
                         [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

TEST(AmplitudeCacheFolderTest, aFolderNamedLikeTheCacheEndsTheJobCleanly)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    rig.makePrivateTemp();
    // A directory where the cache file should be can be neither read nor written; the job may end
    // either way, but it must not replace the directory.
    fs::create_directory(rig.cachePath());
    rig.scenario({rig.source, "/checkdenoise", "15625"}, {Outcome::Either, "", true});
    EXPECT_TRUE(fs::is_directory(rig.cachePath()));
    // The directory is removed so that the follow-up job can create a real cache file.
    fs::remove(rig.cachePath());
    rig.nextJobSucceeds(rig.newBackups().empty() && readBytes(rig.source) == rig.original);
}

}  // namespace
