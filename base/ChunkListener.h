#pragma once

#include <cstdint>

// Hears the chunks a job reads anyway, so work that needs their samples (the
// spectrogram) costs no second pass over the file. Bytes are one chunk:
// SamplesPerChunk frames of interleaved 16-bit little-endian samples, with the
// channels of the source; they are valid during the call only.
class ChunkListener {
public:
    virtual ~ChunkListener() = default;

    // Source chunk `chunk`, as the analysis sample or the assembly reads it.
    virtual void sourceChunk(int32_t chunk, const unsigned char* bytes) = 0;
    // Result chunk `chunk`, as the assembly writes it: every chunk, in order.
    virtual void resultChunk(int32_t chunk, const unsigned char* bytes) = 0;
};
