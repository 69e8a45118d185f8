/*
 * Scores one run of the program against material whose tone stretches are known. The program's log
 * is turned into chunk segments, which are compared with the stretches to count true and false
 * positive chunks. Then the source, the program's result and a SoX result are streamed in
 * parallel, one chunk at a time. Outside the logged segments their samples are compared value by
 * value, and in tone chunks a Goertzel filter measures the tone's power in each file, giving the
 * attenuation in decibels.
 */
#include "bench/Quality.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <regex>
#include <stdexcept>

#include "bench/WavFiles.h"

namespace bench {

// Accepts only "m:ss.mmm" and truncates to a 250 ms chunk, e.g. "1:02.300" is 62300 ms, which
// gives chunk 249; any other text throws.
int64_t timeToChunk(const std::string& time)
{
    static const std::regex Pattern(R"((\d+):(\d{2})\.(\d{3}))");
    std::smatch m;
    if (!std::regex_match(time, m, Pattern)) throw std::runtime_error("not a chunk time: " + time);
    const int64_t ms = (std::stoll(m[1]) * 60 + std::stoll(m[2])) * 1000 + std::stoll(m[3]);
    return ms / 250;
}

std::vector<Segment> readLogSegments(const std::string& logPath)
{
    std::ifstream in(logPath, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the log " + logPath);
    // Only lines matching this pattern become segments; every other log line is skipped.
    static const std::regex Line(R"(^Noise segment \d+: (\d+:\d{2}\.\d{3})-(\d+:\d{2}\.\d{3}), Duration: .*)");
    std::vector<Segment> segments;
    std::string line;
    while (std::getline(in, line)) {
        // A trailing carriage return is removed so CRLF logs still match, since regex_match must
        // match the whole line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, Line)) segments.push_back({timeToChunk(m[1]), timeToChunk(m[2])});
    }
    return segments;
}

double QualityFigures::recall() const
{
    // NaN when the material has no tone chunks, so an empty truth shows as undefined rather than
    // as 0 or 1.
    return truthChunks ? static_cast<double>(truePositives) / static_cast<double>(truthChunks)
                       : std::numeric_limits<double>::quiet_NaN();
}

double QualityFigures::precision() const
{
    return detectedChunks ? static_cast<double>(truePositives) / static_cast<double>(detectedChunks)
                          : std::numeric_limits<double>::quiet_NaN();
}

namespace {

// Edge marks chunks that count neither as tone nor as clean.
enum Truth : uint8_t { Clean = 0, Tone = 1, Edge = 2 };

// Power of one frequency in a windowed block of one channel.
class Goertzel {
public:
    // Builds a Hann window of `length` frames and the recurrence coefficient 2cos(ω) for `hz` at
    // SampleRate.
    Goertzel(double hz, std::size_t length) : m_window(length)
    {
        const double omega = 2.0 * std::numbers::pi * hz / SampleRate;
        m_coefficient = 2.0 * std::cos(omega);
        for (std::size_t i = 0; i < length; ++i)
            m_window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
    }

    // Runs the windowed Goertzel recurrence over one channel of interleaved samples, stopping at
    // the shorter of `frames` and the window, and returns the squared magnitude of the final
    // state.
    double power(const int16_t* interleaved, std::size_t channels, std::size_t channel, std::size_t frames) const
    {
        double s1 = 0, s2 = 0;
        for (std::size_t i = 0; i < frames && i < m_window.size(); ++i) {
            const double s0 = m_window[i] * interleaved[i * channels + channel] + m_coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - m_coefficient * s1 * s2;
    }

private:
    std::vector<double> m_window;
    double m_coefficient = 0;
};

// A non-positive numerator gives 0 dB and a non-positive denominator alone gives infinity;
// otherwise, e.g. 100 over 1 gives 20 dB.
double ratioDb(double numerator, double denominator)
{
    if (numerator <= 0) return 0;
    if (denominator <= 0) return std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(numerator / denominator);
}

}  // namespace

QualityFigures measureQuality(const MaterialSpec& spec, const std::string& sourcePath, const std::string& resultPath,
                              const std::string& soxResultPath, const std::vector<Segment>& segments)
{
    const int64_t chunks = spec.chunks;
    // Stretch chunks must lie in [0, chunks), since the Tone loop indexes without a bound check.
    std::vector<uint8_t> truth(static_cast<std::size_t>(chunks), Clean);
    for (const Stretch& s : spec.stretches)
        for (int64_t k = s.firstChunk; k <= s.lastChunk; ++k) truth[static_cast<std::size_t>(k)] = Tone;
    // The chunks touching a stretch boundary count neither way: the program's
    // band-pass filters ring on for a few milliseconds after the tone stops,
    // which in a quiet passage is enough to mark the chunk after a stretch.
    for (const Stretch& s : spec.stretches)
        for (int64_t k : {s.firstChunk - 1, s.firstChunk, s.lastChunk, s.lastChunk + 1})
            if (k >= 0 && k < chunks) truth[static_cast<std::size_t>(k)] = Edge;
    // inSegment: fade chunks included (where the result may differ);
    // detected: the segment without its fade chunk at each end.
    std::vector<uint8_t> inSegment(static_cast<std::size_t>(chunks), 0), detected(static_cast<std::size_t>(chunks), 0);
    for (const Segment& seg : segments) {
        // A segment's end is exclusive. Both ends are clamped to the file, e.g. segment 10–20
        // marks inSegment 10..19 and detected 11..18.
        const int64_t first = std::clamp<int64_t>(seg.first, 0, chunks);
        const int64_t end = std::clamp<int64_t>(seg.end, 0, chunks);
        for (int64_t k = first; k < end; ++k) inSegment[static_cast<std::size_t>(k)] = 1;
        // No fade chunk is added before chunk 0 or after the last chunk.
        const int64_t core0 = first == 0 ? first : first + 1;
        const int64_t core1 = end == chunks ? end : end - 1;
        for (int64_t k = core0; k < core1; ++k) detected[static_cast<std::size_t>(k)] = 1;
    }

    QualityFigures q;
    // Edge chunks enter neither count, so detectedChunks leaves out detections at stretch
    // boundaries.
    for (std::size_t k = 0; k < truth.size(); ++k) {
        if (truth[k] == Tone) {
            ++q.truthChunks;
            if (detected[k]) ++q.truePositives;
        } else if (truth[k] == Clean && detected[k]) {
            ++q.falsePositives;
        }
    }
    q.detectedChunks = q.truePositives + q.falsePositives;

    const WavLayout source = readWavLayout(sourcePath);
    const WavLayout soxResult = readWavLayout(soxResultPath);
    // The result keeps the source's header, so its samples lie where the
    // source's do; they are compared from there, the way the program wrote them.
    const uint64_t resultOffset = static_cast<uint64_t>(source.dataOffset);
    // The result's data length is its file size minus the source header offset, floored at zero.
    const uint64_t resultBytes = std::filesystem::file_size(resultPath) - std::min<uint64_t>(resultOffset, std::filesystem::file_size(resultPath));
    {
        std::ifstream a(sourcePath, std::ios::binary), b(resultPath, std::ios::binary);
        char ha[WavWriter::HeaderBytes], hb[WavWriter::HeaderBytes];
        // headerKept is false when either file is shorter than a header, as well as when the bytes
        // differ.
        q.headerKept = a.read(ha, sizeof ha) && b.read(hb, sizeof hb) && std::equal(ha, ha + sizeof ha, hb);
    }

    const auto channels = static_cast<std::size_t>(spec.channels);
    SampleReader src(sourcePath, source.dataOffset, source.dataBytes);
    SampleReader res(resultPath, resultOffset, resultBytes);
    SampleReader sox(soxResultPath, soxResult.dataOffset, soxResult.dataBytes);
    const Goertzel goertzel(spec.toneHz, FramesPerChunk);
    const std::size_t values = FramesPerChunk * channels;
    std::vector<int16_t> a(values), b(values), c(values);
    double srcInSeg = 0, resInSeg = 0, srcAll = 0, resAll = 0, soxAll = 0;

    // Reading continues until all three files are exhausted, so surplus data in any one of them is
    // still counted.
    for (int64_t k = 0;; ++k) {
        const std::size_t na = src.read(a.data(), values);
        const std::size_t nb = res.read(b.data(), values);
        const std::size_t nc = sox.read(c.data(), values);
        if (na == 0 && nb == 0 && nc == 0) break;
        // The data after the last whole chunk goes with the last chunk.
        const std::size_t chunk = static_cast<std::size_t>(std::min<int64_t>(k, chunks - 1));
        if (!inSegment[chunk]) {
            const std::size_t common = std::min(na, std::min(nb, nc));
            for (std::size_t i = 0; i < common; ++i) {
                q.differingOutside += a[i] != b[i];
                q.soxDifferingOutside += a[i] != c[i];
            }
            q.valuesOutside += na;
            // Values that one file has and the other lacks count as differing.
            q.differingOutside += std::max(na, nb) - std::min(na, nb);
            q.soxDifferingOutside += std::max(na, nc) - std::min(na, nc);
        }
        // Only whole tone chunks of the source are measured. A short result or SoX chunk takes the
        // source's power instead, adding nothing to the attenuation.
        if (k < chunks && truth[chunk] == Tone && na == values) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
                const double ps = goertzel.power(a.data(), channels, ch, FramesPerChunk);
                const double pr = nb == values ? goertzel.power(b.data(), channels, ch, FramesPerChunk) : ps;
                const double pc = nc == values ? goertzel.power(c.data(), channels, ch, FramesPerChunk) : ps;
                srcAll += ps;
                resAll += pr;
                soxAll += pc;
                if (detected[chunk]) {
                    srcInSeg += ps;
                    resInSeg += pr;
                }
            }
            if (detected[chunk]) ++q.chunksInSegments;
        }
    }
    // NaN when no detected chunk carried the tone, because then no in-segment power was summed.
    q.attenuationInSegmentsDb = q.chunksInSegments ? ratioDb(srcInSeg, resInSeg) : std::numeric_limits<double>::quiet_NaN();
    q.attenuationAllDb = ratioDb(srcAll, resAll);
    q.soxAttenuationDb = ratioDb(srcAll, soxAll);
    return q;
}

}  // namespace bench
