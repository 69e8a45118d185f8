#pragma once

#include <cstdint>

#include "base/JobContext.h"
#include "detect/BandPassRuns.h"

// How many of `chunks` an analysis looks at: all of them when `complete` (a
// denoise job), else `percent` % of them, at least one. Analysed chunk r
// starts r × chunks / A chunks into the file.
int32_t analysedChunkCount(int32_t chunks, int64_t percent, bool complete);

// The detection step: sample file, band-pass runs, gains, noise flags.
// `complete`: every chunk is analysed (a denoise job).
void Analyze(JobContext& ctx, bool complete);

// Gain of one analysed chunk from its SamplesPerChunk samples: the mean
// magnitude divided by 100, summed in 120 blocks of 100 samples. Sets
// `clipping` (never clears it) when a magnitude is above 32766.
double ChunkGain(const int16_t* samples, bool& clipping);

// Everything detection does after the band-pass runs: measures the
// `analysedChunks` chunks of the three band-passed files Tonoclar2/3/4.raw in
// the temporary folder, judges each against `factor`, fills the chunk table
// for the file chunks each stands for (`q` apart), shows the noisy share and
// sets the clip indicator. A file that cannot be opened throws; a chunk that
// cannot be read is reported and counts with gain 0.
void judgeFilteredFiles(JobContext& ctx, int32_t analysedChunks, double q, double factor);

// The same, from the gains measured while SoX wrote the outputs (RunSox with
// named pipes).
void judgeStreamedGains(JobContext& ctx, const StreamedGains& gains, int32_t analysedChunks, double q, double factor);
