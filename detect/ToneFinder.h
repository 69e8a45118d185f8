#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Finds the strongest steady tone in a frequency band of a 16-bit PCM file,
// from short-time power spectra: a line counts in an analysis frame when it
// stands well above the median of the bins around it, a candidate is a
// frequency that keeps such a line long enough, and the tone is the candidate
// that stands highest above its surroundings (its median level where present),
// so a whistle heard in a fifth of the file beats cymbal partials that show in
// most frames but stand only a little above the floor.

// Where a file's interleaved 16-bit little-endian samples lie.
struct SampleData {
    std::string path;
    int64_t dataStart = 0;  // byte of sample frame 0
    int64_t dataBytes = 0;  // as far as the file holds them
    int channels = 1;
    int sampleRate = 48000;

    int64_t frames() const { return channels > 0 ? dataBytes / (2 * static_cast<int64_t>(channels)) : 0; }
};

struct ToneSearch {
    double lowHz = 14000;
    double highHz = 17500;
    // Analysis frames: FFT points, and the step between frame starts when
    // frames cover a stretch of the file. 65536 points at 48 kHz give
    // 0.73 Hz bins over 1.37 s.
    int frameLength = 65536;
    int hop = 65536;
    // A line stands at least this far above the floor: the median of the
    // bins within about `floorHz` on either side of it.
    double lineDb = 10;
    double floorHz = 110;
    // A candidate keeps a line for at least this long, counting only runs of
    // consecutive frames that last at least minRunSeconds (a note stops
    // sooner) ...
    double minPresentSeconds = 5;
    double minRunSeconds = 5;
    // ... and the tone is found when its median level stands this far above
    // the floor. A ride cymbal played through a song leaves partials whose
    // median stands up to about 17 dB above it; a whistle of -50 dBFS stands
    // 35 dB and more above it under music, more under speech.
    double minProminenceDb = 20;
};

// The search over the chunks an analysis looks at: frames of 16384 points
// (0.34 s around each 250 ms chunk, 2.9 Hz bins), an answer within 2 Hz.
ToneSearch chunkToneSearch();

struct FoundTone {
    bool found = false;
    double frequencyHz = 0;     // refined between the bins
    double prominenceDb = 0;    // median level over the floor where present
    double presentSeconds = 0;  // how long it keeps a line
};

// The short-time power spectrum of a band: Hann window, FFTW single precision,
// the channels' powers added up (a sum of the channels could cancel the tone).
// Powers are relative to full scale: a full-scale sine on one bin gives 1.
class BandSpectrum {
public:
    // Around the band, `floorHz` on each side are computed too, for the floor
    // of the lines near its edges.
    BandSpectrum(int frameLength, int sampleRate, double lowHz, double highHz, double floorHz);
    ~BandSpectrum();
    BandSpectrum(const BandSpectrum&) = delete;
    BandSpectrum& operator=(const BandSpectrum&) = delete;

    int frameLength() const { return m_length; }
    double binHz() const { return m_binHz; }
    // Bins [firstBin, firstBin + bins()) are computed: the band and a margin
    // of margin() bins on each side.
    int firstBin() const { return m_firstBin; }
    int bins() const { return m_bins; }
    int margin() const { return m_margin; }

    // `frames` interleaved frames (at most frameLength, the rest taken as
    // silence) into `power`, which receives bins() values.
    void compute(const int16_t* interleaved, int channels, int frames, float* power);
    // Two mono frames at once, into their own spectra.
    void computeTwo(const int16_t* first, const int16_t* second, int frames, float* powerFirst, float* powerSecond);

private:
    struct Fft;
    void load(const int16_t* first, const int16_t* second, int stride, int frames);
    void addSeparated(float* powerFirst, float* powerSecond) const;
    int m_length;
    double m_binHz;
    int m_margin;
    int m_firstBin;
    int m_bins;
    std::vector<float> m_window;
    std::unique_ptr<Fft> m_fft;
};

// The decision over a sequence of band spectra (as BandSpectrum computes
// them). Memory grows with the band's width, not with the file's length.
class LineTracker {
public:
    // `spectrum` gives the bin geometry; each frame spans `frameSeconds`.
    LineTracker(const BandSpectrum& spectrum, const ToneSearch& search);
    ~LineTracker();
    LineTracker(const LineTracker&) = delete;
    LineTracker& operator=(const LineTracker&) = delete;

    // The next frame in file order; it stands for `seconds` of the file (the
    // step to the next frame). A line present in consecutive frames forms a
    // run, which counts as its frames' seconds less one frame's length: a
    // frame also sees a short note that only touches it.
    void addFrame(const float* power, double seconds);

    FoundTone result() const;

private:
    struct Bin;
    void markPresent(int bin, float levelDb, double seconds);
    double runCounts(int frames, double seconds) const;
    double prominence(const Bin& bin) const;
    double refine(int bin) const;

    int m_inner;       // bins of the band proper
    int m_margin;      // bins on each side kept for the floor
    int m_firstInner;  // FFT bin of the band's first bin
    double m_binHz;
    double m_frameSeconds;
    ToneSearch m_search;
    int64_t m_frame = 0;
    std::vector<Bin> m_state;
    std::vector<double> m_linePower;  // power above the floor, added up where lines were
    std::vector<int64_t> m_lineStamp;
    std::vector<float> m_scratch;
    std::vector<float> m_blockFloor;
    std::vector<int> m_touched;
};

// The whole sample data, in frames of search.frameLength every search.hop
// frames. Throws std::runtime_error when the file cannot be read.
FoundTone findToneInFile(const SampleData& data, const ToneSearch& search);

// One frame of search.frameLength centred on each chunk (chunk k starts at
// sample frame chunkFirstFrames[k] and lasts chunkFrames), each standing for
// `secondsPerChunk` of the file: the chunks an analysis looks at.
FoundTone findToneAroundChunks(const SampleData& data, const std::vector<int64_t>& chunkFirstFrames,
                               int chunkFrames, double secondsPerChunk, const ToneSearch& search);
