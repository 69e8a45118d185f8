/*
 * Tests the audibility check of a denoise session. DbToFactor turns dB steps into an amplitude
 * factor, and FindMaxAmplitude scans a byte range of a file for the largest absolute 16-bit
 * sample. AudibiliyTest takes the source's peak from the amplitude cache when CacheAmpl is set, or
 * else from a scan. It marks each noise chunk audible when its gain reaches the allowed amplitude
 * and its factor reaches the allowed factor, lists the noise sections with their audible share,
 * and writes the totals and verdict to the session and the front end. The fixture fills the chunk
 * table by hand, and the expected times put each chunk at 0.25 s.
 */
#include "audibility/Audibility.h"

#include "audibility/AmplitudeCache.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

using namespace testing_support;

namespace {

// The allowed amplitude for the default settings (-105 + 15 = -90 dB) and a
// loudest sample of 32767.
constexpr double AllowedAt32767 = 0.9999694824218747;

TEST(DbToFactor, multipliesStepByStepWithRoundingAfterEachProduct)
{
    struct Case {
        int32_t steps;
        double expected;
    };
    // Each step multiplies and rounds, so 6 steps give exactly 2.0, while -6 ends one unit below
    // 0.5 and -90 ends just below 2^-15.
    const Case cases[] = {
        {0, 1.0},
        {6, 2.0},
        {-6, 0.49999999999999994},
        {-90, 3.051757812499999e-05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        EXPECT_EQ(DbToFactor(c.steps), c.expected);
    }
}

TEST(DbToFactor, driftsFromExactPowersOfTwo)
{
    EXPECT_NE(DbToFactor(-6), 0.5);
    EXPECT_NE(DbToFactor(-90), std::ldexp(1.0, -15));
}

class FindMaxAmplitudeTest : public ::testing::Test {
protected:
    // Header bytes, then the given 16-bit samples, then extra bytes.
    std::string writeFile(const std::vector<uint8_t>& header, const std::vector<int16_t>& samples,
                          const std::vector<uint8_t>& tail = {})
    {
        // Samples go out little-endian right after the header, then the tail, so the data starts
        // exactly at header.size().
        std::vector<uint8_t> bytes = header;
        for (const int16_t s : samples) {
            const auto u = static_cast<uint16_t>(s);
            bytes.push_back(static_cast<uint8_t>(u & 0xFF));
            bytes.push_back(static_cast<uint8_t>(u >> 8));
        }
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // A counter gives every call its own file in the fixture's folder.
        const std::string path = m_dir.file("peak" + std::to_string(m_count++) + ".wav");
        writeBytes(path, bytes);
        return path;
    }

    TempDir m_dir;
    int m_count = 0;
};

TEST_F(FindMaxAmplitudeTest, countsMinus32768As32768)
{
    // The arguments are the path, the data start and the data byte count: 8 bytes cover all four
    // samples, and -32768 counts as 32768, while without it the peak is 32767.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0), {100, -32768, 32767, -5}), 58, 8), 32768);
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0), {100, -32767, 32000}), 58, 6), 32767);
}

TEST_F(FindMaxAmplitudeTest, readsOnlyTheSampleData)
{
    // Loud bytes before the first sample (the header) and after the data
    // (a chunk that follows it) are no samples.
    const std::vector<int16_t> samples = {1200, -1300, 900};
    const std::vector<uint8_t> trailingChunk(40, 0x7F);
    // The 44 bytes of 0xFF before the 6 data bytes and the 40 bytes of 0x7F after them lie outside
    // the range read, so only 1300 counts.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(44, 0xFF), samples, trailingChunk), 44, 6), 1300);
    // The grid starts where the data does: a 44-byte header's first seven
    // samples count as much as the rest.
    std::vector<int16_t> early(7, 1000);
    early.front() = 30000;
    // The 14 data bytes start at byte 44, and the first sample, 30000, is found.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(44, 0), early), 44, 14), 30000);
}

TEST_F(FindMaxAmplitudeTest, readsPastTheFirstBlock)
{
    // 100000 samples fill the first 200000-byte block; the peak sits in the
    // second block.
    std::vector<int16_t> samples(100000, 10);
    samples.push_back(20);
    samples.push_back(-25000);
    // 100002 samples are 200004 bytes, so the range runs 4 bytes into a second block, where -25000
    // sits.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0), samples), 58, 200004), 25000);

    std::vector<int16_t> exactBlock(100000, 7);
    exactBlock.back() = -9;
    // Exactly one full block with the peak in its last sample: the scan must read that block to
    // its end.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0), exactBlock), 58, 200000), 9);
}

TEST_F(FindMaxAmplitudeTest, ignoresALastOddByte)
{
    // 5 bytes hold two whole samples; the odd 0x80 byte is not read as half a sample.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0), {3, -4}, {0x80}), 58, 5), 4);
}

TEST_F(FindMaxAmplitudeTest, givesZeroWithoutSamples)
{
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(58, 0xFF), {}), 58, 0), 0);
    // The 20-byte file ends before the data start of 58, so a claimed 100 bytes still gives 0 and
    // no error.
    EXPECT_EQ(FindMaxAmplitude(writeFile(std::vector<uint8_t>(20, 0xFF), {}), 58, 100), 0);
}

TEST_F(FindMaxAmplitudeTest, throwsForAMissingFile)
{
    // Unlike a file that is too short, a missing file throws.
    EXPECT_THROW(FindMaxAmplitude(m_dir.file("missing.wav"), 58, 100), std::runtime_error);
}

// A session of `chunks` chunks whose source's loudest sample is `peak`, the
// default settings with the test ticked, and a cache in a temporary folder.
class AudibilityTestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings.AudibilityTest = true;
        // With CacheAmpl off, tests that do not switch it on always scan and never write the
        // cache.
        m_settings.CacheAmpl = false;
        m_paths.TempFolder = m_dir.folder();
        m_paths.AmplCachePath = m_dir.file("Tonoclar.ampl");
        m_source = m_dir.file("source.wav");
        writeSource(32767);
        setChunks(100);
    }

    void writeSource(int16_t peak, int frames = 2000)
    {
        std::vector<int16_t> samples(static_cast<std::size_t>(frames), 100);
        // 2000 samples of 100 with one peak in the middle, so the scan must reach the middle to
        // find it.
        samples[static_cast<std::size_t>(frames / 2)] = peak;
        writeWav(m_source, samples);
        // Where the WAV check finds the samples of a 58-byte header.
        m_session.WavInfo.dataStart = 58;
        m_session.WavInfo.dataBytes = static_cast<int64_t>(samples.size()) * 2;
    }

    void setChunks(int32_t count) { m_session.WavInfo.chunkCount = count; }

    // Marks chunks [first, last] as noise with the given gain and factor.
    void noise(int32_t first, int32_t last, double gain, double factor)
    {
        // Every chunk gets the same gain and factor; a later call over part of a range overwrites
        // those chunks.
        for (int32_t k = first; k <= last; ++k) {
            m_session.ChunkTable.setNoise(k, true);
            m_session.ChunkTable.noiseGain[k] = gain;
            m_session.ChunkTable.factor[k] = factor;
        }
    }

    void run()
    {
        JobContext ctx{m_ui, m_session, m_settings, m_paths, m_source};
        // Every run reads the fixture's current settings and chunk table, so tests change them
        // before calling run.
        AudibiliyTest(ctx);
    }

    std::string result(ResultField field) const { return m_session.result(field); }

    TempDir m_dir;
    Session m_session;
    Settings m_settings;
    ProgramPaths m_paths;
    RecordingFrontEnd m_ui;
    std::string m_source;
};

TEST_F(AudibilityTestFixture, reportsTheWorkedExampleLineByLine)
{
    // Chunks 50 to 59, five of them audible; chunks 80 to 83, none audible.
    noise(50, 59, 0.5, 2.0);
    // Chunks 50 to 54 get gain 1.0 and factor 1.5, which reach both limits, so they are audible,
    // while 55 to 59 at gain 0.5 are not.
    noise(50, 54, 1.0, 1.5);
    // Gain 5.0 is high but factor 1.2 is below 1.5, so none of chunks 80 to 83 is audible.
    noise(80, 83, 5.0, 1.2);
    // Set by hand to the 14 chunks marked, as a count of detected noise chunks.
    m_session.ChunkTable.detectedNoiseChunks = 14;

    run();

    // Section 50 to 59 runs from 50 × 0.25 s = 12.5 s to 60 × 0.25 s = 15 s, and 5 of its 10
    // chunks give 50 %; section 80 to 83 has no audible chunk and is listed without a share.
    const std::vector<std::string> expected = {
        "Determining max. amplitude of source WAV.",
        "----- Audibility Test Results -----",
        "max. peak (!) amplitude in source WAV: 32767, allowed average (!) amplitude at noise frequency: <1, "
        "allowed factor between noise and comparison frequency: <1.5",
        "0:12.500-0:15.000 (50% audible chunks in section!)",
        "0:20.000-0:21.000",
    };
    EXPECT_EQ(m_ui.lines(), expected);
    EXPECT_EQ(m_session.MaxPeakAmplitude, 32767);
    for (int32_t k = 0; k < 100; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_session.ChunkTable.isAudible(k), k >= 50 && k <= 54);
    }
    // (5 x 1.5 + 5 x 2.0 + 4 x 1.2) / 14 = 1.5928...
    EXPECT_EQ(result(ResultField::AvgAmpFactorInNoiseChunks), "1.59");
    // 5 audible chunks of 100 is 5 %, and 5 × 0.25 s = 1.25 s shows as "0:01".
    EXPECT_EQ(result(ResultField::AudibleNoiseTimePerc), "5");
    EXPECT_EQ(result(ResultField::AudibleNoiseTime), "0:01");
    EXPECT_EQ(result(ResultField::Audible), "YES!");
    EXPECT_EQ(m_ui.result(ResultField::Audible), "YES!");
}

TEST_F(AudibilityTestFixture, countsAChunkExactlyAtBothThresholdsAsAudible)
{
    // AllowedAt32767 is about 32767 × DbToFactor(-90), the allowed amplitude for a peak of 32767;
    // a gain one step below it must not count.
    const double justBelow = std::nextafter(AllowedAt32767, 0.0);
    noise(10, 10, AllowedAt32767, 1.5);
    noise(12, 12, justBelow, 1.5);
    noise(14, 14, AllowedAt32767, std::nextafter(1.5, 0.0));
    noise(16, 16, 300.0, 5.0);
    // Chunk 20 is loud and marked audible but is not noise; the run clears its flag, so flags set
    // before the run do not survive.
    m_session.ChunkTable.noiseGain[20] = 300.0;   // loud, but not a noise chunk
    m_session.ChunkTable.factor[20] = 5.0;
    m_session.ChunkTable.setAudible(20, true);
    m_session.ChunkTable.detectedNoiseChunks = 4;

    run();

    EXPECT_TRUE(m_session.ChunkTable.isAudible(10));
    EXPECT_FALSE(m_session.ChunkTable.isAudible(12));
    EXPECT_FALSE(m_session.ChunkTable.isAudible(14));
    EXPECT_TRUE(m_session.ChunkTable.isAudible(16));
    EXPECT_FALSE(m_session.ChunkTable.isAudible(20));
}

TEST_F(AudibilityTestFixture, listsARunFromChunkZeroButNotARunReachingTheLastChunk)
{
    noise(0, 3, 0.1, 2.0);
    // Chunks 96 to 99 end at the last of 100 chunks: they count in the totals, but no section line
    // is written for them.
    noise(96, 99, 2.0, 2.0);   // all four audible, never listed
    m_session.ChunkTable.detectedNoiseChunks = 8;

    run();

    const std::vector<std::string> lines = m_ui.lines();
    ASSERT_EQ(lines.size(), 4u);
    // Chunks 0 to 3 at gain 0.1 are not audible, yet their section from 0:00.000 is still listed.
    EXPECT_EQ(lines[3], "0:00.000-0:01.000");
    // Only chunks 96 to 99 are audible: 4 of 100 is 4 %, and 4 × 0.25 s = 1 s.
    EXPECT_EQ(result(ResultField::AudibleNoiseTimePerc), "4");
    EXPECT_EQ(result(ResultField::AudibleNoiseTime), "0:01");
}

TEST_F(AudibilityTestFixture, roundsSectionSharesHalfToEven)
{
    // 1 of 8 audible is 12.5 % -> 12; 5 of 8 is 62.5 % -> 62; 3 of 8 is 37.5 % -> 38.
    noise(10, 17, 0.1, 2.0);
    noise(10, 10, 2.0, 2.0);
    noise(30, 37, 0.1, 2.0);
    noise(30, 34, 2.0, 2.0);
    noise(50, 57, 0.1, 2.0);
    noise(50, 52, 2.0, 2.0);
    m_session.ChunkTable.detectedNoiseChunks = 24;

    run();

    const std::vector<std::string> lines = m_ui.lines();
    ASSERT_EQ(lines.size(), 6u);
    // The shares 12.5, 62.5 and 37.5 round half to even to 12, 62 and 38.
    EXPECT_EQ(lines[3], "0:02.500-0:04.500 (12% audible chunks in section!)");
    EXPECT_EQ(lines[4], "0:07.500-0:09.500 (62% audible chunks in section!)");
    EXPECT_EQ(lines[5], "0:12.500-0:14.500 (38% audible chunks in section!)");
}

TEST_F(AudibilityTestFixture, dividesTheFactorSumByDetectionsCountNotByTheFlaggedChunks)
{
    // Ten detected chunks widened by a fade chunk at each end: 12 flagged.
    noise(19, 19, 0.1, 1.0);
    // The factors sum to 1 + 10 × 2 + 1 = 22 over 12 flagged chunks, but the average divides by
    // the 10 detections, giving 2.2 and not about 1.83.
    noise(20, 29, 0.1, 2.0);
    noise(30, 30, 0.1, 1.0);
    m_session.ChunkTable.detectedNoiseChunks = 10;

    run();

    EXPECT_EQ(result(ResultField::AvgAmpFactorInNoiseChunks), "2.2");
}

TEST_F(AudibilityTestFixture, withoutNoiseShowsZerosAndOnlyTheHeaderLines)
{
    m_session.ChunkTable.detectedNoiseChunks = 0;
    run();

    // Only the progress line, the results heading and the limits line.
    EXPECT_EQ(m_ui.lines().size(), 3u);
    EXPECT_EQ(result(ResultField::AvgAmpFactorInNoiseChunks), "0");
    EXPECT_EQ(result(ResultField::AudibleNoiseTimePerc), "0");
    EXPECT_EQ(result(ResultField::AudibleNoiseTime), "0:00");
    EXPECT_EQ(result(ResultField::Audible), "no");

    // 0 >= 0: a zero minimum makes the verdict YES! even without noise.
    m_settings.MinAudibleNoiseTime.setValue(0);
    run();
    EXPECT_EQ(result(ResultField::Audible), "YES!");
}

// One row per case: chunk count, audible chunks, both minimums, and the expected percentage, time
// and verdict.
struct AudibleTotalCase {
    int32_t chunks;
    int32_t audible;
    int minPercentage;
    int minSeconds;
    const char* percentage;
    const char* time;
    const char* verdict;
};

class AudibleTotals : public AudibilityTestFixture, public ::testing::WithParamInterface<AudibleTotalCase> {};

TEST_P(AudibleTotals, roundHalvesToEvenAndJudgeByEitherMinimum)
{
    const AudibleTotalCase& c = GetParam();
    setChunks(c.chunks);
    m_settings.MinAudibleNoisePercentage.setValue(c.minPercentage);
    m_settings.MinAudibleNoiseTime.setValue(c.minSeconds);
    // Audible chunks every other chunk, so each is its own run.
    for (int32_t i = 0; i < c.audible; ++i) noise(1 + 2 * i, 1 + 2 * i, 10.0, 2.0);
    m_session.ChunkTable.detectedNoiseChunks = c.audible;

    run();

    EXPECT_EQ(result(ResultField::AudibleNoiseTimePerc), c.percentage);
    EXPECT_EQ(result(ResultField::AudibleNoiseTime), c.time);
    EXPECT_EQ(result(ResultField::Audible), c.verdict);
}

// At 0.25 s a chunk, the last three rows each have 10 audible chunks, or 2.5 s: a 2 s minimum is
// met and a 3 s one is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, AudibleTotals,
    ::testing::Values(
        // 0.5, 1.5 and 2.5 seconds go to 0, 2 and 2.
        AudibleTotalCase{1000, 2, 100, 60, "0", "0:00", "no"},
        AudibleTotalCase{1000, 6, 100, 60, "1", "0:02", "no"},
        AudibleTotalCase{1000, 10, 100, 60, "1", "0:02", "no"},
        // 4.5 % goes to 4, 5.5 % to 6.
        AudibleTotalCase{200, 9, 5, 60, "4", "0:02", "no"},
        AudibleTotalCase{200, 11, 5, 60, "6", "0:03", "YES!"},
        // The percentage alone is enough, and the time alone.
        AudibleTotalCase{200, 10, 5, 10000, "5", "0:02", "YES!"},
        AudibleTotalCase{1000, 10, 100, 2, "1", "0:02", "YES!"},
        AudibleTotalCase{1000, 10, 100, 3, "1", "0:02", "no"}));

TEST_F(AudibilityTestFixture, whenOffShowsQuestionMarksAndTouchesNothing)
{
    m_settings.AudibilityTest = false;
    m_settings.CacheAmpl = true;
    m_session.MaxPeakAmplitude = 1234;
    // Zero gain and factor on noise chunks, with every chunk flagged audible, so any work done by
    // the run would change the flags.
    noise(10, 20, 0.0, 0.0);
    for (int32_t k = 0; k < 100; ++k) m_session.ChunkTable.setAudible(k, true);
    m_session.ChunkTable.detectedNoiseChunks = 11;

    run();

    // With the test off, nothing is logged, every result field shows "?", and the flags, the
    // stored peak and the cache stay as they were, even with CacheAmpl on.
    EXPECT_TRUE(m_ui.lines().empty());
    for (const ResultField field : {ResultField::AvgAmpFactorInNoiseChunks, ResultField::AudibleNoiseTimePerc,
                                    ResultField::AudibleNoiseTime, ResultField::Audible}) {
        EXPECT_EQ(result(field), "?");
        EXPECT_EQ(m_ui.result(field), "?");
    }
    for (int32_t k = 0; k < 100; ++k) EXPECT_TRUE(m_session.ChunkTable.isAudible(k));
    EXPECT_EQ(m_session.MaxPeakAmplitude, 1234);
    EXPECT_FALSE(std::filesystem::exists(m_paths.AmplCachePath));
}

TEST_F(AudibilityTestFixture, takesThePeakFromTheCacheAndWritesItBack)
{
    m_settings.CacheAmpl = true;
    // The first run finds no cache entry, scans 32767 and stores it.
    run();
    EXPECT_EQ(m_session.MaxPeakAmplitude, 32767);
    EXPECT_EQ(loadAmplitude(m_source, m_paths.AmplCachePath), 32767);

    // A cached value is believed without a scan.
    saveAmplitude(m_source, m_paths.AmplCachePath, 16384);
    // The cached 16384 is used as it is, and the allowed amplitude falls with it to about 0.5.
    run();
    EXPECT_EQ(m_session.MaxPeakAmplitude, 16384);
    EXPECT_TRUE(m_ui.contains("max. peak (!) amplitude in source WAV: 16384, allowed average (!) amplitude at "
                              "noise frequency: <0.5, allowed factor between noise and comparison frequency: <1.5"));
    EXPECT_EQ(loadAmplitude(m_source, m_paths.AmplCachePath), 16384);
}

TEST_F(AudibilityTestFixture, withoutTheCacheBoxScansAndLeavesTheCacheAlone)
{
    run();
    EXPECT_EQ(m_session.MaxPeakAmplitude, 32767);
    EXPECT_FALSE(std::filesystem::exists(m_paths.AmplCachePath));
}

TEST_F(AudibilityTestFixture, rescansAFileWhoseCachedValueIsDamagedOrMinusOne)
{
    m_settings.CacheAmpl = true;
    // Rewriting the cache file does not touch the source, so this key stays valid for both values.
    const std::string key = AmplitudeCacheKey(m_source);
    for (const char* value : {"abc", "-1"}) {
        SCOPED_TRACE(value);
        {
            std::ofstream out(m_paths.AmplCachePath, std::ios::binary);
            out << "[Amplitude Cache]\n" << key << "=" << value << "\n";
        }
        run();
        EXPECT_EQ(m_session.MaxPeakAmplitude, 32767);
        const std::string text = readText(m_paths.AmplCachePath);
        EXPECT_NE(text.find(key + "=32767"), std::string::npos) << text;
        // The bad value is replaced, not kept beside the new line.
        EXPECT_EQ(text.find(std::string("=") + value), std::string::npos) << text;
    }
}

TEST_F(AudibilityTestFixture, scansATouchedFileAgainAndAddsASecondLine)
{
    m_settings.CacheAmpl = true;
    const auto written = std::filesystem::last_write_time(m_source);
    saveAmplitude(m_source, m_paths.AmplCachePath, 16384);
    const std::string firstKey = AmplitudeCacheKey(m_source);

    // One hour later changes the time in the key, so the old line no longer matches and a scan
    // runs.
    std::filesystem::last_write_time(m_source, written + std::chrono::hours(1));
    run();

    EXPECT_EQ(m_session.MaxPeakAmplitude, 32767);
    const std::string text = readText(m_paths.AmplCachePath);
    EXPECT_NE(text.find(firstKey + "=16384"), std::string::npos) << text;
    EXPECT_NE(text.find(AmplitudeCacheKey(m_source) + "=32767"), std::string::npos) << text;
}

TEST_F(AudibilityTestFixture, throwsWhenTheSourceCannotBeRead)
{
    // CacheAmpl is off here, so the peak must come from a scan of the now missing file.
    std::filesystem::remove(m_source);
    EXPECT_THROW(run(), std::runtime_error);
}

}  // namespace
