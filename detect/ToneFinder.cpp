#include "detect/ToneFinder.h"

#include "base/ByteOrder.h"
#include "base/FftwPlanner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

#include <fftw3.h>

namespace {

// Levels are kept as a histogram in half-decibel steps above the line
// threshold, so the memory stays fixed however long the file.
constexpr double HistogramStepDb = 0.5;
constexpr int HistogramSlots = 200;
// Bins per block of the floor (see addFrame).
constexpr int FloorBlock = 32;
// Bins beside a peak that belong to its main lobe (Hann: two on each side).
constexpr int LobeBins = 2;
// Bins on each side of a line whose power is added up for the refinement.
constexpr int RefineBins = 8;
// Bins within this many decibels of a line's peak belong to the line.
constexpr double WideLineDb = 15;

float medianOf(float* values, std::size_t count)
{
    std::nth_element(values, values + count / 2, values + count);
    return values[count / 2];
}

}  // namespace

ToneSearch chunkToneSearch()
{
    ToneSearch search;
    search.frameLength = 16384;
    search.hop = 16384;
    return search;
}

// ---- BandSpectrum ------------------------------------------------------------

// One complex FFT carries two real sequences: with X the transform of a + ib,
// A[k] = (X[k] + conj(X[N-k])) / 2 and B[k] = (X[k] - conj(X[N-k])) / 2i. A
// stereo frame takes one (left and right), two mono frames share one: about
// half the work of a real transform each.
struct BandSpectrum::Fft {
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;

    explicit Fft(int length)
    {
        in = fftwf_alloc_complex(static_cast<std::size_t>(length));
        out = fftwf_alloc_complex(static_cast<std::size_t>(length));
        if (in && out) {
            // Estimated, not measured: measuring takes longer than the whole
            // search of a ten-minute file.
            const std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            plan = fftwf_plan_dft_1d(length, in, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        }
        if (!plan) {
            release();
            throw std::runtime_error("Cannot set up an FFT of " + std::to_string(length) + " points.");
        }
    }
    ~Fft() { release(); }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    void release()
    {
        if (plan) {
            const std::lock_guard<std::mutex> lock(fftwPlannerMutex());
            fftwf_destroy_plan(plan);
        }
        fftwf_free(in);
        fftwf_free(out);
        plan = nullptr;
        in = nullptr;
        out = nullptr;
    }
};

BandSpectrum::BandSpectrum(int frameLength, int sampleRate, double lowHz, double highHz, double floorHz)
    : m_length(frameLength), m_binHz(static_cast<double>(sampleRate) / frameLength)
{
    if (frameLength < 64 || frameLength % 2 || sampleRate <= 0 || !(lowHz < highHz) || !(floorHz >= 0))
        throw std::invalid_argument("BandSpectrum: bad frame length, sample rate or band");
    // Never fewer than a few bins beside the main lobe for the floor.
    const int marginBins = std::max(LobeBins + 8, static_cast<int>(std::lround(floorHz / m_binHz)));
    m_margin = marginBins;
    const int lastUsable = frameLength / 2 - 1;
    int first = static_cast<int>(std::ceil(lowHz / m_binHz));
    int last = static_cast<int>(std::floor(highHz / m_binHz));
    first = std::max(first, 1 + marginBins);
    last = std::min(last, lastUsable - marginBins);
    if (last < first) throw std::invalid_argument("BandSpectrum: the band holds no bin");
    m_firstBin = first - marginBins;
    m_bins = last - first + 1 + 2 * marginBins;

    // Hann window, scaled so that a full-scale sine on a bin has power 1:
    // a windowed sine of peak A gives |X| = A * sum(w) / 2. Each value is kept
    // twice, for the real and the imaginary part of the input.
    std::vector<double> window(static_cast<std::size_t>(frameLength));
    double sum = 0;
    for (int i = 0; i < frameLength; ++i) {
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / frameLength);
        sum += window[static_cast<std::size_t>(i)];
    }
    const double scale = 2.0 / (sum * 32768.0);
    m_window.resize(2 * static_cast<std::size_t>(frameLength));
    for (std::size_t i = 0; i < window.size(); ++i) m_window[2 * i] = m_window[2 * i + 1] = static_cast<float>(window[i] * scale);
    m_fft = std::make_unique<Fft>(frameLength);
}

BandSpectrum::~BandSpectrum() = default;

void BandSpectrum::load(const int16_t* first, const int16_t* second, int stride, int frames)
{
    frames = std::clamp(frames, 0, m_length);
    float* in = &m_fft->in[0][0];
    const float* window = m_window.data();
    const int values = 2 * frames;
    if (second == first + 1 && stride == 2) {
        // A stereo frame is already laid out as the input wants it.
        for (int j = 0; j < values; ++j) in[j] = window[j] * static_cast<float>(first[j]);
    } else if (second) {
        for (int i = 0; i < frames; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * stride;
            in[2 * i] = window[2 * i] * static_cast<float>(first[at]);
            in[2 * i + 1] = window[2 * i] * static_cast<float>(second[at]);
        }
    } else {
        for (int i = 0; i < frames; ++i) {
            in[2 * i] = window[2 * i] * static_cast<float>(first[static_cast<std::ptrdiff_t>(i) * stride]);
            in[2 * i + 1] = 0.0f;
        }
    }
    std::fill(in + values, in + 2 * m_length, 0.0f);
    fftwf_execute(m_fft->plan);
}

void BandSpectrum::addSeparated(float* powerFirst, float* powerSecond) const
{
    const fftwf_complex* out = m_fft->out;
    for (int b = 0; b < m_bins; ++b) {
        const int k = m_firstBin + b;
        const float xr = out[k][0], xi = out[k][1];
        const float yr = out[m_length - k][0], yi = out[m_length - k][1];
        // 4|A|^2 = |X[k] + conj(X[N-k])|^2, 4|B|^2 = |X[k] - conj(X[N-k])|^2.
        const float ar = xr + yr, ai = xi - yi, br = xr - yr, bi = xi + yi;
        powerFirst[b] += 0.25f * (ar * ar + ai * ai);
        if (powerSecond) powerSecond[b] += 0.25f * (br * br + bi * bi);
    }
}

void BandSpectrum::compute(const int16_t* interleaved, int channels, int frames, float* power)
{
    std::fill(power, power + m_bins, 0.0f);
    for (int c = 0; c < channels; c += 2) {
        const bool pair = c + 1 < channels;
        load(interleaved + c, pair ? interleaved + c + 1 : nullptr, channels, frames);
        addSeparated(power, pair ? power : nullptr);
    }
}

void BandSpectrum::computeTwo(const int16_t* first, const int16_t* second, int frames, float* powerFirst,
                              float* powerSecond)
{
    std::fill(powerFirst, powerFirst + m_bins, 0.0f);
    std::fill(powerSecond, powerSecond + m_bins, 0.0f);
    load(first, second, 1, frames);
    addSeparated(powerFirst, powerSecond);
}

// ---- LineTracker -------------------------------------------------------------

struct LineTracker::Bin {
    int64_t lastFrame = -2;   // the last frame with a line here
    int runFrames = 0;        // the current run
    double runSeconds = 0;    // its frames, in seconds
    double presentSeconds = 0;  // the runs that count, closed
    double lineSeconds = 0;     // all frames with a line here, in seconds
    uint32_t lines = 0;
    std::unique_ptr<uint32_t[]> levels;  // histogram, made at the first line
    // Within one frame: the level of the strongest line here.
    float frameLevel = 0;
    int64_t frameStamp = -1;
};

LineTracker::LineTracker(const BandSpectrum& spectrum, const ToneSearch& search)
    : m_margin(spectrum.margin()), m_binHz(spectrum.binHz()), m_frameSeconds(1.0 / spectrum.binHz()), m_search(search)
{
    m_inner = spectrum.bins() - 2 * m_margin;
    if (m_inner < 1) throw std::invalid_argument("LineTracker: the spectrum has no margin for the floor");
    m_firstInner = spectrum.firstBin() + m_margin;
    m_state = std::vector<Bin>(static_cast<std::size_t>(m_inner));
    m_linePower.assign(static_cast<std::size_t>(spectrum.bins()), 0.0);
    m_lineStamp.assign(static_cast<std::size_t>(spectrum.bins()), -1);
    m_scratch.reserve(static_cast<std::size_t>(2 * m_margin + 1));
}

LineTracker::~LineTracker() = default;

void LineTracker::addFrame(const float* power, double seconds)
{
    const int all = m_inner + 2 * m_margin;
    // The floor: the median of each block of bins, then for each block the
    // median of the block medians within the floor's reach, placed at the
    // block's centre and drawn straight between centres. A line's main lobe
    // moves the median of its block by a rank or two only.
    const int blocks = (all + FloorBlock - 1) / FloorBlock;
    m_blockFloor.resize(static_cast<std::size_t>(2 * blocks));
    float* blockMedian = m_blockFloor.data();
    float* floor = blockMedian + blocks;
    for (int b = 0; b < blocks; ++b) {
        // Every other bin: neighbours under a Hann window are alike anyway.
        const int from = b * FloorBlock, to = std::min(all, from + FloorBlock);
        m_scratch.clear();
        for (int i = from; i < to; i += 2) m_scratch.push_back(power[i]);
        blockMedian[b] = medianOf(m_scratch.data(), m_scratch.size());
    }
    const int reach = std::max(1, (m_margin + FloorBlock / 2) / FloorBlock);
    for (int b = 0; b < blocks; ++b) {
        const int from = std::max(0, b - reach), to = std::min(blocks, b + reach + 1);
        m_scratch.assign(blockMedian + from, blockMedian + to);
        floor[b] = medianOf(m_scratch.data(), m_scratch.size());
    }
    const auto floorAt = [&](int i) {
        const double x = (i + 0.5) / FloorBlock - 0.5;
        const int b = std::clamp(static_cast<int>(std::floor(x)), 0, blocks - 1);
        if (b + 1 >= blocks) return static_cast<double>(floor[b]);
        const double t = std::clamp(x - b, 0.0, 1.0);
        return (1 - t) * floor[b] + t * floor[b + 1];
    };
    const double lineFactor = std::pow(10.0, m_search.lineDb / 10.0);

    m_touched.clear();
    for (int i = m_margin; i < m_margin + m_inner; ++i) {
        const float p = power[i];
        if (!(p > power[i - 1] && p >= power[i + 1])) continue;
        const double f = floorAt(i);
        if (!(f > 0) || !(p >= lineFactor * f)) continue;
        const auto level = static_cast<float>(10.0 * std::log10(p / f));
        // A line may move by a bin between frames (a tone between two bins,
        // a little drift): it counts for its neighbours too.
        for (int j = std::max(0, i - m_margin - 1); j <= std::min(m_inner - 1, i - m_margin + 1); ++j) {
            Bin& bin = m_state[static_cast<std::size_t>(j)];
            if (bin.frameStamp != m_frame) {
                bin.frameStamp = m_frame;
                bin.frameLevel = level;
                m_touched.push_back(j);
            } else {
                bin.frameLevel = std::max(bin.frameLevel, level);
            }
        }
        for (int j = std::max(0, i - RefineBins); j <= std::min(all - 1, i + RefineBins); ++j) {
            if (m_lineStamp[static_cast<std::size_t>(j)] == m_frame) continue;
            m_lineStamp[static_cast<std::size_t>(j)] = m_frame;
            m_linePower[static_cast<std::size_t>(j)] += power[j] - floorAt(j);
        }
    }
    for (int j : m_touched) markPresent(j, m_state[static_cast<std::size_t>(j)].frameLevel, seconds);
    ++m_frame;
}

double LineTracker::runCounts(int frames, double seconds) const
{
    // A run counts as its frames' seconds less one frame's length (a frame
    // also sees what only touches it), and only when it lasts long enough: a
    // note, however steady, stops after a few seconds, a whistle goes on.
    const double time = seconds - m_frameSeconds;
    return frames >= 2 && time >= m_search.minRunSeconds ? time : 0.0;
}

void LineTracker::markPresent(int index, float levelDb, double seconds)
{
    Bin& bin = m_state[static_cast<std::size_t>(index)];
    if (bin.lastFrame == m_frame - 1) {
        ++bin.runFrames;
        bin.runSeconds += seconds;
    } else {
        bin.presentSeconds += runCounts(bin.runFrames, bin.runSeconds);
        bin.runFrames = 1;
        bin.runSeconds = seconds;
    }
    bin.lastFrame = m_frame;
    bin.lineSeconds += seconds;
    if (!bin.levels) bin.levels = std::make_unique<uint32_t[]>(HistogramSlots);
    const int slot = std::clamp(static_cast<int>((levelDb - m_search.lineDb) / HistogramStepDb), 0, HistogramSlots - 1);
    ++bin.levels[static_cast<std::size_t>(slot)];
    ++bin.lines;
}

double LineTracker::refine(int index) const
{
    // In the coordinates of the spectrum (margin included). m_linePower holds
    // the power above the floor, added up over the frames with a line nearby.
    const int all = m_inner + 2 * m_margin;
    const auto at = [&](int i) { return i >= 0 && i < all ? m_linePower[static_cast<std::size_t>(i)] : 0.0; };
    int peak = index + m_margin;
    for (int i = peak - 1; i <= peak + 1; ++i)
        if (at(i) > at(peak)) peak = i;
    peak = std::clamp(peak, 1, all - 2);

    // A pure tone keeps at most four bins within 15 dB of its peak; a wider
    // line (a tone that wanders, in sidebands two bins apart) is placed by the
    // power-weighted centroid of the bins it covers.
    const double threshold = at(peak) * std::pow(10.0, -WideLineDb / 10.0);
    int left = peak, right = peak;
    while (peak - (left - 1) <= 2 * RefineBins && at(left - 1) > threshold) --left;
    while ((right + 1) - peak <= 2 * RefineBins && at(right + 1) > threshold) ++right;
    double position = peak;
    if (right - left + 1 > 5) {
        double weight = 0, moment = 0;
        for (int i = left; i <= right; ++i) {
            weight += at(i);
            moment += at(i) * i;
        }
        if (weight > 0) position = moment / weight;
    } else {
        // Quadratic interpolation of the log magnitudes.
        const double tiny = at(peak) * 1e-9 + 1e-30;
        const double a = std::log(std::max(at(peak - 1), tiny));
        const double b = std::log(std::max(at(peak), tiny));
        const double c = std::log(std::max(at(peak + 1), tiny));
        const double denominator = a - 2 * b + c;
        if (denominator < 0) position += std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
    }
    return (m_firstInner - m_margin + position) * m_binHz;
}

namespace {

double slotLevel(double lineDb, double slot) { return lineDb + (slot + 0.5) * HistogramStepDb; }

// The median slot of histogram slots [from, to) holding `count` lines.
int medianSlot(const uint32_t* levels, int from, int to, uint32_t count)
{
    uint32_t seen = 0;
    for (int slot = from; slot < to; ++slot) {
        seen += levels[slot];
        if (2 * seen >= count) return slot;
    }
    return to - 1;
}

}  // namespace

double LineTracker::prominence(const Bin& bin) const
{
    // The median level over the frames with a line here. A whistle may share
    // its bin with a weaker line that shows more often (a cymbal partial a
    // hertz away): when the levels fall into two groups far apart, and the
    // upper group is there long enough, its median is the whistle's.
    const uint32_t* levels = bin.levels.get();
    double bestSpread = 0;
    int split = 0;
    uint32_t lowerCount = 0;
    double lowerSum = 0, total = 0;
    for (int slot = 0; slot < HistogramSlots; ++slot) total += static_cast<double>(levels[slot]) * slot;
    for (int slot = 1; slot < HistogramSlots; ++slot) {
        lowerCount += levels[slot - 1];
        lowerSum += static_cast<double>(levels[slot - 1]) * (slot - 1);
        const uint32_t upperCount = bin.lines - lowerCount;
        if (!lowerCount || !upperCount) continue;
        const double lowerMean = lowerSum / lowerCount, upperMean = (total - lowerSum) / upperCount;
        const double spread = static_cast<double>(lowerCount) * upperCount * (upperMean - lowerMean) * (upperMean - lowerMean);
        if (spread > bestSpread) {
            bestSpread = spread;
            split = slot;
        }
    }
    const int all = medianSlot(levels, 0, HistogramSlots, bin.lines);
    if (split > 0) {
        uint32_t lower = 0;
        for (int slot = 0; slot < split; ++slot) lower += levels[slot];
        const uint32_t upper = bin.lines - lower;
        const int lowerMedian = medianSlot(levels, 0, split, lower);
        const int upperMedian = medianSlot(levels, split, HistogramSlots, upper);
        const double upperSeconds = bin.lineSeconds * upper / bin.lines;
        if ((upperMedian - lowerMedian) * HistogramStepDb >= m_search.minProminenceDb &&
            upperSeconds >= m_search.minPresentSeconds)
            return slotLevel(m_search.lineDb, upperMedian);
    }
    return slotLevel(m_search.lineDb, all);
}

FoundTone LineTracker::result() const
{
    FoundTone best;
    int bestIndex = -1;
    double bestPower = 0;
    for (int j = 0; j < m_inner; ++j) {
        const Bin& bin = m_state[static_cast<std::size_t>(j)];
        if (!bin.lines) continue;
        const double present = bin.presentSeconds + runCounts(bin.runFrames, bin.runSeconds);
        if (present < m_search.minPresentSeconds) continue;
        const double level = prominence(bin);
        const double power = m_linePower[static_cast<std::size_t>(j + m_margin)];
        if (bestIndex < 0 || level > best.prominenceDb || (level == best.prominenceDb && power > bestPower)) {
            bestIndex = j;
            bestPower = power;
            best.prominenceDb = level;
            best.presentSeconds = present;
        }
    }
    if (bestIndex < 0) return {};
    best.frequencyHz = refine(bestIndex);
    best.found = best.prominenceDb >= m_search.minProminenceDb;
    return best;
}

// ---- reading the file ----------------------------------------------------------

namespace {

class FrameReader {
public:
    explicit FrameReader(const SampleData& data) : m_data(data), m_fd(::open(data.path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (m_fd < 0) {
            const int error = errno;
            throw std::runtime_error("Cannot open \"" + data.path + "\": " + std::strerror(error));
        }
    }
    ~FrameReader() { ::close(m_fd); }
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Frames [first, first + count) into `out`; the file must hold them.
    void read(int64_t first, int count, int16_t* out)
    {
        const auto frameBytes = static_cast<int64_t>(2 * m_data.channels);
        auto* bytes = reinterpret_cast<char*>(out);
        int64_t left = count * frameBytes;
        int64_t position = m_data.dataStart + first * frameBytes;
        while (left > 0) {
            const ssize_t got = ::pread(m_fd, bytes, static_cast<std::size_t>(left), static_cast<off_t>(position));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                const int error = got < 0 ? errno : 0;
                throw std::runtime_error("Cannot read \"" + m_data.path + "\" at byte " + std::to_string(position) +
                                         (error ? std::string(": ") + std::strerror(error) : ": the file is shorter"));
            }
            bytes += got;
            left -= got;
            position += got;
        }
        if constexpr (std::endian::native == std::endian::big) {
            for (int i = 0; i < count * m_data.channels; ++i)
                out[i] = readSample16(reinterpret_cast<const unsigned char*>(out + i));
        }
    }

private:
    const SampleData& m_data;
    int m_fd;
};

// One analysis frame: where it lies and how much of the file it stands for.
struct Frame {
    int64_t first;
    int count;
    double seconds;
};

// Reads frames and computes their band spectra; one per thread.
class SpectrumWorker {
public:
    SpectrumWorker(const SampleData& data, const ToneSearch& search)
        : spectrum(search.frameLength, data.sampleRate, search.lowHz, search.highHz, search.floorHz),
          m_reader(data),
          m_channels(data.channels)
    {
        const auto values = static_cast<std::size_t>(search.frameLength) * static_cast<std::size_t>(m_channels);
        for (auto& s : m_samples) s.resize(values);
    }

    // The spectra of `count` frames into `power`, spectrum.bins() values each.
    // Mono frames go through the transform in pairs.
    void run(const Frame* frames, std::size_t count, float* power)
    {
        const auto bins = static_cast<std::size_t>(spectrum.bins());
        for (std::size_t f = 0; f < count;) {
            const bool pair = m_channels == 1 && f + 1 < count;
            for (std::size_t k = 0; k < (pair ? 2u : 1u); ++k) m_reader.read(frames[f + k].first, frames[f + k].count, m_samples[k].data());
            if (pair) {
                const int longer = std::max(frames[f].count, frames[f + 1].count);
                for (std::size_t k = 0; k < 2; ++k)
                    std::fill(m_samples[k].begin() + frames[f + k].count, m_samples[k].begin() + longer, int16_t{0});
                spectrum.computeTwo(m_samples[0].data(), m_samples[1].data(), longer, power + f * bins, power + (f + 1) * bins);
                f += 2;
            } else {
                spectrum.compute(m_samples[0].data(), m_channels, frames[f].count, power + f * bins);
                f += 1;
            }
        }
    }

    BandSpectrum spectrum;

private:
    FrameReader m_reader;
    int m_channels;
    std::vector<int16_t> m_samples[2];
};

// Frames per batch: each batch is split between the threads, then its spectra
// go to the tracker in file order.
constexpr std::size_t BatchFrames = 32;

FoundTone runSearch(const SampleData& data, const ToneSearch& search, const std::vector<Frame>& frames)
{
    if (data.channels < 1) throw std::invalid_argument("findTone: no channels");
    // The search runs before any filtering, while nothing else works: a
    // second thread halves its time on a machine with two cores.
    const std::size_t threads = std::thread::hardware_concurrency() >= 2 && frames.size() >= 4 ? 2 : 1;
    std::vector<std::unique_ptr<SpectrumWorker>> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.push_back(std::make_unique<SpectrumWorker>(data, search));
    LineTracker tracker(workers[0]->spectrum, search);
    const auto bins = static_cast<std::size_t>(workers[0]->spectrum.bins());
    std::vector<float> power(BatchFrames * bins);

    for (std::size_t start = 0; start < frames.size(); start += BatchFrames) {
        const std::size_t count = std::min(BatchFrames, frames.size() - start);
        // An even split keeps mono pairs whole.
        const std::size_t first = threads == 2 ? (count / 2 + 1) / 2 * 2 : count;
        std::exception_ptr failure;
        std::thread helper;
        if (first < count) {
            helper = std::thread([&] {
                try {
                    workers[1]->run(frames.data() + start + first, count - first, power.data() + first * bins);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        }
        try {
            workers[0]->run(frames.data() + start, first, power.data());
        } catch (...) {
            if (helper.joinable()) helper.join();
            throw;
        }
        if (helper.joinable()) helper.join();
        if (failure) std::rethrow_exception(failure);
        for (std::size_t f = 0; f < count; ++f) tracker.addFrame(power.data() + f * bins, frames[start + f].seconds);
    }
    return tracker.result();
}

}  // namespace

FoundTone findToneInFile(const SampleData& data, const ToneSearch& search)
{
    if (search.hop < 1) throw std::invalid_argument("findToneInFile: bad hop");
    const int64_t total = data.frames();
    const int length = search.frameLength;
    const double rate = data.sampleRate;
    std::vector<Frame> frames;
    if (total <= 0) return {};
    if (total < length) {
        frames.push_back({0, static_cast<int>(total), static_cast<double>(total) / rate});
    } else {
        int64_t start = 0;
        for (; start + length <= total; start += search.hop) frames.push_back({start, length, search.hop / rate});
        // The end of the file that no whole frame reached: one more frame,
        // flush with the end, standing for the rest.
        const int64_t seen = start - search.hop + length;
        if (seen < total) frames.push_back({total - length, length, static_cast<double>(total - seen) / rate});
    }
    return runSearch(data, search, frames);
}

FoundTone findToneAroundChunks(const SampleData& data, const std::vector<int64_t>& chunkFirstFrames,
                               int chunkFrames, double secondsPerChunk, const ToneSearch& search)
{
    const int64_t total = data.frames();
    const int count = static_cast<int>(std::min<int64_t>(search.frameLength, total));
    if (count <= 0) return {};
    std::vector<Frame> frames;
    for (const int64_t chunk : chunkFirstFrames) {
        const int64_t start = std::clamp<int64_t>(chunk + chunkFrames / 2 - search.frameLength / 2, 0, total - count);
        frames.push_back({start, count, secondsPerChunk});
    }
    return runSearch(data, search, frames);
}
