#include "detect/Detection.h"

#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Session.h"
#include "base/Sox.h"
#include "base/TimeText.h"
#include "detect/AnalysisSample.h"
#include "detect/BandPassRuns.h"

namespace {

constexpr int BlockSamples = 100;
constexpr int BlocksPerChunk = SamplesPerChunk / BlockSamples;
constexpr std::size_t RawChunkBytes = SamplesPerChunk * 2;   // mono 16-bit
// Chunks fetched per read: large sequential reads instead of one per chunk.
constexpr int ChunksPerRead = 40;

// Reports unreadable chunks: every one gets its status line, but the job is
// held by a message box only once.
class ReadErrorReport {
public:
    explicit ReadErrorReport(JobContext& ctx) : m_ctx(ctx) {}

    void chunkUnreadable(int fileNumber, int32_t r)
    {
        const std::string text = "Error reading file " + std::to_string(fileNumber) + " at pos " +
                                 std::to_string(static_cast<int64_t>(r) * SamplesPerChunk);
        m_ctx.status(text);
        if (!m_shown) {
            m_shown = true;
            m_ctx.ui.showError(text);
        }
    }

private:
    JobContext& m_ctx;
    bool m_shown = false;
};

// One band-passed raw file, read front to back in large blocks.
class GainFile {
public:
    GainFile(const std::string& path, int fileNumber)
        : m_file(std::fopen(path.c_str(), "rb")), m_number(fileNumber), m_buffer(ChunksPerRead * RawChunkBytes)
    {
        if (!m_file) throw std::runtime_error("Cannot open the band-passed file \"" + path + "\" for reading.");
        std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
        // Read front to back: the kernel may read far ahead.
        ::posix_fadvise(::fileno(m_file.get()), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    // The gain of analysed chunk r, or 0 after reporting a chunk that cannot
    // be read in full.
    double gain(int32_t r, bool& clipping, ReadErrorReport& errors)
    {
        if (!holds(r) && !fetch(r)) {
            errors.chunkUnreadable(m_number, r);
            return 0.0;
        }
        const std::size_t offset = static_cast<std::size_t>(r - m_firstChunk) * RawChunkBytes;
        int16_t samples[SamplesPerChunk];
        // The files hold little-endian samples; on a little-endian machine
        // they are copied as they are.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(samples, m_buffer.data() + offset, RawChunkBytes);
        } else {
            const auto* bytes = reinterpret_cast<const unsigned char*>(m_buffer.data() + offset);
            for (int i = 0; i < SamplesPerChunk; ++i) samples[i] = readSample16(bytes + 2 * i);
        }
        return ChunkGain(samples, clipping);
    }

private:
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    bool holds(int32_t r) const { return r >= m_firstChunk && r < m_firstChunk + m_chunksHeld; }

    bool fetch(int32_t r)
    {
        m_firstChunk = r;
        m_chunksHeld = 0;
        const long long position = static_cast<long long>(r) * static_cast<long long>(RawChunkBytes);
        if (position != m_position) {
            if (fseeko(m_file.get(), static_cast<off_t>(position), SEEK_SET) != 0) {
                m_position = -1;
                return false;
            }
        }
        const std::size_t got = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file.get());
        m_position = position + static_cast<long long>(got);
        std::clearerr(m_file.get());
        m_chunksHeld = static_cast<int32_t>(got / RawChunkBytes);
        return m_chunksHeld > 0;
    }

    std::unique_ptr<std::FILE, Closer> m_file;
    int m_number;
    std::vector<unsigned char> m_buffer;
    int32_t m_firstChunk = 0;
    int32_t m_chunksHeld = 0;
    long long m_position = 0;
};


// The three band-passed files read from disk, in detection's file order.
class FileGains {
public:
    explicit FileGains(const ProgramPaths& paths)
        : m_files{GainFile(paths.tempFile(2), 1), GainFile(paths.tempFile(3), 2), GainFile(paths.tempFile(4), 3)}
    {
    }
    double gain(int fileNumber, int32_t r, bool& clipping, ReadErrorReport& errors)
    {
        return m_files[fileNumber - 1].gain(r, clipping, errors);
    }

private:
    GainFile m_files[3];
};

// The gains measured while SoX wrote the outputs into named pipes.
class MeasuredGains {
public:
    explicit MeasuredGains(const StreamedGains& gains) : m_gains(gains) {}
    double gain(int fileNumber, int32_t r, bool& clipping, ReadErrorReport& errors)
    {
        const BandGains& band = m_gains[static_cast<std::size_t>(fileNumber - 1)];
        const auto index = static_cast<std::size_t>(r);
        if (index >= band.gain.size()) {
            errors.chunkUnreadable(fileNumber, r);
            return 0.0;
        }
        if (band.clipped[index]) clipping = true;
        return band.gain[index];
    }

private:
    const StreamedGains& m_gains;
};

struct ChunkVerdict {
    bool isNoise = false;
    double ratio = 0.0;
    double gain = 0.0;
};

void store(TChunkTable& table, int64_t k, const ChunkVerdict& v)
{
    const int index = static_cast<int>(k);
    table.setNoise(index, v.isNoise);
    table.factor[index] = v.ratio;
    table.setAudible(index, true);
    table.noiseGain[index] = v.gain;
}

// The factor as its field shows it, independent of the C locale (the window
// toolkit may set one with a decimal comma).
double factorOf(const Settings& settings)
{
    const std::string& text = settings.Factor.text();
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("Factor \"" + text + "\" is not a number.");
    return value;
}

}  // namespace

double ChunkGain(const int16_t* samples, bool& clipping)
{
    double total = 0.0;
    bool clipped = false;
    for (int block = 0; block < BlocksPerChunk; ++block) {
        const int16_t* s = samples + block * BlockSamples;
        // Integer sums are exact and equal the floating-point sums the gain is
        // defined by (at most 100 × 32768, far inside a double's mantissa).
        int32_t blockSum = 0;
        int32_t largest = 0;
        const auto add = [&](int16_t sample) {
            const int32_t magnitude = sample < 0 ? -static_cast<int32_t>(sample) : sample;
            blockSum += magnitude;
            largest = std::max(largest, magnitude);
        };
        // A count the compiler's vectors divide runs four times as fast; the
        // rest of the block comes after it.
        constexpr int Vectored = BlockSamples / 32 * 32;
        for (int i = 0; i < Vectored; ++i) add(s[i]);
        for (int i = Vectored; i < BlockSamples; ++i) add(s[i]);
        // 32767 and beyond means the band-pass output hit full scale.
        if (largest > 32766) clipped = true;
        total += static_cast<double>(blockSum) / BlockSamples;
    }
    if (clipped) clipping = true;
    return total / SamplesPerChunk;
}

namespace {

template <class Gains>
void judge(JobContext& ctx, Gains& files, int32_t analysedChunks, double q, double factor)
{
    TChunkTable& table = ctx.session.ChunkTable;
    const int32_t chunks = ctx.session.WavInfo.chunkCount.load();
    const int64_t lastChunk = std::min<int64_t>(chunks, ChunkCapacity) - 1;
    const int32_t A = analysedChunks;

    ReadErrorReport errors(ctx);
    bool clipping = false;

    std::vector<double> SampleCompGain(static_cast<std::size_t>(std::max(A, 0)));
    ctx.status("Calculating comparison file 1 gain values.");
    for (int32_t r = 0; r < A; ++r) {
        ctx.stopPoint();
        SampleCompGain[static_cast<std::size_t>(r)] = files.gain(2, r, clipping, errors);
    }
    ctx.progress(50);

    ctx.status("Calculating comparison file 2 gain values.");
    for (int32_t r = 0; r < A; ++r) {
        ctx.stopPoint();
        double& c = SampleCompGain[static_cast<std::size_t>(r)];
        c = (files.gain(3, r, clipping, errors) + c) / 2;
    }
    ctx.progress(60);

    ctx.status("Calculating noise file gain values and comparing gains.");
    {
        NotReadyWhileRewriting notReady(table);
        bool previousNoise = false;
        double noiseSum = 0.0;
        std::string shownNoisy;
        int64_t firstUnwritten = 0;
        ChunkVerdict previous;
        for (int32_t r = 0; r < A; ++r) {
            ctx.stopPoint();
            ChunkVerdict v;
            v.gain = files.gain(1, r, clipping, errors);
            const double c = SampleCompGain[static_cast<std::size_t>(r)];
            // Equality is not noise; the product is taken in extended precision.
            v.isNoise = static_cast<long double>(c) * static_cast<long double>(factor) < static_cast<long double>(v.gain);
            v.ratio = c == 0.0 ? 0.0 : v.gain / c;
            if (v.isNoise) noiseSum += q;

            // Analysed chunk r stands for the file chunks around r × q; halves
            // round to even, so neighbouring runs may overlap (the later one
            // wins) or leave a chunk between them.
            const long double rq = static_cast<long double>(r) * q;
            const int64_t first = nearest(rq);
            const int64_t last = std::min(nearest(static_cast<long double>(r + 1) * q - 1.0L), lastChunk);
            // A chunk no analysed chunk stands for takes the values of the one
            // before it, rather than whatever an earlier job left there.
            for (int64_t k = firstUnwritten; k < first && k <= lastChunk; ++k) store(table, k, previous);
            for (int64_t k = first; k <= last; ++k) store(table, k, v);
            firstUnwritten = std::max(firstUnwritten, last + 1);

            if (previousNoise && !v.isNoise)
                ctx.status("  and stops at chunk " + std::to_string(nearest(rq)) + ", " +
                           ChunkToTime(static_cast<int32_t>(nearest(rq - 1.0L))));
            if (!previousNoise && v.isNoise)
                ctx.status("Noise starts at chunk " + std::to_string(nearest(rq + 1.0L)) + ", " +
                           ChunkToTime(static_cast<int32_t>(nearest(rq))));
            previousNoise = v.isNoise;
            previous = v;

            // Shown after every analysed chunk; only a changed value is sent.
            const std::string noisy =
                std::to_string(nearest(static_cast<long double>(noiseSum) * 100.0L / static_cast<long double>(chunks)));
            if (noisy != shownNoisy) {
                ctx.result(ResultField::NoisyChunks, noisy);
                shownNoisy = noisy;
            }
        }
        for (int64_t k = firstUnwritten; k <= lastChunk && A > 0; ++k) store(table, k, previous);
        table.detectedNoiseChunks = static_cast<int32_t>(nearest(noiseSum));
        ctx.progress(70);
        ctx.clip(clipping);
    }
}

}  // namespace

void judgeFilteredFiles(JobContext& ctx, int32_t analysedChunks, double q, double factor)
{
    FileGains files(ctx.paths);
    judge(ctx, files, analysedChunks, q, factor);
}

void judgeStreamedGains(JobContext& ctx, const StreamedGains& gains, int32_t analysedChunks, double q, double factor)
{
    MeasuredGains files(gains);
    judge(ctx, files, analysedChunks, q, factor);
}

int32_t analysedChunkCount(int32_t chunks, int64_t percent, bool complete)
{
    if (complete) return chunks;
    // p × chunks is a whole number; only the division by 100 can leave a
    // half, which goes to the even neighbour.
    const auto A = static_cast<int32_t>(nearest(static_cast<long double>(percent * chunks) / 100.0L));
    // A small share of a short file can select no chunk at all: one is
    // analysed then, standing for the whole file.
    return std::clamp(A, 1, std::max(chunks, 1));
}

void Analyze(JobContext& ctx, bool complete)
{
    ctx.progress(0);
    ctx.status("TMP Directory is " + ctx.paths.TempFolder);

    const int32_t chunks = ctx.session.WavInfo.chunkCount.load();
    if (chunks < 1) throw std::runtime_error("The file \"" + ctx.sourcePath + "\" holds no chunk to analyse.");
    const int32_t A = analysedChunkCount(chunks, ctx.settings.AnalysisPerc.intValue(), complete);
    const double q = static_cast<double>(static_cast<long double>(chunks) / A);

    ctx.result(ResultField::Chunks, std::to_string(chunks));
    ctx.result(ResultField::ChunksAna, std::to_string(A));
    const double factor = factorOf(ctx.settings);

    if (complete) ctx.status("Analyzing complete file.");
    ctx.status("Creating tmp file with chunks.");
    WriteParts(ctx, A, q);
    ctx.progress(10);

    StreamedGains streamed;
    // A denoise job has started its band-reject run already.
    if (RunSox(ctx, q == 1.0, A, &streamed, complete))
        judgeStreamedGains(ctx, streamed, A, q, factor);
    else
        judgeFilteredFiles(ctx, A, q, factor);
}
