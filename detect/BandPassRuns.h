#pragma once

#include "base/JobContext.h"

// Raw sample options for the analysis files and the sample file.
inline constexpr const char* RawOptions = "-t raw -r 48000 -b 16 -c 1 -e signed-integer";

// The three band-pass runs (noise frequency, and the two comparison
// frequencies) into Tonoclar2/3/4.raw. `direct`: SoX reads the source WAV;
// otherwise the sample file Tonoclar1.raw. `analysedChunks` gives the minimum
// size of each output. Progress 20, 30, 40.
void RunSox(JobContext& ctx, bool direct, int analysedChunks);
