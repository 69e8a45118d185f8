/*
 * Builds synthetic program material for the bench and writes it as 16-bit WAV. One of four sources
 * (music-like noise, speech-like noise, looped synthesised speech, a drum pattern from recorded
 * samples) gives one frame at a time; a sine gated to given chunk stretches and a triangular
 * dither are added before each value is rounded. Every random value comes from a generator seeded
 * from the spec, so the same spec gives the same file. synthesizeSpeech and loadDrumKit prepare
 * the inputs the speech and drum sources need by running external tools, returning empty results
 * with a reason when they cannot, and writeMaterial throws if the chosen kind's input is missing.
 */
#include "bench/Material.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>

#include "bench/ChildRun.h"
#include "bench/WavFiles.h"

namespace fs = std::filesystem;

namespace bench {

const char* programKindName(ProgramKind kind)
{
    switch (kind) {
    case ProgramKind::Music: return "music-like";
    case ProgramKind::SpeechLike: return "speech-like";
    case ProgramKind::RealSpeech: return "speech";
    case ProgramKind::Cymbals: return "drums with ride";
    }
    // Reached only for a value outside the four kinds.
    return "?";
}

// Example with 1000 chunks: the first shape gives chunks 20 to 69, the second 100 to 109, the
// third 150 to 299, and the fourth, whose length share is 0, gets its minimum of 4 chunks, 330 to
// 333.
std::vector<Stretch> stretchPattern(int64_t chunks)
{
    // (start as a share of the file, length as a share, shortest length in chunks)
    struct Shape {
        double start;
        double length;
        int64_t minimum;
    };
    static constexpr Shape Shapes[] = {
        {0.02, 0.05, 8},  {0.10, 0.01, 8}, {0.15, 0.15, 8}, {0.33, 0.0, 4},  {0.36, 0.02, 5},
        {0.42, 0.20, 8},  {0.66, 0.0, 6},  {0.70, 0.10, 8}, {0.85, 0.08, 8},
    };
    std::vector<Stretch> stretches;
    int64_t nextFree = 4;  // the first chunks stay clean
    for (const Shape& shape : Shapes) {
        // A stretch that would start too soon after the previous one is pushed back; nextFree =
        // last + 7 leaves at least six clean chunks between stretches.
        int64_t first = std::max(nextFree, static_cast<int64_t>(std::llround(shape.start * static_cast<double>(chunks))));
        const int64_t length =
            std::max(shape.minimum, static_cast<int64_t>(std::llround(shape.length * static_cast<double>(chunks))));
        const int64_t last = first + length - 1;
        // The first stretch that would reach into the last four chunks ends the whole pattern;
        // with 20 chunks only chunks 4 to 11 become a stretch.
        if (last >= chunks - 4) break;  // so do the last ones
        stretches.push_back({first, last});
        nextFree = last + 7;
    }
    return stretches;
}

namespace {

constexpr double Pi = std::numbers::pi;

// xoshiro256**: fast, and the same material for the same seed everywhere.
class Random {
public:
    explicit Random(uint64_t seed)
    {
        // Each state word comes from the next step of the seed, mixed by shifts and multiplies.
        for (uint64_t& word : m_state) {
            seed += 0x9e3779b97f4a7c15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
    }
    uint64_t next()
    {
        // Each call returns a value from the current state, then moves all four words on.
        const uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }
    // The top 53 bits of the value scaled into [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double low, double high) { return low + (high - low) * uniform(); }
    // Near-Gaussian, unit variance (sum of four uniforms).
    double gauss() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772; }
    // Triangular dither of one step, in sample units.
    double dither() { return uniform() - uniform(); }

private:
    // k must be between 1 and 63; the shifts used are 7 and 45.
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t m_state[4]{};
};

// Paul Kellet's economy pink-noise filter.
struct Pink {
    double b0 = 0, b1 = 0, b2 = 0;
    // Three one-pole low-passes of the same white input with different poles, plus a little of the
    // input itself.
    double operator()(double white)
    {
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        return b0 + b1 + b2 + white * 0.1848;
    }
};

struct LowPass {
    // One-pole low-pass: a = 1 − e^(−2π·hz/SampleRate), the share of the gap to the input closed
    // each frame.
    explicit LowPass(double hz) : a(1.0 - std::exp(-2.0 * Pi * hz / SampleRate)) {}
    double operator()(double x) { return y += a * (x - y); }
    double a;
    double y = 0;
};

struct HighPass {
    explicit HighPass(double hz) : a(1.0 / (1.0 + 2.0 * Pi * hz / SampleRate)) {}
    double operator()(double x)
    {
        // One-pole high-pass: the output follows changes in the input and decays toward zero while
        // the input stays still.
        y = a * (y + x - previous);
        previous = x;
        return y;
    }
    double a;
    double y = 0, previous = 0;
};

// Two-pole resonator (a formant), gain near 1 at its centre.
struct Resonator {
    void tune(double hz, double bandwidth)
    {
        // The pole radius r falls as the bandwidth widens; c1 and c2 place the poles at ±hz.
        const double r = std::exp(-Pi * bandwidth / SampleRate);
        c1 = 2.0 * r * std::cos(2.0 * Pi * hz / SampleRate);
        c2 = -r * r;
        // Scales the input so the peak gain at the centre comes out near 1.
        gain = (1.0 - r) * std::sqrt(1.0 - c1 + r * r);
    }
    double operator()(double x)
    {
        const double y = gain * x + c1 * y1 + c2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
    double c1 = 0, c2 = 0, gain = 0;
    double y1 = 0, y2 = 0;
};

double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Each source keeps its own state and is called once per frame in order; out must hold as many
// values as the channel count.
class ProgramSource {
public:
    virtual ~ProgramSource() = default;
    // One frame, `channels` values in sample units (full scale 32768).
    virtual void frame(double* out) = 0;
};

// Music: pink noise rolled off above a few kHz (little energy near 15 kHz, as
// in most sound tracks), a wide stereo image, sections of changing loudness
// with smooth changes, and hi-hat bursts that put short broadband energy up
// to the top of the spectrum.
class MusicSource : public ProgramSource {
public:
    MusicSource(uint32_t seed, int channels) : m_random(seed), m_channels(channels)
    {
        // Calibrate: the rolled-off pink noise at -20 dB RMS at section gain 1.
        Random probe(seed ^ 0x5eedu);
        // Same filter chain as a frame's mid signal, on a separate generator, so calibrating does
        // not use up the source's own random values.
        Pink pink;
        LowPass low(RollOffHz), low2(RollOffHz);
        double sum = 0;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            const double v = low2(low(pink(probe.gauss())));
            // The first 20000 values are left out while the filters settle.
            if (i >= 20000) sum += v * v;
        }
        m_scale = 32768.0 * dbToGain(-20.0) / std::sqrt(sum / (n - 20000));
        newSection();
        // The first section starts at its target level without a glide.
        m_gain = m_target;
    }

    void frame(double* out) override
    {
        if (--m_sectionLeft <= 0) newSection();
        // The gain glides toward the section target with a 0.2 s time constant, so level changes
        // are smooth.
        m_gain += (m_target - m_gain) * Smoothing;
        const double mid = m_lowMid2(m_lowMid(m_pinkMid(m_random.gauss())));
        const double side = m_lowSide2(m_lowSide(m_pinkSide(m_random.gauss())));
        // Hi-hats fall on a fixed period but sound only in sections where m_hats was drawn true,
        // about half of them.
        if (--m_hatCountdown <= 0) {
            m_hatCountdown = HatPeriod;
            if (m_hats) m_hatEnvelope = 1.0;
        }
        // High-passed noise under an envelope that decays by e over 35 ms.
        const double hat = m_hatHigh(m_random.gauss()) * m_hatEnvelope * HatLevel;
        m_hatEnvelope *= HatDecay;
        const double g = m_gain * m_scale;
        if (m_channels == 1) {
            out[0] = g * (mid + hat);
        } else {
            // Side goes into the two channels with opposite signs for the stereo width; the hat is
            // a little quieter on the right.
            out[0] = g * (mid + 0.5 * side + hat);
            out[1] = g * (mid - 0.5 * side + 0.8 * hat);
        }
    }

private:
    static constexpr double RollOffHz = 6000;
    static constexpr double Smoothing = 1.0 / (0.2 * SampleRate);
    static constexpr int64_t HatPeriod = static_cast<int64_t>(0.3 * SampleRate);  // not chunk-aligned on purpose
    static constexpr double HatLevel = 0.12;
    static inline const double HatDecay = std::exp(-1.0 / (0.035 * SampleRate));

    void newSection()
    {
        m_sectionLeft = static_cast<int64_t>(m_random.range(4.0, 20.0) * SampleRate);
        // Section levels from -18 to +4 dB around the calibrated -20 dB RMS.
        m_target = dbToGain(m_random.range(-18.0, 4.0));
        m_hats = m_random.uniform() < 0.5;
    }

    Random m_random;
    int m_channels;
    double m_scale = 1;
    Pink m_pinkMid, m_pinkSide;
    LowPass m_lowMid{RollOffHz}, m_lowMid2{RollOffHz}, m_lowSide{RollOffHz}, m_lowSide2{RollOffHz};
    HighPass m_hatHigh{7000};
    double m_hatEnvelope = 0;
    int64_t m_hatCountdown = HatPeriod;
    bool m_hats = false;
    int64_t m_sectionLeft = 0;
    double m_target = 1, m_gain = 1;
};

// Speech-like: noise coloured by two formants that move from syllable to
// syllable, falling off steeply above 3 kHz, with hissing consonants from
// 4 kHz up, rolled off above 7 kHz; syllables grouped into phrases with pauses in between. The
// same voice on both channels, as dialogue usually is.
class SpeechLikeSource : public ProgramSource {
public:
    SpeechLikeSource(uint32_t seed, int channels) : m_random(seed), m_channels(channels)
    {
        Random probe(seed ^ 0x5eedu);
        Resonator f1, f2;
        f1.tune(600, 120);
        f2.tune(1500, 200);
        HighPass high(150);
        LowPass low(3000), low2(3000), low3(3000);
        HighPass hissHigh(4000);
        LowPass hissLow(7000), hissLow2(7000), hissLow3(7000);
        double sum = 0, hissSum = 0;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            const double x = high(probe.gauss());
            // Calibration runs the same filter chain a frame uses, with formants fixed at 600 and
            // 1500 Hz.
            const double v = low3(low2(low(f1(x) + 0.6 * f2(x))));
            const double h = hissLow3(hissLow2(hissLow(hissHigh(probe.gauss()))));
            if (i >= 20000) {
                sum += v * v;
                hissSum += h * h;
            }
        }
        // Vowels at -18 dB RMS, hissing consonants 12 dB below them.
        m_scale = 32768.0 * dbToGain(-18.0) / std::sqrt(sum / (n - 20000));
        m_hissScale = 32768.0 * dbToGain(-30.0) / std::sqrt(hissSum / (n - 20000));
        // The material starts with 0.3 s of silence.
        m_pauseLeft = static_cast<int64_t>(0.3 * SampleRate);
    }

    void frame(double* out) override
    {
        double value = 0;
        // During a pause every channel gets 0.
        if (m_pauseLeft > 0) {
            --m_pauseLeft;
        } else {
            if (m_syllableAt >= m_syllableLength) startSyllable();
            // t runs from 0 toward 1 across the syllable, so the sine envelope rises and falls
            // back to near zero.
            const double t = static_cast<double>(m_syllableAt++) / static_cast<double>(m_syllableLength);
            const double envelope = std::sin(Pi * t);
            const double x = m_high(m_random.gauss());
            const double voiced = m_low3(m_low2(m_low(m_f1(x) + 0.6 * m_f2(x))));
            double hiss = 0;
            // Hiss sounds only in the first FricativeFrames of a fricative syllable, under a
            // half-sine.
            if (m_fricative && m_syllableAt < FricativeFrames)
                hiss = m_hissLow3(m_hissLow2(m_hissLow(m_hissHigh(m_random.gauss())))) *
                       std::sin(Pi * static_cast<double>(m_syllableAt) / FricativeFrames);
            value = m_level * (m_scale * envelope * voiced + m_hissScale * hiss);
            // The end of a syllable is checked right after its last frame, so the pause starts
            // with the next frame.
            if (m_syllableAt >= m_syllableLength) endSyllable();
        }
        for (int c = 0; c < m_channels; ++c) out[c] = value;
    }

private:
    static constexpr int64_t FricativeFrames = static_cast<int64_t>(0.08 * SampleRate);

    void startSyllable()
    {
        // A new phrase of 4 to 14 syllables at a level from -6 to +2 dB.
        if (m_syllablesLeft <= 0) {
            m_syllablesLeft = static_cast<int>(m_random.range(4, 15));
            m_level = dbToGain(m_random.range(-6.0, 2.0));
        }
        m_syllableLength = static_cast<int64_t>(m_random.range(0.12, 0.28) * SampleRate);
        m_syllableAt = 0;
        // The formants are retuned for each syllable; their filter state carries over from the
        // last one.
        m_f1.tune(m_random.range(350, 850), 120);
        m_f2.tune(m_random.range(900, 2300), 200);
        m_fricative = m_random.uniform() < 0.3;
    }

    void endSyllable()
    {
        --m_syllablesLeft;
        // Short gaps inside a phrase, 0.4 to 1.6 s of silence after it.
        m_pauseLeft = m_syllablesLeft > 0 ? static_cast<int64_t>(m_random.range(0.03, 0.12) * SampleRate)
                                          : static_cast<int64_t>(m_random.range(0.4, 1.6) * SampleRate);
    }

    Random m_random;
    int m_channels;
    double m_scale = 1;
    double m_hissScale = 1;
    double m_level = 1;
    Resonator m_f1, m_f2;
    HighPass m_high{150};
    LowPass m_low{3000}, m_low2{3000}, m_low3{3000};
    HighPass m_hissHigh{4000};
    LowPass m_hissLow{7000}, m_hissLow2{7000}, m_hissLow3{7000};
    int64_t m_pauseLeft = 0;
    int64_t m_syllableLength = 0;
    int64_t m_syllableAt = 0;
    int m_syllablesLeft = 0;
    bool m_fricative = false;
};

// Synthetic speech, looped with a pause between the loops.
class RealSpeechSource : public ProgramSource {
public:
    RealSpeechSource(const std::vector<int16_t>& speech, int channels) : m_speech(speech), m_channels(channels)
    {
        // The peak starts at 1 so all-zero speech does not divide by zero; the loudest sample ends
        // up at -6 dBFS.
        int peak = 1;
        for (int16_t s : speech) peak = std::max(peak, std::abs(static_cast<int>(s)));
        m_gain = 32768.0 * dbToGain(-6.0) / peak;
    }

    void frame(double* out) override
    {
        double value = 0;
        // The speech plays through, then Pause frames of silence, then starts again at its first
        // sample.
        if (m_at < m_speech.size()) {
            value = m_gain * m_speech[m_at];
        } else if (m_at >= m_speech.size() + Pause) {
            m_at = 0;
            value = m_gain * m_speech[0];
        }
        ++m_at;
        for (int c = 0; c < m_channels; ++c) out[c] = value;
    }

private:
    static constexpr std::size_t Pause = static_cast<std::size_t>(0.8 * SampleRate);
    // Only a reference: the speech vector must outlive the source.
    const std::vector<int16_t>& m_speech;
    int m_channels;
    double m_gain = 1;
    std::size_t m_at = 0;
};

// A drum pattern from a recorded kit: the ride cymbal on every eighth note
// (its ring overlaps the next hits, as a ride played through a song does),
// kick and snare on the beats, now and then a closed hi-hat; the tempo and
// the loudness change from section to section, the velocities from hit to hit.
class DrumSource : public ProgramSource {
public:
    DrumSource(uint32_t seed, int channels, const DrumKit& kit) : m_random(seed), m_channels(channels), m_kit(kit)
    {
        newSection();
    }

    void frame(double* out) override
    {
        if (--m_sectionLeft <= 0) newSection();
        if (--m_untilStep <= 0) step();
        double left = 0, right = 0;
        for (std::size_t v = 0; v < m_voices.size();) {
            Voice& voice = m_voices[v];
            const std::vector<float>& s = *voice.sample;
            // The samples are interleaved stereo, so a voice's frame position indexes two floats.
            const std::size_t at = 2 * voice.position;
            double gain = voice.gain;
            // Long ring is cut with a fade, so a few dozen hits overlap at most.
            if (voice.position >= MaxVoiceFrames - FadeFrames)
                gain *= static_cast<double>(MaxVoiceFrames - voice.position) / FadeFrames;
            left += gain * s[at];
            right += gain * s[at + 1];
            // A voice ends at the end of its sample or at MaxVoiceFrames; the last voice is moved
            // into its slot and v does not advance, so the moved voice is still played this frame.
            if (++voice.position >= std::min(s.size() / 2, MaxVoiceFrames)) {
                voice = m_voices.back();
                m_voices.pop_back();
            } else {
                ++v;
            }
        }
        if (m_channels == 1) {
            // Mono gets the mean of both channels.
            out[0] = 0.5 * (left + right);
        } else {
            out[0] = left;
            out[1] = right;
        }
    }

private:
    struct Voice {
        const std::vector<float>* sample;
        std::size_t position;
        double gain;
    };
    static constexpr std::size_t MaxVoiceFrames = 4 * SampleRate;
    static constexpr std::size_t FadeFrames = SampleRate / 2;

    void newSection()
    {
        m_sectionLeft = static_cast<int64_t>(m_random.range(8.0, 30.0) * SampleRate);
        // Eighth-note steps at 90 to 140 beats per minute: at 120, 60/120/2 = 0.25 s.
        m_stepFrames = static_cast<int64_t>(60.0 / m_random.range(90.0, 140.0) / 2.0 * SampleRate);
        m_level = dbToGain(m_random.range(-10.0, 0.0));
    }

    void hit(const std::vector<std::vector<float>>& samples, double peakDb)
    {
        if (samples.empty()) return;
        // One of the loaded takes at random; the modulo keeps the index in range.
        const auto& sample = samples[static_cast<std::size_t>(m_random.uniform() * static_cast<double>(samples.size())) % samples.size()];
        float peak = 1;
        for (float v : sample) peak = std::max(peak, std::abs(v));
        const double velocity = m_random.range(0.6, 1.0);
        // The take is scaled so its peak sits at peakDb, times the section level and a velocity of
        // 0.6 to 1. The voice points into the kit, which must outlive the source.
        m_voices.push_back({&sample, 0, m_level * velocity * 32768.0 * dbToGain(peakDb) / peak});
    }

    void step()
    {
        m_untilStep = m_stepFrames;
        hit(m_kit.rides, -14.0);
        // Eight eighth notes per bar make four beats; kicks fall on the first and third beats,
        // snares on the second and fourth.
        const int beat = m_eighth / 2, onBeat = m_eighth % 2 == 0;
        if (onBeat && (beat == 0 || beat == 2)) hit(m_kit.kicks, -6.0);
        if (onBeat && (beat == 1 || beat == 3)) hit(m_kit.snares, -8.0);
        // An extra, quieter kick on 15% of the off-beats.
        if (!onBeat && m_random.uniform() < 0.15) hit(m_kit.kicks, -10.0);
        // A closed hi-hat on any step with a chance of 20%.
        if (m_random.uniform() < 0.2) hit(m_kit.hats, -18.0);
        m_eighth = (m_eighth + 1) % 8;
    }

    Random m_random;
    int m_channels;
    // Only a reference: the kit must outlive the source.
    const DrumKit& m_kit;
    std::vector<Voice> m_voices;
    int64_t m_sectionLeft = 0;
    int64_t m_stepFrames = SampleRate / 4;
    int64_t m_untilStep = 0;
    int m_eighth = 0;
    double m_level = 1;
};

// A steady sine that runs on through the whole file and is let through only
// inside the stretches, with 2 ms ramps inside their first and last chunk.
class GatedTone {
public:
    GatedTone(double hz, double db, const std::vector<Stretch>& stretches)
        : m_omega(2.0 * Pi * hz / SampleRate), m_amplitude(32768.0 * dbToGain(db)), m_stretches(stretches)
    {
    }

    // Tone values for frames [first, first + count).
    void fill(uint64_t first, std::size_t count, std::vector<double>& out)
    {
        out.assign(count, 0.0);
        const uint64_t end = first + count;
        for (const Stretch& s : m_stretches) {
            // A stretch covers whole chunks, frames a up to b, b excluded.
            const uint64_t a = static_cast<uint64_t>(s.firstChunk) * FramesPerChunk;
            const uint64_t b = static_cast<uint64_t>(s.lastChunk + 1) * FramesPerChunk;
            // Only the part of the stretch inside the requested frames is filled.
            const uint64_t from = std::max(a, first), to = std::min(b, end);
            if (from >= to) continue;
            // Exact phase at the start of the run, then a rotation per frame.
            const long double phase =
                std::fmod(static_cast<long double>(m_omega) * static_cast<long double>(from), 2.0L * std::numbers::pi_v<long double>);
            // After the exact start, (re, im) is rotated by omega each frame, so im follows
            // sin(omega·n) without a sine call per frame.
            double re = std::cos(static_cast<double>(phase)), im = std::sin(static_cast<double>(phase));
            const double cr = std::cos(m_omega), ci = std::sin(m_omega);
            for (uint64_t n = from; n < to; ++n) {
                double gate = 1.0;
                // A raised-cosine gate rises over Ramp frames from the stretch's first frame and
                // falls over Ramp frames to its last.
                if (n - a < Ramp) gate = 0.5 - 0.5 * std::cos(Pi * static_cast<double>(n - a) / Ramp);
                else if (b - 1 - n < Ramp) gate = 0.5 - 0.5 * std::cos(Pi * static_cast<double>(b - 1 - n) / Ramp);
                out[n - first] = m_amplitude * gate * im;
                const double nr = re * cr - im * ci;
                im = re * ci + im * cr;
                re = nr;
            }
        }
    }

private:
    static constexpr uint64_t Ramp = SampleRate / 500;
    double m_omega;
    double m_amplitude;
    // Only a reference: the stretches must outlive the tone.
    const std::vector<Stretch>& m_stretches;
};

int16_t toSample(double value)
{
    // Rounds to the nearest value and clamps to the 16-bit range instead of wrapping.
    return static_cast<int16_t>(std::clamp(std::nearbyint(value), -32768.0, 32767.0));
}

}  // namespace

void writeMaterial(const MaterialSpec& spec, const std::string& path)
{
    std::unique_ptr<ProgramSource> source;
    switch (spec.kind) {
    case ProgramKind::Music: source = std::make_unique<MusicSource>(spec.seed, spec.channels); break;
    case ProgramKind::SpeechLike: source = std::make_unique<SpeechLikeSource>(spec.seed, spec.channels); break;
    case ProgramKind::RealSpeech:
        if (!spec.speech || spec.speech->empty()) throw std::logic_error("no speech to build material from");
        source = std::make_unique<RealSpeechSource>(*spec.speech, spec.channels);
        break;
    case ProgramKind::Cymbals:
        if (!spec.drums || spec.drums->rides.empty()) throw std::logic_error("no drum kit to build material from");
        source = std::make_unique<DrumSource>(spec.seed, spec.channels, *spec.drums);
        break;
    }
    // A generator of its own for the dither, seeded from the spec's seed.
    Random dither(spec.seed * 7919u + 17u);
    GatedTone tone(spec.toneHz, spec.toneDb, spec.stretches);
    const auto channels = static_cast<std::size_t>(spec.channels);
    const uint64_t frames = spec.frames();
    WavWriter writer(path, spec.channels, frames);
    std::vector<double> toneValues;
    std::vector<int16_t> block(FramesPerChunk * channels);
    double frame[2] = {0, 0};
    // The file is written a chunk at a time; the last block holds the tail frames and may be
    // shorter.
    for (uint64_t first = 0; first < frames; first += FramesPerChunk) {
        const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(FramesPerChunk, frames - first));
        // The tone for the whole block is computed first, then the source gives its frames one by
        // one.
        tone.fill(first, count, toneValues);
        for (std::size_t i = 0; i < count; ++i) {
            source->frame(frame);
            for (std::size_t c = 0; c < channels; ++c)
                block[i * channels + c] = toSample(frame[c] + toneValues[i] + dither.dither());
        }
        writer.write(block.data(), count * channels);
    }
    writer.close();
}

std::vector<int16_t> synthesizeSpeech(const std::string& folder, const std::string& soxPath, std::string& whyNot)
{
    static const char* const Text =
        "Good evening, and welcome to the late news. Heavy rain moved across the north of the country this "
        "afternoon, and several roads near the coast were closed for a few hours. Forecasters expect the weather "
        "to clear by tomorrow morning, with sunshine in most places and a light wind from the west.\n"
        "In the city, the old railway station reopened after two years of work. The architects kept the iron "
        "roof and the large clock above the main hall, while the platforms were made longer for the new trains. "
        "Visitors can see an exhibition about the history of the line until the end of next month.\n"
        "And finally, a small theatre company celebrated its fiftieth anniversary tonight with a performance of "
        "the play that opened its very first season. Thank you for watching, and good night.\n";
    // An empty path means espeak-ng was not found, which turns into an empty result and a reason.
    const std::string espeak = findInPath("espeak-ng");
    if (espeak.empty()) {
        whyNot = "espeak-ng is not installed (apt-get install espeak-ng)";
        return {};
    }
    const fs::path text = fs::path(folder) / "speech.txt";
    const fs::path wav = fs::path(folder) / "speech.wav";
    const fs::path raw = fs::path(folder) / "speech.raw";
    std::ofstream(text) << Text;
    const std::string errors = (fs::path(folder) / "speech.err").string();
    // English voice at 160 words per minute, written to a WAV file, with errors kept in
    // speech.err.
    ChildResult spoken = runChild(espeak, {"-v", "en-us", "-s", "160", "-w", wav.string(), "-f", text.string()},
                                  folder, {}, "", errors);
    if (!spoken.ok()) {
        whyNot = "espeak-ng failed (" + spoken.describe() + ")";
        return {};
    }
    // SoX turns the speech into raw mono signed 16-bit samples at 48 kHz.
    ChildResult converted = runChild(soxPath,
                                     {wav.string(), "-t", "raw", "-r", "48000", "-b", "16", "-c", "1", "-e",
                                      "signed-integer", raw.string()},
                                     folder, {}, "", errors);
    if (!converted.ok()) {
        whyNot = "SoX could not resample the speech (" + converted.describe() + ")";
        return {};
    }
    // Two bytes per sample.
    std::vector<int16_t> samples(fs::file_size(raw) / 2);
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    // An empty vector is how callers learn the speech is unavailable; whyNot says why.
    if (!in || samples.empty()) {
        whyNot = "cannot read the synthesised speech";
        return {};
    }
    return samples;
}

DrumKit loadDrumKit(const std::string& folder, const std::string& soxPath, std::string& whyNot)
{
    // The kit is read from a fixed system path and is optional.
    const fs::path kit = "/usr/share/hydrogen/data/drumkits/ForzeeStereo";
    DrumKit drums;
    if (!fs::is_directory(kit)) {
        whyNot = "the recorded drum kit is not installed (apt-get install hydrogen-drumkits)";
        return drums;
    }
    // Reads stem-0.wav up to stem-(count−1).wav; missing files and files SoX cannot convert are
    // skipped.
    auto load = [&](const std::string& stem, int count, std::vector<std::vector<float>>& into) {
        for (int i = 0; i < count; ++i) {
            const fs::path wav = kit / (stem + "-" + std::to_string(i) + ".wav");
            if (!fs::exists(wav)) continue;
            const fs::path raw = fs::path(folder) / (stem + "-" + std::to_string(i) + ".raw");
            const ChildResult converted =
                runChild(soxPath, {wav.string(), "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "2",
                                   raw.string()},
                         folder, {}, "", (fs::path(folder) / "drums.err").string());
            if (!converted.ok()) continue;
            // The size is rounded down to whole stereo frames.
            std::vector<float> samples(fs::file_size(raw) / sizeof(float) / 2 * 2);
            std::ifstream in(raw, std::ios::binary);
            in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
            fs::remove(raw);
            if (!in || samples.empty()) continue;
            // Scaled to 16-bit full-scale units, the units the sources work in.
            for (float& v : samples) v *= 32768.0f;
            into.push_back(std::move(samples));
        }
    };
    load("Ride", 3, drums.rides);
    load("RideBow", 4, drums.rides);
    load("Kick", 5, drums.kicks);
    load("Snare", 5, drums.snares);
    load("HiHatClosed", 5, drums.hats);
    // Only the rides are required; the other lists may stay empty, which DrumSource's hit skips.
    if (drums.rides.empty()) whyNot = "SoX could not read the drum kit's ride cymbal";
    return drums;
}

}  // namespace bench
