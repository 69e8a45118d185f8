// libFuzzer entry for the Ini target (built by scripts/fuzz).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/reliability/fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // One scratch folder per fuzzing process.
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tonoclar-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    const std::string problem = fuzzing::fuzzIni(data, size, folder);
    if (!problem.empty()) {
        std::fprintf(stderr, "Ini: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
