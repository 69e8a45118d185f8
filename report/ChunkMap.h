#pragma once

#include <cstdint>
#include <vector>

#include "base/Session.h"

// What a chunk looks like on the map.
enum class ChunkColour { Grey, Yellow, Red };

struct ChunkRgb {
    int red;
    int green;
    int blue;
};

// One non-empty cell of the map: columns left to right - 1 (right is the
// first column outside it), in the cell rows.
struct ChunkCell {
    int left;
    int right;
    ChunkColour colour;
};

// The arithmetic of the chunk map: a black-framed strip in the main window in
// which the chunks of the open file follow each other from left to right.
// Rectangles are left, top, right, bottom with right and bottom the first
// column and row outside. No drawing here: the window paints what this says.
class ChunkMap {
public:
    static constexpr int FrameLeft = 8;
    static constexpr int FrameTop = 232;
    static constexpr int FrameRight = 545;
    static constexpr int FrameBottom = 259;
    static constexpr int CellTop = 233;
    static constexpr int CellBottom = 258;
    static constexpr int CellsLeft = 9;
    static constexpr int CellsWidth = 535;

    // First column of chunk i of n (n > 0): Round(i * 535 / n + 9).
    static int Left(int32_t i, int32_t n);
    // First column after chunk i of n; equals Left(i + 1, n).
    static int Right(int32_t i, int32_t n);

    // Colour of chunk i by the chunk table and the "Audibility Test" box.
    static ChunkColour colour(const Session& session, int32_t i, bool audibilityTest);
    static ChunkRgb rgb(ChunkColour colour);

    // Whether the map may be drawn now: not while the noise flags are rewritten.
    static bool paintable(const Session& session);

    // The cells to fill, in chunk order, empty ones left out. The cells tile
    // columns 9 to 543; a chunk whose cell is empty is not shown at all.
    static std::vector<ChunkCell> cells(const Session& session, bool audibilityTest);
};
