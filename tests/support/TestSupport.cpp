/*
 * Builds the files, sounds and helpers that the tests share. A test takes a fresh scratch folder
 * from TempDir. It writes WAV files whose header has a chosen byte size, filled with seeded noise
 * and tones from programWithTone. It reads samples back through dataOffset and readWavSamples and
 * measures a tone's level with toneLevelDb. Programs are run through BackgroundProgram, which
 * sends their output to files in its own TempDir. RecordingFrontEnd keeps every front-end call
 * under one mutex, so a test can read snapshots while a job thread is still calling it.
 */
#include "tests/support/TestSupport.h"

#include "tests/support/BackgroundProgram.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

// The name joins the process id, a process-wide counter and a random number, so parallel test
// processes and several TempDirs in one process get different folders.
TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() /
                             ("tonoclar-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                              std::to_string(rd() % 100000));
        std::error_code ec;
        // create_directory returns false when the folder already exists, so a name that is taken
        // just moves on to the next attempt.
        if (fs::create_directory(candidate, ec)) {
            m_path = candidate;
            return;
        }
    }
    // Reached only after 100 names in a row could not be created.
    throw std::runtime_error("cannot create a temporary test folder");
}

// Every filesystem call here reports through ec instead of throwing, because a destructor must not
// throw; a folder that cannot be removed is left behind.
TempDir::~TempDir()
{
    std::error_code ec;
    // Make everything writable again so tests that removed permissions clean up.
    for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Adds owner read, write and search rights to each entry, so that remove_all can enter and
        // empty folders a test made unreadable or read-only.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

namespace {

// Little-endian, as RIFF requires: put16(0x1234) appends 0x34, then 0x12; put32 does the same over
// four bytes.
void put16(std::vector<uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value & 0xff));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xff));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

void putTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

}  // namespace

// Only header sizes 44, 58, 78 and even sizes of 52 or more are accepted; the check before the
// samples throws if the bytes written don't match spec.headerBytes.
std::vector<uint8_t> wavBytes(const std::vector<int16_t>& samples, const WavSpec& spec,
                              const std::vector<uint8_t>& trailing)
{
    const uint32_t bytesPerSample = static_cast<uint32_t>(spec.bitsPerSample / 8);
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(static_cast<std::size_t>(spec.headerBytes) + dataBytes + trailing.size());
    putTag(out, "RIFF");
    // The RIFF size counts everything after the first 8 bytes, including the trailing bytes, so it
    // is only known at the end.
    put32(out, 0);  // patched below
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    // 58 = 12 (RIFF, size, WAVE) + 26 (fmt header plus an 18-byte body ending in a zero cbSize) +
    // 12 (fact chunk) + 8 (data header).
    const bool extendedFmt = spec.headerBytes == 58;
    put32(out, extendedFmt ? 18 : 16);
    put16(out, 1);
    put16(out, static_cast<unsigned>(spec.channels));
    put32(out, static_cast<uint32_t>(spec.sampleRate));
    // Byte rate = rate × channels × bytes per sample; 48000 Hz mono 16-bit gives 96000.
    put32(out, static_cast<uint32_t>(spec.sampleRate) * static_cast<uint32_t>(spec.channels) * bytesPerSample);
    put16(out, static_cast<unsigned>(spec.channels) * bytesPerSample);
    put16(out, static_cast<unsigned>(spec.bitsPerSample));
    if (extendedFmt) {
        put16(out, 0);
        putTag(out, "fact");
        put32(out, 4);
        // Frame count = samples / channels; max(1, …) keeps a zero channel count from dividing by
        // zero.
        put32(out, static_cast<uint32_t>(samples.size() / static_cast<std::size_t>(std::max(1, spec.channels))));
    } else if (spec.headerBytes == 78) {
        // 78 = 44 + 34: an 8-byte LIST header plus a 26-byte body made of INFO, ISFT, a 4-byte
        // size and 14 text bytes.
        putTag(out, "LIST");
        put32(out, 26);
        putTag(out, "INFO");
        putTag(out, "ISFT");
        put32(out, 14);
        const char software[14] = "Lavf58.76.100";
        out.insert(out.end(), software, software + 14);
    } else if (spec.headerBytes != 44) {
        // Any other even size: pad with a private chunk before the data.
        const int pad = spec.headerBytes - 44 - 8;
        if (pad < 0 || pad % 2 != 0) throw std::invalid_argument("unsupported header size");
        putTag(out, "junk");
        put32(out, static_cast<uint32_t>(pad));
        out.insert(out.end(), static_cast<std::size_t>(pad), 0);
    }
    putTag(out, "data");
    put32(out, dataBytes);
    if (out.size() != static_cast<std::size_t>(spec.headerBytes)) throw std::logic_error("header size mismatch");
    for (int16_t s : samples) put16(out, static_cast<uint16_t>(s));
    out.insert(out.end(), trailing.begin(), trailing.end());
    // Rewritten in place over the zero from the start, in little-endian order.
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + static_cast<std::size_t>(i)] = static_cast<uint8_t>((riffSize >> (8 * i)) & 0xff);
    return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void writeWav(const std::string& path, const std::vector<int16_t>& samples, const WavSpec& spec)
{
    writeBytes(path, wavBytes(samples, spec));
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Walks the chunks from byte 12, after RIFF, size and WAVE. For the 58-byte layout: fmt at 12 with
// size 18 moves to 38, fact with size 4 moves to 50, and data found at 50 returns 58.
std::size_t dataOffset(const std::vector<uint8_t>& wav)
{
    std::size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint32_t size = static_cast<uint32_t>(wav[pos + 4]) | (static_cast<uint32_t>(wav[pos + 5]) << 8) |
                              (static_cast<uint32_t>(wav[pos + 6]) << 16) | (static_cast<uint32_t>(wav[pos + 7]) << 24);
        if (std::memcmp(&wav[pos], "data", 4) == 0) return pos + 8;
        // Odd chunk sizes are followed by one pad byte, so size 7 advances 16 bytes.
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no data chunk");
}

std::vector<int16_t> readWavSamples(const std::string& path)
{
    const std::vector<uint8_t> bytes = readBytes(path);
    const std::size_t start = dataOffset(bytes);
    // The data chunk's declared size sits in the four bytes just before its payload.
    const uint32_t declared = static_cast<uint32_t>(bytes[start - 4]) | (static_cast<uint32_t>(bytes[start - 3]) << 8) |
                              (static_cast<uint32_t>(bytes[start - 2]) << 16) |
                              (static_cast<uint32_t>(bytes[start - 1]) << 24);
    // Clamping to the file length lets a declared size of 0xFFFFFFFF, or one that is larger than
    // the file, read to the end.
    const std::size_t end = std::min<std::size_t>(bytes.size(), start + declared);
    std::vector<int16_t> samples;
    samples.reserve((end - start) / 2);
    // i + 1 < end drops a final odd byte instead of reading past the data.
    for (std::size_t i = start; i + 1 < end; i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
    return samples;
}

std::vector<int16_t> programWithTone(int chunks, int channels, double toneHz, double toneDb,
                                     const std::vector<ToneStretch>& stretches, uint32_t seed, double programDb)
{
    // 12000 frames per chunk is 250 ms at 48 kHz, so 40 chunks make 10 s.
    const std::size_t frames = static_cast<std::size_t>(chunks) * 12000;
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    // Two one-pole low-passes around 1.5 kHz: energy falls steeply towards 15 kHz,
    // like most program material.
    const double a = std::exp(-2.0 * std::numbers::pi * 1500.0 / 48000.0);
    std::vector<double> program(frames * static_cast<std::size_t>(channels));
    for (int ch = 0; ch < channels; ++ch) {
        double s1 = 0, s2 = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            s1 = a * s1 + (1 - a) * white(rng);
            s2 = a * s2 + (1 - a) * s1;
            // A slow loudness swell so chunks differ, as music does.
            const double swell = 0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * static_cast<double>(n) / (48000.0 * 7.0) + ch);
            program[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch)] = s2 * swell;
        }
    }
    double sumSquares = 0;
    for (double v : program) sumSquares += v * v;
    const double rms = std::sqrt(sumSquares / static_cast<double>(std::max<std::size_t>(1, program.size())));
    // Scales the noise so its RMS sits programDb below full scale; −20 dB gives an RMS of about
    // 3277. Silent noise gets gain 0 instead of dividing by zero.
    const double programGain = rms > 0 ? 32767.0 * std::pow(10.0, programDb / 20.0) / rms : 0.0;
    // Peak amplitude, not RMS: toneDb 0 gives a full-scale sine of 32767.
    const double toneAmp = 32767.0 * std::pow(10.0, toneDb / 20.0);

    std::vector<bool> toneOn(frames, false);
    // Stretch {2, 3} marks frames 24000 to 47999; stretches that run past the end are cut off at
    // frames.
    for (const ToneStretch& s : stretches)
        for (std::size_t n = static_cast<std::size_t>(s.firstChunk) * 12000;
             n < std::min(frames, static_cast<std::size_t>(s.lastChunk + 1) * 12000); ++n)
            toneOn[n] = true;

    std::vector<int16_t> out(program.size());
    for (std::size_t n = 0; n < frames; ++n) {
        const double tone = toneOn[n] ? toneAmp * std::sin(2.0 * std::numbers::pi * toneHz * static_cast<double>(n) / 48000.0) : 0.0;
        for (int ch = 0; ch < channels; ++ch) {
            const std::size_t i = n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch);
            // Clamping keeps loud mixes from wrapping around when they are converted to int16_t.
            const double v = std::clamp(program[i] * programGain + tone, -32768.0, 32767.0);
            out[i] = static_cast<int16_t>(std::lrint(v));
        }
    }
    return out;
}

std::vector<int16_t> paddedTone(double toneDb, const std::vector<ToneStretch>& stretches)
{
    // 480000 samples plus 2 makes 960004 data bytes, so the length rounded down to 4 bytes still
    // covers all 40 chunks after a 58-byte header.
    std::vector<int16_t> samples = programWithTone(40, 1, 15625, toneDb, stretches);
    samples.insert(samples.end(), {0, 0});
    return samples;
}

double toneLevelDb(const std::vector<int16_t>& interleaved, int channels, int channel, double hz,
                   std::size_t firstFrame, std::size_t frames)
{
    // Goertzel recurrence at one frequency: s0 = x + 2cos(w)·s1 − s2. The power of that frequency
    // comes from the last two states.
    const double w = 2.0 * std::numbers::pi * hz / 48000.0;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    std::size_t count = 0;
    for (std::size_t n = firstFrame; n < firstFrame + frames; ++n) {
        const std::size_t i = n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel);
        if (i >= interleaved.size()) break;
        const double s0 = interleaved[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
        ++count;
    }
    // No frames in range, because firstFrame is past the end or frames is 0, gives a fixed very
    // low level instead of a logarithm of zero.
    if (count == 0) return -300.0;
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // Dividing by count and doubling turns the bin magnitude into the sine's peak amplitude. A
    // full-scale sine whose period fits the window a whole number of times gives about 32767, and
    // so 0 dB.
    const double amplitude = 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
    // The 1e-12 floor keeps the logarithm finite; silence measures about −330 dB.
    return 20.0 * std::log10(std::max(amplitude, 1e-12) / 32767.0);
}

void writeScript(const std::string& path, const std::string& body)
{
    std::ofstream out(path, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
    out.close();
    // rwxr-xr-x, so the script can be run directly through its #! line.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

RunOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv, const std::string& workDir)
{
    // wait() reaps the child before it reads the files, so the output is complete; a child that
    // was ended by a signal reports 128 + that signal.
    BackgroundProgram child(program, args, extraEnv, workDir);
    return child.wait();
}

void RecordingFrontEnd::clearStatus()
{
    // Every recorder and accessor takes m_mutex, because a job may call the front end from another
    // thread while the test reads the results.
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}
void RecordingFrontEnd::addStatus(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
}
void RecordingFrontEnd::setResult(ResultField field, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_results[static_cast<int>(field)] = text;
}
void RecordingFrontEnd::setProgress(int position)
{
    std::lock_guard lock(m_mutex);
    m_progress.push_back(position);
}
void RecordingFrontEnd::requestRepaint()
{
    std::lock_guard lock(m_mutex);
    ++m_repaints;
}
void RecordingFrontEnd::setClipIndicator(bool on)
{
    std::lock_guard lock(m_mutex);
    m_clip = on;
}
// Not recorded; setNoiseFreqText below is ignored the same way.
void RecordingFrontEnd::showJobArea() {}
void RecordingFrontEnd::enableUI(bool enabled)
{
    std::lock_guard lock(m_mutex);
    m_enables.push_back(enabled);
}
void RecordingFrontEnd::setNoiseFreqText(const std::string&) {}
// Records "title: text" and always returns the current answer, so a test sets answer before the
// job asks.
bool RecordingFrontEnd::ask(const std::string& title, const std::string& text)
{
    std::lock_guard lock(m_mutex);
    questions.push_back(title + ": " + text);
    return answer;
}
void RecordingFrontEnd::showError(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_errors.push_back(text);
}
// Accessors return copies, so a test can iterate over them while the job keeps adding.
std::vector<std::string> RecordingFrontEnd::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}
std::vector<int> RecordingFrontEnd::progress() const
{
    std::lock_guard lock(m_mutex);
    return m_progress;
}
std::vector<std::string> RecordingFrontEnd::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}
std::string RecordingFrontEnd::result(ResultField field) const
{
    std::lock_guard lock(m_mutex);
    return m_results[static_cast<int>(field)];
}
bool RecordingFrontEnd::clip() const
{
    std::lock_guard lock(m_mutex);
    return m_clip;
}
int RecordingFrontEnd::repaints() const
{
    std::lock_guard lock(m_mutex);
    return m_repaints;
}
std::vector<bool> RecordingFrontEnd::enables() const
{
    std::lock_guard lock(m_mutex);
    return m_enables;
}
bool RecordingFrontEnd::contains(const std::string& line) const
{
    std::lock_guard lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

// Joined by string-literal concatenation, so the build must define TONOCLAR_BUILD_DIR as a quoted
// string.
std::string cliPath() { return TONOCLAR_BUILD_DIR "/tonoclar-cli"; }
std::string guiPath() { return TONOCLAR_BUILD_DIR "/tonoclar"; }
std::string buildDir() { return TONOCLAR_BUILD_DIR; }
std::string sourceDir() { return TONOCLAR_SOURCE_DIR; }

}  // namespace testing_support
