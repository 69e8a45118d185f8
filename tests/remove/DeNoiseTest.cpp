#include "remove/DeNoise.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "base/Sox.h"
#include "base/TimeText.h"
#include "remove/Assembly.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// One chunk is 12000 frames of 16-bit samples, which is 0.25 s at 48000 Hz: 24000 bytes in mono
// and 48000 in stereo. The timestamps below follow from this, e.g. chunk 10 starts at 10 × 0.25 =
// 0:02.500.
constexpr int MonoChunkBytes = 24000;
constexpr int StereoChunkBytes = 48000;

// Reads a little-endian signed 16-bit value, e.g. bytes 0xFF 0x7F give 32767 and 0x00 0x80 give
// -32768. position + 1 must lie inside the vector.
int16_t sampleAt(const std::vector<uint8_t>& bytes, std::size_t position)
{
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[position] | (bytes[position + 1] << 8)));
}

// The inverse of sampleAt: the low byte goes first, so putSample followed by sampleAt returns the
// same value.
void putSample(std::vector<uint8_t>& bytes, std::size_t position, int16_t value)
{
    const auto raw = static_cast<uint16_t>(value);
    bytes[position] = static_cast<uint8_t>(raw & 0xff);
    bytes[position + 1] = static_cast<uint8_t>(raw >> 8);
}

// [start, end) of a WAV's data chunk, cut to the file.
std::pair<std::size_t, std::size_t> dataRange(const std::vector<uint8_t>& wav)
{
    // The four bytes just before the data start are read as the data chunk's declared length,
    // little-endian. The end is clamped to the file size, so a declared length that runs past the
    // file cannot move the range outside the vector.
    const std::size_t start = dataOffset(wav);
    const uint32_t declared = static_cast<uint32_t>(wav[start - 4]) | (static_cast<uint32_t>(wav[start - 3]) << 8) |
                              (static_cast<uint32_t>(wav[start - 2]) << 16) |
                              (static_cast<uint32_t>(wav[start - 1]) << 24);
    return {start, std::min<std::size_t>(wav.size(), start + declared)};
}

// Deterministic values that differ from file to file (seed) and from sample
// to sample, across the whole 16-bit range.
std::vector<int16_t> scrambled(std::size_t count, uint32_t seed)
{
    std::vector<int16_t> values(count);
    // The seed is spread by a multiplicative hash, and the +12345 keeps seed 0 from giving all
    // zeros. Each sample then takes one linear congruential step and keeps only the upper 16 bits,
    // because the low bits of such a generator repeat with short periods.
    uint32_t state = seed * 2654435761u + 12345u;
    for (int16_t& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<uint16_t>(state >> 16));
    }
    return values;
}

// The result as the chunk rules describe it, written out plainly: chunk k is
// the P bytes from dataStart + k*P of the source, and there are as many as
// the data holds whole; inside noise chunks (and in the data after the last
// chunk when that one is noise) each source sample of a whole frame is
// replaced by the equalized sample of the same index, blended in the fade
// chunks. Everything else is the source's.
std::vector<uint8_t> expectedResult(const std::vector<uint8_t>& source, const std::vector<uint8_t>& equalized,
                                    const std::vector<bool>& noise, int chunkBytes)
{
    // sourceEnd rounds the data end down to whole frames. With stereo data of 22 bytes it becomes
    // 20, so a trailing half frame stays the source's.
    const std::size_t frameBytes = chunkBytes == MonoChunkBytes ? 2 : 4;
    const auto [sourceStart, dataEnd] = dataRange(source);
    const std::size_t sourceEnd = sourceStart + (dataEnd - sourceStart) / frameBytes * frameBytes;
    // The equalized file can have a different header size from the source (44 against 58 or 78).
    // Samples are matched by their offset from each file's own data start, not by absolute byte
    // position.
    const std::size_t equalizedStart = dataOffset(equalized);
    // Only whole chunks count. For example, 14 chunks plus 20 bytes of data give 14, and the 20
    // bytes are treated as the tail.
    const int chunks = static_cast<int>((dataEnd - sourceStart) / static_cast<std::size_t>(chunkBytes));
    // half is N, the number of 16-bit values in half a chunk: 6000 in mono and 12000 in stereo.
    // The loop below uses j < 2 × half, so it covers every value of a chunk.
    const int half = chunkBytes / 4;
    std::vector<uint8_t> out = source;
    const auto replace = [&](std::size_t position, ChunkRole role, int index) {
        // Positions outside the whole frames of the data are skipped. This keeps a partial frame,
        // or a chunk such as LIST after the data, exactly as the source has it.
        if (position < sourceStart || position + 2 > sourceEnd) return;
        const int16_t e = sampleAt(equalized, equalizedStart + (position - sourceStart));
        putSample(out, position, resultValue(role, sampleAt(source, position), e, index, half));
    };
    for (int i = 0; i < chunks; ++i) {
        // The first and last chunks of the file never fade. Inside the file, a noise chunk
        // followed by a clean one is tested first and becomes a fade-out, so a one-chunk segment
        // fades out only. A noise chunk preceded by a clean one fades in. noise[i + 1] is read
        // only when i < chunks - 1.
        ChunkRole role = noise[static_cast<std::size_t>(i)] ? ChunkRole::Equalized : ChunkRole::Source;
        if (i > 0 && i < chunks - 1 && noise[static_cast<std::size_t>(i)]) {
            if (!noise[static_cast<std::size_t>(i + 1)])
                role = ChunkRole::FadeOut;
            else if (!noise[static_cast<std::size_t>(i - 1)])
                role = ChunkRole::FadeIn;
        }
        if (role == ChunkRole::Source) continue;
        // j counts 16-bit values, not frames. In stereo both channels advance the fade weight,
        // which is why the stereo half is 12000.
        for (int j = 0; j < 2 * half; ++j)
            replace(sourceStart + static_cast<std::size_t>(i) * static_cast<std::size_t>(chunkBytes) + 2 * static_cast<std::size_t>(j), role, j);
    }
    // Requires at least one whole chunk. The tail after the last chunk is replaced only when that
    // chunk is noise, and replace stops it at the last whole frame of the data.
    if (noise[static_cast<std::size_t>(chunks - 1)])
        for (std::size_t p = sourceStart + static_cast<std::size_t>(chunks) * static_cast<std::size_t>(chunkBytes); p < source.size(); p += 2)
            replace(p, ChunkRole::Equalized, 0);
    return out;
}

// Lists the file names directly inside the folder, without recursion. The tests use it to prove
// that only film.wav, plus a backup where one is expected, is left behind.
std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A source folder, a temporary folder and a program folder of the test's own;
// SoX is the real one from PATH unless a test puts a stand-in into the program
// folder.
class DeNoiseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Program and temporary paths point into the test's own folders. paths.tempFile(5) is
        // therefore the equalized file that DeNoise writes, and the place where
        // refusesASourceThatIsTheEqualizedFileItself puts its source.
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        resetToDefaults(settings);
        // NoiseFreq is kept as text. The band-reject command and the tone checks below both rely
        // on 15625.
        settings.NoiseFreq = "15625";
    }

    JobContext context() { return JobContext{ui, session, settings, paths, source}; }

    // What the WAV check would have found, and the noise chunks (fade chunks
    // included) that segment building would have left.
    void describe(int channels, const std::vector<std::pair<int, int>>& segments)
    {
        // The layout comes from the source file on disk, so the file must already be written.
        // chunkCount truncates, e.g. 22 × 12000 + 10 mono values give 528020 bytes and 22 chunks.
        const WavLayout layout = readWavLayout(source);
        const int chunkBytes = channels == 1 ? MonoChunkBytes : StereoChunkBytes;
        session.WavInfo.bytesPerChunk = chunkBytes;
        session.WavInfo.mono = channels == 1;
        session.WavInfo.dataStart = layout.dataStart;
        session.WavInfo.dataBytes = layout.dataBytes;
        session.WavInfo.sizeToEnd = layout.sizeToEnd;
        session.WavInfo.chunkCount = static_cast<int32_t>(layout.dataBytes / chunkBytes);
        // Segment pairs are inclusive first–last indices and must lie below chunkCount, because
        // noise is indexed without a bounds check.
        noise.assign(static_cast<std::size_t>(session.WavInfo.chunkCount), false);
        for (const auto& [first, last] : segments)
            for (int k = first; k <= last; ++k) noise[static_cast<std::size_t>(k)] = true;
        session.ChunkTable.segmentChunkCount = 0;
        // Every chunk below chunkCount is set explicitly, and segmentChunkCount is recounted from
        // zero. A second describe in the same test therefore replaces the first, and describe with
        // no segments leaves the count at 0.
        for (std::size_t k = 0; k < noise.size(); ++k) {
            session.ChunkTable.setNoise(static_cast<int>(k), noise[k]);
            if (noise[k]) ++session.ChunkTable.segmentChunkCount;
        }
    }

    // Returns the recorded lines from the first line equal to first through to the end. If no such
    // line exists, std::find returns end and the result is empty.
    std::vector<std::string> linesFrom(const std::string& first) const
    {
        const auto all = ui.lines();
        const auto it = std::find(all.begin(), all.end(), first);
        return {it, all.end()};
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    RecordingFrontEnd ui;
    std::string source;
    std::vector<bool> noise;
};

// ---------------------------------------------------------------------------
// The blend of one value

TEST(ResultValue, fadeWeightsFollowTheValueIndexAndRoundHalvesToEven)
{
    struct Case {
        ChunkRole role;
        int16_t source;
        int16_t equalized;
        int index;
        int16_t expected;
    };
    // half is N for a mono chunk: 24000 bytes hold 12000 values, and half of that is 6000.
    const int half = 6000;   // a mono chunk
    // In a fade-in the equalized weight is index / N, held at 1 from N on. For example, index 1500
    // gives 0.75 × 1000 + 0.25 × (-1000) = 500. In a fade-out the source weight is (index - N) /
    // N, so index 11999 gives 6000 × 5999 / 6000 = 5999.
    const Case cases[] = {
        // Fade-in: halfway, 3.5 gives 4 and 2.5 gives 2.
        {ChunkRole::FadeIn, 3, 4, 3000, 4},
        {ChunkRole::FadeIn, 2, 3, 3000, 2},
        {ChunkRole::FadeIn, -3, -4, 3000, -4},
        {ChunkRole::FadeIn, -2, -3, 3000, -2},
        {ChunkRole::FadeIn, 32767, -32768, 3000, 0},
        {ChunkRole::FadeIn, 1000, -1000, 0, 1000},         // starts as the source
        {ChunkRole::FadeIn, 1000, -1000, 1500, 500},
        {ChunkRole::FadeIn, 1000, -1000, 6000, -1000},     // the filtered signal alone from N on
        {ChunkRole::FadeIn, 1000, -1000, 11999, -1000},
        // Fade-out: the filtered signal alone up to N, then the source comes back.
        {ChunkRole::FadeOut, 1000, -1000, 0, -1000},
        {ChunkRole::FadeOut, 1000, -1000, 5999, -1000},
        {ChunkRole::FadeOut, 1000, -1000, 6000, -1000},
        {ChunkRole::FadeOut, 3, 4, 9000, 4},
        {ChunkRole::FadeOut, 2, 3, 9000, 2},
        {ChunkRole::FadeOut, 6000, 0, 11999, 5999},        // last value still carries 1/N filtered
        {ChunkRole::Equalized, 5, 7, 3000, 7},
        {ChunkRole::Source, 5, 7, 3000, 5},
    };
    // SCOPED_TRACE prints the role and inputs with any failing expectation, so the failing case
    // can be found in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "role " << static_cast<int>(c.role) << " S " << c.source << " E "
                                          << c.equalized << " j " << c.index);
        EXPECT_EQ(resultValue(c.role, c.source, c.equalized, c.index, half), c.expected);
    }
}

TEST(ResultValue, stereoHalfChunkUsesItsOwnWeights)
{
    // N = 12000 in a stereo chunk: value 3000 is a quarter of the way in.
    EXPECT_EQ(resultValue(ChunkRole::FadeIn, 0, 4000, 3000, 12000), 1000);
    // For a fade-out at 18000 the source weight is (18000 - 12000) / 12000 = 0.5, so 4000 × 0.5 +
    // 0 = 2000.
    EXPECT_EQ(resultValue(ChunkRole::FadeOut, 4000, 0, 18000, 12000), 2000);
}

// ---------------------------------------------------------------------------
// Chunk roles

TEST(ChunkRoleTest, segmentEndsFadeAndFileEdgesNever)
{
    Session session;
    // chunkRole takes the chunk count so it can recognise the last chunk. Chunk 29 closes a
    // segment at the file edge and stays Equalized, while chunk 28 opens that segment and fades
    // in.
    const int chunks = 30;
    // Segments: 0-2 (at the start), 5 (a single chunk), 10-20, 28-29 (at the end).
    for (int k : {0, 1, 2, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 28, 29})
        session.ChunkTable.setNoise(k, true);
    const TChunkTable& t = session.ChunkTable;
    EXPECT_EQ(chunkRole(t, 0, chunks), ChunkRole::Equalized);
    EXPECT_EQ(chunkRole(t, 1, chunks), ChunkRole::Equalized);
    EXPECT_EQ(chunkRole(t, 2, chunks), ChunkRole::FadeOut);
    EXPECT_EQ(chunkRole(t, 3, chunks), ChunkRole::Source);
    EXPECT_EQ(chunkRole(t, 5, chunks), ChunkRole::FadeOut) << "first and last of its segment: fade-out only";
    EXPECT_EQ(chunkRole(t, 9, chunks), ChunkRole::Source);
    EXPECT_EQ(chunkRole(t, 10, chunks), ChunkRole::FadeIn);
    EXPECT_EQ(chunkRole(t, 15, chunks), ChunkRole::Equalized);
    EXPECT_EQ(chunkRole(t, 20, chunks), ChunkRole::FadeOut);
    EXPECT_EQ(chunkRole(t, 21, chunks), ChunkRole::Source);
    EXPECT_EQ(chunkRole(t, 28, chunks), ChunkRole::FadeIn);
    EXPECT_EQ(chunkRole(t, 29, chunks), ChunkRole::Equalized);
}

// ---------------------------------------------------------------------------
// Backup names and the band-reject command

TEST(BackupPath, takesTheNextFreeNameAndAlwaysDropsFourCharacters)
{
    TempDir dir;
    const std::string film = dir.file("film.wav");
    // The name's last four characters are replaced by ".bak".
    EXPECT_EQ(backupPathFor(film), dir.file("film.bak"));
    writeBytes(dir.file("film.bak"), {1});
    // When the plain name is taken, " (n)" is added with the lowest n that is free.
    EXPECT_EQ(backupPathFor(film), dir.file("film (1).bak"));
    writeBytes(dir.file("film (1).bak"), {1});
    EXPECT_EQ(backupPathFor(film), dir.file("film (2).bak"));
    // "x.wave" loses its last four characters, "wave", which leaves "x." and gives "x..bak".
    EXPECT_EQ(backupPathFor(dir.file("x.wave")), dir.file("x..bak"));
    // A dangling link is a name in use too; the rename must not replace it.
    fs::create_symlink(dir.file("nowhere"), dir.file("clip.bak"));
    EXPECT_EQ(backupPathFor(dir.file("clip.wav")), dir.file("clip (1).bak"));
}

TEST_F(DeNoiseTest, bandRejectTermsGoOutwardInPairsAboveBeforeBelow)
{
    settings.NoiseFreq = "15625";
    // A bandwidth of 250 with two extra pairs 40 Hz apart puts the extra terms at ±40 and ±80
    // around 15625.
    settings.RemBandwidth.setValue(250);
    settings.AddNoiseFreq = true;
    settings.RemAddCount.setValue(2);
    settings.RemOffset.setValue(40);
    const Command command = bandRejectCommand(settings, paths, source, paths.tempFile(5));

    std::vector<std::string> args;
    for (const auto& a : command.args) args.push_back(a.text);
    // The expected order is the main term, then +40 (15665), -40 (15585), +80 (15705) and -80
    // (15545), each with the same bandwidth.
    const std::vector<std::string> expected = {
        source, paths.tempFile(5),
        "bandreject", "15625", "250", "bandreject", "15665", "250", "bandreject", "15585", "250",
        "bandreject", "15705", "250", "bandreject", "15545", "250"};
    EXPECT_EQ(args, expected);
    // The displayed command quotes both file names, followed by the first band-reject term.
    EXPECT_NE(command.display().find(" \"" + source + "\" \"" + paths.tempFile(5) + "\" bandreject 15625 250 "),
              std::string::npos)
        << command.display();

    // With the extra frequencies switched off, or with a count of 0, only the main term remains.
    for (const auto& [add, count] : {std::pair{false, 2}, std::pair{true, 0}}) {
        settings.AddNoiseFreq = add;
        settings.RemAddCount.setValue(count);
        const Command single = bandRejectCommand(settings, paths, source, paths.tempFile(5));
        const auto terms = std::count_if(single.args.begin(), single.args.end(),
                                         [](const Command::Arg& a) { return a.text == "bandreject"; });
        EXPECT_EQ(terms, 1) << single.display();
    }
}

// ---------------------------------------------------------------------------
// Guards

TEST_F(DeNoiseTest, withoutNoiseOrWithClippingNothingIsTouched)
{
    // A stand-in that would leave a mark if SoX were run at all.
    writeScript(programDir.file("sox"), "touch \"" + tempDir.file("ran") + "\"\nexit 1");
    // 24 × 12000 mono values make exactly 24 chunks with no tail.
    writeWav(source, scrambled(24 * 12000, 1));
    const auto before = readBytes(source);

    // With no segments, segmentChunkCount is 0 and DeNoise stops at the first guard.
    describe(1, {});
    auto ctx = context();
    DeNoise(ctx);
    EXPECT_EQ(ui.lines(), std::vector<std::string>{"No noise detected. Nothing to do."});

    describe(1, {{5, 9}});
    // Noise is present here, but the clip indicator aborts the step before SoX runs.
    session.clipIndicator = true;
    DeNoise(ctx);
    EXPECT_EQ(ui.lines().back(), "Clipping occured. Aborting. (Lower detection gain!)");

    EXPECT_EQ(ui.lines().size(), 2u);
    EXPECT_FALSE(fs::exists(tempDir.file("ran")));
    EXPECT_EQ(readBytes(source), before);
    EXPECT_EQ(filesIn(dataDir.path()), std::set<std::string>{"film.wav"});
}

// ---------------------------------------------------------------------------
// Assembly from an equalized file made by the test (exact values)

struct LayoutCase {
    int channels;
    int sourceHeader;
    int equalizedHeader;
};

class AssemblyLayoutTest : public DeNoiseTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(AssemblyLayoutTest, readsBothFilesAtTheSameSamplePosition)
{
    const LayoutCase c = GetParam();
    const int chunkBytes = c.channels == 1 ? MonoChunkBytes : StereoChunkBytes;
    // 14 whole chunks followed by 10 more values, which is a 20-byte tail after the last chunk.
    const std::size_t samples = 14 * static_cast<std::size_t>(chunkBytes) / 2 + 10;
    writeWav(source, scrambled(samples, 1), {c.channels, 48000, 16, c.sourceHeader});
    const std::string equalizedPath = tempDir.file("Tonoclar5.wav");
    // The seed differs from the source's, so every replaced value can be told apart from the
    // original.
    writeWav(equalizedPath, scrambled(samples, 2), {c.channels, 48000, 16, c.equalizedHeader});
    // Segments at both ends, a longer one and a single chunk.
    describe(c.channels, {{0, 1}, {3, 6}, {9, 9}, {11, 13}});
    const int chunks = session.WavInfo.chunkCount;
    // The last chunk is noise, so the 20-byte tail must come from the equalized file.
    ASSERT_EQ(noise.back(), true);

    const auto sourceBytes = readBytes(source);
    const auto expected = expectedResult(sourceBytes, readBytes(equalizedPath), noise, chunkBytes);
    auto ctx = context();
    const std::string backup = assembleResult(ctx, equalizedPath);

    EXPECT_EQ(backup, dataDir.file("film.bak"));
    // The backup holds the source exactly as it was before assembly.
    EXPECT_EQ(readBytes(backup), sourceBytes);
    const auto result = readBytes(source);
    ASSERT_EQ(result.size(), sourceBytes.size());
    EXPECT_TRUE(result == expected) << "first difference at byte "
                                    << (std::mismatch(result.begin(), result.end(), expected.begin()).first -
                                        result.begin());
    EXPECT_EQ(filesIn(dataDir.path()), (std::set<std::string>{"film.wav", "film.bak"}));

    // Segment 0–1: chunk 0 is at the file edge, so only the fade-out shows, ending at the start of
    // chunk 2. Segment 3–6 fades in at 3 and out by 7. The single chunk 9 only fades out, by 10.
    // Segment 11–13 reaches the last chunk and only fades in. The tail count is file size - data
    // start - 14 × P.
    EXPECT_EQ(linesFrom("Copy WAV header from source file"),
              (std::vector<std::string>{
                  "Copy WAV header from source file", "Copy data from source and equalized file",
                  "Noise ends. Fade-Out ends at " + ChunkToTime(2), "Noise starts. Fade-In starts at " + ChunkToTime(3), "Noise ends. Fade-Out ends at " + ChunkToTime(7),
                  "Noise ends. Fade-Out ends at " + ChunkToTime(10),
                  "Noise starts. Fade-In starts at " + ChunkToTime(11),
                  "Adding additional " + std::to_string(sourceBytes.size() - dataOffset(sourceBytes) - static_cast<std::size_t>(chunks) * static_cast<std::size_t>(chunkBytes)) +
                      " bytes from equalized file (data after last chunk)."}));
}

// The cases cover equal header sizes, a source header larger than the equalized one, and, in
// stereo, the equalized header being the larger.
INSTANTIATE_TEST_SUITE_P(HeadersAndChannels, AssemblyLayoutTest,
                         ::testing::Values(LayoutCase{1, 58, 58}, LayoutCase{1, 44, 44}, LayoutCase{1, 58, 44},
                                           LayoutCase{1, 78, 44}, LayoutCase{2, 58, 44}, LayoutCase{2, 44, 44},
                                           LayoutCase{2, 78, 44}, LayoutCase{2, 44, 78}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                             // Builds the case name, e.g. "mono_source58_equalized44".
                             return std::string(info.param.channels == 1 ? "mono" : "stereo") + "_source" +
                                    std::to_string(info.param.sourceHeader) + "_equalized" +
                                    std::to_string(info.param.equalizedHeader);
                         });

TEST_F(DeNoiseTest, longFilesComeOutTheSameAcrossReadBlocks)
{
    // About 2 MB are read at a time (43 stereo chunks, 87 mono ones):
    // segments and fades that straddle those blocks.
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels == 1 ? "mono" : "stereo");
        const int chunkBytes = channels == 1 ? MonoChunkBytes : StereoChunkBytes;
        // 190 whole chunks plus 6 values of tail.
        const std::size_t samples = 190 * static_cast<std::size_t>(chunkBytes) / 2 + 6;
        writeWav(source, scrambled(samples, 30), {channels, 48000, 16, 78});
        const std::string equalizedPath = tempDir.file("eq.wav");
        writeWav(equalizedPath, scrambled(samples, 31), {channels, 48000, 16, 44});
        // The segments lie around chunks 43 and 86/87 and cover the range from 120 to the end, so
        // fades and segments run across the read-block borders in both channel layouts.
        describe(channels, {{42, 44}, {86, 88}, {120, 175}, {187, 189}});
        const auto sourceBytes = readBytes(source);
        const auto expected = expectedResult(sourceBytes, readBytes(equalizedPath), noise, chunkBytes);
        auto ctx = context();
        const std::string backup = assembleResult(ctx, equalizedPath);
        const auto result = readBytes(source);
        ASSERT_EQ(result.size(), expected.size());
        EXPECT_TRUE(result == expected) << "first difference at byte "
                                        << (std::mismatch(result.begin(), result.end(), expected.begin()).first -
                                            result.begin());
        // Removing the backup means the second pass starts with no film.bak in the data folder.
        fs::remove(backup);
    }
}

TEST_F(DeNoiseTest, aSegmentFromChunkTenToTwentyFadesAtItsEndsOnly)
{
    // The default spec gives the 58-byte header that the offsets below assume. The equalized file
    // uses 44 bytes.
    writeWav(source, scrambled(24 * 12000, 3));
    const std::string equalizedPath = tempDir.file("eq.wav");
    writeWav(equalizedPath, scrambled(24 * 12000, 4), {1, 48000, 16, 44});
    describe(1, {{10, 20}});
    const auto sourceBytes = readBytes(source);
    const auto equalizedBytes = readBytes(equalizedPath);
    auto ctx = context();
    assembleResult(ctx, equalizedPath);
    const auto result = readBytes(source);

    // The fade-in starts at 10 × 0.25 s = 2.5 s. The fade-out ends at the end of chunk 20, 21 ×
    // 0.25 s = 5.25 s. Chunk 23 is clean, so the empty tail comes from the source.
    EXPECT_EQ(linesFrom("Copy data from source and equalized file"),
              (std::vector<std::string>{"Copy data from source and equalized file",
                                        "Noise starts. Fade-In starts at 0:02.500",
                                        "Noise ends. Fade-Out ends at 0:05.250",
                                        "Adding additional 0 bytes from source file (data after last chunk)."}));
    // Chunk k begins at the file's data start plus k × 24000 bytes.
    const auto chunk = [](const std::vector<uint8_t>& bytes, int k, std::size_t start) {
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(start) + k * MonoChunkBytes,
                                    bytes.begin() + static_cast<long>(start) + (k + 1) * MonoChunkBytes);
    };
    for (int k : {9, 21}) EXPECT_EQ(chunk(result, k, 58), chunk(sourceBytes, k, 58)) << "chunk " << k;
    // The inner chunks equal the equalized file's chunks at the same sample index, which starts at
    // 44 instead of 58.
    for (int k = 11; k <= 19; ++k) EXPECT_EQ(chunk(result, k, 58), chunk(equalizedBytes, k, 44)) << "chunk " << k;
    // The fade-in chunk starts as the source and is the filtered signal from
    // its middle on; the fade-out chunk the other way round.
    const std::size_t in = 58 + 10 * MonoChunkBytes, out = 58 + 20 * MonoChunkBytes;
    EXPECT_EQ(sampleAt(result, in), sampleAt(sourceBytes, in));
    // Byte 12000 into the fade-in chunk is value 6000, which is N, so from there the equalized
    // value stands alone.
    EXPECT_EQ(sampleAt(result, in + 12000), sampleAt(equalizedBytes, in - 14 + 12000));
    // Values 5999 and 6000 of the fade-out chunk are still purely equalized, because the source
    // weight only grows after N.
    EXPECT_EQ(sampleAt(result, out + 11998), sampleAt(equalizedBytes, out - 14 + 11998));
    EXPECT_EQ(sampleAt(result, out + 12000), sampleAt(equalizedBytes, out - 14 + 12000));

    const auto progress = ui.progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // 24 whole chunks: the bar moves for chunks 1 to 22.
    EXPECT_EQ(progress.front(), 80);
    // Worked through with 24 chunks: 80 + 20 × 22 / 24 = 80 + 440 / 24, which in integer division
    // is 80 + 18 = 98.
    EXPECT_EQ(progress.back(), 80 + 20 * 22 / 24);
}

TEST_F(DeNoiseTest, twentyBytesAfterTheLastChunkComeFromTheLastChunksFile)
{
    for (const bool lastIsNoise : {false, true}) {
        SCOPED_TRACE(lastIsNoise ? "last chunk noise" : "last chunk clean");
        // 58 + C * P + 20 bytes: ten values after the last whole chunk.
        writeWav(source, scrambled(22 * 12000 + 10, 5));
        const std::string equalizedPath = tempDir.file("eq.wav");
        writeWav(equalizedPath, scrambled(22 * 12000 + 10, 6), {1, 48000, 16, 44});
        // The second segment either ends on the last chunk (20–21) or lies well inside the file
        // (15–16). This decides which file the tail comes from.
        describe(1, {{5, 8}, {lastIsNoise ? 20 : 15, lastIsNoise ? 21 : 16}});
        ASSERT_EQ(session.WavInfo.chunkCount, 22);
        const auto sourceBytes = readBytes(source);
        const auto equalizedBytes = readBytes(equalizedPath);
        auto ctx = context();
        const std::string backup = assembleResult(ctx, equalizedPath);
        const auto result = readBytes(source);

        ASSERT_EQ(result.size(), sourceBytes.size());
        const std::size_t tail = 58 + 22 * MonoChunkBytes;
        const auto& from = lastIsNoise ? equalizedBytes : sourceBytes;
        // From the equalized file the same tail starts 14 bytes earlier because of its smaller
        // header.
        const std::size_t fromTail = lastIsNoise ? tail - 14 : tail;
        EXPECT_TRUE(std::equal(result.begin() + static_cast<long>(tail), result.end(),
                               from.begin() + static_cast<long>(fromTail)));
        EXPECT_EQ(ui.lines().back(), std::string("Adding additional 20 bytes from ") +
                                         (lastIsNoise ? "equalized" : "source") + " file (data after last chunk).");
        // The backup is removed so the next pass again creates film.bak.
        fs::remove(backup);
    }
}

TEST_F(DeNoiseTest, bytesAroundTheDataChunkAlwaysStayTheSources)
{
    // A data chunk followed by a LIST chunk: the chunk area and the tail run
    // over bytes that are no samples.
    const auto samples = scrambled(22 * 12000 - 2000, 7);
    // A LIST chunk is placed after the data and padded with 0x5A bytes to 4022 bytes. Its bytes
    // must survive even though the last chunk is noise.
    std::vector<uint8_t> trailing = {'L', 'I', 'S', 'T', 8, 0, 0, 0, 'I', 'N', 'F', 'O', 'a', 'b', 'c', 'd'};
    trailing.resize(4000 + 22, 0x5A);
    writeBytes(source, wavBytes(samples, {1, 48000, 16, 58}, trailing));
    const std::string equalizedPath = tempDir.file("eq.wav");
    // The equalized file has a full 22 chunks, so it reaches past the source's data end.
    writeWav(equalizedPath, scrambled(22 * 12000, 8), {1, 48000, 16, 44});
    // 21 whole chunks, then 20000 bytes of data, then the LIST chunk.
    describe(1, {{0, 3}, {17, 20}});
    ASSERT_EQ(session.WavInfo.chunkCount, 21);
    const auto sourceBytes = readBytes(source);
    const auto expected = expectedResult(sourceBytes, readBytes(equalizedPath), noise, MonoChunkBytes);
    auto ctx = context();
    assembleResult(ctx, equalizedPath);
    const auto result = readBytes(source);
    EXPECT_TRUE(result == expected);
    // From the end of the declared data on, every byte is the source's.
    const std::size_t dataEnd = 58 + samples.size() * 2;
    EXPECT_TRUE(std::equal(result.begin() + static_cast<long>(dataEnd), result.end(),
                           sourceBytes.begin() + static_cast<long>(dataEnd)));
}

TEST_F(DeNoiseTest, keepBackupDecidesWhetherTheBackupStays)
{
    const std::string equalizedPath = tempDir.file("eq.wav");
    writeWav(equalizedPath, scrambled(22 * 12000, 10), {1, 48000, 16, 44});

    writeWav(source, scrambled(22 * 12000, 9));
    describe(1, {{4, 8}});
    const auto first = readBytes(source);
    auto ctx = context();
    EXPECT_EQ(assembleResult(ctx, equalizedPath), dataDir.file("film.bak"));
    const auto second = readBytes(source);
    // The second run backs up the already assembled file under the next free name, so film (1).bak
    // holds the first result.
    EXPECT_EQ(assembleResult(ctx, equalizedPath), dataDir.file("film (1).bak"));
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), first);
    EXPECT_EQ(readBytes(dataDir.file("film (1).bak")), second);

    settings.KeepBackup = false;
    // With KeepBackup off, an empty path is returned and no third backup appears.
    EXPECT_EQ(assembleResult(ctx, equalizedPath), "");
    EXPECT_EQ(filesIn(dataDir.path()), (std::set<std::string>{"film.wav", "film.bak", "film (1).bak"}));
}

TEST_F(DeNoiseTest, resultKeepsTheSourcesPermissions)
{
    writeWav(source, scrambled(22 * 12000, 11));
    // Mode 0640 is set on the source, and the result must keep it.
    fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string equalizedPath = tempDir.file("eq.wav");
    writeWav(equalizedPath, scrambled(22 * 12000, 12), {1, 48000, 16, 44});
    describe(1, {{4, 8}});
    auto ctx = context();
    assembleResult(ctx, equalizedPath);
    EXPECT_EQ(fs::status(source).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(DeNoiseTest, unusableEqualizedFileLeavesTheSourceAlone)
{
    writeWav(source, scrambled(22 * 12000 + 10, 13));
    describe(1, {{4, 8}, {20, 21}});
    const auto before = readBytes(source);
    const std::string equalizedPath = tempDir.file("eq.wav");
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        WavSpec spec;
    };
    // Each case lacks something the source needs. The last chunk of segment 20–21 is noise, so
    // even the 10 tail values must be in the equalized file, and a stereo file does not fit a mono
    // source.
    const Case cases[] = {
        {"one chunk short", scrambled(21 * 12000, 14), {1, 48000, 16, 44}},
        {"short of the tail after the last chunk", scrambled(22 * 12000, 14), {1, 48000, 16, 44}},
        {"stereo", scrambled(22 * 24000, 14), {2, 48000, 16, 44}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeWav(equalizedPath, c.samples, c.spec);
        auto ctx = context();
        // The error comes before the source or the backup name is touched.
        EXPECT_THROW(assembleResult(ctx, equalizedPath), SoxError);
        EXPECT_EQ(readBytes(source), before);
        EXPECT_EQ(filesIn(dataDir.path()), std::set<std::string>{"film.wav"});
    }
}

TEST_F(DeNoiseTest, writeFailingPartWayRemovesThePartialResult)
{
    writeWav(source, scrambled(22 * 12000, 15));
    const std::string equalizedPath = tempDir.file("eq.wav");
    writeWav(equalizedPath, scrambled(22 * 12000, 16), {1, 48000, 16, 44});
    describe(1, {{4, 8}});
    const auto before = readBytes(source);

    // No file of this process may grow past 100000 bytes for the moment: the
    // result's write fails a fifth of the way in.
    struct FileSizeLimit {
        rlimit saved{};
        void (*savedHandler)(int) = nullptr;
        FileSizeLimit()
        {
            getrlimit(RLIMIT_FSIZE, &saved);
            // Without this, going over the limit raises SIGXFSZ, which ends the process by
            // default. Ignoring it makes the write fail with an error instead.
            savedHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit low = saved;
            // 100000 bytes is far below the roughly 528000-byte result, so the result's write
            // cannot complete.
            low.rlim_cur = 100000;
            setrlimit(RLIMIT_FSIZE, &low);
        }
        ~FileSizeLimit()
        {
            // The destructor restores the limit and the handler, so the lines after the block and
            // later tests run without the limit.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, savedHandler);
        }
    };
    {
        FileSizeLimit limit;
        auto ctx = context();
        EXPECT_THROW(assembleResult(ctx, equalizedPath), std::runtime_error);
    }
    EXPECT_EQ(readBytes(source), before);
    EXPECT_EQ(filesIn(dataDir.path()), std::set<std::string>{"film.wav"});
}

TEST_F(DeNoiseTest, refusesASourceThatIsTheEqualizedFileItself)
{
    // The source is made the very file that DeNoise would write as its equalized output.
    source = paths.tempFile(5);
    writeWav(source, scrambled(22 * 12000, 17));
    describe(1, {{4, 8}});
    const auto before = readBytes(source);
    auto ctx = context();
    EXPECT_THROW(DeNoise(ctx), std::runtime_error);
    EXPECT_EQ(readBytes(source), before);
}

// ---------------------------------------------------------------------------
// The whole step with the real SoX

struct MaterialCase {
    int channels;
    int header;
};

class DeNoiseMaterialTest : public DeNoiseTest, public ::testing::WithParamInterface<MaterialCase> {};

TEST_P(DeNoiseMaterialTest, removesTheToneInsideTheSegmentsAndNothingElse)
{
    const MaterialCase c = GetParam();
    const int chunkBytes = c.channels == 1 ? MonoChunkBytes : StereoChunkBytes;
    // Whistle in chunks 6 to 13; segment building adds the fade chunks 5 and 14.
    // Each channel has its own program material.
    const auto material = programWithTone(24, c.channels, 15625, -30, {{6, 13}}, 21);
    writeWav(source, material, {c.channels, 48000, 16, c.header});
    // The segment includes the fade chunks 5 and 14.
    describe(c.channels, {{5, 14}});
    const auto before = readBytes(source);

    auto ctx = context();
    DeNoise(ctx);

    const auto result = readBytes(source);
    ASSERT_EQ(result.size(), before.size());
    EXPECT_EQ(readBytes(dataDir.file("film.bak")), before);
    EXPECT_EQ(filesIn(dataDir.path()), (std::set<std::string>{"film.wav", "film.bak"}));

    // Outside the segment every byte is the source's. The chunks start at the
    // first sample, whatever the header's size.
    const std::size_t segmentStart = dataOffset(before) + 5 * static_cast<std::size_t>(chunkBytes);
    const std::size_t segmentEnd = dataOffset(before) + 15 * static_cast<std::size_t>(chunkBytes);
    EXPECT_TRUE(std::equal(result.begin(), result.begin() + static_cast<long>(segmentStart), before.begin()));
    EXPECT_TRUE(std::equal(result.begin() + static_cast<long>(segmentEnd), result.end(),
                           before.begin() + static_cast<long>(segmentEnd)));

    // Inside it, away from the fades, the samples are the equalized file's
    // at the same index, channel for channel.
    const auto resultSamples = readWavSamples(source);
    const auto equalized = readWavSamples(paths.tempFile(5));
    // The equalized file may be at most one chunk's values shorter than the result.
    ASSERT_GE(equalized.size(), resultSamples.size() - static_cast<std::size_t>(c.channels) * 12000);
    // Frames 72000 to 168000 are chunks 6 to 13, the ones wholly taken from the equalized file.
    const std::size_t firstFrame = 6 * 12000, frames = 8 * 12000;
    const std::size_t first = firstFrame * static_cast<std::size_t>(c.channels);
    const std::size_t last = (firstFrame + frames) * static_cast<std::size_t>(c.channels);
    EXPECT_TRUE(std::equal(resultSamples.begin() + static_cast<long>(first),
                           resultSamples.begin() + static_cast<long>(last), equalized.begin() + static_cast<long>(first)));

    for (int channel = 0; channel < c.channels; ++channel) {
        SCOPED_TRACE(::testing::Message() << "channel " << channel);
        const double was = toneLevelDb(material, c.channels, channel, 15625, firstFrame, frames);
        const double now = toneLevelDb(resultSamples, c.channels, channel, 15625, firstFrame, frames);
        EXPECT_GT(was, -31.0);
        // The tone must drop at least 40 dB below its level in the source.
        EXPECT_LT(now, was - 40.0);
        if (c.channels == 2) {
            // Below the notch the program passes: each channel stays closest
            // to its own source channel.
            double own = 0, other = 0;
            for (std::size_t n = firstFrame; n < firstFrame + frames; ++n) {
                const double r = resultSamples[2 * n + static_cast<std::size_t>(channel)];
                own += std::abs(r - material[2 * n + static_cast<std::size_t>(channel)]);
                other += std::abs(r - material[2 * n + static_cast<std::size_t>(1 - channel)]);
            }
            // Each channel must differ from its own source channel by less than half as much as
            // from the other channel. This rules out mixed or swapped channels.
            EXPECT_LT(own * 2, other);
        }
    }

    const std::vector<std::string> lines = ui.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Creating equalized file.");
    EXPECT_EQ(lines[1], "Equalizing file [" + bandRejectCommand(settings, paths, source, paths.tempFile(5)).display() + "]");
    // The fade-in starts at 5 × 0.25 s = 1.25 s, and the fade-out ends at 15 × 0.25 s = 3.75 s.
    EXPECT_TRUE(ui.contains("Noise starts. Fade-In starts at 0:01.250"));
    EXPECT_TRUE(ui.contains("Noise ends. Fade-Out ends at 0:03.750"));
    EXPECT_EQ(ui.progress().front(), 80);
}

INSTANTIATE_TEST_SUITE_P(MonoAndStereo, DeNoiseMaterialTest,
                         ::testing::Values(MaterialCase{1, 44}, MaterialCase{1, 58}, MaterialCase{1, 78},
                                           MaterialCase{2, 44}, MaterialCase{2, 58}, MaterialCase{2, 78}),
                         [](const ::testing::TestParamInfo<MaterialCase>& info) {
                             return std::string(info.param.channels == 1 ? "mono" : "stereo") + "_header" +
                                    std::to_string(info.param.header);
                         });

TEST_F(DeNoiseTest, failingOrShortSoxRunLeavesTheSourceUnderItsName)
{
    struct Case {
        const char* what;
        std::string script;
    };
    // Arguments: source, equalized file, effects.
    const Case cases[] = {
        {"exits with 1", "echo 'sox FAIL bandreject: broken on purpose' >&2\nexit 1"},
        {"writes a short file", "head -c 200000 \"$1\" > \"$2\"\nexit 0"},
        {"writes one chunk less",
         "sox \"$1\" \"$2\" trim 0 " + std::to_string(0.25 * 23) + "\nexit 0"},
    };
    writeWav(source, programWithTone(24, 2, 15625, -30, {{6, 13}}, 22), {2, 48000, 16, 44});
    const auto before = readBytes(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeScript(programDir.file("sox"), c.script);
        // describe is called again in each pass so every case starts from the same chunk table.
        describe(2, {{5, 14}});
        auto ctx = context();
        EXPECT_THROW(DeNoise(ctx), SoxError);
        EXPECT_EQ(readBytes(source), before);
        EXPECT_EQ(filesIn(dataDir.path()), std::set<std::string>{"film.wav"});
        // The failure must be detected before assembly writes its first line.
        EXPECT_FALSE(ui.contains("Copy WAV header from source file"));
    }
}

// The band-reject run starts with the job; the result is assembled while it
// still writes, from the part it has written.
TEST_F(DeNoiseTest, aRunStillWritingGivesTheResultLinesAndProgressOfAFinishedOne)
{
    // Arguments: source, equalized file, effects. SoX writes through a pipe
    // that stops for a while after `bytes` bytes of the file.
    const auto pausingAfter = [](std::size_t bytes) {
        // The script streams SoX's WAV output through a pipe. The first bytes pass at once, then
        // the pipe waits 0.6 s before the rest follows, so the file on disk is incomplete while
        // assembly reads it.
        return "src=\"$1\"; out=\"$2\"; shift 2\n"
               "sox \"$src\" -t wav - \"$@\" | { head -c " + std::to_string(bytes) + "; sleep 0.6; cat; } > \"$out\"\n";
    };
    const std::size_t chunk = StereoChunkBytes;
    struct Case {
        const char* what;
        std::size_t pauseAt;
    };
    // The assembly reads the source in blocks of 43 stereo chunks; the
    // segments lie in the first.
    const Case cases[] = {
        {"pausing inside a segment", 44 + 8 * chunk + 1000},
        {"pausing after the last segment", 44 + 40 * chunk},
        {"pausing in the next block", 44 + 70 * chunk},
        {"pausing in its header", 20},
    };
    writeWav(source, programWithTone(100, 2, 15625, -30, {{6, 13}, {30, 35}}, 23), {2, 48000, 16, 44});
    const auto before = readBytes(source);

    // The same job with the run over before the assembly starts.
    describe(2, {{5, 14}, {29, 36}});
    auto plainCtx = context();
    DeNoise(plainCtx);
    const std::vector<std::string> plainLines = ui.lines();
    const std::vector<int> plainProgress = ui.progress();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingFrontEnd runUi;
        // Every pass starts again from the original source and with no backup present.
        writeBytes(source, before);
        fs::remove(dataDir.file("film.bak"));
        writeScript(programDir.file("sox"), pausingAfter(c.pauseAt));
        describe(2, {{5, 14}, {29, 36}});
        JobContext ctx{runUi, session, settings, paths, source};
        // The run is started before DeNoise and handed to it.
        EqualizerRun early(ctx);
        ASSERT_TRUE(early.started());

        DeNoise(ctx, &early);

        const std::vector<std::string> lines = runUi.lines();
        ASSERT_EQ(lines.size(), plainLines.size());
        // Only the text from the first quoted argument on is compared.
        EXPECT_EQ(lines[1].substr(lines[1].find(" \"")), plainLines[1].substr(plainLines[1].find(" \"")));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                  std::vector<std::string>(plainLines.begin() + 2, plainLines.end()));
        EXPECT_EQ(runUi.progress(), plainProgress);
        EXPECT_EQ(readBytes(dataDir.file("film.bak")), before);
        // The result must equal the rule-based expectation computed from the equalized file once
        // it is complete.
        EXPECT_EQ(readBytes(source), expectedResult(before, readBytes(paths.tempFile(5)), noise, StereoChunkBytes));
    }
}

TEST_F(DeNoiseTest, aRunThatFailsWhileTheResultIsAssembledLeavesOnlyTheSource)
{
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    // The script writes only the first 900000 bytes of about 2.1 MB of stereo output, then waits
    // 0.3 s before the case's ending.
    const std::string part = "sox \"$1\" -t wav - \"$@\" 2>/dev/null | head -c 900000 > \"$2\"; sleep 0.3\n";
    // Each case gives the start of the SoxError message expected for that way of ending.
    const Case cases[] = {
        {"fails after writing part", part + "echo 'sox FAIL: disk gone' >&2; exit 1", "SoX failed (exit status 1): "},
        {"ends early with success", part + "exit 0", "SoX left a short output file "},
        {"killed after writing part", part + "kill -9 $$", "SoX was ended by signal 9: "},
        {"writes no file", "sleep 0.3; exit 0", "SoX left no output file "},
    };
    writeWav(source, programWithTone(44, 2, 15625, -30, {{6, 13}, {30, 35}}, 24), {2, 48000, 16, 44});
    const auto before = readBytes(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingFrontEnd runUi;
        writeScript(programDir.file("sox"), c.script);
        describe(2, {{5, 14}, {29, 36}});
        JobContext ctx{runUi, session, settings, paths, source};
        EqualizerRun early(ctx);

        std::string error = "no error";
        try {
            DeNoise(ctx, &early);
        } catch (const SoxError& e) {
            error = e.what();
        }

        // rfind with position 0 is a starts-with check on the error text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(readBytes(source), before);
        EXPECT_EQ(filesIn(dataDir.path()), std::set<std::string>{"film.wav"});
        EXPECT_EQ(runUi.lines().size(), 2u);   // the run's own two lines
        // No progress is reported, because the failure is caught before assembly moves the bar.
        EXPECT_TRUE(runUi.progress().empty());
    }
}

}  // namespace
