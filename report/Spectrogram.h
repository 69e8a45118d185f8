#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// A spectrogram of the band around the noise tone, one column per chunk (or
// per few chunks in long files), one row per FFT bin of SpectrogramFrameLength
// points, levels in dB relative to a full-scale sine (dBFS). No drawing here:
// the pictures of both front ends are drawn from what this holds.

inline constexpr int SpectrogramSampleRate = 48000;
// 11.72 Hz bins: the 3000 Hz band around the tone is 256 rows, and a frame is
// short enough to fit a 250 ms chunk three times over.
inline constexpr int SpectrogramFrameLength = 4096;
inline constexpr double SpectrogramBinHz = static_cast<double>(SpectrogramSampleRate) / SpectrogramFrameLength;
// Shown above and below the noise frequency.
inline constexpr double SpectrogramHalfBandHz = 1500.0;
// Shown when there is no noise frequency (nothing was found in the file).
inline constexpr double SpectrogramSearchLowHz = 14000.0;
inline constexpr double SpectrogramSearchHighHz = 17500.0;

struct FrequencyBand {
    double lowHz = 0.0;
    double highHz = 0.0;
};

// The noise frequency plus and minus 1500 Hz, moved (not cut) to lie within
// 0 to 24000 Hz; 14000 to 17500 Hz when `noiseHz` is not a frequency (NaN or
// not above 0).
FrequencyBand spectrogramBand(double noiseHz);

// A run of chunks, `first` to `last` inclusive.
struct ChunkRange {
    int32_t first = 0;
    int32_t last = 0;
};

class Spectrogram {
public:
    // Columns at most: memory stays bounded (4096 x 256 x 4 bytes) for any file.
    static constexpr int MaxColumns = 4096;
    // Digital silence reads this, so every level is a finite number.
    static constexpr float LevelFloorDb = -160.0f;

    Spectrogram() = default;
    Spectrogram(int32_t chunkCount, FrequencyBand band);

    bool empty() const { return m_columns == 0 || m_rows == 0; }
    int32_t chunkCount() const { return m_chunkCount; }
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int32_t chunksPerColumn() const { return m_chunksPerColumn; }
    FrequencyBand band() const { return m_band; }
    // The FFT bin of row 0; row r is bin firstBin() + r.
    int firstBin() const { return m_firstBin; }

    int columnOf(int32_t chunk) const { return static_cast<int>(chunk / m_chunksPerColumn); }
    int32_t firstChunk(int column) const { return column * m_chunksPerColumn; }
    // One past the last chunk of the column.
    int32_t endChunk(int column) const;

    // Centre frequency of a row; frequency rises with the row.
    double rowHz(int row) const { return (m_firstBin + row) * SpectrogramBinHz; }
    // The row whose bin lies nearest to `hz`, or -1 outside the rows.
    int rowOf(double hz) const;

    // Adds one chunk's band powers (rows() values, relative to a full-scale
    // sine). Several chunks of one column are averaged.
    void add(int32_t chunk, const float* rowPower);

    // Whether any chunk has been added to the column.
    bool filled(int column) const { return m_counts[static_cast<std::size_t>(column)] > 0; }
    int filledColumns() const;
    // Level of a filled column's row in dBFS (LevelFloorDb at the lowest); NaN
    // for a column no chunk was added to.
    float level(int column, int row) const;
    // The same as a power relative to a full-scale sine (0 for silence), for
    // comparing many cells without a logarithm each: levelOf() turns it into
    // the level.
    float power(int column, int row) const;
    static float levelOf(float power);

    // The chunks to measure anew in a file that differs from this one only
    // in the ranges, in order: with one chunk per column exactly the chunks of
    // the ranges; in merged columns all chunks of a column the ranges touch.
    std::vector<int32_t> chunksToRefill(const std::vector<ChunkRange>& ranges) const;
    // Takes the columns the ranges touch from `measured` (of the same shape),
    // which holds those chunks measured anew.
    void replaceColumns(const Spectrogram& measured, const std::vector<ChunkRange>& ranges);

private:
    std::vector<bool> columnsTouched(const std::vector<ChunkRange>& ranges) const;

    int32_t m_chunkCount = 0;
    int32_t m_chunksPerColumn = 1;
    int m_columns = 0;
    int m_rows = 0;
    int m_firstBin = 0;
    FrequencyBand m_band;
    std::vector<float> m_power;      // column-major: column c's rows are together
    std::vector<uint16_t> m_counts;  // chunks added per column
};

// What a job leaves for the pictures: the source's spectrogram ("Before"),
// the result's after a denoise ("After"), the noise frequency used (NaN when
// none) and the noise segments.
struct SpectrogramSet {
    Spectrogram before;
    Spectrogram after;
    bool denoised = false;
    double noiseHz = std::numeric_limits<double>::quiet_NaN();
    std::vector<ChunkRange> segments;
};
