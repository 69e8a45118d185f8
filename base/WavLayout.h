#pragma once

#include <cstdint>
#include <string>

// Where a WAV file's samples lie and what they are, found by walking its RIFF
// chunks: "fmt " and "data" wherever they lie, whatever other chunks (JUNK,
// bext, LIST, ...) come before, between or after them.
struct WavLayout {
    int64_t fileBytes = 0;
    int64_t dataStart = 0;    // first byte of the "data" chunk's payload
    int64_t dataBytes = 0;    // its size, cut to what the file really holds
    int channels = 0;
    int bitsPerSample = 0;
    uint32_t sampleRate = 0;
    // Format tag 1, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
    bool pcm = false;
    // The data size field is 0 or 0xFFFFFFFF, as streaming writers leave it:
    // the samples run to the end of the file.
    bool sizeToEnd = false;

    int64_t dataEnd() const { return dataStart + dataBytes; }
};

// What a chunk walk can miss.
enum class WavLayoutFault {
    None,
    NotRiffWave,   // no "RIFF" ... "WAVE" at the start
    NoFormat,      // no usable "fmt " chunk before the samples
    NoData,        // no "data" chunk
};

// Walks the chunk list. A file that lacks something is no error here: the
// fields found so far are filled and `fault` says what is missing. Throws
// std::runtime_error when the file cannot be opened or read.
WavLayout scanWavLayout(const std::string& path, WavLayoutFault& fault);

// The same walk for a file that must be usable: a fault throws
// std::runtime_error naming the path.
WavLayout readWavLayout(const std::string& path);
