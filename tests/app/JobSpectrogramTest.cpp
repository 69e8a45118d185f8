// The spectrograms a job measures, on real files run through the real SoX.
#include "app/Job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "report/SpectrogramRecorder.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

// The typed noise frequency used by most tests, also used to find the tone's row.
constexpr double ToneHz = 15625.0;

// `nth_element` places the middle value at index size / 2 without a full sort. For an even count
// such as 256 rows, this is the upper of the two middle values, index 128.
float columnMedian(const Spectrogram& s, int column)
{
    std::vector<float> levels;
    for (int r = 0; r < s.rows(); ++r) levels.push_back(s.level(column, r));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// How far the tone's row stands above the median of its column.
float toneAboveMedian(const Spectrogram& s, int column) { return s.level(column, s.rowOf(ToneHz)) - columnMedian(s, column); }

// A stereo file of 40 chunks (and a little) with a -30 dB whistle in chunks 10 to 25.
class JobSpectrogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        resetToDefaults(settings);
        settings.NoiseFreq = "15625 (PAL noise)";
    }

    // Returns what the job recorded, or a null pointer when recording was off. EXPECT rather than
    // ASSERT is used because the helper returns a value.
    std::shared_ptr<const SpectrogramSet> run(JobKind kind, bool record = true)
    {
        Job job(kind, source, settings, session, paths, ui);
        job.recordSpectrograms(record);
        EXPECT_EQ(job.run(), JobOutcome::Finished);
        return job.spectrograms();
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    RecordingFrontEnd ui;
    std::string source;
};

}  // namespace

TEST_F(JobSpectrogramTest, denoiseShowsTheWhistleBeforeAndNotAfterInItsSegmentsAndCopiesTheRest)
{
    writeWav(source, programWithTone(40, 2, ToneHz, -30.0, {{10, 25}}), {2, 48000, 16, 58});
    const auto set = run(JobKind::DeNoise);
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->denoised);
    // With a typed frequency, the mark sits exactly on the typed value.
    EXPECT_EQ(set->noiseHz, ToneHz);
    EXPECT_EQ(set->before.filledColumns(), 40);
    EXPECT_EQ(set->after.filledColumns(), 40);
    ASSERT_EQ(set->segments.size(), 1u);
    // The segment may reach past the whistled chunks 10 to 25, but must cover them.
    EXPECT_LE(set->segments[0].first, 10);
    EXPECT_GE(set->segments[0].last, 25);
    EXPECT_EQ(set->before.rows(), 256);

    const Spectrogram& before = set->before;
    const Spectrogram& after = set->after;
    for (int column = 0; column < 40; ++column) {
        SCOPED_TRACE(column);
        const bool inSegment = column >= set->segments[0].first && column <= set->segments[0].last;
        // Inside the whistle, the tone's row reads about -30 dB and stands more than 20 dB over
        // the column median.
        if (column >= 10 && column <= 25) {
            EXPECT_NEAR(before.level(column, before.rowOf(ToneHz)), -30.0f, 1.0f);
            EXPECT_GT(toneAboveMedian(before, column), 20.0f);
        }
        if (inSegment) {
            EXPECT_LT(toneAboveMedian(after, column), 3.0f);
        } else {
            // The result is the source there.
            for (int row = 0; row < before.rows(); row += 17) EXPECT_EQ(after.level(column, row), before.level(column, row));
            EXPECT_LT(toneAboveMedian(before, column), 10.0f);
        }
    }
}

TEST_F(JobSpectrogramTest, analyzeMeasuresTheAnalysedChunksOnlyAndHasNoAfter)
{
    writeWav(source, programWithTone(40, 2, ToneHz, -30.0, {{10, 25}}), {2, 48000, 16, 58});
    // 25 % means every fourth chunk: 40 / 4 = 10 chunks, in columns 0, 4, 8 and so on.
    settings.AnalysisPerc.setValue(25.0);
    const auto set = run(JobKind::Analyze);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->denoised);
    EXPECT_EQ(ui.result(ResultField::ChunksAna), "10");
    // Every fourth chunk, each in a column of its own; the others stay empty.
    EXPECT_EQ(set->before.filledColumns(), 10);
    for (int column = 0; column < 40; ++column) EXPECT_EQ(set->before.filled(column), column % 4 == 0) << column;
    // Column 12 is both analysed (12 % 4 == 0) and inside the whistle at chunks 10 to 25.
    EXPECT_GT(toneAboveMedian(set->before, 12), 20.0f);
    EXPECT_TRUE(set->after.empty());

    // With recording off, the job returns no spectrogram set.
    EXPECT_FALSE(run(JobKind::Analyze, false)) << "no spectrograms unless asked for";
}

TEST_F(JobSpectrogramTest, denoiseThatRemovesNothingStillMeasuresTheWholeSource)
{
    // No tone ranges are given, so the file carries no whistle and the job finds nothing to
    // remove.
    writeWav(source, programWithTone(40, 1, ToneHz, -30.0, {}), {1, 48000, 16, 44});
    const auto set = run(JobKind::DeNoise);
    ASSERT_TRUE(ui.contains("No noise detected. Nothing to do."));
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->denoised);
    EXPECT_TRUE(set->segments.empty());
    EXPECT_EQ(set->before.filledColumns(), 40);
    EXPECT_LT(toneAboveMedian(set->before, 20), 10.0f);
}

TEST_F(JobSpectrogramTest, autoCentresTheBandOnTheFoundFrequencyOrShowsTheWholeSearchBand)
{
    // A whistle at 15734.26 Hz (6.5 s: the finder wants 5): the band and the mark
    // follow the frequency found.
    writeWav(source, programWithTone(40, 2, 15734.26, -30.0, {{5, 30}}), {2, 48000, 16, 58});
    settings.NoiseFreq = "auto";
    auto set = run(JobKind::DeNoise);
    ASSERT_TRUE(set);
    ASSERT_TRUE(set->denoised);
    EXPECT_NEAR(set->noiseHz, 15734.26, 0.5);
    // The band's low edge is 1500 Hz below the found frequency. Column 15 lies inside the whistled
    // chunks 5 to 30.
    EXPECT_NEAR(set->before.band().lowHz, set->noiseHz - 1500.0, 1e-9);
    EXPECT_NEAR(set->before.level(15, set->before.rowOf(15734.26)), -30.0f, 1.0f);

    // No tone in the file: the whole band searched, 14000 to 17500 Hz, no mark.
    writeWav(source, programWithTone(40, 2, 15625.0, -30.0, {}), {2, 48000, 16, 58});
    set = run(JobKind::DeNoise);
    ASSERT_TRUE(ui.contains("No steady tone found between 14000 and 17500 Hz."));
    ASSERT_TRUE(set);
    // NaN means there is no frequency to mark.
    EXPECT_TRUE(std::isnan(set->noiseHz));
    EXPECT_EQ(set->before.band().lowHz, 14000.0);
    EXPECT_EQ(set->before.band().highHz, 17500.0);
    EXPECT_EQ(set->before.filledColumns(), 40);
    EXPECT_FALSE(set->denoised);
}

TEST(NoiseSegments, areTheRunsOfNoiseChunks)
{
    Session session;
    // Noise chunks 0, 1, 5, 6, 7 and 9 over a 9-chunk file give two runs: 0 to 1 and 5 to 7.
    for (int k : {0, 1, 5, 6, 7, 9}) session.ChunkTable.setNoise(k, true);
    const std::vector<ChunkRange> segments = noiseSegments(session.ChunkTable, 9);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].first, 0);
    EXPECT_EQ(segments[0].last, 1);
    EXPECT_EQ(segments[1].first, 5);
    EXPECT_EQ(segments[1].last, 7);   // chunk 9 lies beyond the file's 9 chunks
}
