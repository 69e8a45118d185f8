/*
 * Feeds chunk bytes through a ChunkSpectrum into two grids of one shape. Each source chunk goes
 * into m_before at most once, tracked by m_heard. Result chunks go into m_result only when they
 * lie in columns the noise segments touch. finish() copies m_before as "After" and swaps in those
 * columns from m_result. start() fixes the band on first use, so noiseFrequency() must come before
 * noiseSegments() or the first chunk. noiseSegments() must come before the result chunks, since
 * m_resultChunks is empty until then.
 */
#include "report/SpectrogramRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/WavLayout.h"
#include "report/ChunkSpectrum.h"

namespace {

// The source is read in blocks of whole chunks of about 2 MB.
constexpr int64_t BlockBytes = 2 * 1024 * 1024;

}  // namespace

// A negative chunk count is treated as zero.
SpectrogramRecorder::SpectrogramRecorder(int32_t chunkCount, int channels)
    : m_chunkCount(std::max<int32_t>(0, chunkCount)),
      m_channels(channels),
      m_noiseHz(std::numeric_limits<double>::quiet_NaN()),
      m_heard(static_cast<std::size_t>(m_chunkCount), false)
{
}

SpectrogramRecorder::~SpectrogramRecorder() = default;

void SpectrogramRecorder::noiseFrequency(double hz) { m_noiseHz = hz; }

void SpectrogramRecorder::noiseSegments(std::vector<ChunkRange> segments)
{
    m_segments = std::move(segments);
    // The grids must exist before chunksToRefill() can map segments to columns. This call
    // therefore fixes the band too.
    start();
    m_resultChunks = m_before.chunksToRefill(m_segments);
}

void SpectrogramRecorder::start()
{
    // m_spectrum doubles as the started flag. Once it is set, later noiseFrequency() calls no
    // longer change the band.
    if (m_spectrum) return;
    m_before = Spectrogram(m_chunkCount, spectrogramBand(m_noiseHz));
    m_result = Spectrogram(m_chunkCount, m_before.band());
    m_spectrum = std::make_unique<ChunkSpectrum>(m_before);
}

void SpectrogramRecorder::sourceChunk(int32_t chunk, const unsigned char* bytes)
{
    // Out-of-range and already heard chunks are skipped, so a chunk delivered both by the job and
    // by measureUnheard() counts once.
    if (chunk < 0 || chunk >= m_chunkCount || m_heard[static_cast<std::size_t>(chunk)]) return;
    start();
    m_before.add(chunk, m_spectrum->measure(bytes, m_channels));
    m_heard[static_cast<std::size_t>(chunk)] = true;
}

void SpectrogramRecorder::resultChunk(int32_t chunk, const unsigned char* bytes)
{
    // Any result chunk marks the job as denoised, even one whose column keeps the source's data.
    m_resultHeard = true;
    if (!std::binary_search(m_resultChunks.begin(), m_resultChunks.end(), chunk)) return;
    start();
    m_result.add(chunk, m_spectrum->measure(bytes, m_channels));
}

void SpectrogramRecorder::measureUnheard(const std::string& sourcePath)
{
    if (std::find(m_heard.begin(), m_heard.end(), false) == m_heard.end()) return;
    start();
    const WavLayout layout = readWavLayout(sourcePath);
    // Two bytes per sample and channel.
    const int64_t chunkBytes = static_cast<int64_t>(SamplesPerChunk) * 2 * m_channels;
    const int fd = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("Cannot open \"" + sourcePath + "\": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // A block holds at least one chunk, even when a single chunk exceeds 2 MB.
    const int64_t chunksPerBlock = std::max<int64_t>(1, BlockBytes / chunkBytes);
    std::vector<unsigned char> block(static_cast<std::size_t>(chunksPerBlock * chunkBytes));
    for (int32_t first = 0; first < m_chunkCount;) {
        if (m_heard[static_cast<std::size_t>(first)]) {
            ++first;
            continue;
        }
        int32_t end = first;
        while (end < m_chunkCount && end - first < chunksPerBlock && !m_heard[static_cast<std::size_t>(end)]) ++end;
        // Chunks past the end of the samples stay unmeasured.
        const int64_t position = layout.dataStart + first * chunkBytes;
        // Zero or negative when the run starts at or past dataEnd. The read loop then does nothing
        // and those chunks stay unheard.
        const int64_t wanted = std::min<int64_t>((end - first) * chunkBytes, layout.dataEnd() - position);
        int64_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(fd, block.data() + got, static_cast<std::size_t>(wanted - got),
                                      static_cast<off_t>(position + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error("Cannot read \"" + sourcePath + "\": " + std::strerror(errno));
            // End of file: the block is used as far as it was read.
            if (n == 0) break;
            got += n;
        }
        // Only chunks read in full are measured. A partly read last chunk stays unheard.
        for (int32_t k = first; k < end && (k - first + 1) * chunkBytes <= got; ++k)
            sourceChunk(k, block.data() + (k - first) * chunkBytes);
        first = end;
    }
}

SpectrogramSet SpectrogramRecorder::finish()
{
    start();
    SpectrogramSet set;
    set.noiseHz = m_noiseHz;
    set.segments = m_segments;
    set.denoised = m_resultHeard;
    if (m_resultHeard) {
        // "After" has the same shape as m_result, because both were built from m_chunkCount and
        // the same band in start().
        set.after = m_before;
        set.after.replaceColumns(m_result, m_segments);
    }
    // Moving the grid out and dropping the spectrum is why the recorder cannot be used again.
    set.before = std::move(m_before);
    m_spectrum.reset();
    return set;
}

std::vector<ChunkRange> noiseSegments(const TChunkTable& table, int32_t chunkCount)
{
    std::vector<ChunkRange> segments;
    // Chunks past ChunkCapacity are never looked up in the table.
    const int32_t n = std::min<int32_t>(chunkCount, ChunkCapacity);
    for (int32_t k = 0; k < n; ++k) {
        if (!table.isNoise(k)) continue;
        // A noise chunk right after the current run extends that run. Noise at chunks 3, 4, 5 and
        // 9 gives {3,5} and {9,9}, in ascending order.
        if (!segments.empty() && segments.back().last == k - 1)
            segments.back().last = k;
        else
            segments.push_back({k, k});
    }
    return segments;
}
