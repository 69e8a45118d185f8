/*
 * Formats times and numbers as short text: chunk indices at four per second, whole seconds, and
 * values rounded to two decimals.
 */
#include "base/TimeText.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

int64_t nearest(double value) { return static_cast<int64_t>(std::nearbyint(value)); }
int64_t nearest(long double value) { return static_cast<int64_t>(std::nearbyintl(value)); }

std::string ChunkToTime(int32_t index)
{
    // Four chunks per second: index 245 gives 61 s and remainder 1, so "1:01.250".
    const int32_t seconds = index / 4;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d.%03d", seconds / 60, seconds % 60, (index % 4) * 250);
    return text;
}

std::string SecondsToTime(int64_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string twoDecimalText(double value)
{
    const double rounded = static_cast<double>(nearest(value * 100.0)) / 100.0;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", rounded);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A small negative such as -0.001 rounds to -0, printed "-0.00" and cut to "-0".
    if (s == "-0") s = "0";
    return s;
}
