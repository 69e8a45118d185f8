#pragma once

#include <cstdint>
#include <vector>

#include "report/Spectrogram.h"

// The band powers of one 250 ms chunk, as a spectrogram's rows: Hann-windowed
// frames of SpectrogramFrameLength samples, their power spectra averaged over
// the frames and the channels (added as powers: a sum of the channels could
// cancel a tone that is out of phase between them), scaled so that a
// full-scale sine reads 1 (0 dBFS). Not copyable; one per thread.
class ChunkSpectrum {
public:
    // `framesPerChunk` frames spread evenly over the chunk (one: its middle).
    // 0 takes as many as cost nothing extra: two frames of a mono chunk go
    // through one complex transform, as do the two channels of a stereo one.
    explicit ChunkSpectrum(const Spectrogram& shape, int framesPerChunk = 0);
    ~ChunkSpectrum();
    ChunkSpectrum(const ChunkSpectrum&) = delete;
    ChunkSpectrum& operator=(const ChunkSpectrum&) = delete;

    int rows() const { return m_rows; }

    // One chunk: SamplesPerChunk frames of `channels` interleaved 16-bit
    // little-endian samples, as they lie in a WAV file. Returns rows() powers,
    // valid until the next call.
    const float* measure(const unsigned char* bytes, int channels);
    // The same from samples in memory.
    const float* measure(const int16_t* samples, int channels);

private:
    template <typename Load>
    const float* measureWith(int channels, Load load);

    const std::vector<int>& frameStarts(int channels) const;

    int m_rows;
    int m_firstBin;
    int m_framesPerChunk;
    std::vector<int> m_oneFrame;    // its start in the chunk
    std::vector<int> m_twoFrames;
    std::vector<float> m_window;
    float m_scale;                 // |X|^2 -> power of the sine it stands for
    void* m_input = nullptr;       // FFTW's aligned buffers
    void* m_output = nullptr;
    void* m_plan = nullptr;
    std::vector<double> m_sum;     // bins firstBin - 1 .. firstBin + rows
    std::vector<float> m_rowPower;
};
