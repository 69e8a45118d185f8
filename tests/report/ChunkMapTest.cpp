/*
 * Tests how the chunk map lays chunks onto the pixel columns 9 to 543 and how it colours them. The
 * helper columnOwners calls Left and Right for every chunk index and records which chunk fills
 * each column. The column tests use it to check that the strip is fully covered, that halves round
 * to even, and which chunks vanish when there are more chunks than columns. The colour fixture
 * writes noise and audible flags into a Session's ChunkTable and checks colour, rgb, cells and
 * paintable against those flags.
 */
#include "report/ChunkMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Which chunk each column 9..543 shows, from the cells the map fills.
std::vector<int> columnOwners(int32_t n)
{
    // Every column starts at -1, so a column that no chunk reaches stays negative for the caller
    // to catch. Index 0 is column CellsLeft.
    std::vector<int> owner(ChunkMap::CellsWidth, -1);
    for (int32_t i = 0; i < n; ++i)
        for (int x = ChunkMap::Left(i, n); x < ChunkMap::Right(i, n); ++x) {
            EXPECT_EQ(owner[static_cast<std::size_t>(x - ChunkMap::CellsLeft)], -1) << "column " << x << " drawn twice";
            owner[static_cast<std::size_t>(x - ChunkMap::CellsLeft)] = i;
        }
    return owner;
}

TEST(ChunkMapColumns, tileTheStripWithoutGapOrOverlapForEveryChunkCount)
{
    // The counts sit around the 535-column width: fewer chunks than columns, exactly as many, one
    // more, twice as many, and much larger counts.
    for (int32_t n : {1, 2, 3, 7, 534, 535, 536, 1070, 4801, 89478}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ChunkMap::Left(0, n), 9);
        EXPECT_EQ(ChunkMap::Right(n - 1, n), 544);
        const std::vector<int> owner = columnOwners(n);
        for (std::size_t c = 0; c < owner.size(); ++c) EXPECT_GE(owner[c], 0) << "column " << c + 9 << " empty";
    }
}

TEST(ChunkMapColumns, roundHalvesToTheEvenColumn)
{
    struct Case {
        int32_t i;
        int32_t n;
        int left;
        int right;
    };
    // The cases follow Left(i, n) = 9 + i·535/n rounded half to even, with Right(i, n) equal to
    // Left(i + 1, n). For example, chunk 5 of 1070 gets 9 + 2.5 = 11.5, which rounds to 12, as its
    // left and exactly 12 as its right.
    const Case cases[] = {
        {0, 1, 9, 544},
        {0, 2, 9, 276},      // 267.5 + 9 = 276.5 -> 276
        {1, 2, 276, 544},
        {0, 535, 9, 10},
        {534, 535, 543, 544},
        {1, 4, 143, 276},    // 133.75 + 9 -> 143; 267.5 + 9 -> 276
        {2, 4, 276, 410},    // 401.25 + 9 -> 410
        {1, 1070, 10, 10},   // 0.5 + 9 -> 10 (even)
        {2, 1070, 10, 10},   // 10 exactly
        {3, 1070, 10, 11},   // 1.5 + 9 -> 10 (even), right 11
        {4, 1070, 11, 12},   // 2.5 + 9 = 11.5 -> 12 (even)
        {5, 1070, 12, 12},   // an empty cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.i << " of " << c.n);
        EXPECT_EQ(ChunkMap::Left(c.i, c.n), c.left);
        EXPECT_EQ(ChunkMap::Right(c.i, c.n), c.right);
    }
}

TEST(ChunkMapColumns, showTheLastChunkRoundingToAColumnWhenChunksOutnumberColumns)
{
    // With 1070 chunks each chunk is half a column wide. A chunk whose two edges round to the same
    // column gets no column at all.
    const std::vector<int> owner = columnOwners(1070);
    EXPECT_EQ(owner[0], 0);   // column 9
    EXPECT_EQ(owner[1], 3);   // column 10: chunks 1 and 2 are not drawn
    EXPECT_EQ(owner[2], 4);   // column 11
    EXPECT_EQ(owner[3], 7);   // column 12
    EXPECT_EQ(ChunkMap::Left(1069, 1070), ChunkMap::Right(1069, 1070));  // the last chunk has no cell
}

TEST(ChunkMapColumns, giveEachOf535ChunksItsOwnColumnAndDropOneOf536)
{
    const std::vector<int> owner535 = columnOwners(535);
    for (int c = 0; c < 535; ++c) EXPECT_EQ(owner535[static_cast<std::size_t>(c)], c);
    int empty = 0;
    // Counts the chunks whose Left equals Right, that is, the chunks that own no column. Squeezing
    // 536 chunks into 535 columns must drop exactly one.
    for (int32_t i = 0; i < 536; ++i) empty += ChunkMap::Left(i, 536) == ChunkMap::Right(i, 536) ? 1 : 0;
    EXPECT_EQ(empty, 1);
}

class ChunkMapColours : public testing::Test {
protected:
    std::unique_ptr<Session> session = std::make_unique<Session>();

    // Sets both flags for chunk i in the fixture's single Session. Later calls overwrite earlier
    // ones, so the cases can reuse chunk 5.
    void mark(int i, bool noise, bool audible)
    {
        session->ChunkTable.setNoise(i, noise);
        session->ChunkTable.setAudible(i, audible);
    }
};

TEST_F(ChunkMapColours, followTheNoiseAndAudibleFlagsAndTheAudibilityBox)
{
    struct Case {
        bool noise;
        bool audible;
        bool audibilityTest;
        ChunkColour expected;
    };
    // Grey whenever noise is unset. Red only when noise, audible and the audibility box are all
    // on. Any other noisy chunk is Yellow.
    const Case cases[] = {
        {false, false, true, ChunkColour::Grey},   {false, true, true, ChunkColour::Grey},
        {true, false, true, ChunkColour::Yellow},  {true, true, true, ChunkColour::Red},
        {true, true, false, ChunkColour::Yellow},  {true, false, false, ChunkColour::Yellow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.noise << c.audible << c.audibilityTest);
        mark(5, c.noise, c.audible);
        EXPECT_EQ(ChunkMap::colour(*session, 5, c.audibilityTest), c.expected);
    }
    // Checks one channel of each colour's rgb triple.
    EXPECT_EQ(ChunkMap::rgb(ChunkColour::Grey).red, 128);
    EXPECT_EQ(ChunkMap::rgb(ChunkColour::Red).green, 0);
    EXPECT_EQ(ChunkMap::rgb(ChunkColour::Yellow).green, 255);
}

TEST_F(ChunkMapColours, cellsListOnlyChunksThatOwnAColumn)
{
    // cells reads the chunk count from WavInfo, not from the flags.
    session->WavInfo.chunkCount = 1070;
    mark(1, true, true);  // shares column 10 with chunks 2 and 3: hidden
    mark(3, true, false);
    const std::vector<ChunkCell> cells = ChunkMap::cells(*session, true);
    // Only chunks with a non-empty column range get a cell, so 1070 chunks over 535 columns yield
    // 535 cells. cells[1] is chunk 3, the chunk that owns column 10.
    ASSERT_EQ(cells.size(), 535u);
    EXPECT_EQ(cells[0].colour, ChunkColour::Grey);
    EXPECT_EQ(cells[1].left, 10);
    EXPECT_EQ(cells[1].colour, ChunkColour::Yellow);

    // Zero chunks give no cells at all.
    session->WavInfo.chunkCount = 0;
    EXPECT_TRUE(ChunkMap::cells(*session, true).empty());
}

TEST_F(ChunkMapColours, mapIsNotPaintableWhileTheFlagsAreRewritten)
{
    // A freshly built Session is paintable, and clearing ChunkTable.ready is enough to stop
    // painting.
    EXPECT_TRUE(ChunkMap::paintable(*session));
    session->ChunkTable.ready = false;
    EXPECT_FALSE(ChunkMap::paintable(*session));
}

}  // namespace
