/*
 * Tests BuildBlocks, which turns per-chunk noise flags into noise segments in five passes. Each
 * pass is announced by a heading and followed by indented status lines. Blocks seeds a session
 * from a flag string and runs BuildBlocks once in its constructor; the tests then read back the
 * flags, the lines under one heading and the reported results. Status lines number chunks from 1
 * and give each chunk's start at 0.25 s per chunk, so chunk 10 starts at 0:02.250. The cases cover
 * edge chunks, the joining of nearby segments, the counts left in the chunk table, and the table's
 * ready flag staying false while building reports progress.
 */
#include "detect/Segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Session.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;

namespace {

// The five pass headings in the order BuildBlocks shows them; linesOf finds a pass by its index
// here, and a run with no noise shows exactly these lines.
const std::vector<std::string> Headings = {
    "Deleting single noise chunks.",
    "Mark single non-noise chunks as noise.",
    "Mark one extra chunk at beginning of noise segments as noise.",
    "Mark one extra chunk at ending of noise segments as noise.",
    "Mark (possibly new) single non-noise chunks as noise.",
};

// Segment building on flags written as "0100011100" (chunk 0 first).
struct Blocks {
    // Collects status lines and result fields so the tests can read what BuildBlocks reported.
    RecordingFrontEnd ui;
    Session session;
    Settings settings;
    ProgramPaths paths = ProgramPaths::forProgramFolder(buildDir());
    // ctx comes last because it is built from the members above, and the tests read b.session and
    // b.ui after BuildBlocks has written through it.
    JobContext ctx{ui, session, settings, paths, "source.wav"};

    // Marks every chunk up to ChunkCapacity as noise, then sets chunkCount to the string's length
    // and copies the flags, so only chunks past the end keep the extra noise mark.
    explicit Blocks(const std::string& flags)
    {
        // Chunks past the file's end are noise: they must not leak in.
        for (int k = 0; k < ChunkCapacity; ++k) session.ChunkTable.setNoise(k, true);
        session.WavInfo.chunkCount = static_cast<int32_t>(flags.size());
        for (std::size_t k = 0; k < flags.size(); ++k)
            session.ChunkTable.setNoise(static_cast<int>(k), flags[k] == '1');
        // A known gain and factor on chunk 3 let a test check that BuildBlocks leaves these values
        // alone when it adds that chunk to a segment.
        session.ChunkTable.noiseGain[3] = 7.5;
        session.ChunkTable.factor[3] = 2.5;
        // Runs once per object, so every check sees the finished result.
        BuildBlocks(ctx);
    }

    // Reads the flags back as '1' for noise and '0' for clean, limited to chunkCount chunks.
    std::string flags() const
    {
        std::string text;
        for (int k = 0; k < session.WavInfo.chunkCount; ++k) text += session.ChunkTable.isNoise(k) ? '1' : '0';
        return text;
    }

    // The lines after the heading `heading` (0 to 4) up to the next heading.
    std::vector<std::string> linesOf(std::size_t heading) const
    {
        // Collecting starts after the exact heading text and stops at the first line that does not
        // begin with two spaces, which is the next heading.
        const std::vector<std::string> all = ui.lines();
        std::vector<std::string> out;
        bool inside = false;
        for (const std::string& line : all) {
            if (line == Headings[heading]) {
                inside = true;
                continue;
            }
            if (inside && line.rfind("  ", 0) != 0) break;
            if (inside) out.push_back(line);
        }
        return out;
    }
};

}  // namespace

// Traced: the lone noise chunk at index 1 (status chunk 2) is cleared, no single gap exists, and
// the segment at indexes 5 to 7 gains fade chunks at index 4 (1.000 s) and index 8 (2.000 s). That
// gives 0000111110: one segment of five chunks, 1.25 s, shown as 0:01.
TEST(BuildBlocks, cleansLoneNoiseAddsFadeChunksAndCountsTheTenChunkExample)
{
    Blocks b("0100011100");

    const std::vector<std::string> expected = {
        Headings[0], "  Mark chunk 2 as clean.",
        Headings[1],
        Headings[2], "  Mark chunk 5 as noise (0:01.000).",
        Headings[3], "  Mark chunk 9 as noise (0:02.000).",
        Headings[4],
    };
    EXPECT_EQ(b.ui.lines(), expected);
    EXPECT_EQ(b.flags(), "0000111110");
    EXPECT_EQ(b.session.ChunkTable.segmentChunkCount, 5);
    EXPECT_EQ(b.ui.result(ResultField::NoiseSegments), "1");
    EXPECT_EQ(b.ui.result(ResultField::NoiseTime), "0:01");
    EXPECT_EQ(b.session.result(ResultField::NoiseTime), "0:01");
    EXPECT_TRUE(b.session.ChunkTable.ready);
}

TEST(BuildBlocks, turnsRawFlagsIntoSegments)
{
    struct Case {
        const char* name;
        std::string flags;
        std::string result;
        std::string segments;
        std::string time;
    };
    // Three clean chunks apart, the fades take the outer two and leave one gap that the last pass
    // fills; four apart leaves two clean chunks, so two segments stay. 300 chunks at 0.25 s make
    // 75 s, shown as 1:15.
    const Case cases[] = {
        {"lone noise chunks at both ends stay and grow inwards", "1000000001", "1100000011", "2", "0:01"},
        {"a single clean chunk between noise is filled", "0011011000", "0111111100", "1", "0:01"},
        {"segments three clean chunks apart are joined", "00110001100000", "01111111110000", "1", "0:02"},
        {"segments four clean chunks apart stay apart", "001100001100000", "011110011110000", "2", "0:02"},
        {"a segment from the first chunk gets no fade before it and counts", "1110000000", "1111000000", "1", "0:01"},
        {"a segment to the last chunk gets no fade after it", "0000000111", "0000001111", "1", "0:01"},
        {"the whole file noisy", std::string(300, '1'), std::string(300, '1'), "1", "1:15"},
        {"no noise at all", "0000000000", "0000000000", "0", "0:00"},
        {"a lone noise chunk in clean audio vanishes", "0000100000", "0000000000", "0", "0:00"},
        {"a lone noise chunk in a three-chunk file vanishes", "010", "000", "0", "0:00"},
        {"two noise chunks grow to four", "0001100000", "0011110000", "1", "0:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Blocks b(c.flags);
        EXPECT_EQ(b.flags(), c.result);
        EXPECT_EQ(b.ui.result(ResultField::NoiseSegments), c.segments);
        EXPECT_EQ(b.ui.result(ResultField::NoiseTime), c.time);
        int count = 0;
        for (char f : c.result) count += f == '1';
        EXPECT_EQ(b.session.ChunkTable.segmentChunkCount, count);
        EXPECT_EQ(b.session.ChunkTable.segmentCount, std::stoi(c.segments));
        // Chunks past the end of the file are neither read nor changed.
        EXPECT_TRUE(b.session.ChunkTable.isNoise(static_cast<int>(c.flags.size())));
    }
}

// Pass 1 finds nothing because the three-chunk gap is not a single chunk; the fades shrink it to
// the lone index 5, which pass 4 marks and names as chunk 6, with no time.
TEST(BuildBlocks, fillsTheGapLeftBetweenJoinedSegmentsInTheLastPass)
{
    Blocks b("00110001100000");
    EXPECT_EQ(b.linesOf(1), std::vector<std::string>{});
    EXPECT_EQ(b.linesOf(2), (std::vector<std::string>{"  Mark chunk 2 as noise (0:00.250).",
                                                        "  Mark chunk 7 as noise (0:01.500)."}));
    // Backwards: the later segment's fade chunk is named first.
    EXPECT_EQ(b.linesOf(3), (std::vector<std::string>{"  Mark chunk 10 as noise (0:02.250).",
                                                        "  Mark chunk 5 as noise (0:01.000)."}));
    EXPECT_EQ(b.linesOf(4), std::vector<std::string>{"  Mark chunk 6 as noise."});
}

// Only the fade passes reach index 0 and the last index; the lone-chunk and single-gap passes
// leave them as they are.
TEST(BuildBlocks, neverTreatsTheFirstOrLastChunkAsTheMiddleOfAWindow)
{
    // Lone noise at either end is not cleared.
    Blocks lone("1000000001");
    EXPECT_EQ(lone.linesOf(0), std::vector<std::string>{});
    // Clean chunks at either end are not gaps; they only become fade chunks.
    Blocks edges("0111111110");
    EXPECT_EQ(edges.linesOf(1), std::vector<std::string>{});
    EXPECT_EQ(edges.linesOf(2), std::vector<std::string>{"  Mark chunk 1 as noise (0:00.000)."});
    EXPECT_EQ(edges.linesOf(3), std::vector<std::string>{"  Mark chunk 10 as noise (0:02.250)."});
    EXPECT_EQ(edges.linesOf(4), std::vector<std::string>{});
    EXPECT_EQ(edges.flags(), "1111111111");
    // Gaps right beside the ends are filled as usual.
    Blocks nearEdges("1011111101");
    // Indexes 1 and 8 are clean between noise, so pass 1 fills them and names them chunks 2 and 9.
    EXPECT_EQ(nearEdges.linesOf(1), (std::vector<std::string>{"  Mark chunk 2 as noise.", "  Mark chunk 9 as noise."}));
}

TEST(BuildBlocks, addsOnlyTheHeadingsWhenThereIsNoNoise)
{
    // Forty clean chunks: every pass still shows its heading, but none adds a line.
    Blocks b(std::string(40, '0'));
    EXPECT_EQ(b.ui.lines(), Headings);
    EXPECT_EQ(b.ui.result(ResultField::NoiseSegments), "0");
    EXPECT_EQ(b.ui.result(ResultField::NoiseTime), "0:00");
    EXPECT_EQ(b.session.ChunkTable.segmentChunkCount, 0);
}

TEST(BuildBlocks, leavesGainsAndFactorsOfAddedChunksAsDetectionLeftThem)
{
    Blocks b("0000110000");   // chunk 3 becomes a fade chunk
    EXPECT_TRUE(b.session.ChunkTable.isNoise(3));
    // 7.5 and 2.5 are the values the Blocks constructor set before building.
    EXPECT_DOUBLE_EQ(b.session.ChunkTable.noiseGain[3], 7.5);
    EXPECT_DOUBLE_EQ(b.session.ChunkTable.factor[3], 2.5);
}

namespace {

// Records the chunk table's ready flag each time a status line arrives, so the test can see the
// flag while BuildBlocks is still working; session must be set before any line is added.
class ReadyProbe : public RecordingFrontEnd {
public:
    const Session* session = nullptr;
    std::vector<bool> readyAtLines;
    void addStatus(const std::string& line) override
    {
        readyAtLines.push_back(session->ChunkTable.ready);
        RecordingFrontEnd::addStatus(line);
    }
};

}  // namespace

// Builds its own session because Blocks runs BuildBlocks in its constructor, before a probe could
// be attached.
TEST(BuildBlocks, keepsTheChunkMapFromPaintingHalfBuiltSegments)
{
    ReadyProbe probe;
    Session session;
    Settings settings;
    const ProgramPaths paths = ProgramPaths::forProgramFolder(buildDir());
    probe.session = &session;
    session.WavInfo.chunkCount = 10;
    session.ChunkTable.setNoise(5, true);
    session.ChunkTable.setNoise(6, true);
    JobContext ctx{probe, session, settings, paths, "source.wav"};

    BuildBlocks(ctx);

    // Without this, an empty record would let the loop below pass without checking anything.
    ASSERT_FALSE(probe.readyAtLines.empty());
    for (bool ready : probe.readyAtLines) EXPECT_FALSE(ready);
    // The flag turns true only once building has returned.
    EXPECT_TRUE(session.ChunkTable.ready);
}
