#pragma once

#include <string>
#include <vector>

namespace bench {

// A number with a fixed count of decimals, "." as the separator.
std::string fixed(double value, int decimals);

// " PASS" or " FAIL", as the tables put it behind a figure.
std::string mark(bool pass);

// The median of the values (NaN for none).
double median(std::vector<double> values);

// Whether the two files hold the same bytes.
bool sameFiles(const std::string& a, const std::string& b);

}  // namespace bench
