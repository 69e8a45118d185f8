#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ChunkListener.h"
#include "base/Session.h"
#include "report/Spectrogram.h"

class ChunkSpectrum;

// Builds a job's spectrograms from the chunks the job reads anyway: the
// source's ("Before") from the analysis sample's chunks or from the assembly's
// reading of the source, the result's ("After") from the assembly's result in
// the columns of the noise segments; every other column of "After" is the
// source's, which the result equals there bit for bit.
class SpectrogramRecorder : public ChunkListener {
public:
    SpectrogramRecorder(int32_t chunkCount, int channels);
    ~SpectrogramRecorder() override;
    SpectrogramRecorder(const SpectrogramRecorder&) = delete;
    SpectrogramRecorder& operator=(const SpectrogramRecorder&) = delete;

    // The noise frequency the job uses (NaN when it has none); it fixes the
    // band, so it is told before the first chunk is heard.
    void noiseFrequency(double hz);
    // The noise segments, once they are built: the result is measured in
    // their columns.
    void noiseSegments(std::vector<ChunkRange> segments);

    void sourceChunk(int32_t chunk, const unsigned char* bytes) override;
    void resultChunk(int32_t chunk, const unsigned char* bytes) override;

    // Measures every source chunk not heard yet from the file itself, chunk k
    // at the data chunk's start + k x bytes per chunk (a denoise job that
    // removed nothing never reads its source). Throws std::runtime_error when
    // the file cannot be read.
    void measureUnheard(const std::string& sourcePath);

    // What was heard and measured; the recorder is spent afterwards.
    SpectrogramSet finish();

private:
    void start();

    int32_t m_chunkCount;
    int m_channels;
    double m_noiseHz;
    std::vector<ChunkRange> m_segments;
    std::vector<int32_t> m_resultChunks;  // sorted: the chunks After takes from the result
    std::vector<bool> m_heard;
    bool m_resultHeard = false;
    Spectrogram m_before;
    Spectrogram m_result;
    std::unique_ptr<ChunkSpectrum> m_spectrum;
};

// The runs of noise chunks among chunks 0 to chunkCount - 1 of the table.
std::vector<ChunkRange> noiseSegments(const TChunkTable& table, int32_t chunkCount);
