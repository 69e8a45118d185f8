#include "remove/DeNoise.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/Sox.h"
#include "remove/Assembly.h"
#include "settings/PartialFile.h"

namespace fs = std::filesystem;

namespace {

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    std::error_code ecA, ecB;
    const fs::path canonicalA = fs::weakly_canonical(a, ecA);
    const fs::path canonicalB = fs::weakly_canonical(b, ecB);
    return !ecA && !ecB && canonicalA == canonicalB;
}

// Holds a step's status lines and progress back, in their order, until they
// may be shown; from then on they go through as they come. Everything else
// goes through at once.
class HeldBack : public FrontEnd {
public:
    explicit HeldBack(FrontEnd& ui) : m_ui(ui) {}

    void release()
    {
        m_released = true;
        for (const Item& item : m_items) {
            if (item.isLine)
                m_ui.addStatus(item.line);
            else
                m_ui.setProgress(item.position);
        }
        m_items.clear();
    }

    void addStatus(const std::string& line) override
    {
        if (m_released)
            m_ui.addStatus(line);
        else
            m_items.push_back({true, line, 0});
    }
    void setProgress(int position) override
    {
        if (m_released)
            m_ui.setProgress(position);
        else
            m_items.push_back({false, {}, position});
    }
    void clearStatus() override { m_ui.clearStatus(); }
    void setResult(ResultField field, const std::string& text) override { m_ui.setResult(field, text); }
    void requestRepaint() override { m_ui.requestRepaint(); }
    void setClipIndicator(bool on) override { m_ui.setClipIndicator(on); }
    void showJobArea() override { m_ui.showJobArea(); }
    void enableUI(bool enabled) override { m_ui.enableUI(enabled); }
    void setNoiseFreqText(const std::string& text) override { m_ui.setNoiseFreqText(text); }
    bool ask(const std::string& title, const std::string& text) override { return m_ui.ask(title, text); }
    void showError(const std::string& text) override { m_ui.showError(text); }

private:
    struct Item {
        bool isLine;
        std::string line;
        int position;
    };
    FrontEnd& m_ui;
    std::vector<Item> m_items;
    bool m_released = false;
};

}  // namespace

Command bandRejectCommand(const Settings& settings, const ProgramPaths& paths, const std::string& sourcePath,
                          const std::string& equalizedPath, bool sourceSizeToEnd)
{
    // A whole number, or a frequency found in the file with one decimal.
    const std::string& noiseText = settings.NoiseFreq;
    offsetFrequency(noiseText, 0);  // refuses anything else before SoX sees it
    const std::string& width = settings.RemBandwidth.text();

    // No "--multi-threaded": it writes the same samples, but on a busy
    // two-core machine the run took three to eight times as long with it.
    Command command = soxCommand(paths);
    // A data size of 0 or 0xFFFFFFFF: the samples run to the end of the file.
    if (sourceSizeToEnd) command.arg("--ignore-length");
    command.path(sourcePath).path(equalizedPath);
    command.arg("bandreject").arg(noiseText).arg(width);
    if (settings.AddNoiseFreq) {
        const long count = settings.RemAddCount.intValue();
        const long offsetHz = settings.RemOffset.intValue();
        // Moving outward in pairs, the one above before the one below.
        for (long k = 1; k <= count; ++k) {
            command.arg("bandreject").arg(offsetFrequency(noiseText, k * offsetHz)).arg(width);
            command.arg("bandreject").arg(offsetFrequency(noiseText, -k * offsetHz)).arg(width);
        }
    }
    return command;
}

EqualizerRun::EqualizerRun(const JobContext& ctx) : m_outputPath(ctx.paths.tempFile(5))
{
    try {
        if (sameFile(ctx.sourcePath, m_outputPath)) return;
        checkedSourceLayout(ctx);
        m_command = bandRejectCommand(ctx.settings, ctx.paths, ctx.sourcePath, m_outputPath,
                                      ctx.session.WavInfo.sizeToEnd);
        std::error_code ec;
        fs::remove(m_outputPath, ec);
        if (ec) return;
    } catch (const std::exception&) {
        // DeNoise meets the same fault again, at its own step, and reports it.
        return;
    }
    m_child = std::make_unique<ChildProcess>(m_command, ctx.paths.ProgramFolder, &ctx.session.stop);
}

EqualizerRun::~EqualizerRun()
{
    const bool ran = started();
    m_child.reset();  // stops a run still going
    if (ran && !m_keepOutput) {
        std::error_code ec;
        fs::remove(m_outputPath, ec);
    }
}

bool EqualizerRun::started() const { return m_child && m_child->started(); }

bool EqualizerRun::ended() { return !started() || m_child->ended(); }

ProcessResult EqualizerRun::wait() { return m_child->wait(); }

std::string removalRefusal(const JobContext& ctx)
{
    if (sameFile(ctx.sourcePath, ctx.paths.tempFile(5)))
        return "The source \"" + ctx.sourcePath + "\" is the temporary equalized file; copy it elsewhere first.";
    try {
        // Made and dropped again: the same kind of file the result will be.
        PartialFile probe(ctx.sourcePath);
    } catch (const std::exception& error) {
        return std::string(error.what()) +
               ". The result and the backup are written beside the source: make its folder writable, or copy "
               "the file to a folder you can write to.";
    }
    return {};
}

void DeNoise(JobContext& ctx, EqualizerRun* early)
{
    if (ctx.session.ChunkTable.segmentChunkCount == 0) {
        ctx.status("No noise detected. Nothing to do.");
        return;
    }
    if (ctx.session.clipIndicator) {
        ctx.status("Clipping occured. Aborting. (Lower detection gain!)");
        return;
    }

    const std::string equalizedPath = ctx.paths.tempFile(5);
    // SoX's output is deleted before the run; it must never be the source.
    if (sameFile(ctx.sourcePath, equalizedPath))
        throw std::runtime_error("The source \"" + ctx.sourcePath +
                                 "\" is the temporary equalized file; copy it elsewhere first.");
    // A source the assembly cannot take is refused before SoX spends its time.
    const WavLayout source = checkedSourceLayout(ctx);

    ctx.status("Creating equalized file.");
    const bool earlyRun = early && early->started();
    const Command command =
        earlyRun ? early->command()
                 : bandRejectCommand(ctx.settings, ctx.paths, ctx.sourcePath, equalizedPath, ctx.session.WavInfo.sizeToEnd);
    ctx.status("Equalizing file [" + command.display() + "]");
    // SoX writes its own header, at least the 44 bytes of a plain one; the
    // sample count is checked against the source once the file is read.
    const int64_t chunkAreaEnd = ctx.session.WavInfo.chunkStart(ctx.session.WavInfo.chunkCount);
    const int64_t chunkDataBytes = std::min(source.dataEnd(), chunkAreaEnd) - source.dataStart;
    const long long minBytes = 44 + std::max<int64_t>(0, chunkDataBytes);
    if (!earlyRun) {
        runSoxChecked(command, ctx.paths, equalizedPath, minBytes, &ctx.session.stop);
        ctx.progress(80);
        assembleResult(ctx, equalizedPath);
        return;
    }

    // The run started with the job and may still be going: the result is
    // assembled from the part of its file it has written while it writes the
    // rest. What the assembly reports waits until the run has ended and passed
    // its check, so the lines and the bar come as they would after the run.
    HeldBack held(ctx.ui);
    JobContext heldCtx{held, ctx.session, ctx.settings, ctx.paths, ctx.sourcePath};
    heldCtx.chunks = ctx.chunks;
    struct Writing : EqualizerWriting {
        JobContext& ctx;
        EqualizerRun& run;
        HeldBack& held;
        const Command& command;
        const std::string& path;
        long long minBytes;
        Writing(JobContext& c, EqualizerRun& r, HeldBack& h, const Command& m, const std::string& p, long long b)
            : ctx(c), run(r), held(h), command(m), path(p), minBytes(b)
        {
        }
        bool ended() override { return run.ended(); }
        void checkEnded() override
        {
            const ProcessResult result = run.wait();
            // A run ended by a stop request is no SoX failure.
            ctx.stopPoint();
            checkSoxRun(command, result, path, minBytes);
            // From here the file is the job's temporary file like any other.
            run.keepOutput();
            ctx.progress(80);
        }
        void release() override { held.release(); }
    } writing(ctx, *early, held, command, equalizedPath, minBytes);
    assembleResult(heldCtx, equalizedPath, &writing);
}
