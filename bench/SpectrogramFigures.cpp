/*
 * Measures the spectrograms a denoise job would compute, in this process, from the source and the
 * program's result. Both files are streamed chunk by chunk into a SpectrogramRecorder: the tone
 * frequency and noise segments are set first, then every source chunk, then every result chunk,
 * then finish() builds the set. Only the time spent inside the recorder counts as compute time,
 * and the picture is drawn and timed separately. The set is then measured at the tone's row over
 * the stretch chunks.
 */
#include "bench/SpectrogramFigures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "app/picture/SpectrogramFile.h"
#include "bench/WavFiles.h"
#include "report/SpectrogramRecorder.h"

namespace bench {

namespace {

// Reads one file's chunks in order and hands each to `take` (chunk, bytes).
template <typename Take>
void eachChunk(const std::string& path, int64_t chunks, int channels, Take take)
{
    // Reading starts right after the 58-byte header WavWriter writes, so the source and result
    // must carry that layout.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    in.seekg(WavWriter::HeaderBytes);
    // A chunk is FramesPerChunk frames of 16-bit samples, so a stereo chunk is FramesPerChunk * 4
    // bytes.
    const auto chunkBytes = static_cast<std::size_t>(FramesPerChunk) * 2 * static_cast<std::size_t>(channels);
    std::vector<unsigned char> bytes(chunkBytes);
    for (int64_t k = 0; k < chunks; ++k) {
        // A file shorter than `chunks` whole chunks throws instead of handing over a partial
        // chunk.
        if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(chunkBytes)))
            throw std::runtime_error("cannot read chunk " + std::to_string(k) + " of " + path);
        // The same buffer is overwritten by the next read, so `take` must not keep the pointer.
        take(static_cast<int32_t>(k), bytes.data());
    }
}

// Returns the row's level minus its column's median. With an even row count the upper middle value
// is used, for example index 2 of 4 levels.
double aboveMedian(const Spectrogram& s, int column, int row)
{
    std::vector<float> levels;
    for (int r = 0; r < s.rows(); ++r) levels.push_back(s.level(column, r));
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    return static_cast<double>(s.level(column, row) - levels[levels.size() / 2]);
}

}  // namespace

SpectrogramFigures measureSpectrograms(const MaterialSpec& spec, const std::string& sourcePath,
                                       const std::string& resultPath, const std::vector<Segment>& segments,
                                       const std::string& picturePath)
{
    using Clock = std::chrono::steady_clock;
    SpectrogramFigures figures;
    const auto chunks = static_cast<int32_t>(spec.chunks);
    SpectrogramRecorder recorder(chunks, spec.channels);
    recorder.noiseFrequency(spec.toneHz);
    std::vector<ChunkRange> ranges;
    // Segment ends are exclusive, so end - 1 is the segment's last chunk: {10, 20} becomes {10,
    // 19}.
    for (const Segment& s : segments) ranges.push_back({static_cast<int32_t>(s.first), static_cast<int32_t>(s.end - 1)});

    // Accumulates only the recorder's own calls, so file reading stays out of computeSeconds.
    Clock::duration busy{};
    recorder.noiseSegments(ranges);
    eachChunk(sourcePath, chunks, spec.channels, [&](int32_t k, const unsigned char* bytes) {
        const auto t0 = Clock::now();
        recorder.sourceChunk(k, bytes);
        busy += Clock::now() - t0;
    });
    eachChunk(resultPath, chunks, spec.channels, [&](int32_t k, const unsigned char* bytes) {
        const auto t0 = Clock::now();
        recorder.resultChunk(k, bytes);
        busy += Clock::now() - t0;
    });
    const auto t0 = Clock::now();
    // Called only after every source and result chunk has been fed.
    const SpectrogramSet set = recorder.finish();
    busy += Clock::now() - t0;
    figures.computeSeconds = std::chrono::duration<double>(busy).count();
    {
        // As the terminal program does it, off screen (the first picture of
        // the process, so Qt's start is included).
        std::string error;
        const auto start = Clock::now();
        // A failed picture throws with the error text the writer filled in.
        if (!writeSpectrogramPicture(set, picturePath, 1200, 800, error)) throw std::runtime_error(error);
        figures.pictureSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The "Before" row and column indices are also used to look up "After".
    const int row = set.before.rowOf(spec.toneHz);
    const auto inSegment = [&](int64_t k) {
        // Leaves out the first and last chunk of each segment: for {10, 20}, only chunks 11 to 18
        // count.
        return std::any_of(segments.begin(), segments.end(), [k](const Segment& s) { return k > s.first && k < s.end - 1; });
    };
    std::vector<double> afters;
    for (const Stretch& stretch : spec.stretches) {
        // Skips each stretch's boundary chunks: a stretch from 5 to 9 measures chunks 6, 7 and 8.
        for (int64_t k = stretch.firstChunk + 1; k < stretch.lastChunk; ++k) {
            const int column = set.before.columnOf(static_cast<int32_t>(k));
            const double before = aboveMedian(set.before, column, row);
            // The NaN start value means the first column seen is taken as it is.
            figures.beforeLowestDb = std::isnan(figures.beforeLowestDb) ? before : std::min(figures.beforeLowestDb, before);
            ++figures.stretchColumns;
            // Every stretch column counts toward stretchColumns, but an "After" value is taken
            // only when the job denoised and the chunk lies inside a segment.
            if (!set.denoised || !inSegment(k)) continue;
            afters.push_back(aboveMedian(set.after, column, row));
        }
    }
    figures.segmentColumns = static_cast<int64_t>(afters.size());
    if (!afters.empty()) {
        std::sort(afters.begin(), afters.end());
        figures.afterHighestDb = afters.back();
        const std::size_t n = afters.size();
        // With an odd count this is the middle value; with an even count, the mean of the two
        // middle values: [1, 2, 4, 7] gives 3.
        figures.afterMedianDb = n % 2 ? afters[n / 2] : 0.5 * (afters[n / 2 - 1] + afters[n / 2]);
    }
    return figures;
}

}  // namespace bench
