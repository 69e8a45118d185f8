#include "detect/ToneFinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

constexpr int Rate = 48000;
constexpr int ChunkFrames = 12000;

constexpr int Seconds = 30;

// Program material of 30 seconds without a tone, made once for mono and once
// for stereo: music-like noise (little energy near 15 kHz) over a steady hiss
// of -60 dBFS, which puts the floor of the finder's 0.73 Hz bins near
// -100 dBFS.
std::vector<int16_t> program(int channels)
{
    static const auto make = [](int channels, uint32_t seed) {
        std::vector<int16_t> samples = programWithTone(Seconds * 4, channels, 15625, -200, {}, seed, -40.0);
        std::mt19937 random(seed);
        std::normal_distribution<double> hiss(0.0, 32767.0 * std::pow(10.0, -60.0 / 20.0));
        for (int16_t& s : samples) s = static_cast<int16_t>(std::lrint(s + hiss(random)));
        return samples;
    };
    static const std::vector<int16_t> made[2] = {make(1, 7), make(2, 8)};
    return made[channels == 2 ? 1 : 0];
}

// Adds a sine of `hz` at `db` (peak, dBFS) from `from` to `to` seconds, with
// 10 ms ramps; `rightSign` -1 puts it in antiphase on the right channel.
void addSine(std::vector<int16_t>& samples, int channels, double hz, double db, double from, double to,
             double rightSign = 1.0)
{
    const double amplitude = 32767.0 * std::pow(10.0, db / 20.0);
    const auto first = static_cast<std::size_t>(from * Rate);
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    const auto end = std::min(frames, static_cast<std::size_t>(to * Rate));
    const double ramp = Rate / 100.0;
    for (std::size_t n = first; n < end; ++n) {
        const double gate = std::min({1.0, static_cast<double>(n - first) / ramp, static_cast<double>(end - 1 - n) / ramp});
        const double value = amplitude * gate * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / Rate);
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
            const double v = s + (c == 1 ? rightSign : 1.0) * value;
            s = static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0, 32767.0)));
        }
    }
}

struct WavOnDisk {
    TempDir dir;
    SampleData data;

    WavOnDisk(const std::vector<int16_t>& samples, int channels)
    {
        data.path = dir.file("film.wav");
        WavSpec spec;
        spec.channels = channels;
        writeWav(data.path, samples, spec);
        data.dataStart = 58;
        data.dataBytes = static_cast<int64_t>(samples.size() * 2);
        data.channels = channels;
    }
};

// The chunks an analysis of `percent` % looks at.
std::vector<int64_t> analysedChunks(int64_t frames, double percent, double& secondsPerChunk)
{
    const int64_t chunks = frames / ChunkFrames;
    const auto analysed = std::max<int64_t>(1, std::llround(static_cast<double>(chunks) * percent / 100.0));
    const double q = static_cast<double>(chunks) / static_cast<double>(analysed);
    secondsPerChunk = q * ChunkFrames / Rate;
    std::vector<int64_t> starts;
    for (int64_t r = 0; r < analysed; ++r) starts.push_back(std::llround(static_cast<double>(r) * q) * ChunkFrames);
    return starts;
}

}  // namespace

// ---- what it finds -----------------------------------------------------------------

struct WhistleCase {
    const char* name;
    int channels;
    double hz;
    double db;
    double from, to;  // seconds of a 30-second file
};

class FindsTheWhistle : public ::testing::TestWithParam<WhistleCase> {};

TEST_P(FindsTheWhistle, withinHalfAHertzOverTheWholeFileAndTwoHertzInAnAnalysis)
{
    const WhistleCase& c = GetParam();
    std::vector<int16_t> samples = program(c.channels);
    addSine(samples, c.channels, c.hz, c.db, c.from, c.to);
    WavOnDisk wav(samples, c.channels);

    const FoundTone whole = findToneInFile(wav.data, ToneSearch{});
    ASSERT_TRUE(whole.found);
    EXPECT_NEAR(whole.frequencyHz, c.hz, 0.5);
    EXPECT_GE(whole.prominenceDb, 15);
    EXPECT_NEAR(whole.presentSeconds, c.to - c.from, 2.5);

    // An analysis of a quarter of the chunks, with short frames around them.
    const ToneSearch shortFrames = chunkToneSearch();
    double secondsPerChunk = 0;
    const std::vector<int64_t> chunks = analysedChunks(wav.data.frames(), 25, secondsPerChunk);
    const FoundTone part = findToneAroundChunks(wav.data, chunks, ChunkFrames, secondsPerChunk, shortFrames);
    ASSERT_TRUE(part.found);
    EXPECT_NEAR(part.frequencyHz, c.hz, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    ToneFinder, FindsTheWhistle,
    ::testing::Values(WhistleCase{"PalStereoWholeFile", 2, 15625, -40, 0, 30},
                      WhistleCase{"NtscLineRateMonoInAThird", 1, 15734.264, -50, 12, 22},
                      WhistleCase{"NoPresetStereoInAThird", 2, 14873.5, -30, 19, 29},
                      WhistleCase{"NoPresetMonoNearTheTop", 1, 17012.25, -45, 5, 25},
                      WhistleCase{"NtscTwoMonoBetweenBins", 1, 15060.37, -40, 0, 20}),
    [](const ::testing::TestParamInfo<WhistleCase>& info) { return std::string(info.param.name); });

TEST(ToneFinder, findsAToneInAntiphaseThatASumOfTheChannelsWouldCancel)
{
    std::vector<int16_t> samples = program(2);
    addSine(samples, 2, 15625, -40, 0, Seconds, -1.0);
    WavOnDisk wav(samples, 2);
    const FoundTone tone = findToneInFile(wav.data, ToneSearch{});
    ASSERT_TRUE(tone.found);
    EXPECT_NEAR(tone.frequencyHz, 15625, 0.5);
}

TEST(ToneFinder, ranksByProminenceNotByHowOftenALineShows)
{
    // A faint steady line through the whole file (as a ride cymbal's partial
    // leaves) and a loud whistle in a fifth of it.
    std::vector<int16_t> samples = program(2);
    addSine(samples, 2, 16200, -84, 0, Seconds);
    addSine(samples, 2, 15734.264, -40, 12, 20);
    WavOnDisk wav(samples, 2);
    const FoundTone tone = findToneInFile(wav.data, ToneSearch{});
    ASSERT_TRUE(tone.found);
    EXPECT_NEAR(tone.frequencyHz, 15734.264, 0.5);
}

TEST(ToneFinder, findsAWhistleThatSharesItsBinWithAFaintLineHeardMoreOften)
{
    // The faint line shows in every frame, the whistle on the same frequency
    // in a quarter of them: the median over all frames with a line there
    // would be the faint one's.
    std::vector<int16_t> samples = program(1);
    addSine(samples, 1, 15625, -84, 0, Seconds);
    addSine(samples, 1, 15625, -40, 20, 28);
    WavOnDisk wav(samples, 1);
    const FoundTone tone = findToneInFile(wav.data, ToneSearch{});
    ASSERT_TRUE(tone.found);
    EXPECT_NEAR(tone.frequencyHz, 15625, 0.5);
    EXPECT_GT(tone.prominenceDb, 30);
}

TEST(ToneFinder, placesAWanderingToneByTheCentreOfItsLine)
{
    // A tone that wanders slowly by 4 Hz either way: a wide line.
    std::vector<int16_t> samples = program(1);
    const double amplitude = 32767.0 * std::pow(10.0, -40 / 20.0);
    double phase = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double hz = 15625 + 4.0 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / (Rate * 0.7));
        phase += 2.0 * std::numbers::pi * hz / Rate;
        samples[n] = static_cast<int16_t>(std::lrint(samples[n] + amplitude * std::sin(phase)));
    }
    WavOnDisk wav(samples, 1);
    const FoundTone tone = findToneInFile(wav.data, ToneSearch{});
    ASSERT_TRUE(tone.found);
    EXPECT_NEAR(tone.frequencyHz, 15625, 0.5);
}

// ---- what it must not find -----------------------------------------------------

struct NoWhistleCase {
    const char* name;
    int channels;
    void (*add)(std::vector<int16_t>&, int channels);
};

class FindsNoWhistle : public ::testing::TestWithParam<NoWhistleCase> {};

TEST_P(FindsNoWhistle, inTheWholeFileNorInAnAnalysis)
{
    const NoWhistleCase& c = GetParam();
    std::vector<int16_t> samples = program(c.channels);
    c.add(samples, c.channels);
    WavOnDisk wav(samples, c.channels);
    EXPECT_FALSE(findToneInFile(wav.data, ToneSearch{}).found);
    const ToneSearch shortFrames = chunkToneSearch();
    double secondsPerChunk = 0;
    const std::vector<int64_t> chunks = analysedChunks(wav.data.frames(), 10, secondsPerChunk);
    EXPECT_FALSE(findToneAroundChunks(wav.data, chunks, ChunkFrames, secondsPerChunk, shortFrames).found);
}

INSTANTIATE_TEST_SUITE_P(
    ToneFinder, FindsNoWhistle,
    ::testing::Values(
        NoWhistleCase{"ProgramAloneMono", 1, [](std::vector<int16_t>&, int) {}},
        NoWhistleCase{"ProgramAloneStereo", 2, [](std::vector<int16_t>&, int) {}},
        // Loud steady notes under 3 s, on two pitches that come back again and
        // again: together they sound far longer than 5 s.
        NoWhistleCase{"ShortNotesThatComeBack", 2,
                      [](std::vector<int16_t>& s, int channels) {
                          for (int k = 0; k < 6; ++k)
                              addSine(s, channels, k % 2 ? 16100 : 14950, -30, 1 + 4.8 * k, 1 + 4.8 * k + 2.8);
                      }},
        // A whistle heard for 3 seconds only.
        NoWhistleCase{"ToneTooShort", 1, [](std::vector<int16_t>& s, int channels) { addSine(s, channels, 15625, -30, 20, 23); }},
        // A steady tone outside the band.
        NoWhistleCase{"ToneBelowTheBand", 2,
                      [](std::vector<int16_t>& s, int channels) { addSine(s, channels, 13500, -30, 0, Seconds); }},
        // A faint steady line through the whole file, like a cymbal's partial.
        NoWhistleCase{"FaintSteadyLine", 1,
                      [](std::vector<int16_t>& s, int channels) { addSine(s, channels, 16200, -84, 0, Seconds); }}),
    [](const ::testing::TestParamInfo<NoWhistleCase>& info) { return std::string(info.param.name); });

// ---- its parts and its limits --------------------------------------------------

TEST(ToneFinder, bandSpectrumAddsUpTheChannelsPowerRelativeToFullScale)
{
    BandSpectrum spectrum(4096, Rate, 14000, 17500, 110);
    // 15750 Hz lies exactly on bin 1344 of 4096 points at 48 kHz.
    const int bin = 1344 - spectrum.firstBin();
    std::vector<int16_t> samples(4096 * 2);
    for (int n = 0; n < 4096; ++n) {
        const double v = 16384.0 * std::sin(2.0 * std::numbers::pi * 15750.0 * n / Rate);
        samples[static_cast<std::size_t>(2 * n)] = static_cast<int16_t>(std::lrint(v));
        samples[static_cast<std::size_t>(2 * n + 1)] = static_cast<int16_t>(std::lrint(-v));
    }
    std::vector<float> power(static_cast<std::size_t>(spectrum.bins()));
    spectrum.compute(samples.data(), 2, 4096, power.data());
    // Two half-scale sines: 0.25 each, added up whatever their phases.
    EXPECT_NEAR(power[static_cast<std::size_t>(bin)], 0.5, 0.01);
    EXPECT_LT(power[static_cast<std::size_t>(bin + 3)], 1e-4);

    // Two mono frames through one transform: each keeps its own spectrum.
    std::vector<int16_t> left(4096), silent(4096, 0);
    for (int n = 0; n < 4096; ++n) left[static_cast<std::size_t>(n)] = samples[static_cast<std::size_t>(2 * n)];
    std::vector<float> first(power.size()), second(power.size());
    spectrum.computeTwo(left.data(), silent.data(), 4096, first.data(), second.data());
    EXPECT_NEAR(first[static_cast<std::size_t>(bin)], 0.25, 0.01);
    EXPECT_LT(second[static_cast<std::size_t>(bin)], 1e-9);
}

TEST(ToneFinder, seesAFaintSteadyLineButDoesNotTakeItForAWhistle)
{
    // The faint line of the cases above is a line, standing between the line
    // threshold and the prominence a whistle needs.
    std::vector<int16_t> samples = program(1);
    addSine(samples, 1, 16200, -84, 0, Seconds);
    WavOnDisk wav(samples, 1);
    ToneSearch anyLine;
    anyLine.minProminenceDb = 0;
    const FoundTone line = findToneInFile(wav.data, anyLine);
    ASSERT_TRUE(line.found);
    EXPECT_NEAR(line.frequencyHz, 16200, 0.5);
    EXPECT_GE(line.prominenceDb, 10);
    EXPECT_LT(line.prominenceDb, ToneSearch{}.minProminenceDb);
}

TEST(ToneFinder, findsNothingInAFileTooShortToHoldFiveSecondsOfTone)
{
    std::vector<int16_t> samples = program(1);
    samples.resize(4 * Rate);
    addSine(samples, 1, 15625, -30, 0, 4);
    WavOnDisk wav(samples, 1);
    EXPECT_FALSE(findToneInFile(wav.data, ToneSearch{}).found);
    wav.data.dataBytes = 0;
    EXPECT_FALSE(findToneInFile(wav.data, ToneSearch{}).found);
}

TEST(ToneFinder, throwsWhenTheFileCannotBeReadAsItsLayoutSays)
{
    WavOnDisk wav(program(1), 1);
    SampleData longer = wav.data;
    longer.dataBytes *= 2;  // the file ends half way
    EXPECT_THROW(findToneInFile(longer, ToneSearch{}), std::runtime_error);
    SampleData missing = wav.data;
    missing.path = wav.dir.file("gone.wav");
    EXPECT_THROW(findToneInFile(missing, ToneSearch{}), std::runtime_error);
}
