#include "detect/Segments.h"

#include <algorithm>
#include <string>

#include "base/Session.h"
#include "base/TimeText.h"

namespace {

std::string chunkNumber(int index) { return std::to_string(index + 1); }

// Fills every clean chunk that lies alone between two noise chunks. The scan
// runs forwards and looks at the flags as they are being changed; a filled
// chunk can never create another single gap, so the order does not matter
// for the result, only for the order of the lines.
void fillSingleGaps(JobContext& ctx, TChunkTable& t, int n)
{
    for (int i = 0; i + 2 < n; ++i) {
        if (t.isNoise(i) && !t.isNoise(i + 1) && t.isNoise(i + 2)) {
            ctx.status("  Mark chunk " + chunkNumber(i + 1) + " as noise.");
            t.setNoise(i + 1, true);
        }
    }
}

}  // namespace

void BuildBlocks(JobContext& ctx)
{
    TChunkTable& t = ctx.session.ChunkTable;
    const int n = std::min<int>(ctx.session.WavInfo.chunkCount.load(), ChunkCapacity);
    NotReadyWhileRewriting notReady(t);

    ctx.status("Deleting single noise chunks.");
    for (int i = 0; i + 2 < n; ++i) {
        if (!t.isNoise(i) && t.isNoise(i + 1) && !t.isNoise(i + 2)) {
            ctx.status("  Mark chunk " + chunkNumber(i + 1) + " as clean.");
            t.setNoise(i + 1, false);
        }
    }

    ctx.status("Mark single non-noise chunks as noise.");
    fillSingleGaps(ctx, t, n);

    // One fade chunk before each segment. Going forwards, the chunk just set
    // is behind the scan, so a segment grows by exactly one chunk.
    ctx.status("Mark one extra chunk at beginning of noise segments as noise.");
    for (int i = 0; i + 1 < n; ++i) {
        if (!t.isNoise(i) && t.isNoise(i + 1)) {
            ctx.status("  Mark chunk " + chunkNumber(i) + " as noise (" + ChunkToTime(i) + ").");
            t.setNoise(i, true);
        }
    }

    // One fade chunk after each segment; backwards for the same reason.
    ctx.status("Mark one extra chunk at ending of noise segments as noise.");
    for (int i = n - 2; i >= 0; --i) {
        if (t.isNoise(i) && !t.isNoise(i + 1)) {
            ctx.status("  Mark chunk " + chunkNumber(i + 1) + " as noise (" + ChunkToTime(i + 1) + ").");
            t.setNoise(i + 1, true);
        }
    }

    // Segments three chunks apart are now one chunk apart: join them.
    ctx.status("Mark (possibly new) single non-noise chunks as noise.");
    fillSingleGaps(ctx, t, n);

    // A segment that begins the file counts as well as one after clean audio.
    int segments = n > 0 && t.isNoise(0) ? 1 : 0;
    for (int i = 0; i + 1 < n; ++i)
        if (!t.isNoise(i) && t.isNoise(i + 1)) ++segments;
    t.segmentCount = segments;
    ctx.result(ResultField::NoiseSegments, std::to_string(segments));

    int noiseChunks = 0;
    for (int k = 0; k < n; ++k)
        if (t.isNoise(k)) ++noiseChunks;
    t.segmentChunkCount = noiseChunks;
    ctx.result(ResultField::NoiseTime, SecondsToTime(noiseChunks / 4));
}
