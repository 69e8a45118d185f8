#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/FrontEnd.h"
#include "base/Process.h"

// Chunk geometry: a chunk is 250 ms of playing time.
inline constexpr int SamplesPerChunk = 12000;   // frames per chunk at 48000 Hz
inline constexpr int ChunkCapacity = 90001;      // chunk indices 0 to 90000

// Facts about the open WAV file, written only by the WAV check. The chunk count
// is atomic because the window paints from it while a job runs.
//
// Chunk k covers the bytes dataStart + k * bytesPerChunk up to, not including,
// dataStart + (k + 1) * bytesPerChunk: the grid starts at the first sample,
// wherever the file's header puts it, and holds the whole chunks of the data.
struct TWavInfo {
    std::atomic<int32_t> chunkCount{0};
    int32_t bytesPerChunk = 0;
    bool mono = false;
    int64_t dataStart = 0;    // first byte of the samples
    int64_t dataBytes = 0;    // bytes of sample data (the data chunk, cut to the file)
    // The data size field was 0 or 0xFFFFFFFF: SoX must be told to read the
    // samples to the end of the file.
    bool sizeToEnd = false;

    int64_t chunkStart(int64_t chunk) const { return dataStart + chunk * bytesPerChunk; }
};

// Per-chunk results of detection, segment building and the audibility test.
// The flags are atomics (relaxed) so the painting thread may read them while
// the worker writes; `ready` is false while the noise flags are rewritten.
struct TChunkTable {
    TChunkTable();

    std::unique_ptr<std::atomic<bool>[]> noise;
    std::unique_ptr<std::atomic<bool>[]> audible;
    std::unique_ptr<double[]> noiseGain;
    std::unique_ptr<double[]> factor;
    int32_t detectedNoiseChunks = 0;
    int32_t segmentCount = 0;         // noise segments found by the last segment building
    int32_t segmentChunkCount = 0;
    std::atomic<bool> ready{true};

    bool isNoise(int k) const { return noise[k].load(std::memory_order_relaxed); }
    void setNoise(int k, bool value) { noise[k].store(value, std::memory_order_relaxed); }
    bool isAudible(int k) const { return audible[k].load(std::memory_order_relaxed); }
    void setAudible(int k, bool value) { audible[k].store(value, std::memory_order_relaxed); }
};

// The chunk map must not paint while the noise flags are rewritten: the table
// is not ready from this guard's start to its end, however the step ends.
class NotReadyWhileRewriting {
public:
    explicit NotReadyWhileRewriting(TChunkTable& table) : m_table(table) { m_table.ready = false; }
    ~NotReadyWhileRewriting() { m_table.ready = true; }
    NotReadyWhileRewriting(const NotReadyWhileRewriting&) = delete;
    NotReadyWhileRewriting& operator=(const NotReadyWhileRewriting&) = delete;

private:
    TChunkTable& m_table;
};

// Everything about the open file that outlives a job: owned by the front end,
// shared by its jobs. Not copyable.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    TWavInfo WavInfo;
    TChunkTable ChunkTable;

    // The texts of the result fields, as the last job left them (the log copies
    // them), and of the playing-time label.
    std::array<std::string, ResultFieldCount> results{"0", "0", "0", "0", "0", "0", "0", "0", "0", "?", "?"};
    // Whether the last job took its noise frequency from the file ("auto").
    bool noiseFreqFound = false;
    std::string playingTime = "Playing Time";

    // Whether the last analysis found clipping (the blinking indicator).
    std::atomic<bool> clipIndicator{false};
    // Set when a job has run to its end; cleared once it passes its early checks.
    std::atomic<bool> JobFinished{false};
    // True from a job's start to its end: no second job starts meanwhile.
    std::atomic<bool> jobRunning{false};
    // The running job's stop request. The front end clears it before it
    // starts a job; a request made while no job runs stops the next one at
    // its start.
    StopRequest stop;

    // Largest sample magnitude found by the last audibility test.
    int32_t MaxPeakAmplitude = 0;

    const std::string& result(ResultField field) const { return results[static_cast<std::size_t>(field)]; }
};
