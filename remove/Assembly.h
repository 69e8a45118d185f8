#pragma once

#include <cstdint>
#include <string>

#include "base/JobContext.h"
#include "base/Session.h"
#include "base/WavLayout.h"

// What the result takes for one chunk.
enum class ChunkRole {
    Source,      // the source's chunk, unchanged
    Equalized,   // the equalized file's chunk, unchanged
    FadeIn,      // first chunk of a noise segment
    FadeOut,     // last chunk of a noise segment (also a segment of one chunk)
};

// The role of chunk `index` of `chunkCount` chunks. The first and the last
// chunk of the file are never faded.
ChunkRole chunkRole(const TChunkTable& table, int index, int chunkCount);

// One 16-bit value of a chunk in the result: `index` counts the chunk's 16-bit
// values (not frames), `half` is the number of values in half a chunk.
// Fade-in: weight index/half of the equalized value up to `half`, the
// equalized value alone after it. Fade-out: the equalized value alone up to
// `half`, then weight (index - half)/half of the source value.
int16_t resultValue(ChunkRole role, int16_t source, int16_t equalized, int index, int half);

// The source's layout, checked against the job's chunk facts: chunks 0 to
// chunkCount - 1 lie inside the file and the samples start at an even byte,
// so chunk boundaries fall between samples. Throws std::runtime_error.
WavLayout checkedSourceLayout(const JobContext& ctx);

// The band-reject run that still writes the equalized file while the result
// is assembled from it: the assembly reads each part as soon as SoX has
// written it, so the two go on at once and the job ends soon after SoX does.
class EqualizerWriting {
public:
    virtual ~EqualizerWriting() = default;
    // True once the run has ended: the file grows no more.
    virtual bool ended() = 0;
    // Waits for the run to end and checks it; throws SoxError when it failed.
    // Called once, before the file's final size and header are trusted.
    virtual void checkEnded() = 0;
    // The run and the file have passed every check: what the assembly has
    // reported so far may be shown, and what it reports from now on.
    virtual void release() = 0;
};

// Builds the result from the source and the equalized file, chunk by chunk
// with its status lines and progress, beside the source; then moves the source
// to its backup name and the result to the source's name, and deletes the
// backup unless "Keep Backup" is ticked. Returns the backup path (empty once
// deleted). Throws std::runtime_error (SoxError when the equalized file is
// not usable) before the source is touched.
//
// With `writing`, the equalized file is read while that run writes it; the
// run is checked, and the file with it, as soon as it has ended, and at the
// latest before the result gets its name.
std::string assembleResult(JobContext& ctx, const std::string& equalizedPath, EqualizerWriting* writing = nullptr);
