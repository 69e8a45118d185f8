// Denoise jobs on WAV files laid out as other programs write them, at lengths
// on both sides of a chunk boundary: each is accepted, the result is as long
// as the source, every byte outside the logged noise segments is the
// source's, and the whistle is cut in every chunk it sounds in.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "app/Job.h"
#include "base/WavLayout.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WavLayouts.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int ChunkFrames = 12000;

struct LayoutLength {
    Layout layout;
    int channels;
    int frameOffset;   // frames more (or fewer) than the whole chunks
};

std::string caseName(const LayoutLength& c)
{
    std::string name = layoutName(c.layout);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + (c.channels == 1 ? "_mono" : "_stereo") + (c.frameOffset < 0 ? "_justUnder" : "_justOver");
}

void PrintTo(const LayoutLength& c, std::ostream* os) { *os << caseName(c); }

// The noise segments of a denoise log, as [first, end) chunk indices.
std::vector<std::pair<int, int>> loggedSegments(const std::string& log)
{
    const auto chunkOf = [](const std::string& minutes, const std::string& seconds, const std::string& millis) {
        return (std::stoi(minutes) * 60 + std::stoi(seconds)) * 4 + std::stoi(millis) / 250;
    };
    static const std::regex line(R"(Noise segment \d+: (\d+):(\d\d)\.(\d\d\d)-(\d+):(\d\d)\.(\d\d\d), Duration)");
    std::vector<std::pair<int, int>> segments;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        const std::smatch& m = *it;
        segments.emplace_back(chunkOf(m[1], m[2], m[3]), chunkOf(m[4], m[5], m[6]));
    }
    return segments;
}

class WavLayoutJobTest : public ::testing::TestWithParam<LayoutLength> {
protected:
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        source = dataDir.file("film.wav");
        resetToDefaults(settings);
        settings.NoiseFreq = "15625";
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    Session session;
    RecordingFrontEnd ui;
    std::string source;
};

TEST_P(WavLayoutJobTest, isDenoisedWithNothingChangedOutsideItsSegments)
{
    const LayoutLength c = GetParam();
    // 6 s mono or 3 s stereo (both above 512 KB), the whistle over chunks
    // 8 to 15 (mono) or 4 to 8 (stereo), whole chunks from the first sample.
    const int wholeChunks = c.channels == 1 ? 24 : 12;
    const ToneStretch stretch = c.channels == 1 ? ToneStretch{8, 15} : ToneStretch{4, 8};
    std::vector<int16_t> material = programWithTone(wholeChunks + 1, c.channels, 15625, -30, {stretch}, 5);
    material.resize(static_cast<std::size_t>((wholeChunks * ChunkFrames + c.frameOffset) * c.channels));
    const std::vector<uint8_t> before = layoutBytes(c.layout, material, c.channels);
    writeBytes(source, before);

    Job job(JobKind::DeNoise, source, settings, session, paths, ui);
    const JobOutcome outcome = job.run();
    ASSERT_EQ(outcome, JobOutcome::Finished) << (ui.lines().empty() ? "" : ui.lines().back());

    const int chunks = wholeChunks + (c.frameOffset < 0 ? -1 : 0);
    EXPECT_EQ(session.WavInfo.chunkCount.load(), chunks);
    const std::size_t dataStart = dataOffset(before);
    EXPECT_EQ(session.WavInfo.dataStart, static_cast<int64_t>(dataStart));

    // The source is the backup, the result as long as the source.
    ASSERT_TRUE(fs::exists(dataDir.file("film.bak")));
    EXPECT_TRUE(readBytes(dataDir.file("film.bak")) == before);
    const std::vector<uint8_t> after = readBytes(source);
    ASSERT_EQ(after.size(), before.size());

    // The segment the log names: the whistle with a fade chunk before it and
    // one after it, and the chunk its band-passed echo still rings into.
    const std::vector<std::pair<int, int>> segments = loggedSegments(readText(dataDir.file("film.log")));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].first, stretch.firstChunk - 1);
    EXPECT_GE(segments[0].second, stretch.lastChunk + 2);
    EXPECT_LE(segments[0].second, stretch.lastChunk + 3);

    // Every byte outside them, in the grid from the first sample, is the
    // source's: the header, the clean chunks, the data after the last chunk
    // and any chunk after the data.
    const std::size_t chunkBytes = static_cast<std::size_t>(ChunkFrames * 2 * c.channels);
    std::vector<bool> mayDiffer(before.size(), false);
    for (const auto& [first, end] : segments) {
        // A segment up to the last chunk also takes the whole frames of the
        // data after it.
        const std::size_t frameBytes = static_cast<std::size_t>(2 * c.channels);
        const std::size_t stop = end == chunks ? dataStart + material.size() * 2 / frameBytes * frameBytes
                                               : dataStart + static_cast<std::size_t>(end) * chunkBytes;
        for (std::size_t p = dataStart + static_cast<std::size_t>(first) * chunkBytes; p < stop; ++p)
            mayDiffer[p] = true;
    }
    std::size_t differing = 0;
    std::size_t firstDiffering = before.size();
    for (std::size_t p = 0; p < before.size(); ++p) {
        if (mayDiffer[p] || before[p] == after[p]) continue;
        ++differing;
        firstDiffering = std::min(firstDiffering, p);
    }
    EXPECT_EQ(differing, 0u) << "first at byte " << firstDiffering << ", data from byte " << dataStart;

    // The whistle is cut in each of its chunks, channel by channel.
    const auto samplesOf = [&](const std::vector<uint8_t>& bytes) {
        std::vector<int16_t> samples(material.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[dataStart + 2 * i] |
                                                                     (bytes[dataStart + 2 * i + 1] << 8)));
        return samples;
    };
    const std::vector<int16_t> was = samplesOf(before), now = samplesOf(after);
    for (int k = stretch.firstChunk; k <= stretch.lastChunk; ++k) {
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE(::testing::Message() << "chunk " << k << ", channel " << channel);
            const auto firstFrame = static_cast<std::size_t>(k * ChunkFrames);
            const double levelBefore = toneLevelDb(was, c.channels, channel, 15625, firstFrame, ChunkFrames);
            const double levelAfter = toneLevelDb(now, c.channels, channel, 15625, firstFrame, ChunkFrames);
            EXPECT_GT(levelBefore, -31.0);
            EXPECT_LT(levelAfter, levelBefore - 40.0);
        }
    }
}

std::vector<LayoutLength> layoutCases()
{
    // Stereo where the samples start 2 bytes off a frame boundary of the file
    // (78, 114) and for the long headers; mono elsewhere.
    const auto channelsFor = [](Layout layout) {
        switch (layout) {
        case Layout::FfmpegDefault:
        case Layout::FfmpegRf64Auto:
        case Layout::BroadcastBextFirst:
        case Layout::Extensible:
        case Layout::Junk40k:
        case Layout::DataSizeUnknown:
            return 2;
        default:
            return 1;
        }
    };
    std::vector<LayoutLength> cases;
    for (const Layout layout : allLayouts())
        for (const int offset : {-2, 3}) cases.push_back({layout, channelsFor(layout), offset});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(RealWorld, WavLayoutJobTest, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutLength>& info) { return caseName(info.param); });

// A file of whole chunks gains its last chunk, and a whistle up to the end is
// a segment up to the end: it is logged so and cut to the last sample.
TEST(WavLayoutEnd, aWhistleUpToTheEndOfAWholeChunkFileIsCutToItsLastSample)
{
    TempDir programDir, tempDir, dataDir;
    const ProgramPaths paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
    Settings settings;
    resetToDefaults(settings);
    settings.NoiseFreq = "15625";
    Session session;
    RecordingFrontEnd ui;
    const std::string source = dataDir.file("film.wav");
    const std::vector<int16_t> material = programWithTone(24, 1, 15625, -30, {{16, 23}}, 9);
    writeBytes(source, layoutBytes(Layout::Sox, material, 1));

    Job job(JobKind::DeNoise, source, settings, session, paths, ui);
    ASSERT_EQ(job.run(), JobOutcome::Finished) << ui.lines().back();
    EXPECT_EQ(session.WavInfo.chunkCount.load(), 24);
    EXPECT_NE(readText(dataDir.file("film.log")).find("Noise segment 1: 0:03.750-0:06.000, Duration: 0:02.250"),
              std::string::npos)
        << readText(dataDir.file("film.log"));
    const std::vector<int16_t> after = readWavSamples(source);
    ASSERT_EQ(after.size(), material.size());
    const double before = toneLevelDb(material, 1, 0, 15625, 23 * ChunkFrames, ChunkFrames);
    EXPECT_LT(toneLevelDb(after, 1, 0, 15625, 23 * ChunkFrames, ChunkFrames), before - 40.0);
}

}  // namespace
