// Bad input from outside: WAV files that are wrong, damaged or lying about
// themselves, files at the size limits, noise-frequency texts, and source
// paths full of characters a shell would act on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include <SimpleIni.h>

#include "audibility/AmplitudeCache.h"
#include "tests/reliability/ReliabilityRig.h"

using namespace reliability;

namespace {

constexpr const char* WrongFormat = "Wrong WAV file format.";
constexpr const char* NoSamples = "No sample data in ";
constexpr const char* BadFrequency = "Bad Noise Frequency format. Aborting.";

void put16(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
    bytes[at] = static_cast<uint8_t>(value & 0xff);
    bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
}
void put32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
    put16(bytes, at, value & 0xffff);
    put16(bytes, at + 2, value >> 16);
}
void putTag(std::vector<uint8_t>& bytes, std::size_t at, const char* tag)
{
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(tag[i]);
}

std::vector<uint8_t> randomBytes(std::size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random() & 0xff);
    return bytes;
}

// The rig's test material with a plain 44-byte header: "RIFF" at 0, RIFF size
// at 4, "fmt " at 12, format tag at 20, channels at 22, rate at 24, bits at
// 34, "data" at 36, data size at 40, samples from 44.
std::vector<uint8_t> plainWav()
{
    return wavBytes(programWithTone(40, 1, 15625, -30, {{10, 25}}), {1, 48000, 16, 44});
}

std::vector<uint8_t> withValidFields(std::vector<uint8_t> bytes)
{
    put16(bytes, 22, 1);
    put32(bytes, 24, 48000);
    put16(bytes, 34, 16);
    return bytes;
}

// ---------------------------------------------------------------------------
// WAV files

struct WavCase {
    const char* name;
    std::vector<uint8_t> (*make)();
    Outcome outcome;
    const char* statusText;
};
void PrintTo(const WavCase& value, std::ostream* os) { *os << value.name; }

const WavCase wavCases[] = {
    {"rate44100", [] { auto b = plainWav(); put32(b, 24, 44100); return b; }, Outcome::Refused, WrongFormat},
    {"bits8", [] { auto b = plainWav(); put16(b, 34, 8); return b; }, Outcome::Refused, WrongFormat},
    {"bits24", [] { auto b = plainWav(); put16(b, 34, 24); return b; }, Outcome::Refused, WrongFormat},
    {"sixChannels", [] { auto b = plainWav(); put16(b, 22, 6); return b; }, Outcome::Refused, WrongFormat},
    {"zeroChannels", [] { auto b = plainWav(); put16(b, 22, 0); return b; }, Outcome::Refused, WrongFormat},
    {"channels65535", [] { auto b = plainWav(); put16(b, 22, 65535); return b; }, Outcome::Refused, WrongFormat},
    {"randomBytes", [] { return randomBytes(600000, 7); }, Outcome::Refused, WrongFormat},
    // The right values at the canonical offsets, but no RIFF chunks.
    {"randomBytesWithValidFields", [] { return withValidFields(randomBytes(960044, 8)); }, Outcome::Refused,
     WrongFormat},
    {"dataChunkMissing", [] { auto b = plainWav(); putTag(b, 36, "junk"); return b; }, Outcome::Refused, NoSamples},
    {"fmtChunkMissing", [] { auto b = plainWav(); putTag(b, 12, "fmx "); return b; }, Outcome::Refused, WrongFormat},
    {"notRiff", [] { auto b = plainWav(); putTag(b, 0, "RIFX"); return b; }, Outcome::Refused, WrongFormat},
    // Sizes that lie: the file is whole, its header says otherwise. The
    // samples are where the data chunk says, cut to the file; 0 and
    // 0xFFFFFFFF (streaming writers) mean "to the end of the file".
    {"riffSizeTooLarge", [] { auto b = plainWav(); put32(b, 4, 0xffffffff); return b; }, Outcome::Denoised, ""},
    {"riffSizeTooSmall", [] { auto b = plainWav(); put32(b, 4, 4); return b; }, Outcome::Denoised, ""},
    {"dataSizeBeyondTheFile", [] { auto b = plainWav(); put32(b, 40, 0xffffffff); return b; }, Outcome::Denoised,
     ""},
    // The bytes after the data chunk are copied as they are.
    {"dataSizeHalfTheFile", [] { auto b = plainWav(); put32(b, 40, 480000); return b; }, Outcome::Denoised, ""},
    {"dataSizeZero", [] { auto b = plainWav(); put32(b, 40, 0); return b; }, Outcome::Denoised, ""},
    {"dataSizeOdd", [] { auto b = plainWav(); put32(b, 40, 480001); return b; }, Outcome::Denoised, ""},
    // The walk cannot get past it to the samples.
    {"fmtSizeBeyondTheFile", [] { auto b = plainWav(); put32(b, 16, 0xfffffff0); return b; }, Outcome::Refused,
     NoSamples},
    // A chunk before "data" whose size points far past the end of the file.
    {"chunkSizePastTheEnd",
     [] {
         auto b = plainWav();
         std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 0xf0, 0xff, 0xff, 0xff};
         b.insert(b.begin() + 36, list.begin(), list.end());
         return b;
     },
     Outcome::Refused, NoSamples},
    // An odd-sized chunk with its pad byte before "data": valid RIFF.
    {"oddSizedChunkBeforeData",
     [] {
         auto b = plainWav();
         std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 13, 0, 0, 0};
         junk.resize(8 + 14, 0);
         b.insert(b.begin() + 36, junk.begin(), junk.end());
         return b;
     },
     Outcome::Denoised, ""},
    // Metadata after the samples, as tag editors append it (cover art).
    {"largeChunkAfterData",
     [] {
         auto b = plainWav();
         std::vector<uint8_t> tag = {'i', 'd', '3', ' ', 0xa0, 0x86, 0x01, 0};   // 100000 bytes
         tag.resize(8 + 100000, 0x55);
         b.insert(b.end(), tag.begin(), tag.end());
         put32(b, 4, static_cast<uint32_t>(b.size() - 8));
         return b;
     },
     Outcome::Denoised, ""},
    {"formatTagFloat", [] { auto b = plainWav(); put16(b, 20, 3); return b; }, Outcome::Refused, WrongFormat},
    {"formatTagALaw", [] { auto b = plainWav(); put16(b, 20, 6); return b; }, Outcome::Refused, WrongFormat},
};

class WavInputTest : public ::testing::TestWithParam<WavCase> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

TEST_P(WavInputTest, isRefusedOrDenoisedCleanly)
{
    const WavCase& wavCase = GetParam();
    Rig rig;
    const std::string good = rig.source;
    const std::vector<uint8_t> goodBytes = readBytes(good);
    rig.useSource("bad.wav", wavCase.make());
    rig.scenario({rig.source, "/denoise", "15625"}, {wavCase.outcome, wavCase.statusText, true});
    // An analyze job reads the file its own way (the sample file).
    if (wavCase.outcome != Outcome::Refused) {
        rig.scenario({rig.source, "/checklog", "15625"}, {Outcome::Either, "", true});
    }
    // The next job, on a good file in the same folders, succeeds.
    rig.useSource("film.wav", goodBytes);
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Wav, WavInputTest, ::testing::ValuesIn(wavCases),
                         [](const ::testing::TestParamInfo<WavCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Size limits, with sparse files: 524288 and 2147483648 bytes pass, one byte
// less or more does not. The 2 GB files only go through the check.

// A sparse file of `size` bytes behind a plain 44-byte header.
bool writeSparseWav(const std::string& path, uint64_t size, int channels)
{
    std::vector<uint8_t> header = wavBytes({}, {channels, 48000, 16, 44});
    put32(header, 40, static_cast<uint32_t>(std::min<uint64_t>(size - 44, 0xffffffffu)));
    put32(header, 4, static_cast<uint32_t>(std::min<uint64_t>(size - 8, 0xffffffffu)));
    writeBytes(path, header);
    std::error_code ec;
    fs::resize_file(path, size, ec);
    return !ec;
}

// Blocks the file really occupies on disk: a sparse file stays small unless
// something writes into it.
long long allocatedBytes(const std::string& path)
{
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return -1;
    return static_cast<long long>(facts.st_blocks) * 512;
}

struct SizeCase {
    const char* name;
    uint64_t size;
    int channels;
    bool accepted;
    const char* chunks;   // "Chunks: N" printed by the check, when accepted
    bool denoise;         // also run a denoise job (small files only)
};
void PrintTo(const SizeCase& value, std::ostream* os) { *os << value.name; }

const SizeCase sizeCases[] = {
    {"halfAMegabyteMono", 524288, 1, true, "Chunks: 21\n", true},
    {"halfAMegabyteStereo", 524288, 2, true, "Chunks: 10\n", true},
    {"oneByteBelowHalfAMegabyte", 524287, 1, false, nullptr, true},
    {"twoGigabytesMono", 2147483648ull, 1, true, "Chunks: 89478\n", false},
    {"twoGigabytesStereo", 2147483648ull, 2, true, "Chunks: 44739\n", false},
    {"oneByteAboveTwoGigabytes", 2147483649ull, 1, false, nullptr, false},
};

class SizeLimitInputTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeLimitInputTest, isTakenOrRefusedAtTheExactLimit)
{
    const SizeCase& sizeCase = GetParam();
    Rig rig;
    const std::string path = rig.dataDir.file("limit.wav");
    if (!writeSparseWav(path, sizeCase.size, sizeCase.channels))
        GTEST_SKIP() << "the file system cannot hold a sparse file of " << sizeCase.size << " bytes";
    const auto namesBefore = namesIn(rig.dataDir.path());
    const long long allocated = allocatedBytes(path);

    const RunOutput out = rig.run({path});
    EXPECT_LT(out.exitCode, 128);
    if (sizeCase.accepted) {
        EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
        EXPECT_TRUE(contains(out.out, sizeCase.chunks)) << out.out;
    } else {
        EXPECT_EQ(out.exitCode, 1) << out.out << out.err;
        EXPECT_TRUE(contains(out.out, WrongFormat)) << out.out;
        EXPECT_FALSE(out.err.empty());
    }
    EXPECT_EQ(fs::file_size(path), sizeCase.size);
    EXPECT_EQ(allocatedBytes(path), allocated) << "the check wrote into the file";
    EXPECT_EQ(namesIn(rig.dataDir.path()), namesBefore);

    if (sizeCase.denoise && !realSox().empty()) {
        std::error_code ec;
        fs::remove(rig.source, ec);
        rig.source = path;
        // Silence throughout: accepted files have nothing to remove.
        const RunOutput job = rig.scenario({path, "/denoise", "15625"},
                                           {sizeCase.accepted ? Outcome::Either : Outcome::Refused,
                                            sizeCase.accepted ? "No noise detected. Nothing to do." : WrongFormat,
                                            true});
        if (sizeCase.accepted) {
            EXPECT_EQ(job.exitCode, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Size, SizeLimitInputTest, ::testing::ValuesIn(sizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Noise-frequency texts from the command line. They reach SoX only as single
// arguments, never through a shell.

struct FrequencyCase {
    const char* name;
    const char* text;
    Outcome outcome;
    const char* statusText;
};
void PrintTo(const FrequencyCase& value, std::ostream* os) { *os << value.name; }

const FrequencyCase frequencyCases[] = {
    {"zero", "0", Outcome::Refused, BadFrequency},
    {"aboveTheLimit", "50001", Outcome::Refused, BadFrequency},
    {"empty", "", Outcome::Refused, BadFrequency},
    {"leadingBlank", " 15625", Outcome::Refused, BadFrequency},
    {"hexadecimal", "0x3D09", Outcome::Refused, BadFrequency},
    {"shellCommand", "15625; rm -rf x", Outcome::Refused, BadFrequency},
    {"commandSubstitution", "$(touch pwned)", Outcome::Refused, BadFrequency},
    {"negative", "-15625", Outcome::Refused, BadFrequency},
    {"decimal", "15625.5", Outcome::Refused, BadFrequency},
    {"exponent", "1e4", Outcome::Refused, BadFrequency},
    {"tooLongForAnyInteger", "99999999999999999999999", Outcome::Refused, BadFrequency},
    {"presetText", "15625 (PAL noise)", Outcome::Denoised, ""},
    // A sign passes the range check; then the removal must take it as well,
    // or the check must refuse it before any work is done.
    {"plusSign", "+15625", Outcome::Either, ""},
};

class FrequencyTextTest : public ::testing::TestWithParam<FrequencyCase> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

TEST_P(FrequencyTextTest, isRefusedBeforeAnyWorkOrUsedAsANumber)
{
    const FrequencyCase& frequency = GetParam();
    Rig rig;
    // Targets for the texts that look like commands.
    writeBytes(rig.workDir.file("x"), {'x'});
    writeBytes(rig.dataDir.file("x"), {'x'});
    const RunOutput out =
        rig.scenario({rig.source, "/denoise", frequency.text}, {frequency.outcome, frequency.statusText, true});
    if (out.exitCode != 0) {
        EXPECT_TRUE(contains(out.out, BadFrequency))
            << "a frequency text the job took at its start failed later:\n" << out.out << out.err;
    }
    EXPECT_TRUE(fs::exists(rig.workDir.file("x")) && fs::exists(rig.dataDir.file("x")));
    EXPECT_FALSE(fs::exists(rig.workDir.file("pwned")) || fs::exists(rig.dataDir.file("pwned")) ||
                 fs::exists(rig.programDir.file("pwned")));
    rig.nextJobSucceeds(out.exitCode != 0);
}

INSTANTIATE_TEST_SUITE_P(NoiseFrequency, FrequencyTextTest, ::testing::ValuesIn(frequencyCases),
                         [](const ::testing::TestParamInfo<FrequencyCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Source paths a shell, a command line or an INI file would misread.

struct PathCase {
    const char* name;
    std::string fileName;
    std::string folderName;   // a folder inside the source folder, or none
};
void PrintTo(const PathCase& value, std::ostream* os) { *os << value.name; }

const PathCase pathCases[] = {
    {"quotes", "it's \"quoted\".wav", ""},
    {"blanks", "  two  blanks and a trailing one .wav", ""},
    {"commandSubstitution", "$(touch pwned).wav", ""},
    {"backticks", "`touch pwned`.wav", ""},
    {"shellOperators", "a;b & c | d > e < f.wav", ""},
    {"nonAscii", "Bände Über 日本語 ñ.wav", ""},
    {"invalidUtf8", "\xff\xfe broken.wav", ""},
    {"iniCharacters", "a=b [1] ]x[ #c ;d.wav", ""},
    {"leadingIniComment", ";not a comment.wav", ""},
    {"lineBreak", "line\nbreak.wav", ""},
    {"backslash", "back\\slash.wav", ""},
    {"leadingDash", "-n.wav", ""},
    {"longestName", std::string(251, 'n') + ".wav", ""},
    {"strangeFolder", "film.wav", "$(touch pwned) \"dir\" 'x' ü"},
};

class SourcePathTest : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    }
};

bool anyPwned(const Rig& rig)
{
    for (const TempDir* dir : {&rig.dataDir, &rig.workDir, &rig.programDir, &rig.tempDir})
        for (const auto& entry : fs::recursive_directory_iterator(dir->path()))
            if (entry.path().filename() == "pwned") return true;
    return false;
}

TEST_P(SourcePathTest, isDenoisedWithItsLogAndCacheLine)
{
    const PathCase& pathCase = GetParam();
    Rig rig;
    rig.useSource(pathCase.fileName, readBytes(rig.source), pathCase.folderName);
    const std::string key = AmplitudeCacheKey(rig.source);
    rig.scenario({rig.source, "/checkdenoise", "15625"}, {Outcome::Denoised, "", true});

    bool logged = false;
    for (const std::string& name : namesIn(rig.sourceFolder()))
        if (rig.isLogName(name)) logged = true;
    EXPECT_TRUE(logged) << "no log beside the source";
    EXPECT_FALSE(anyPwned(rig)) << "a file name was run as a command";

    // The peak went into the cache under this file's own key.
    CSimpleIniA cache;
    ASSERT_GE(cache.LoadFile(rig.cachePath().c_str()), 0);
    const char* peak = cache.GetValue(AmplCacheSection, key.c_str(), nullptr);
    ASSERT_NE(peak, nullptr) << "no cache line under \"" << key << "\"";
    EXPECT_STRNE(peak, "-1");
    // The source name now holds the result: a second /checkdenoise works on
    // it and finds the cache line of the new file afterwards.
    const std::string resultKey = AmplitudeCacheKey(rig.source);
    rig.scenario({rig.source, "/checkdenoise", "15625"}, {Outcome::Either, "", true});
    CSimpleIniA again;
    ASSERT_GE(again.LoadFile(rig.cachePath().c_str()), 0);
    EXPECT_NE(again.GetValue(AmplCacheSection, resultKey.c_str(), nullptr), nullptr);
    EXPECT_STREQ(again.GetValue(AmplCacheSection, key.c_str(), nullptr), peak);
}

INSTANTIATE_TEST_SUITE_P(Path, SourcePathTest, ::testing::ValuesIn(pathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
