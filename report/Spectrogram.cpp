/*
 * Lays a grid over a band of FFT bins, with one column per run of chunksPerColumn chunks and one
 * row per bin, and keeps running power sums with a count for each column. The constructor fixes
 * the shape, add() sums chunks into columns, and power() and level() average on reading.
 * columnsTouched() maps chunk ranges to columns, so chunksToRefill() and replaceColumns() can
 * refresh just those columns from a second grid of the same shape.
 */
#include "report/Spectrogram.h"

#include <algorithm>
#include <stdexcept>

FrequencyBand spectrogramBand(double noiseHz)
{
    // NaN fails the comparison too, so it gets the search band as well.
    if (!(noiseHz > 0.0)) return {SpectrogramSearchLowHz, SpectrogramSearchHighHz};
    constexpr double nyquist = SpectrogramSampleRate / 2.0;
    // Shifts the band instead of cutting it. A tone at 800 Hz gives 0 to 3000 Hz, and a tone at
    // 23500 Hz gives 21000 to 24000 Hz (the low edge is capped at 24000 - 3000).
    const double low = std::clamp(noiseHz - SpectrogramHalfBandHz, 0.0, nyquist - 2 * SpectrogramHalfBandHz);
    return {low, low + 2 * SpectrogramHalfBandHz};
}

Spectrogram::Spectrogram(int32_t chunkCount, FrequencyBand band) : m_band(band)
{
    if (chunkCount < 0) throw std::invalid_argument("negative chunk count");
    m_chunkCount = chunkCount;
    // Ceiling division keeps columns at or below MaxColumns. For example, 10000 chunks gives 3
    // chunks per column and 3334 columns. Zero chunks gives 1 chunk per column and 0 columns,
    // which makes the grid empty().
    m_chunksPerColumn = std::max<int32_t>(1, (chunkCount + MaxColumns - 1) / MaxColumns);
    m_columns = static_cast<int>((chunkCount + m_chunksPerColumn - 1) / m_chunksPerColumn);
    // Every bin whose centre lies in the band, and never bin 0 or the last
    // one: a row always has a bin on either side.
    m_firstBin = std::max(1, static_cast<int>(std::ceil(band.lowHz / SpectrogramBinHz - 1e-9)));
    // The epsilons keep a band edge that falls exactly on a bin centre. For the search band,
    // 14000/11.71875 rounds up to bin 1195 and 17500/11.71875 rounds down to bin 1493, giving 299
    // rows.
    const int lastBin =
        std::min(SpectrogramFrameLength / 2 - 1, static_cast<int>(std::floor(band.highHz / SpectrogramBinHz + 1e-9)));
    m_rows = std::max(0, lastBin - m_firstBin + 1);
    m_power.assign(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows), 0.0f);
    m_counts.assign(static_cast<std::size_t>(m_columns), 0);
}

int32_t Spectrogram::endChunk(int column) const
{
    // The last column can hold fewer chunks than the others.
    return std::min(m_chunkCount, (column + 1) * m_chunksPerColumn);
}

int Spectrogram::rowOf(double hz) const
{
    // Rounds to the nearest bin, so a frequency halfway between two bins goes to the upper one.
    const long bin = std::lround(hz / SpectrogramBinHz);
    const long row = bin - m_firstBin;
    return row >= 0 && row < m_rows ? static_cast<int>(row) : -1;
}

void Spectrogram::add(int32_t chunk, const float* rowPower)
{
    // rowPower must hold rows() values. Adding the same chunk again counts it in the column's
    // average a second time.
    if (chunk < 0 || chunk >= m_chunkCount) throw std::out_of_range("chunk outside the spectrogram");
    const int column = columnOf(chunk);
    float* target = m_power.data() + static_cast<std::size_t>(column) * static_cast<std::size_t>(m_rows);
    for (int r = 0; r < m_rows; ++r) target[r] += rowPower[r];
    ++m_counts[static_cast<std::size_t>(column)];
}

int Spectrogram::filledColumns() const
{
    return static_cast<int>(std::count_if(m_counts.begin(), m_counts.end(), [](uint16_t n) { return n > 0; }));
}

float Spectrogram::power(int column, int row) const
{
    const uint16_t count = m_counts[static_cast<std::size_t>(column)];
    // Column and row are not range-checked here.
    if (count == 0) return std::numeric_limits<float>::quiet_NaN();
    return m_power[static_cast<std::size_t>(column) * static_cast<std::size_t>(m_rows) + static_cast<std::size_t>(row)] /
           static_cast<float>(count);
}

float Spectrogram::levelOf(float power)
{
    if (std::isnan(power)) return power;
    // Zero, negative and NaN-free non-positive powers all read as the floor. A power of 1e-20
    // would be -200 dB and is also raised to -160.
    if (!(power > 0.0f)) return LevelFloorDb;
    return std::max(LevelFloorDb, 10.0f * std::log10(power));
}

float Spectrogram::level(int column, int row) const { return levelOf(power(column, row)); }

std::vector<bool> Spectrogram::columnsTouched(const std::vector<ChunkRange>& ranges) const
{
    std::vector<bool> touched(static_cast<std::size_t>(m_columns), false);
    for (const ChunkRange& range : ranges) {
        // Ranges are clipped to the existing chunks. A range with first > last after clipping
        // marks nothing.
        const int32_t first = std::max<int32_t>(0, range.first);
        const int32_t last = std::min<int32_t>(m_chunkCount - 1, range.last);
        for (int32_t chunk = first; chunk <= last; chunk += m_chunksPerColumn)
            touched[static_cast<std::size_t>(columnOf(chunk))] = true;
        // Stepping by chunksPerColumn from first can jump past the last column. With 3 chunks per
        // column and a range of 2..4, chunk 2 marks column 0, the next step lands on 5 and ends
        // the loop, and this line marks column 1.
        if (first <= last) touched[static_cast<std::size_t>(columnOf(last))] = true;
    }
    return touched;
}

void Spectrogram::replaceColumns(const Spectrogram& measured, const std::vector<ChunkRange>& ranges)
{
    if (measured.m_columns != m_columns || measured.m_rows != m_rows)
        throw std::invalid_argument("spectrograms of different shapes");
    const std::vector<bool> touched = columnsTouched(ranges);
    for (int c = 0; c < m_columns; ++c) {
        if (!touched[static_cast<std::size_t>(c)]) continue;
        const auto first = static_cast<std::ptrdiff_t>(c) * m_rows;
        // The sums and the count are copied together, so the column then averages exactly what
        // `measured` holds.
        std::copy_n(measured.m_power.begin() + first, m_rows, m_power.begin() + first);
        m_counts[static_cast<std::size_t>(c)] = measured.m_counts[static_cast<std::size_t>(c)];
    }
}

std::vector<int32_t> Spectrogram::chunksToRefill(const std::vector<ChunkRange>& ranges) const
{
    std::vector<int32_t> chunks;
    const std::vector<bool> touched = columnsTouched(ranges);
    for (int c = 0; c < m_columns; ++c)
        if (touched[static_cast<std::size_t>(c)])
            for (int32_t chunk = firstChunk(c); chunk < endChunk(c); ++chunk) chunks.push_back(chunk);
    return chunks;
}
