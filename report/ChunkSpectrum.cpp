#include "report/ChunkSpectrum.h"

#include "base/FftwPlanner.h"
#include "base/Session.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace {

fftwf_plan planOf(void* plan) { return static_cast<fftwf_plan>(plan); }

// `count` frames of SpectrogramFrameLength spread evenly over a chunk: the
// first at its start, the last at its end; a single one in its middle.
std::vector<int> spreadFrames(int count)
{
    constexpr int room = SamplesPerChunk - SpectrogramFrameLength;
    std::vector<int> starts;
    for (int i = 0; i < count; ++i)
        starts.push_back(count == 1 ? room / 2 : static_cast<int>(std::lround(static_cast<double>(room) * i / (count - 1))));
    return starts;
}

}  // namespace

ChunkSpectrum::ChunkSpectrum(const Spectrogram& shape, int framesPerChunk)
    : m_rows(shape.rows()), m_firstBin(shape.firstBin()), m_framesPerChunk(framesPerChunk)
{
    if (framesPerChunk < 0) throw std::invalid_argument("a negative number of frames");
    m_oneFrame = spreadFrames(std::max(framesPerChunk, 1));
    m_twoFrames = spreadFrames(std::max(framesPerChunk, 2));

    m_window.resize(SpectrogramFrameLength);
    double windowSum = 0.0;
    for (int n = 0; n < SpectrogramFrameLength; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / SpectrogramFrameLength);
        m_window[static_cast<std::size_t>(n)] = static_cast<float>(w / 32768.0);
        windowSum += w;
    }
    // A sine of amplitude A (full scale 1) peaks at |X| = A * sum(w) / 2.
    m_scale = static_cast<float>(4.0 / (windowSum * windowSum));

    m_sum.assign(static_cast<std::size_t>(m_rows + 2), 0.0);
    m_rowPower.assign(static_cast<std::size_t>(m_rows), 0.0f);

    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    auto* input = fftwf_alloc_complex(SpectrogramFrameLength);
    auto* output = fftwf_alloc_complex(SpectrogramFrameLength);
    m_input = input;
    m_output = output;
    if (input && output)
        m_plan = fftwf_plan_dft_1d(SpectrogramFrameLength, input, output, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (!m_plan) {
        fftwf_free(input);
        fftwf_free(output);
        throw std::runtime_error("No FFT plan for the spectrogram.");
    }
}

ChunkSpectrum::~ChunkSpectrum()
{
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftwf_destroy_plan(planOf(m_plan));
    fftwf_free(m_input);
    fftwf_free(m_output);
}

const std::vector<int>& ChunkSpectrum::frameStarts(int channels) const
{
    return m_framesPerChunk == 0 && channels == 1 ? m_twoFrames : m_oneFrame;
}

template <typename Load>
const float* ChunkSpectrum::measureWith(int channels, Load load)
{
    if (m_rows == 0) return m_rowPower.data();
    std::fill(m_sum.begin(), m_sum.end(), 0.0);
    auto* input = static_cast<fftwf_complex*>(m_input);
    const auto* spectrum = static_cast<const fftwf_complex*>(m_output);
    const std::vector<int>& starts = frameStarts(channels);

    // Every frame of every channel is one real sequence. Two at a time go
    // through one complex transform, one as the real and one as the imaginary
    // part: for Z = FFT(a + ib), |A[k]|^2 + |B[k]|^2 = (|Z[k]|^2 + |Z[N-k]|^2) / 2,
    // and the sum of the powers is all a spectrogram needs.
    const int sequences = channels * static_cast<int>(starts.size());
    const auto fill = [&](int sequence, int part) {
        if (sequence >= sequences) {
            for (int n = 0; n < SpectrogramFrameLength; ++n) input[n][part] = 0.0f;
            return;
        }
        const auto channel = static_cast<std::size_t>(sequence % channels);
        const auto start = static_cast<std::size_t>(starts[static_cast<std::size_t>(sequence / channels)]);
        const auto stride = static_cast<std::size_t>(channels);
        for (std::size_t n = 0; n < SpectrogramFrameLength; ++n)
            input[n][part] = m_window[n] * static_cast<float>(load((start + n) * stride + channel));
    };
    for (int sequence = 0; sequence < sequences; sequence += 2) {
        fill(sequence, 0);
        fill(sequence + 1, 1);
        fftwf_execute(planOf(m_plan));
        for (int i = 0; i < m_rows + 2; ++i) {
            const int k = m_firstBin - 1 + i;
            const fftwf_complex& x = spectrum[k];
            const fftwf_complex& y = spectrum[SpectrogramFrameLength - k];
            m_sum[static_cast<std::size_t>(i)] += 0.5 * (static_cast<double>(x[0]) * x[0] + static_cast<double>(x[1]) * x[1] +
                                                         static_cast<double>(y[0]) * y[0] + static_cast<double>(y[1]) * y[1]);
        }
    }
    const double mean = static_cast<double>(m_scale) / static_cast<double>(sequences);
    for (double& p : m_sum) p *= mean;

    // A tone between two bins reads up to 1.4 dB low in both (the Hann
    // window's scalloping). At a local peak, a parabola through the log powers
    // of the bin and its neighbours gives the tone's own level.
    for (int r = 0; r < m_rows; ++r) {
        const double before = m_sum[static_cast<std::size_t>(r)];
        const double at = m_sum[static_cast<std::size_t>(r + 1)];
        const double after = m_sum[static_cast<std::size_t>(r + 2)];
        double power = at;
        if (before > 0.0 && after > 0.0 && at >= before && at > after) {
            const double a = std::log(before), b = std::log(at), c = std::log(after);
            const double curve = a - 2.0 * b + c;
            if (curve < 0.0) {
                const double offset = 0.5 * (a - c) / curve;
                power = std::exp(b - 0.25 * (a - c) * offset);
            }
        }
        m_rowPower[static_cast<std::size_t>(r)] = static_cast<float>(power);
    }
    return m_rowPower.data();
}

const float* ChunkSpectrum::measure(const unsigned char* bytes, int channels)
{
    return measureWith(channels, [bytes](std::size_t index) {
        return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8)));
    });
}

const float* ChunkSpectrum::measure(const int16_t* samples, int channels)
{
    return measureWith(channels, [samples](std::size_t index) { return samples[index]; });
}
