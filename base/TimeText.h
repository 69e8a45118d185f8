#pragma once

#include <cstdint>
#include <string>

// A chunk index as its start time: minutes, ":", two-digit seconds, ".",
// three-digit milliseconds (0 -> "0:00.000", 240 -> "1:00.000").
std::string ChunkToTime(int32_t index);

// Whole seconds as minutes, ":", two-digit seconds (61 -> "1:01"); minutes never
// roll over into hours.
std::string SecondsToTime(int64_t seconds);

// Nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int64_t nearest(double value);
int64_t nearest(long double value);

// Round(x * 100) / 100 in its shortest plain form: 1.5, 2, 1.23, 0.
std::string twoDecimalText(double value);
