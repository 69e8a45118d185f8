/*
 * Formatting and comparison helpers for the bench's reports: fixed-decimal text, PASS/FAIL marks,
 * the median of timings, and a byte-for-byte comparison of two files.
 */
#include "bench/Figures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;

namespace bench {

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string mark(bool pass) { return pass ? " PASS" : " FAIL"; }

double median(std::vector<double> values)
{
    if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // The vector is a copy, so sorting leaves the caller's values alone; for {3, 1, 2} the middle
    // value 2 is returned, for {4, 1, 3, 2} the mean of 2 and 3, 2.5.
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool sameFiles(const std::string& a, const std::string& b)
{
    std::error_code ec;
    // Sizes are compared first so files of different length fail without being read; a failed size
    // lookup also gives false.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        // Both streams read blocks of the same size, so equal files give equal counts on every
        // pass, the short last block included.
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    }
    return true;
}

}  // namespace bench
