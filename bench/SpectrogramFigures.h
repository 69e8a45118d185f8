#pragma once

#include <limits>
#include <string>
#include <vector>

#include "bench/Material.h"
#include "bench/Quality.h"

namespace bench {

// The spectrograms a denoise job computes, measured in the bench's own process
// from the material and the job's result, the way the job computes them.
struct SpectrogramFigures {
    // The spectrograms' own work: every source chunk ("Before") and the
    // result's chunks in the segments' columns ("After"), file reading aside
    // (the job reads those chunks anyway).
    double computeSeconds = std::numeric_limits<double>::quiet_NaN();
    // Drawing the terminal program's 1200 x 800 picture and writing it as PNG.
    double pictureSeconds = std::numeric_limits<double>::quiet_NaN();
    // The tone's row above the median of its column, over the stretch chunks
    // (their boundary chunks aside): the lowest in "Before"; in "After", over
    // those inside the segments (fade chunks aside), the median and the
    // highest. Where the removal leaves only noise in the tone's row, that row
    // is one more noisy bin: in some columns it stands a few dB above the
    // median by chance.
    double beforeLowestDb = std::numeric_limits<double>::quiet_NaN();
    double afterMedianDb = std::numeric_limits<double>::quiet_NaN();
    double afterHighestDb = std::numeric_limits<double>::quiet_NaN();
    int64_t stretchColumns = 0;
    int64_t segmentColumns = 0;
};

// `picturePath`: where the picture is written (and timed).
SpectrogramFigures measureSpectrograms(const MaterialSpec& spec, const std::string& sourcePath,
                                       const std::string& resultPath, const std::vector<Segment>& segments,
                                       const std::string& picturePath);

}  // namespace bench
