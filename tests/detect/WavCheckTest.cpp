/*
 * Tests the WAV format check. WavFormatOK takes a path and either accepts or rejects it; it fills
 * a TWavInfo with the data start, data size, chunk count, bytes per chunk, the mono flag and
 * sizeToEnd, and it reports each rejection as one line to a RecordingFrontEnd. The fixture seeds
 * TWavInfo with known facts, so a test can tell whether a rejection left them untouched. Files are
 * built in three ways: sparse files sized on disk, byte layouts as various writers produce them,
 * and hand-made RIFF structures. One test uses a real SoX run. FileSizeOf is tested at the end.
 */
#include "detect/WavCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TestSupport.h"
#include "tests/support/WavLayouts.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A file of exactly `totalBytes` whose header carries the given fields and
// whose data area is zeros; large sizes are made sparse so 2 GB costs nothing.
void writeWavOfSize(const std::string& path, const WavSpec& spec, int64_t totalBytes)
{
    // The header alone is written first, and resize_file then pads it with zeros up to totalBytes.
    // A totalBytes of 0 truncates the header away and leaves an empty file.
    writeBytes(path, wavBytes({}, spec));
    fs::resize_file(path, static_cast<std::uintmax_t>(totalBytes));
}

class WavCheck : public ::testing::Test {
protected:
    // Facts a previous file left behind; a rejection on size must keep them.
    void SetUp() override
    {
        // expectUntouched compares against these same three values, so any value a test expects a
        // rejection to keep must be seeded here.
        info.chunkCount = 77;
        info.bytesPerChunk = 24000;
        info.mono = true;
    }

    void expectUntouched()
    {
        // chunkCount is read through load(), while the other fields are plain members.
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
    // When the channel count is what is wrong, the command also sets it:
    // without "-c 2" SoX keeps the channels and the result is refused again.
    EXPECT_STREQ(WrongChannelsMessage,
                 "Wrong WAV file format. Tonoclar only supports 48 kHz, 16 Bit, 1 and 2 channel files with 512 KB "
                 "to 2 GB in size by now because the program is used for TV and DVD audio material. If you need "
                 "support for other files, send me a feature request by email. You can also convert a wav file "
                 "with \"sox in.wav -r 48000 -b 16 -c 2 out.wav\" to work with Tonoclar.");
}

struct AcceptedCase {
    const char* name;
    int channels;
    int64_t totalBytes;
    int32_t chunkCount;
    int32_t bytesPerChunk;
};

TEST_F(WavCheck, acceptsFilesAtBothSizeLimitsAndCountsTheWholeChunksOfTheData)
{
    // Chunk counts come from the bytes after the 58-byte header, divided by 24000 (mono) or 48000
    // (stereo) and rounded down. For example, 524288 - 58 = 524230 gives 21 mono chunks or 10
    // stereo chunks. 2147483648 - 58 gives 89478 mono chunks or 44739 stereo chunks.
    const AcceptedCase cases[] = {
        {"smallest mono", 1, 524288, 21, 24000},
        {"smallest stereo", 2, 524288, 10, 48000},
        {"largest mono", 1, 2147483648, 89478, 24000},
        {"largest stereo", 2, 2147483648, 44739, 48000},
        // These headers leave the data size 0, so the samples run to the end
        // of the file: a chunk ending exactly there is a whole chunk.
        {"two bytes after the last chunk", 1, 58 + 22 * 24000 + 2, 22, 24000},
        {"chunk ending exactly at the end of the file", 1, 58 + 22 * 24000, 22, 24000},
        {"stereo chunk ending exactly at the end", 2, 58 + 11 * 48000, 11, 48000},
        {"stereo, one byte after the last chunk", 2, 58 + 11 * 48000 + 1, 11, 48000},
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
        EXPECT_EQ(info.dataStart, 58);
        // Because these headers leave the data size at 0, the data size is everything from byte 58
        // to the end of the file.
        EXPECT_EQ(info.dataBytes, c.totalBytes - 58);
        EXPECT_TRUE(info.sizeToEnd);
    }
    EXPECT_TRUE(ui.lines().empty());
}

TEST_F(WavCheck, rejectsFilesOutsideTheSizeLimitsWithoutReadingThem)
{
    // Headers that would change every fact if the file were read.
    WavSpec stereo;
    stereo.channels = 2;
    // 524287 is one byte under 512 KB, and 2147483649 is one byte over 2 GB.
    const int64_t sizes[] = {524287, 2147483649, 0};  // 0: an empty file
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string path = dir.file("size.wav");
        writeWavOfSize(path, stereo, size);
        EXPECT_FALSE(WavFormatOK(path, info, ui));
        expectUntouched();
    }
    // ui is shared by all three sizes, so it collects one generic line per rejected size.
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
    // Every channel count other than 1, including 0 and 6, expects 48000 bytes per chunk and mono
    // false.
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
        // SetUp reseeds info for each case because the previous case overwrote it. ui is not
        // reset, so the final check sees the lines from all six cases in order.
        SetUp();
        WavSpec spec;
        spec.channels = c.channels;
        spec.sampleRate = c.sampleRate;
        spec.bitsPerSample = c.bitsPerSample;
        const std::string path = dir.file("refused.wav");
        // The data area is 30 * 48000 + 2 bytes, which is 30 stereo chunks or 60 mono chunks. The
        // 2 extra bytes never make a chunk.
        writeWavOfSize(path, spec, 58 + 30 * 48000 + 2);
        EXPECT_FALSE(WavFormatOK(path, info, ui));
        EXPECT_EQ(info.bytesPerChunk, c.bytesPerChunkAfter);
        EXPECT_EQ(info.mono, c.monoAfter);
        EXPECT_EQ(info.chunkCount.load(), 30 * 48000 / c.bytesPerChunkAfter);
    }
    // The 6- and 0-channel files get the conversion hint that sets the channels.
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{WrongWavFormatMessage, WrongWavFormatMessage,
                                                    WrongWavFormatMessage, WrongChannelsMessage,
                                                    WrongChannelsMessage, WrongWavFormatMessage}));
}

// 24 mono chunks or 12 stereo chunks, less or more a few frames.
std::vector<int16_t> framesOf(int channels, int frames)
{
    return std::vector<int16_t>(static_cast<std::size_t>(frames * channels), 100);
}

TEST_F(WavCheck, findsTheSamplesWhereverTheWritersPutThemAndCountsTheirWholeChunks)
{
    for (const Layout layout : allLayouts()) {
        for (const int channels : {1, 2}) {
            const int chunkFrames = 12000;
            const int chunks = channels == 1 ? 24 : 12;
            // The frame counts straddle the chunk boundary. Two frames short gives one whole chunk
            // fewer, and three frames over gives no extra chunk.
            for (const int frames : {chunks * chunkFrames - 2, chunks * chunkFrames, chunks * chunkFrames + 3}) {
                SCOPED_TRACE(::testing::Message() << layoutName(layout) << ", " << channels << " channel(s), "
                                                  << frames << " frames");
                const std::vector<uint8_t> bytes = layoutBytes(layout, framesOf(channels, frames), channels);
                const std::string path = dir.file("layout.wav");
                writeBytes(path, bytes);
                RecordingFrontEnd lines;
                // A separate RecordingFrontEnd per file lets the failure message show the
                // rejection line for that file only.
                ASSERT_TRUE(WavFormatOK(path, info, lines)) << (lines.lines().empty() ? "" : lines.lines().back());
                EXPECT_EQ(info.dataStart, static_cast<int64_t>(dataOffset(bytes)));
                // The data chunk's own size, or to the end of the file when
                // the writer left 0 or 0xFFFFFFFF there.
                int64_t dataBytes = static_cast<int64_t>(frames) * channels * 2;
                // For the OddDataWithPad layout, the expected data size is one byte more than the
                // samples take.
                if (layout == Layout::OddDataWithPad) dataBytes += 1;
                EXPECT_EQ(info.dataBytes, dataBytes);
                EXPECT_EQ(info.sizeToEnd, layout == Layout::DataSizeZero || layout == Layout::DataSizeUnknown);
                EXPECT_EQ(info.chunkCount.load(), frames / chunkFrames);
                EXPECT_EQ(info.mono, channels == 1);
            }
        }
    }
}

TEST_F(WavCheck, cutsADataSizeThatRunsPastTheEndToTheFile)
{
    // A cut-off copy, or a writer to a pipe that put a large size there.
    std::vector<uint8_t> bytes = layoutBytes(Layout::Sox, framesOf(1, 24 * 12000), 1);
    // 0x7FFFF000 lies far beyond the 576000 sample bytes actually in the file.
    const uint32_t declared = 0x7FFFF000;
    // The value is written little-endian into bytes 40 to 43, which hold the data chunk's size
    // field in the SoX layout. The expected result is the real byte count with sizeToEnd false,
    // which keeps a cut size apart from a size of 0 or 0xFFFFFFFF.
    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(declared >> (8 * i));
    const std::string path = dir.file("cut.wav");
    writeBytes(path, bytes);
    ASSERT_TRUE(WavFormatOK(path, info, ui));
    EXPECT_EQ(info.dataBytes, 24 * 24000);
    EXPECT_EQ(info.chunkCount.load(), 24);
    EXPECT_FALSE(info.sizeToEnd);
}

struct LayoutRefusal {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string line;   // "" for WrongWavFormatMessage
};

TEST_F(WavCheck, refusesWhatItCannotProcessWithALineThatSaysWhy)
{
    const std::vector<int16_t> samples = framesOf(1, 24 * 12000);
    const std::string path = dir.file("refused.wav");
    // The RiffWriter is taken by value, so each call appends the data chunk and patches the RIFF
    // size on its own copy.
    const auto withData = [&](RiffWriter w) {
        w.tag("data").u32(static_cast<uint32_t>(samples.size() * 2)).samples(samples);
        return w.patchRiffSize().bytes;
    };
    const auto start = [] {
        RiffWriter w;
        w.tag("RIFF").u32(0).tag("WAVE");
        return w;
    };
    std::vector<uint8_t> notRiff = layoutBytes(Layout::Sox, samples, 1);
    std::copy_n("RIFX", 4, notRiff.begin());
    std::vector<uint8_t> extensibleFloat = layoutBytes(Layout::Extensible, samples, 1);
    // The offset is 12 bytes of RIFF/WAVE header, plus 8 bytes of fmt chunk header, plus the 24
    // bytes of the extensible fmt body that come before the sub-format.
    extensibleFloat[12 + 8 + 24] = 3;   // the sub-format's first byte: IEEE float
    RiffWriter noFormat = start();
    RiffWriter formatAfterData = start();
    formatAfterData.tag("data").u32(static_cast<uint32_t>(samples.size() * 2)).samples(samples).pcmFormat(1);
    RiffWriter noData = start();
    noData.pcmFormat(1).chunk("LIST", std::vector<uint8_t>(samples.size() * 2, 0));
    RiffWriter tooFew = start();
    // The 530000-byte JUNK chunk keeps the file above the 524288-byte minimum, so this file is
    // refused for its 23998-byte data, two bytes short of one chunk, and not for its size.
    tooFew.pcmFormat(1).chunk("JUNK", std::vector<uint8_t>(530000, 0)).tag("data").u32(23998);
    tooFew.raw(std::vector<uint8_t>(23998, 0)).patchRiffSize();

    const std::vector<LayoutRefusal> cases = {
        {"RIFX instead of RIFF", notRiff, ""},
        {"no format chunk", withData(noFormat), ""},
        {"format chunk after the data", formatAfterData.patchRiffSize().bytes, ""},
        {"format tag 3 (float) with 16 bits", withData(start().pcmFormat(1, 48000, 16, 3)), ""},
        {"format tag 6 (A-law)", withData(start().pcmFormat(1, 48000, 16, 6)), ""},
        {"extensible with a float sub-format", extensibleFloat, ""},
        {"six channels", withData(start().pcmFormat(6)), WrongChannelsMessage},
        {"no data chunk", noData.patchRiffSize().bytes,
         "No sample data in " + path +
             ": the file has no \"data\" chunk; it may be damaged or cut short. Write it again from its source."},
        {"less than one chunk of samples", tooFew.bytes,
         "Too few samples in " + path +
             ": 23998 bytes of sample data, less than one chunk of 250 ms (24000 bytes). Tonoclar needs at least "
             "250 ms of sound."},
    };
    for (const LayoutRefusal& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.bytes);
        RecordingFrontEnd lines;
        EXPECT_FALSE(WavFormatOK(path, info, lines));
        // An empty line field in a case stands for WrongWavFormatMessage.
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.line.empty() ? WrongWavFormatMessage : c.line});
    }
}

TEST_F(WavCheck, refusesAFolderAsNotAFile)
{
    // A folder gets its own "Not a file" line instead of the generic message, and info keeps its
    // seeded facts.
    EXPECT_FALSE(WavFormatOK(dir.path().string(), info, ui));
    EXPECT_EQ(ui.lines(), std::vector<std::string>{"Not a file: " + dir.path().string()});
    expectUntouched();
}

TEST_F(WavCheck, readsTheFieldsFromAWellFormedFileWrittenBySox)
{
    const std::string path = dir.file("sox.wav");
    // This test needs SoX at /usr/bin/sox. The result is 3 s of 48 kHz 16-bit stereo: 3 * 48000 *
    // 4 = 576000 bytes, or 12 chunks of 48000.
    const auto result =
        runProgram("/usr/bin/sox", {"-n", "-r", "48000", "-b", "16", "-c", "2", path, "synth", "3", "sine", "1000"});
    // If SoX fails, the assertion prints its stderr.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_TRUE(WavFormatOK(path, info, ui));
    EXPECT_FALSE(info.mono);
    // Three seconds are twelve whole chunks after SoX's 44-byte header.
    EXPECT_EQ(info.dataStart, 44);
    EXPECT_EQ(info.chunkCount.load(), 12);
}

TEST(FileSizeOf, givesTheDirectoryEntrySizeOrZero)
{
    TempDir dir;
    RecordingFrontEnd ui;
    const std::string path = dir.file("sparse.bin");
    writeBytes(path, {});
    // 3000000000 is beyond the range of a signed 32-bit value, so the size must come through as 64
    // bits. The file is sparse, so it takes no space on disk.
    fs::resize_file(path, 3000000000ULL);
    EXPECT_EQ(FileSizeOf(path, ui), 3000000000LL);
    // A missing file and a missing parent folder both give 0 without adding a line.
    EXPECT_EQ(FileSizeOf(dir.file("missing"), ui), 0);
    EXPECT_EQ(FileSizeOf(dir.file("missing-folder/file.wav"), ui), 0);
    EXPECT_TRUE(ui.lines().empty());
}

TEST(FileSizeOf, reportsALookUpThatFailsInAnUnexpectedWay)
{
    TempDir dir;
    RecordingFrontEnd ui;
    // For a folder, the size look-up gives 0 and also reports an error line, unlike a missing
    // entry, which gives 0 silently.
    EXPECT_EQ(FileSizeOf(dir.path().string(), ui), 0);
    EXPECT_EQ(ui.lines(), std::vector<std::string>{"Error getting file size " + dir.path().string() + "."});
}
