/*
 * Tests WriteParts, which copies chosen chunks of the source into the analysis sample file
 * paths.tempFile(1), together with SizeText and TempSpaceOK. The fixture writes a random source
 * and fills session.WavInfo by hand, so WriteParts gets its chunk count, chunk size, layout and
 * data start without any WAV parsing. Each test then compares 24000-byte chunks of the sample with
 * the source bytes at the offsets expected. Sample chunk r comes from r times the step in file
 * chunks of 12000 samples, rounded half to even, and stereo frames are mixed to one channel.
 * TempSpace reuses the fixture to build sparse sources and match the single free-space status
 * line.
 */
#include "detect/AnalysisSample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class AnalysisSample : public ::testing::Test {
protected:
    // Each fixture writes its temporary files into a fresh folder of its own.
    AnalysisSample() { paths.TempFolder = temp.folder(); }

    // Changes to session made after this call still reach WriteParts, as the short-read test
    // relies on.
    JobContext context() { return JobContext{ui, session, settings, paths, source}; }

    // A source file of random bytes whose samples the WAV check found at
    // `dataStart` (a header would not matter: chunks are read from there on),
    // holding `chunks` whole chunks.
    std::vector<uint8_t> writeSource(int32_t chunks, bool mono, uint32_t seed = 7, int64_t dataStart = 58)
    {
        // Mono chunks hold 12000 16-bit samples, stereo chunks as many two-channel frames.
        const int32_t bytesPerChunk = mono ? 24000 : 48000;
        // Two bytes beyond the last whole chunk match the dataBytes set below, so the source is a
        // little longer than the chunks it holds.
        std::vector<uint8_t> bytes(static_cast<std::size_t>(dataStart + int64_t{chunks} * bytesPerChunk + 2));
        // A fixed seed gives the same bytes on every run, and a different seed gives a different
        // file.
        std::mt19937 random(seed);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        writeBytes(source, bytes);
        session.WavInfo.chunkCount = chunks;
        session.WavInfo.bytesPerChunk = bytesPerChunk;
        session.WavInfo.mono = mono;
        session.WavInfo.dataStart = dataStart;
        session.WavInfo.dataBytes = int64_t{chunks} * bytesPerChunk + 2;
        return bytes;
    }

    // In every test here the sample file holds mono chunks, so chunk r starts at r × 24000 bytes
    // whatever the source's layout.
    std::vector<uint8_t> sampleChunk(const std::vector<uint8_t>& sample, int r)
    {
        const auto first = sample.begin() + static_cast<std::ptrdiff_t>(r) * 24000;
        return {first, first + 24000};
    }

    // Takes one mono chunk's worth of source bytes from an absolute file offset, data start
    // included.
    std::vector<uint8_t> sourceBytes(const std::vector<uint8_t>& bytes, int64_t position)
    {
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(position);
        return {first, first + 24000};
    }

    std::string samplePath() const { return paths.tempFile(1); }

    TempDir dir;
    TempDir temp;
    RecordingFrontEnd ui;
    Session session;
    Settings settings;
    ProgramPaths paths;
    std::string source = dir.file("source.wav");
};

// Stores a sample little-endian, low byte first, as the WAV data holds it.
void put16(std::vector<uint8_t>& bytes, std::size_t offset, int16_t value)
{
    bytes[offset] = static_cast<uint8_t>(static_cast<uint16_t>(value) & 0xff);
    bytes[offset + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

int16_t get16(const std::vector<uint8_t>& bytes, std::size_t offset)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

}  // namespace

TEST_F(AnalysisSample, writesNothingWhenEveryChunkIsAnalysed)
{
    writeSource(100, true);
    writeBytes(samplePath(), {1, 2, 3});  // an earlier job's file stays as it was
    auto ctx = context();
    // Analysing 100 of 100 chunks needs no sample, so WriteParts only reports it and leaves
    // tempFile(1) as it was.
    WriteParts(ctx, 100, 1.0);
    EXPECT_EQ(ui.lines(), std::vector<std::string>{"Not creating tmp file because analyzing the whole file."});
    EXPECT_EQ(readBytes(samplePath()), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(AnalysisSample, copiesEveryTenthChunkWhenATenthIsAnalysed)
{
    const auto bytes = writeSource(100, true);
    writeBytes(samplePath(), std::vector<uint8_t>(5000000, 9));  // a longer stale file is replaced
    auto ctx = context();
    // A step of 10 takes file chunk 10r as sample chunk r, at byte 58 + r × 240000; the sample
    // must be exactly ten chunks, so the stale file's extra bytes are gone.
    WriteParts(ctx, 10, 10.0);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 10u * 24000u);
    for (int r = 0; r < 10; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sampleChunk(sample, r), sourceBytes(bytes, 58 + int64_t{r} * 10 * 24000));
    }
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(AnalysisSample, startsChunksBetweenFileChunksForAFractionalStep)
{
    const auto bytes = writeSource(100, true);
    auto ctx = context();
    // At 2.5 chunks per step, sample chunk r starts 30000r samples, which is 60000r bytes, into
    // the data.
    WriteParts(ctx, 40, 2.5);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 40u * 24000u);
    // Sample chunk 1 starts two and a half chunks in, in the middle of chunk 2.
    EXPECT_EQ(sampleChunk(sample, 1), sourceBytes(bytes, 58 + 60000));
    for (int r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sampleChunk(sample, r), sourceBytes(bytes, 58 + int64_t{r} * 60000));
    }
}

TEST_F(AnalysisSample, roundsHalfwayPositionsToTheEvenSample)
{
    // 101 chunks in 64 pieces: q = 1.578125 exactly, so r * q * 12000 samples
    // falls on x.5 for odd r.
    const auto bytes = writeSource(101, true);
    auto ctx = context();
    // Positions are r × 18937.5 samples: r = 2 gives 37875 exactly and r = 63 gives 1193062.5,
    // each sample two bytes from data start 58.
    WriteParts(ctx, 64, 101.0 / 64.0);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 64u * 24000u);
    EXPECT_EQ(sampleChunk(sample, 1), sourceBytes(bytes, 58 + 2 * 18938));  // 18937.5 -> 18938
    EXPECT_EQ(sampleChunk(sample, 2), sourceBytes(bytes, 58 + 2 * 37875));
    EXPECT_EQ(sampleChunk(sample, 3), sourceBytes(bytes, 58 + 2 * 56812));  // 56812.5 -> 56812
    EXPECT_EQ(sampleChunk(sample, 63), sourceBytes(bytes, 58 + 2 * 1193062));  // 1193062.5 -> 1193062
}

TEST_F(AnalysisSample, readsCloseChunksRightAcrossLargeReadBlocks)
{
    // 500 chunks (12 MB) at a step of 1.25: the chunks straddle every block
    // boundary of the reader.
    const auto bytes = writeSource(500, true);
    auto ctx = context();
    // Step 1.25 puts sample chunk r at 30000r bytes; the loop stops at the first mismatch so one
    // bad read does not log 400 failures.
    WriteParts(ctx, 400, 1.25);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 400u * 24000u);
    for (int r = 0; r < 400; ++r) {
        if (sampleChunk(sample, r) != sourceBytes(bytes, 58 + int64_t{r} * 30000)) {
            ADD_FAILURE() << "sample chunk " << r << " differs";
            break;
        }
    }
}

TEST_F(AnalysisSample, mixesStereoDownToTheNearestEvenHalf)
{
    // Stereo chunks are 48000 bytes, so chunk 11 starts at 58 + 11 × 48000 and frame k at 4k bytes
    // into its chunk, left before right.
    auto bytes = writeSource(22, false);
    // Each mixed value is (left + right) / 2 rounded half to even: 1 and 2 give 1.5, so 2; -1 and
    // -2 give -1.5, so -2; 32767 and -32768 give -0.5, so 0; -32768 and -32767 give -32767.5, so
    // -32768, still in range.
    const struct {
        int16_t left;
        int16_t right;
        int16_t mixed;
    } frames[] = {
        {1, 2, 2},           {1, 0, 0},         {-32768, -32768, -32768}, {32767, 32767, 32767},
        {-1, 0, 0},          {-1, -2, -2},      {32767, -32768, 0},       {3, 4, 4},
        {5, 6, 6},           {-3, -4, -4},      {100, -100, 0},           {-32768, -32767, -32768},
    };
    // The same frames at the start of both chunks that A = 2 picks (0 and 11).
    for (int64_t chunkStart : {int64_t{58}, int64_t{58 + 11 * 48000}}) {
        for (std::size_t k = 0; k < std::size(frames); ++k) {
            put16(bytes, static_cast<std::size_t>(chunkStart) + 4 * k, frames[k].left);
            put16(bytes, static_cast<std::size_t>(chunkStart) + 4 * k + 2, frames[k].right);
        }
        // The last frame of the chunk: (7 + 8) / 2 = 7.5 -> 8.
        put16(bytes, static_cast<std::size_t>(chunkStart) + 4 * 11999, 7);
        put16(bytes, static_cast<std::size_t>(chunkStart) + 4 * 11999 + 2, 8);
    }
    writeBytes(source, bytes);
    auto ctx = context();
    WriteParts(ctx, 2, 11.0);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 2u * 24000u);
    // The rest of each chunk is random; only the planted frames and the last frame are checked, at
    // 2k bytes into mono sample chunk r.
    for (int r = 0; r < 2; ++r) {
        for (std::size_t k = 0; k < std::size(frames); ++k) {
            SCOPED_TRACE(testing::Message() << "chunk " << r << " frame " << k);
            EXPECT_EQ(get16(sample, static_cast<std::size_t>(r) * 24000 + 2 * k), frames[k].mixed);
        }
        EXPECT_EQ(get16(sample, static_cast<std::size_t>(r) * 24000 + 2 * 11999), 8);
    }
}

TEST_F(AnalysisSample, takesTheChunksFromTheFirstSampleWhereverTheHeaderEnds)
{
    // A 4 KB JUNK chunk before the data: chunk r starts at 4096 + r * 24000.
    const auto bytes = writeSource(40, true, 11, 4096);
    auto ctx = context();
    // Step 10 takes file chunks 0, 10, 20 and 30, each counted from dataStart 4096 rather than
    // from a fixed header size.
    WriteParts(ctx, 4, 10.0);
    const auto sample = readBytes(samplePath());
    ASSERT_EQ(sample.size(), 4u * 24000u);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(sampleChunk(sample, r), sourceBytes(bytes, 4096 + int64_t{r} * 10 * 24000));
    }
}

TEST_F(AnalysisSample, throwsWhenTheSourceCannotBeReadFully)
{
    writeSource(100, true);
    auto ctx = context();
    // Reading then runs past the end of the file, and the error must name the source path.
    session.WavInfo.chunkCount = 200;  // the file holds only half of that
    try {
        WriteParts(ctx, 20, 10.0);
        FAIL() << "a short read went unnoticed";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(source), std::string::npos) << error.what();
    }

    // A missing source must also throw; the context still points at the removed file.
    fs::remove(source);
    EXPECT_THROW(WriteParts(ctx, 10, 10.0), std::runtime_error);
}

TEST_F(AnalysisSample, throwsWhenTheSampleFileCannotBeCreated)
{
    writeSource(100, true);
    // The folder does not exist, so creating tempFile(1) fails and the error must name that path.
    paths.TempFolder = temp.folder() + "missing/";
    auto ctx = context();
    try {
        WriteParts(ctx, 10, 10.0);
        FAIL() << "a missing temporary folder went unnoticed";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(paths.tempFile(1)), std::string::npos) << error.what();
    }
}

// Each unit drops 10 more bits without rounding: 1048575 >> 10 is 1023, so 1023 KB, and 501048576
// >> 20 is 477; values below 1024, negatives included, stay in bytes.
TEST(SizeText, dropsTheLowerBitsForEachUnit)
{
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},         {1023, "1023 bytes"},      {-1, "-1 bytes"},          {1024, "1 KB"},
        {1048575, "1023 KB"},   {1048576, "1 MB"},         {501048576, "477 MB"},     {351048576, "334 MB"},
        {1073741823, "1023 MB"}, {1073741824, "1 GB"},     {3 * 1073741824LL + 5, "3 GB"},
        {INT64_MAX, "8589934591 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeText(c.bytes), c.text);
    }
}

class TempSpace : public AnalysisSample {
protected:
    // An empty file resized to the wanted size takes no real disk space, so even terabytes cost
    // nothing; only its size and the mono flag matter to TempSpaceOK.
    void makeSource(uint64_t size, bool mono)
    {
        writeBytes(source, {});
        fs::resize_file(source, size);
        session.WavInfo.mono = mono;
    }

    // Escapes the regex metacharacters of the folder path so it matches literally, while the free
    // amount may be any number and unit.
    std::regex lineFor(const std::string& folder, const std::string& needed)
    {
        return std::regex("[0-9]+ (bytes|KB|MB|GB) free in temp folder on drive " +
                          std::regex_replace(folder, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + ", " +
                          needed + " needed\\.");
    }
};

TEST_F(TempSpace, asksFiveTimesAMonoSourceAndThreeAndAHalfTimesAStereoOne)
{
    const struct {
        bool mono;
        const char* needed;
    } cases[] = {{true, "477 MB"}, {false, "334 MB"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needed);
        ui.clearStatus();
        // For 100000000 bytes a mono source needs 5 times that plus 1048576, which is 501048576
        // bytes shown as 477 MB; a stereo one needs 3.5 times plus 1048576, 351048576 bytes shown
        // as 334 MB.
        makeSource(100000000, c.mono);
        auto ctx = context();
        const bool ok = TempSpaceOK(ctx);
        const auto lines = ui.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_match(lines[0], lineFor(paths.TempFolder, c.needed))) << lines[0];
        const auto available = fs::space(paths.TempFolder).available;
        const uint64_t needed = c.mono ? 501048576u : 351048576u;
        // The verdict is checked only with 100 MB to spare, since free space can change between
        // TempSpaceOK and this measurement.
        if (available > needed + 100000000u) {
            EXPECT_TRUE(ok);
        }
    }
}

TEST_F(TempSpace, refusesWhenTheFolderHasTooLittleRoom)
{
    // 4 × 2^40 × 5 plus 1048576 bytes shifts down to 20480 GB.
    makeSource(4ULL << 40, true);  // a sparse 4 TB file needs 20 TB
    auto ctx = context();
    EXPECT_FALSE(TempSpaceOK(ctx));
    ASSERT_EQ(ui.lines().size(), 1u);
    EXPECT_TRUE(std::regex_match(ui.lines()[0], lineFor(paths.TempFolder, "20480 GB"))) << ui.lines()[0];
}

TEST_F(TempSpace, reportsAMissingFolderAsMinusOneBytesAndRefuses)
{
    // A stereo source of 1000000 bytes needs 3500000 + 1048576 = 4548576 bytes, shown as 4 MB, and
    // the free amount of a missing folder shows as -1 bytes.
    makeSource(1000000, false);
    paths.TempFolder = temp.folder() + "gone/";
    auto ctx = context();
    EXPECT_FALSE(TempSpaceOK(ctx));
    EXPECT_EQ(ui.lines(),
              std::vector<std::string>{"-1 bytes free in temp folder on drive " + paths.TempFolder + ", 4 MB needed."});
}
