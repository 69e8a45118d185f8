#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/FrontEnd.h"

namespace testing_support {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }
    // The folder as the program keeps folders: with a trailing separator.
    std::string folder() const { return m_path.string() + "/"; }

private:
    std::filesystem::path m_path;
};

// Header layouts seen in the wild: 44 (plain), 58 (fmt with cbSize + fact
// chunk), 78 (plain + LIST chunk, as many converters write).
struct WavSpec {
    int channels = 1;
    int sampleRate = 48000;
    int bitsPerSample = 16;
    int headerBytes = 58;
};

// A WAV file's bytes: header of spec.headerBytes bytes, then the interleaved
// 16-bit samples, then `trailing` extra bytes after the data chunk (none by
// default).
std::vector<uint8_t> wavBytes(const std::vector<int16_t>& samples, const WavSpec& spec,
                              const std::vector<uint8_t>& trailing = {});
void writeWav(const std::string& path, const std::vector<int16_t>& samples, const WavSpec& spec = {});
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const std::string& path);
std::string readText(const std::string& path);

// Offset of the sample data ("data" chunk payload) in a WAV file's bytes.
std::size_t dataOffset(const std::vector<uint8_t>& wav);

// Program material: broadband noise shaped like music (most energy low, little
// near 15 kHz), deterministic for a seed, with a steady tone of `toneHz` at
// `toneDb` dB relative to full scale during the given chunk ranges
// [first, last] (0-based, 250 ms chunks). Interleaved, `channels` channels.
struct ToneStretch {
    int firstChunk;
    int lastChunk;
};
std::vector<int16_t> programWithTone(int chunks, int channels, double toneHz, double toneDb,
                                     const std::vector<ToneStretch>& stretches, uint32_t seed = 1,
                                     double programDb = -20.0);

// 40 chunks (10 s) of mono material with a 15625 Hz whistle, plus two samples:
// the chunk count comes from the length rounded down to 4 bytes, so a file of
// exactly 40 chunks after a 58-byte header would count 39.
std::vector<int16_t> paddedTone(double toneDb, const std::vector<ToneStretch>& stretches);

// Level in dB (relative to full scale) of a sine of `hz` in the samples of one
// channel from frame `firstFrame` for `frames` frames (Goertzel).
double toneLevelDb(const std::vector<int16_t>& interleaved, int channels, int channel, double hz,
                   std::size_t firstFrame, std::size_t frames);

// Samples of a WAV file on disk (from its data chunk).
std::vector<int16_t> readWavSamples(const std::string& path);

// Writes an executable shell script (a stand-in for SoX, used only to make it
// fail on purpose) at `path`.
void writeScript(const std::string& path, const std::string& body);

// Runs a program with arguments (no shell), optionally with stdin from a file
// and extra environment entries; collects stdout, stderr and the exit code.
struct RunOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunOutput runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& extraEnv = {}, const std::string& workDir = {});

// Every front-end call, recorded (thread-safe). `answer` is returned by ask().
class RecordingFrontEnd : public FrontEnd {
public:
    void clearStatus() override;
    void addStatus(const std::string& line) override;
    void setResult(ResultField field, const std::string& text) override;
    void setProgress(int position) override;
    void requestRepaint() override;
    void setClipIndicator(bool on) override;
    void showJobArea() override;
    void enableUI(bool enabled) override;
    void setNoiseFreqText(const std::string& text) override;
    bool ask(const std::string& title, const std::string& text) override;
    void showError(const std::string& text) override;

    std::vector<std::string> lines() const;
    std::vector<int> progress() const;
    std::vector<std::string> errors() const;
    std::string result(ResultField field) const;
    bool clip() const;
    int repaints() const;
    std::vector<bool> enables() const;
    bool contains(const std::string& line) const;
    bool answer = false;
    std::vector<std::string> questions;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_progress;
    std::vector<std::string> m_errors;
    std::string m_results[ResultFieldCount];
    bool m_clip = false;
    int m_repaints = 0;
    std::vector<bool> m_enables;
};

// Where CMake put things.
std::string cliPath();      // the built tonoclar-cli
std::string guiPath();      // the built tonoclar
std::string buildDir();     // the build folder (program folder of both)
std::string sourceDir();    // the project's source folder

}  // namespace testing_support
