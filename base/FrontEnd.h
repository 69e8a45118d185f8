#pragma once

#include <array>
#include <string>

// The result fields a job fills, in the order the window shows them.
enum class ResultField {
    Chunks,
    ChunksAna,
    NoisyChunks,
    NoiseTime,
    NoiseSegments,
    Time,
    AvgAmpFactorInNoiseChunks,
    AudibleNoiseTimePerc,
    AudibleNoiseTime,
    Audible,
    FoundNoiseFreq,  // the tone's frequency as measured in the file
};

inline constexpr int ResultFieldCount = 11;

// Label of each result field, as the window and the terminal show it.
inline const char* resultLabel(ResultField field)
{
    static constexpr std::array<const char*, ResultFieldCount> labels = {
        "Chunks",
        "Chunks to Analyze",
        "Noisy Chunks [%]",
        "Noise Time",
        "Noise Segments",
        "Processing Time",
        "Avg. Amp. Factor in Noise Chunks",
        "Audible Noise Time [%]",
        "Audible Noise Time [H:M:S]",
        "Is Noise Audible?",
        "Found Noise Frequency [Hz]",
    };
    return labels[static_cast<std::size_t>(field)];
}

// The only way a job reaches whatever shows it. The window delivers every call,
// in order, to its GUI thread; the terminal prints. Calls come from the job's
// worker thread.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;

    virtual void clearStatus() = 0;
    virtual void addStatus(const std::string& line) = 0;
    virtual void setResult(ResultField field, const std::string& text) = 0;
    virtual void setProgress(int position) = 0;      // 0 to 100
    virtual void requestRepaint() = 0;               // one chunk-map repaint, folded
    virtual void setClipIndicator(bool on) = 0;      // blinking "CLIPPING!"
    virtual void showJobArea() = 0;                  // grow the window to 547
    virtual void enableUI(bool enabled) = 0;
    virtual void setNoiseFreqText(const std::string& text) = 0;  // the cut text
    // Blocking: the job waits for the answer / until the box is closed.
    virtual bool ask(const std::string& title, const std::string& text) = 0;
    virtual void showError(const std::string& text) = 0;
};

// A front end that shows nothing; handy for steps run outside a job.
class SilentFrontEnd : public FrontEnd {
public:
    void clearStatus() override {}
    void addStatus(const std::string&) override {}
    void setResult(ResultField, const std::string&) override {}
    void setProgress(int) override {}
    void requestRepaint() override {}
    void setClipIndicator(bool) override {}
    void showJobArea() override {}
    void enableUI(bool) override {}
    void setNoiseFreqText(const std::string&) override {}
    bool ask(const std::string&, const std::string&) override { return false; }
    void showError(const std::string&) override {}
};
