#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Material.h"

namespace bench {

// A noise segment as the program's log lists it: chunks [first, end), the fade
// chunk at each end included.
struct Segment {
    int64_t first;
    int64_t end;
};

// Chunk index of a time written as minutes:seconds.milliseconds ("1:02.250").
int64_t timeToChunk(const std::string& time);

// The "Noise segment" lines of a denoise log. Throws when the log cannot be read.
std::vector<Segment> readLogSegments(const std::string& logPath);

struct QualityFigures {
    // Detection, per chunk, the two chunks at each stretch boundary aside.
    int64_t truthChunks = 0;       // stretch chunks that count
    int64_t truePositives = 0;
    int64_t falsePositives = 0;    // detected outside every stretch
    int64_t detectedChunks = 0;    // detected chunks that count (true + false positives)
    double recall() const;         // NaN when there is nothing to find
    double precision() const;      // NaN when nothing was detected

    // Tone energy (Goertzel, Hann window, per chunk and channel) of the
    // source over that of the output, in dB.
    double attenuationInSegmentsDb = 0;  // stretch chunks the program filtered (fade chunks aside)
    int64_t chunksInSegments = 0;
    double attenuationAllDb = 0;         // every stretch chunk that counts, missed ones included
    double soxAttenuationDb = 0;         // the whole-file SoX run, same chunks as attenuationAllDb

    // Sample values that differ from the source outside the program's noise
    // segments (missing or extra values count as differing).
    uint64_t differingOutside = 0;
    uint64_t soxDifferingOutside = 0;
    uint64_t valuesOutside = 0;

    bool headerKept = false;  // the result's first 58 bytes are the source's
};

// Compares the program's result and the SoX whole-file result with the source,
// reading all three files in one streaming pass.
QualityFigures measureQuality(const MaterialSpec& spec, const std::string& sourcePath, const std::string& resultPath,
                              const std::string& soxResultPath, const std::vector<Segment>& segments);

}  // namespace bench
