#include "report/ChunkMap.h"

#include "base/TimeText.h"

namespace {

// The edge of cell i. The product stays a 32-bit integer (the largest file has
// fewer than 90001 chunks, so i * 535 fits); the division and the offset are
// taken in extended precision and rounded with halves to the even neighbour,
// which decides which of two chunks sharing a column is the one drawn.
int edge(int32_t i, int32_t n)
{
    const int32_t product = i * ChunkMap::CellsWidth;
    const long double column = static_cast<long double>(product) / static_cast<long double>(n) + 9.0L;
    return static_cast<int>(nearest(column));
}

}  // namespace

int ChunkMap::Left(int32_t i, int32_t n) { return edge(i, n); }

int ChunkMap::Right(int32_t i, int32_t n) { return edge(i + 1, n); }

ChunkColour ChunkMap::colour(const Session& session, int32_t i, bool audibilityTest)
{
    if (i < 0 || i >= ChunkCapacity || !session.ChunkTable.isNoise(i)) return ChunkColour::Grey;
    if (session.ChunkTable.isAudible(i) && audibilityTest) return ChunkColour::Red;
    return ChunkColour::Yellow;
}

ChunkRgb ChunkMap::rgb(ChunkColour colour)
{
    switch (colour) {
    case ChunkColour::Red: return {255, 0, 0};
    case ChunkColour::Yellow: return {255, 255, 0};
    case ChunkColour::Grey: break;
    }
    return {128, 128, 128};
}

bool ChunkMap::paintable(const Session& session) { return session.ChunkTable.ready.load(); }

std::vector<ChunkCell> ChunkMap::cells(const Session& session, bool audibilityTest)
{
    std::vector<ChunkCell> result;
    const int32_t n = session.WavInfo.chunkCount.load();
    if (n <= 0) return result;
    result.reserve(static_cast<std::size_t>(n < CellsWidth ? n : CellsWidth));
    int left = Left(0, n);
    for (int32_t i = 0; i < n; ++i) {
        const int right = Right(i, n);
        if (right > left) result.push_back({left, right, colour(session, i, audibilityTest)});
        left = right;
    }
    return result;
}
