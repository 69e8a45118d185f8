#include "report/Spectrogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/Session.h"
#include "report/ChunkSpectrum.h"
#include "tests/support/TestSupport.h"

using testing_support::programWithTone;
using testing_support::ToneStretch;

namespace {

// The spectrogram of interleaved samples, every chunk measured.
Spectrogram spectrogramOf(const std::vector<int16_t>& samples, int channels, double noiseHz, int framesPerChunk = 0)
{
    const auto chunks = static_cast<int32_t>(samples.size() / (static_cast<std::size_t>(channels) * SamplesPerChunk));
    Spectrogram result(chunks, spectrogramBand(noiseHz));
    ChunkSpectrum spectrum(result, framesPerChunk);
    for (int32_t k = 0; k < chunks; ++k)
        result.add(k, spectrum.measure(samples.data() + static_cast<std::size_t>(k) * channels * SamplesPerChunk, channels));
    return result;
}

float columnMedian(const Spectrogram& s, int column)
{
    std::vector<float> levels;
    for (int r = 0; r < s.rows(); ++r) levels.push_back(s.level(column, r));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

int loudestRow(const Spectrogram& s, int column)
{
    int best = 0;
    for (int r = 1; r < s.rows(); ++r)
        if (s.level(column, r) > s.level(column, best)) best = r;
    return best;
}

}  // namespace

TEST(SpectrogramBand, liesAroundTheNoiseFrequencyWithinTheSampleRate)
{
    struct Case {
        double noiseHz;
        double low;
        double high;
    };
    const Case cases[] = {
        {15625.0, 14125.0, 17125.0},
        {15734.3, 14234.3, 17234.3},
        {std::nan(""), 14000.0, 17500.0},  // nothing found
        {0.0, 14000.0, 17500.0},
        {1000.0, 0.0, 3000.0},            // moved up, still 3000 Hz wide
        {23500.0, 21000.0, 24000.0},      // moved down below the Nyquist frequency
        {50000.0, 21000.0, 24000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noiseHz);
        const FrequencyBand band = spectrogramBand(c.noiseHz);
        EXPECT_NEAR(band.lowHz, c.low, 1e-9);
        EXPECT_NEAR(band.highHz, c.high, 1e-9);
        const Spectrogram s(10, band);
        EXPECT_GE(s.rows(), 250);
        EXPECT_LE(s.rows(), 300);
        EXPECT_GE(s.rowHz(0), band.lowHz - 1e-6);
        EXPECT_LE(s.rowHz(s.rows() - 1), band.highHz + 1e-6);
        EXPECT_LE(s.rowHz(0) - band.lowHz, SpectrogramBinHz + 1e-6);
    }
    EXPECT_EQ(Spectrogram(10, spectrogramBand(15625.0)).rows(), 256);
}

// A tone at -40 dBFS in chunks 10 to 29 of 40: its row reads -40 dB within
// 1 dB there, and the tone is gone from the other columns. Tones on a bin,
// between two bins and elsewhere; mono, stereo and stereo out of phase.
TEST(SpectrogramLevels, showATonesRowAndLevelInTheColumnsWhereItSounds)
{
    struct Case {
        double toneHz;
        int channels;
        bool outOfPhase;
        int framesPerChunk;
    };
    const Case cases[] = {
        {15625.0, 2, false, 1},
        {1333 * SpectrogramBinHz, 1, false, 1},    // on a bin
        {1333.5 * SpectrogramBinHz, 1, false, 1},  // halfway between two bins: the worst scalloping
        {1333.25 * SpectrogramBinHz, 2, false, 3},
        {15734.264, 2, true, 1},                   // a sum of the channels would cancel it
        {14873.5, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.toneHz << " Hz, " << c.channels << " channel(s)");
        std::vector<int16_t> samples = programWithTone(40, c.channels, c.toneHz, -40.0, {{10, 29}});
        if (c.outOfPhase) {
            // The right channel carries the tone inverted: take the mono
            // version's tone out of it twice over.
            const std::vector<int16_t> toneOnly = programWithTone(40, 1, c.toneHz, -40.0, {{10, 29}}, 1, -200.0);
            for (std::size_t n = 0; n < toneOnly.size(); ++n) samples[2 * n + 1] = static_cast<int16_t>(samples[2 * n + 1] - 2 * toneOnly[n]);
        }
        const Spectrogram s = spectrogramOf(samples, c.channels, 15625.0, c.framesPerChunk);
        ASSERT_EQ(s.columns(), 40);
        ASSERT_EQ(s.filledColumns(), 40);
        const int row = s.rowOf(c.toneHz);
        ASSERT_GE(row, 0);
        for (int column = 0; column < 40; ++column) {
            SCOPED_TRACE(column);
            const bool sounding = column >= 10 && column <= 29;
            if (sounding) {
                const int loudest = loudestRow(s, column);
                EXPECT_LE(std::abs(loudest - row), 1);
                EXPECT_NEAR(s.level(column, loudest), -40.0, 1.0);
                EXPECT_NEAR(std::abs(s.rowHz(loudest) - c.toneHz), 0.0, SpectrogramBinHz);
                EXPECT_GT(s.level(column, row) - columnMedian(s, column), 30.0);
            } else {
                EXPECT_LT(s.level(column, row) - columnMedian(s, column), 10.0);
                EXPECT_LT(s.level(column, row), -55.0);
            }
        }
    }
}

TEST(SpectrogramLevels, readAFullScaleSineAsZeroAndSilenceAsTheFloor)
{
    std::vector<int16_t> samples(2 * SamplesPerChunk, 0);
    for (int n = 0; n < SamplesPerChunk; ++n)
        samples[static_cast<std::size_t>(n)] =
            static_cast<int16_t>(std::lrint(32767.0 * std::sin(2.0 * std::numbers::pi * 15625.0 * n / 48000.0)));
    const Spectrogram s = spectrogramOf(samples, 1, 15625.0);
    ASSERT_EQ(s.columns(), 2);
    EXPECT_NEAR(s.level(0, loudestRow(s, 0)), 0.0, 0.5);
    for (int r = 0; r < s.rows(); ++r) EXPECT_EQ(s.level(1, r), Spectrogram::LevelFloorDb);
}

TEST(SpectrogramColumns, takeSeveralChunksEachAbove4096Chunks)
{
    struct Case {
        int32_t chunks;
        int32_t perColumn;
        int columns;
    };
    const Case cases[] = {
        {1, 1, 1},
        {4096, 1, 4096},
        {4097, 2, 2049},
        {8192, 2, 4096},
        {8193, 3, 2731},
        {44739, 11, 4068},   // a 2 GB stereo file
        {89478, 22, 4068},   // a 2 GB mono file
        {ChunkCapacity - 1, 22, 4091},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunks);
        const Spectrogram s(c.chunks, spectrogramBand(15625.0));
        EXPECT_EQ(s.chunksPerColumn(), c.perColumn);
        EXPECT_EQ(s.columns(), c.columns);
        EXPECT_LE(s.columns(), Spectrogram::MaxColumns);
        // The columns tile the chunks in order, none left out.
        int32_t next = 0;
        for (int column = 0; column < s.columns(); ++column) {
            EXPECT_EQ(s.firstChunk(column), next);
            EXPECT_GT(s.endChunk(column), next);
            EXPECT_EQ(s.columnOf(s.endChunk(column) - 1), column);
            next = s.endChunk(column);
        }
        EXPECT_EQ(next, c.chunks);
    }
}

TEST(SpectrogramColumns, averageTheirChunksAsPowersAndStayEmptyWithoutAny)
{
    Spectrogram s(4097 * 2, spectrogramBand(15625.0));  // three chunks a column
    ASSERT_EQ(s.chunksPerColumn(), 3);
    std::vector<float> loud(static_cast<std::size_t>(s.rows()), 1e-2f);
    std::vector<float> quiet(static_cast<std::size_t>(s.rows()), 1e-6f);
    s.add(3, loud.data());
    s.add(5, quiet.data());
    s.add(9, quiet.data());
    EXPECT_NEAR(s.level(1, 0), 10.0 * std::log10((1e-2 + 1e-6) / 2), 1e-3);
    EXPECT_NEAR(s.level(3, 7), -60.0, 1e-3);
    // An analyze job measures some chunks only: the others' columns stay empty.
    EXPECT_EQ(s.filledColumns(), 2);
    EXPECT_FALSE(s.filled(0));
    EXPECT_TRUE(std::isnan(s.level(0, 0)));
    EXPECT_TRUE(std::isnan(s.level(2, 5)));
}

TEST(SpectrogramColumns, ofTheResultAreMeasuredInTheSegmentsAndCopiedElsewhere)
{
    // One chunk a column: only the segments' chunks are measured anew, the
    // other columns keep the source's levels.
    Spectrogram before(10, spectrogramBand(15625.0));
    const std::vector<float> source(static_cast<std::size_t>(before.rows()), 1e-4f);
    const std::vector<float> result(static_cast<std::size_t>(before.rows()), 1e-8f);
    for (int32_t k = 0; k < 10; ++k) before.add(k, source.data());
    const std::vector<ChunkRange> segments = {{2, 3}, {7, 7}};
    EXPECT_EQ(before.chunksToRefill(segments), (std::vector<int32_t>{2, 3, 7}));
    Spectrogram measured(10, before.band());
    for (int32_t k : before.chunksToRefill(segments)) measured.add(k, result.data());
    Spectrogram after = before;
    after.replaceColumns(measured, segments);
    for (int c = 0; c < 10; ++c) {
        SCOPED_TRACE(c);
        const bool replaced = c == 2 || c == 3 || c == 7;
        EXPECT_NEAR(after.level(c, 4), replaced ? -80.0f : -40.0f, 1e-3);
        EXPECT_NEAR(before.level(c, 4), -40.0f, 1e-3);
    }
    EXPECT_THROW(after.replaceColumns(Spectrogram(11, before.band()), segments), std::invalid_argument);

    // Merged columns: a segment touching a column takes all of its chunks.
    const Spectrogram merged(4096 * 3 + 5, spectrogramBand(15625.0));  // four chunks a column
    ASSERT_EQ(merged.chunksPerColumn(), 4);
    EXPECT_EQ(merged.chunksToRefill({{6, 9}}), (std::vector<int32_t>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(merged.chunksToRefill({{12289, 12300}}), (std::vector<int32_t>{12288, 12289, 12290, 12291, 12292}));
    EXPECT_TRUE(merged.chunksToRefill({}).empty());
}
