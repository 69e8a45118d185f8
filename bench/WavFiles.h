#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// Where the samples of a WAV file lie, found by walking its chunks (the bench
// reads files written by SoX, whose header is not the 58 bytes of ours).
struct WavLayout {
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;  // as far as the file really holds them
};

// Throws std::runtime_error (with the path) when the file is not a WAV file.
WavLayout readWavLayout(const std::string& path);

// Writes a 48 kHz 16-bit WAV file block by block, with the 58-byte header the
// program takes for granted (fmt with cbSize, then a fact chunk), so the data
// starts at byte 58. The frame count is fixed up front: nothing is held back.
class WavWriter {
public:
    WavWriter(const std::string& path, int channels, uint64_t frames);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void write(const int16_t* samples, std::size_t count);
    // Checks that exactly the announced frames were written, then closes.
    void close();

    static constexpr int HeaderBytes = 58;

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    uint64_t m_expected = 0;
    uint64_t m_written = 0;
};

// Reads the 16-bit samples of a file sequentially from a byte offset, in large
// blocks. A short file simply yields fewer samples.
class SampleReader {
public:
    SampleReader(const std::string& path, uint64_t offset, uint64_t bytes);
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // Fills `out` with up to `count` samples; returns how many it got.
    std::size_t read(int16_t* out, std::size_t count);

private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    uint64_t m_left = 0;
    std::vector<char> m_buffer;
};

}  // namespace bench
