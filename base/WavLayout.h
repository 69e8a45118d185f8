#pragma once

#include <cstdint>
#include <string>

// Where a WAV file's sample data really lies, found by walking its RIFF
// chunks. Chunks are still counted from the fixed offset 58; this is only used
// to read the source and the equalized file at the same sample position, so
// headers of 44 or 78 bytes (and SoX's own header) line up.
struct WavLayout {
    int64_t fileBytes = 0;
    int64_t dataStart = 0;    // first byte of the "data" chunk's payload
    int64_t dataBytes = 0;    // its size, cut to what the file really holds
    int channels = 0;
    int bitsPerSample = 0;

    int64_t dataEnd() const { return dataStart + dataBytes; }
};

// Reads the chunk list of a RIFF/WAVE file. Throws std::runtime_error naming
// the path when the file cannot be read or has no "fmt " or "data" chunk.
WavLayout readWavLayout(const std::string& path);
