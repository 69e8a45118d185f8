/*
 * Checks toneMissed on pairs of a measured frequency and a noise-frequency setting: only a gap
 * above 2 Hz is a miss, words after the number do not matter, and "auto" settings or no reading
 * never miss.
 */
#include "detect/NoiseFrequency.h"

#include <gtest/gtest.h>

TEST(ToneMissed, whenTheToneLiesMoreThanTwoHertzFromTheFrequencyTheRemovalUses)
{
    struct Case {
        const char* found;
        const char* noiseFreq;
        bool missed;
    };
    // 15627.0 is exactly 2 Hz off and passes, while 15627.1 is 2.1 Hz off and misses.
    const Case cases[] = {
        {"15625.0", "15750 (NTSC noise)", true}, {"15625.0", "15750", true},   {"15627.1", "15625", true},
        {"15622.9", "15625", true},              {"15627.0", "15625", false},  {"15623.0", "15625", false},
        {"15625.0", "15625", false},
        // "auto" removes around the found frequency; nothing measured is no miss.
        {"15734.3", "auto", false},              {"15734.3", "auto (find in file)", false}, {"?", "15750", false},
        {"", "15750", false},
    };
    for (const Case& c : cases) EXPECT_EQ(toneMissed(c.found, c.noiseFreq), c.missed) << c.found << " / " << c.noiseFreq;
}
