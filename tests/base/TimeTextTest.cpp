/*
 * Checks the text helpers against fixed tables. ChunkToTime turns a chunk index into minutes,
 * seconds and milliseconds, and SecondsToTime does the same for whole seconds. nearest rounds
 * halves to the even integer for double and long double alike, and twoDecimalText writes a value
 * to two decimals without trailing zeros. Minutes never roll over into hours.
 */
#include "base/TimeText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct TextCase {
    int64_t input;
    const char* text;
};

}  // namespace

TEST(ChunkToTime, givesMinutesTwoDigitSecondsAndThreeDigitMilliseconds)
{
    // Each chunk lasts a quarter second: chunk 5 starts at 1.25 s, giving 0:01.250, and chunk
    // 89477 at 22369.25 s, which is 372 minutes and 49.25 seconds.
    const TextCase cases[] = {
        {0, "0:00.000"},      {1, "0:00.250"},    {2, "0:00.500"},    {3, "0:00.750"},
        {5, "0:01.250"},      {42, "0:10.500"},   {239, "0:59.750"},  {240, "1:00.000"},
        {2400, "10:00.000"},  {60 * 240, "60:00.000"},
        // The last chunk of the longest accepted file (2 GB mono, 89478 chunks).
        {89477, "372:49.250"}, {90000, "375:00.000"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ChunkToTime(static_cast<int32_t>(c.input)), c.text);
    }
}

TEST(SecondsToTime, givesMinutesAndTwoDigitSecondsWithoutHours)
{
    const TextCase cases[] = {
        {0, "0:00"}, {9, "0:09"}, {59, "0:59"}, {60, "1:00"}, {61, "1:01"}, {3599, "59:59"}, {3600, "60:00"},
        {22369, "372:49"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SecondsToTime(c.input), c.text);
    }
}

TEST(Nearest, roundsHalvesToTheEvenNeighbour)
{
    const struct {
        double value;
        int64_t rounded;
    } cases[] = {
        {2.5, 2},   {3.5, 4},   {0.5, 0},   {1.5, 2},   {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {0.0, 0},  {1e10 + 0.5, 10000000000},
        {18937.5, 18938}, {56812.5, 56812},
    };
    // Each value goes through both overloads; 1e10 + 0.5 is exact in a double and still rounds to
    // the even 10000000000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(nearest(c.value), c.rounded);
        EXPECT_EQ(nearest(static_cast<long double>(c.value)), c.rounded);
    }
}

TEST(TwoDecimalText, roundsToHundredthsAndDropsTrailingZeros)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},     {2.0, "2"},       {1.234, "1.23"}, {1.236, "1.24"}, {0.0, "0"},
        {-0.001, "0"},    {-1.25, "-1.25"}, {100.0, "100"},  {0.1, "0.1"},    {12345.678, "12345.68"},
        {0.125, "0.12"},  {-3.5, "-3.5"},   {1.10, "1.1"},   {0.01, "0.01"},
    };
    // -0.001 rounds to zero and must print as 0 without a sign, and 0.125, exactly halfway between
    // 0.12 and 0.13, goes to the even 0.12.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(twoDecimalText(c.value), c.text);
    }
}
