#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/JobContext.h"

// Raw sample options for the analysis files and the sample file.
inline constexpr const char* RawOptions = "-t raw -r 48000 -b 16 -c 1 -e signed-integer";

// What detection takes from one band-passed output: the gain of each analysed
// chunk (as ChunkGain measures it) and whether the chunk held a clipped sample.
struct BandGains {
    std::vector<double> gain;
    std::vector<bool> clipped;
};

// The gains of the three outputs, in detection's file order: [0] the noise
// file Tonoclar2.raw, [1] and [2] the comparison files Tonoclar3.raw and
// Tonoclar4.raw.
using StreamedGains = std::array<BandGains, 3>;

// The three band-pass runs (noise frequency, and the two comparison
// frequencies) into Tonoclar2/3/4.raw. `direct`: SoX reads the source WAV;
// otherwise the sample file Tonoclar1.raw. `analysedChunks` gives the minimum
// size of each output. Progress 20, 30, 40.
//
// With `streamed`, and "Delete Temp Files" ticked (the files are the job's
// alone, deleted at its end), the three paths are named pipes instead of
// files: the command lines stay the same, the outputs are measured while SoX
// writes them and never reach the disk, and the gains are ready in
// `*streamed` when the runs end; it returns true then. Otherwise, or where
// the temporary folder cannot hold named pipes, SoX writes the files and it
// returns false.
//
// `besideRemoval`: the job's band-reject run goes on at the same time, and
// these runs give way to it.
bool RunSox(JobContext& ctx, bool direct, int analysedChunks, StreamedGains* streamed = nullptr,
            bool besideRemoval = false);
