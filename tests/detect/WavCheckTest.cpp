#include "detect/WavCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A file of exactly `totalBytes` whose header carries the given fields and
// whose data area is zeros; large sizes are made sparse so 2 GB costs nothing.
void writeWavOfSize(const std::string& path, const WavSpec& spec, int64_t totalBytes)
{
    writeBytes(path, wavBytes({}, spec));
    fs::resize_file(path, static_cast<std::uintmax_t>(totalBytes));
}

// A 44-byte canonical header followed by `gapBytes` zero bytes before the
// data, so the samples really start at 44 + gapBytes.
void writeWavWithDataAt(const std::string& path, int dataOffset, int64_t totalBytes)
{
    WavSpec spec;
    spec.headerBytes = 44;
    std::vector<uint8_t> bytes = wavBytes({}, spec);
    bytes.resize(static_cast<std::size_t>(dataOffset), 0);
    writeBytes(path, bytes);
    fs::resize_file(path, static_cast<std::uintmax_t>(totalBytes));
}

class WavCheck : public ::testing::Test {
protected:
    // Facts a previous file left behind; a rejection on size must keep them.
    void SetUp() override
    {
        info.chunkCount = 77;
        info.bytesPerChunk = 24000;
        info.mono = true;
    }

    void expectUntouched()
    {
        EXPECT_EQ(info.chunkCount.load(), 77);
        EXPECT_EQ(info.bytesPerChunk, 24000);
        EXPECT_TRUE(info.mono);
    }

    TempDir dir;
    TWavInfo info;
    RecordingFrontEnd ui;
};

}  // namespace

TEST_F(WavCheck, quotesTheWorkingSoxCommandInTheRejectionLine)
{
    EXPECT_STREQ(WrongWavFormatMessage,
                 "Wrong WAV file format. Tonoclar only supports 48 kHz, 16 Bit, 1 and 2 channel files with 512 KB "
                 "to 2 GB in size by now because the program is used for TV and DVD audio material. If you need "
                 "support for other files, send me a feature request by email. You can also convert a wav file "
                 "with \"sox in.wav -r 48000 -b 16 out.wav\" to work with Tonoclar.");
}

struct AcceptedCase {
    const char* name;
    int channels;
    int64_t totalBytes;
    int32_t chunkCount;
    int32_t bytesPerChunk;
};

TEST_F(WavCheck, acceptsFilesAtBothSizeLimitsAndCountsWholeChunksFromByte58)
{
    const AcceptedCase cases[] = {
        {"smallest mono", 1, 524288, 21, 24000},
        {"smallest stereo", 2, 524288, 10, 48000},
        {"largest mono", 1, 2147483648, 89478, 24000},
        {"largest stereo", 2, 2147483648, 44739, 48000},
        // The length is taken in whole units of 4 bytes before 58 is
        // subtracted, so a chunk ending exactly at the end of the file (58 is
        // not a multiple of 4) is not counted.
        {"length reaching past the chunk in units of 4", 1, 58 + 22 * 24000 + 2, 22, 24000},
        {"chunk ending exactly at the end of the file", 1, 58 + 22 * 24000, 21, 24000},
        {"stereo chunk ending one byte after the end", 2, 58 + 11 * 48000 + 1, 10, 48000},
        {"partial chunk at the end", 1, 58 + 22 * 24000 + 23999, 22, 24000},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        WavSpec spec;
        spec.channels = c.channels;
        const std::string path = dir.file("ok.wav");
        writeWavOfSize(path, spec, c.totalBytes);
        ASSERT_TRUE(WavFormatOK(path, info, ui));
        EXPECT_EQ(info.chunkCount.load(), c.chunkCount);
        EXPECT_EQ(info.bytesPerChunk, c.bytesPerChunk);
        EXPECT_EQ(info.mono, c.channels == 1);
    }
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(WavCheck, rejectsFilesOutsideTheSizeLimitsWithoutReadingThem)
{
    // Headers that would change every fact if the file were read.
    WavSpec stereo;
    stereo.channels = 2;
    const int64_t sizes[] = {524287, 2147483649, 0};  // 0: an empty file
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = dir.file("size.wav");
        writeWavOfSize(path, stereo, size);
        EXPECT_FALSE(WavFormatOK(path, info, ui));
        expectUntouched();
    }
    EXPECT_EQ(ui.lines(), std::vector<std::string>(3, WrongWavFormatMessage));
}

TEST_F(WavCheck, rejectsAMissingFileWithTheSameLineOnly)
{
    EXPECT_FALSE(WavFormatOK(dir.file("nothing-here.wav"), info, ui));
    expectUntouched();
    EXPECT_EQ(ui.lines(), std::vector<std::string>{WrongWavFormatMessage});
}

struct RefusedHeader {
    const char* name;
    int channels;
    int sampleRate;
    int bitsPerSample;
    int32_t bytesPerChunkAfter;
    bool monoAfter;
};

TEST_F(WavCheck, rejectsOtherRatesDepthsAndChannelCountsButStoresTheirFacts)
{
    const RefusedHeader cases[] = {
        {"44.1 kHz", 2, 44100, 16, 48000, false},
        {"8 bit", 1, 48000, 8, 24000, true},
        {"24 bit", 2, 48000, 24, 48000, false},
        {"6 channels", 6, 48000, 16, 48000, false},
        {"no channels", 0, 48000, 16, 48000, false},
        {"96 kHz mono", 1, 96000, 16, 24000, true},
    };
    for (const RefusedHeader& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        WavSpec spec;
        spec.channels = c.channels;
        spec.sampleRate = c.sampleRate;
        spec.bitsPerSample = c.bitsPerSample;
        const std::string path = dir.file("refused.wav");
        writeWavOfSize(path, spec, 58 + 30 * 48000 + 2);
        EXPECT_FALSE(WavFormatOK(path, info, ui));
        EXPECT_EQ(info.bytesPerChunk, c.bytesPerChunkAfter);
        EXPECT_EQ(info.mono, c.monoAfter);
        EXPECT_EQ(info.chunkCount.load(), 30 * 48000 / c.bytesPerChunkAfter);
    }
    EXPECT_EQ(ui.lines(), std::vector<std::string>(6, WrongWavFormatMessage));
}

TEST_F(WavCheck, acceptsHeadersOfAnySizeAndStillCountsFromByte58)
{
    const int offsets[] = {44, 46, 58, 70, 78};
    for (int offset : offsets) {
        SCOPED_TRACE(offset);
        const std::string path = dir.file("header.wav");
        const int64_t total = offset + 25 * 24000;  // 25 chunks of samples after the real header
        writeWavWithDataAt(path, offset, total);
        ASSERT_TRUE(WavFormatOK(path, info, ui));
        EXPECT_EQ(info.chunkCount.load(), static_cast<int32_t>((total / 4 * 4 - 58) / 24000));
    }
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(WavCheck, readsTheFieldsFromAWellFormedFileWrittenBySox)
{
    const std::string path = dir.file("sox.wav");
    const auto result =
        runProgram("/usr/bin/sox", {"-n", "-r", "48000", "-b", "16", "-c", "2", path, "synth", "3", "sine", "1000"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(WavFormatOK(path, info, ui));
    EXPECT_FALSE(info.mono);
    EXPECT_EQ(info.chunkCount.load(), static_cast<int32_t>((fs::file_size(path) / 4 * 4 - 58) / 48000));
}

TEST(FileSizeOf, givesTheDirectoryEntrySizeOrZero)
{
    TempDir dir;
    RecordingFrontEnd ui;
    const std::string path = dir.file("sparse.bin");
    writeBytes(path, {});
    fs::resize_file(path, 3000000000ULL);
    EXPECT_EQ(FileSizeOf(path, ui), 3000000000LL);
    EXPECT_EQ(FileSizeOf(dir.file("missing"), ui), 0);
    EXPECT_EQ(FileSizeOf(dir.file("missing-folder/file.wav"), ui), 0);
    EXPECT_TRUE(ui.lines().empty());
}

TEST(FileSizeOf, reportsALookUpThatFailsInAnUnexpectedWay)
{
    TempDir dir;
    RecordingFrontEnd ui;
    EXPECT_EQ(FileSizeOf(dir.path().string(), ui), 0);
    EXPECT_EQ(ui.lines(), std::vector<std::string>{"Error getting file size " + dir.path().string() + "."});
}
