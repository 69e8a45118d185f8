// The fuzz targets without a fuzzer, in every test run: the seed corpus, every
// input a fuzz run ever turned up (fuzz/crashes/), and a bounded number of
// mutated and random inputs from a fixed seed (TONOCLAR_FUZZ_SEED and
// TONOCLAR_FUZZ_RUNS change them). scripts/fuzz runs the same targets under
// libFuzzer with sanitizers for minutes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "tests/reliability/fuzz/FuzzTargets.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Target = std::string (*)(const uint8_t*, std::size_t, const std::string&);
using Bytes = std::vector<uint8_t>;

struct FuzzTarget {
    const char* name;     // also the corpus folder
    Target run;
    std::vector<std::string> tokens;   // pieces the mutations splice in
};
void PrintTo(const FuzzTarget& value, std::ostream* os) { *os << value.name; }

const FuzzTarget fuzzTargets[] = {
    {"wav", fuzzing::fuzzWavCheck, {"RIFF", "WAVE", "fmt ", "data", "LIST", "fact", "\xff\xff\xff\xff", "\x80\xbb\0\0"}},
    {"ini", fuzzing::fuzzIni,
     {"[Tonoclar Config]", "\n", "=", "[", "]", ";", "Detection Gain [dB]", "Noise Frequency [Hz]", "YES", "1e308",
      "nan", "-0", " ", "\r\n", "\xEF\xBB\xBF"}},
    {"cache", fuzzing::fuzzCacheKey,
     {"[Amplitude Cache]", "\n", "=", "[", "]", "?(", "?)", "?-", std::string(1, '\0'), " ", ";", "#", "-1", "32768"}},
};

std::vector<Bytes> filesIn(const fs::path& folder)
{
    std::vector<Bytes> inputs;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file()) inputs.push_back(readBytes(entry.path().string()));
    return inputs;
}

Bytes mutate(Bytes bytes, const std::vector<std::string>& tokens, std::mt19937& random)
{
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = bytes.empty() ? 0 : random() % (bytes.size() + 1);
        switch (random() % 6) {
        case 0:   // flip a bit
            if (at < bytes.size()) bytes[at] = static_cast<uint8_t>(bytes[at] ^ (1u << (random() % 8)));
            break;
        case 1:   // a value at the edge of a byte
            if (at < bytes.size()) bytes[at] = std::array<uint8_t, 5>{0, 1, 0x7f, 0x80, 0xff}[random() % 5];
            break;
        case 2:   // drop a run
            if (at < bytes.size()) bytes.erase(bytes.begin() + static_cast<long>(at),
                                               bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1 + random() % 16)));
            break;
        case 3: {   // splice a token
            const std::string& token = tokens[random() % tokens.size()];
            bytes.insert(bytes.begin() + static_cast<long>(at), token.begin(), token.end());
            break;
        }
        case 4:   // random bytes
            for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i)
                bytes.insert(bytes.begin() + static_cast<long>(std::min(at, bytes.size())), static_cast<uint8_t>(random()));
            break;
        case 5:   // cut the end
            bytes.resize(at);
            break;
        }
    }
    return bytes;
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < 512; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text + (bytes.size() > 512 ? "..." : "");
}

unsigned long fromEnvironment(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

class FuzzReplayTest : public ::testing::TestWithParam<FuzzTarget> {
protected:
    // Runs one input; a problem fails the test and keeps the input where a
    // fuzz run would, for turning it into a case of fuzz/crashes/.
    void replay(const Bytes& input, const std::string& origin)
    {
        const std::string problem = GetParam().run(input.data(), input.size(), scratch.path().string());
        if (problem.empty()) return;
        const fs::path keep = fs::path(buildDir()) / "fuzz-failures" / GetParam().name;
        fs::create_directories(keep);
        const std::string file = (keep / ("input-" + std::to_string(++m_failures))).string();
        writeBytes(file, input);
        ADD_FAILURE() << origin << ": " << problem << "\n  input kept as " << file << "\n  bytes " << hex(input);
    }

    TempDir scratch;
    int m_failures = 0;
};

TEST_P(FuzzReplayTest, seedsCrashesAndMutationsRunClean)
{
    const FuzzTarget& target = GetParam();
    const fs::path fuzzFolder = fs::path(sourceDir()) / "tests" / "reliability" / "fuzz";
    std::vector<Bytes> seeds = filesIn(fuzzFolder / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seed corpus in " << (fuzzFolder / "corpus" / target.name);
    for (const Bytes& seed : seeds) replay(seed, "seed");
    for (const Bytes& found : filesIn(fuzzFolder / "crashes" / target.name)) replay(found, "earlier fuzz finding");

    const unsigned long seed = fromEnvironment("TONOCLAR_FUZZ_SEED", 20240607);
    const unsigned long runs = fromEnvironment("TONOCLAR_FUZZ_RUNS", 300);
    std::mt19937 random(static_cast<uint32_t>(seed));
    for (unsigned long run = 0; run < runs && m_failures < 5; ++run) {
        Bytes input;
        if (run % 4 == 3) {
            input.resize(random() % 2048);
            for (auto& b : input) b = static_cast<uint8_t>(random());
        } else {
            input = mutate(seeds[random() % seeds.size()], target.tokens, random);
        }
        replay(input, "run " + std::to_string(run) + " of seed " + std::to_string(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(fuzzTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

}  // namespace
