#include "app/BatchFileJob.h"

#include <exception>
#include <memory>
#include <optional>

#include "app/Job.h"
#include "app/JobTempFolder.h"
#include "report/LogFile.h"

namespace {

// Passes every call on and keeps the last status line: the reason a job
// gave when it refused or failed.
class LastLineFrontEnd : public FrontEnd {
public:
    explicit LastLineFrontEnd(FrontEnd& inner) : m_inner(inner) {}

    void clearStatus() override { m_inner.clearStatus(); }
    void addStatus(const std::string& line) override
    {
        m_last = line;
        m_inner.addStatus(line);
    }
    void setResult(ResultField field, const std::string& text) override { m_inner.setResult(field, text); }
    void setProgress(int position) override { m_inner.setProgress(position); }
    void requestRepaint() override {}
    void setClipIndicator(bool on) override { m_inner.setClipIndicator(on); }
    void showJobArea() override {}
    void enableUI(bool enabled) override { m_inner.enableUI(enabled); }
    void setNoiseFreqText(const std::string&) override {}
    // Nothing in a batch waits for an answer.
    bool ask(const std::string&, const std::string&) override { return false; }
    void showError(const std::string& text) override { m_inner.showError(text); }

    const std::string& last() const { return m_last; }

private:
    FrontEnd& m_inner;
    std::string m_last;
};

// "Error: Cannot open ..." -> "Cannot open ...": the outcome word says it.
std::string withoutErrorPrefix(const std::string& line)
{
    const std::string prefix = "Error: ";
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

// The noise frequency a job used, in Hz with one decimal ("15625.0").
std::string frequencyText(const std::string& noiseFreq)
{
    long hz = 0;
    if (parseInteger(noiseFreq, hz)) return std::to_string(hz) + ".0";
    // A frequency found in the file has its decimal already; "auto" with no
    // tone found used none.
    try {
        return offsetFrequency(noiseFreq, 0) == noiseFreq ? noiseFreq : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string audibleText(const std::string& field)
{
    if (field == "YES!") return "yes";
    if (field == "no") return "no";
    return {};
}

constexpr const char* ClippingAdvice = "Clipping occurred in the analysis; nothing more was done. Lower the detection gain.";

}  // namespace

const char* outcomeText(BatchOutcome outcome)
{
    switch (outcome) {
    case BatchOutcome::Denoised: return "denoised";
    case BatchOutcome::NoiseFound: return "noise found";
    case BatchOutcome::NoNoise: return "no noise";
    case BatchOutcome::Clipping: return "clipping";
    case BatchOutcome::Refused: return "refused";
    case BatchOutcome::Error: return "error";
    case BatchOutcome::Stopped: return "stopped";
    case BatchOutcome::NotStarted: return "not started";
    }
    return "?";
}

bool isFailure(BatchOutcome outcome) { return outcome == BatchOutcome::Refused || outcome == BatchOutcome::Error; }

BatchResult unrunResult(BatchOutcome outcome, const std::string& message)
{
    BatchResult result;
    result.outcome = outcome;
    result.message = message;
    return result;
}

BatchFileJob::BatchFileJob(RunMode mode, BatchInput input, Settings settings, const ProgramPaths& paths,
                           FrontEnd& ui)
    : m_mode(mode), m_input(std::move(input)), m_settings(std::move(settings)), m_paths(paths), m_ui(ui)
{
}

void BatchFileJob::requestStop()
{
    m_stop = true;
    // The running job ends as a stopped job does: its SoX runs, its partial
    // result and its temporary files go.
    m_session->stop.request();
}

BatchResult BatchFileJob::run()
{
    if (!m_input.problem.empty()) return unrunResult(BatchOutcome::Error, m_input.problem);
    try {
        return runJobs();
    } catch (const std::exception& error) {
        return unrunResult(m_stop ? BatchOutcome::Stopped : BatchOutcome::Error, error.what());
    }
}

BatchResult BatchFileJob::runJobs()
{
    if (m_stop) return unrunResult(BatchOutcome::NotStarted);
    Session& session = *m_session;
    LastLineFrontEnd ui(m_ui);
    if (m_mode == RunMode::CheckDenoise) m_settings.AudibilityTest = true;

    // Runs one job in a folder of its own, removed with everything in it
    // right after, whatever "Delete Temp Files" says.
    auto runJob = [&](JobKind kind) {
        JobTempFolder folder(m_paths);
        Job job(kind, m_input.path, m_settings, session, folder.paths(), ui);
        const JobOutcome outcome = job.run();
        // What the job cut is what the next one goes on with.
        m_settings.NoiseFreq = job.settings().NoiseFreq;
        m_frequencyUsed = job.usedNoiseFreq();
        return outcome;
    };
    // The result after a job that ended early, or std::nullopt.
    auto early = [&](JobOutcome outcome) -> std::optional<BatchResult> {
        if (outcome == JobOutcome::Finished) return std::nullopt;
        if (m_stop) return unrunResult(BatchOutcome::Stopped);
        switch (outcome) {
        case JobOutcome::NotStarted: return unrunResult(BatchOutcome::Error, "File not found");
        case JobOutcome::EarlyCheck: return unrunResult(BatchOutcome::Refused, ui.last());
        default: return unrunResult(BatchOutcome::Error, withoutErrorPrefix(ui.last()));
        }
    };
    auto fields = [&](BatchOutcome outcome) {
        BatchResult result;
        result.outcome = outcome;
        result.chunks = session.result(ResultField::Chunks);
        result.noisyChunks = session.result(ResultField::NoisyChunks);
        result.noiseTime = session.result(ResultField::NoiseTime);
        result.noiseSegments = session.result(ResultField::NoiseSegments);
        result.audible = audibleText(session.result(ResultField::Audible));
        result.frequencyUsed = frequencyText(m_frequencyUsed);
        if (session.result(ResultField::FoundNoiseFreq) != "?") result.foundFrequency = session.result(ResultField::FoundNoiseFreq);
        result.processingTime = session.result(ResultField::Time);
        if (outcome == BatchOutcome::Clipping) result.message = ClippingAdvice;
        return result;
    };
    // The run control of the single-file form decides what follows each job;
    // only its question is never asked.
    RunMode mode = m_mode;
    JobKind kind = mode == RunMode::Denoise ? JobKind::DeNoise : JobKind::Analyze;
    while (true) {
        const JobOutcome outcome = runJob(kind);
        if (auto ended = early(outcome)) return *ended;
        const JobReport report = reportOf(outcome, session);
        // A denoise job removed noise when it had segment chunks to remove.
        const bool removed = kind == JobKind::DeNoise && session.ChunkTable.segmentChunkCount > 0;
        const BatchOutcome found = report.noiseSegments > 0 ? BatchOutcome::NoiseFound : BatchOutcome::NoNoise;
        switch (nextRunStep(mode, report)) {
        case RunStep::Stop:
            return unrunResult(BatchOutcome::Error, withoutErrorPrefix(ui.last()));
        case RunStep::StopOnClipping:
            return fields(BatchOutcome::Clipping);
        case RunStep::AskToDenoise:
            return fields(BatchOutcome::NoiseFound);
        case RunStep::WriteCheckLog:
            WriteLog(session, m_settings, m_input.path, true);
            return fields(found);
        case RunStep::StayOpen:
        case RunStep::Close:
            if (kind == JobKind::DeNoise) return fields(removed ? BatchOutcome::Denoised : BatchOutcome::NoNoise);
            return fields(found);
        case RunStep::Denoise:
            if (m_stop) return unrunResult(BatchOutcome::Stopped);
            break;
        }
        mode = RunMode::Denoise;
        kind = JobKind::DeNoise;
    }
}
