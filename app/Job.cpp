#include "app/Job.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "app/StopWatch.h"
#include "audibility/Audibility.h"
#include "base/JobContext.h"
#include "base/TimeText.h"
#include "detect/AnalysisSample.h"
#include "detect/Detection.h"
#include "detect/NoiseFrequency.h"
#include "detect/Segments.h"
#include "detect/WavCheck.h"
#include "remove/DeNoise.h"
#include "remove/TempFiles.h"
#include "report/LogFile.h"
#include "report/SpectrogramRecorder.h"

namespace {

// Clears the session's running mark whatever way the job ends.
class RunningMark {
public:
    explicit RunningMark(std::atomic<bool>& flag) : m_flag(flag) {}
    ~RunningMark() { m_flag = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    std::atomic<bool>& m_flag;
};

// The noise frequency as a number: the text has passed the range check.
double noiseHertz(const std::string& text)
{
    double hz = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), hz);
    return hz;
}

std::string bandText()
{
    return std::to_string(nearest(AutoLowHz)) + " and " + std::to_string(nearest(AutoHighHz)) + " Hz";
}

// "auto": the tone's frequency from the file, in place of the setting for the
// rest of the job. False when no steady tone stands out in the band.
bool findTheFrequency(JobContext& ctx, bool denoise)
{
    ctx.status("Finding the noise frequency between " + bandText() + ".");
    const FoundTone tone = findNoiseFrequency(ctx, denoise);
    if (!tone.found) {
        ctx.status("No steady tone found between " + bandText() + ".");
        return false;
    }
    const std::string frequency = foundFrequencyText(tone.frequencyHz);
    ctx.status("Noise frequency found: " + frequency + " Hz, " + std::to_string(nearest(tone.prominenceDb)) +
               " dB above its surroundings.");
    ctx.settings.NoiseFreq = frequency;
    ctx.session.noiseFreqFound = true;
    ctx.result(ResultField::FoundNoiseFreq, frequency);
    return true;
}

// The tone in the noise chunks against the typed frequency: the measured
// frequency as a result, and the warning line when the removal, centred on the
// setting, would leave much of it.
std::string checkTheFrequency(JobContext& ctx, bool denoise)
{
    if (ctx.session.ChunkTable.detectedNoiseChunks == 0) return {};
    const FoundTone tone = measureToneInNoise(ctx, denoise);
    if (!tone.found) return {};
    const std::string frequency = foundFrequencyText(tone.frequencyHz);
    ctx.result(ResultField::FoundNoiseFreq, frequency);
    const double distance = std::abs(tone.frequencyHz - noiseHertz(ctx.settings.NoiseFreq));
    if (!(distance > FrequencyMissHz)) return {};
    return "Warning: the tone lies at " + frequency + " Hz, " + foundFrequencyText(distance) +
           " Hz from the Noise Frequency; the removal will leave much of it. Use auto or " +
           std::to_string(nearest(tone.frequencyHz)) + ".";
}

// A job that found no tone ends as one that found no noise: no SoX run,
// nothing removed.
void endWithoutTone(JobContext& ctx, bool denoise)
{
    TChunkTable& table = ctx.session.ChunkTable;
    const int32_t chunks = ctx.session.WavInfo.chunkCount.load();
    ctx.result(ResultField::Chunks, std::to_string(chunks));
    ctx.result(ResultField::ChunksAna,
               std::to_string(analysedChunkCount(chunks, ctx.settings.AnalysisPerc.intValue(), denoise)));
    table.ready = false;
    for (int32_t k = 0; k < chunks && k < ChunkCapacity; ++k) {
        table.setNoise(k, false);
        table.setAudible(k, false);
    }
    table.detectedNoiseChunks = 0;
    table.ready = true;
    ctx.result(ResultField::NoisyChunks, "0");
    ctx.repaint();
    BuildBlocks(ctx);
    ctx.repaint();
    AudibiliyTest(ctx);
    ctx.repaint();
}

}  // namespace

Job::Job(JobKind kind, std::string sourcePath, Settings settings, Session& session, const ProgramPaths& paths,
         FrontEnd& ui)
    : m_kind(kind),
      m_sourcePath(std::move(sourcePath)),
      m_settings(std::move(settings)),
      m_session(session),
      m_paths(paths),
      m_ui(ui)
{
}

JobOutcome Job::run()
{
    // A path that names nothing: the job ends at once, showing nothing.
    std::error_code ec;
    if (m_sourcePath.empty() || !std::filesystem::exists(m_sourcePath, ec)) return JobOutcome::NotStarted;

    // One job at a time per session: a second press during the early checks is
    // refused rather than run on the same chunk table.
    bool expected = false;
    if (!m_session.jobRunning.compare_exchange_strong(expected, true)) return JobOutcome::Busy;
    RunningMark mark(m_session.jobRunning);
    const std::string setting = m_settings.NoiseFreq;
    const JobOutcome outcome = runSteps();
    // A frequency found in the file stood in for the setting during the job
    // only; the setting goes on cut.
    m_usedNoiseFreq = m_settings.NoiseFreq;
    if (isAutoNoiseFreq(cutNoiseFreq(setting))) m_settings.NoiseFreq = cutNoiseFreq(setting);
    return outcome;
}

JobOutcome Job::runSteps()
{
    JobContext ctx{m_ui, m_session, m_settings, m_paths, m_sourcePath};
    const bool denoise = m_kind == JobKind::DeNoise;
    bool disabled = false;
    std::optional<TempFolderLock> lock;
    // The temporary files are this job's to delete only while it holds the
    // temporary folder's lock; before that they may be another job's.
    const auto locked = [&] { return lock && lock->acquired(); };

    ctx.ui.clearStatus();
    ctx.ui.showJobArea();

    try {
        ctx.stopPoint();
        // Every refusal that the file and its folders can tell comes here,
        // before the first SoX run.
        if (!WavFormatOK(m_sourcePath, m_session.WavInfo, m_ui)) return JobOutcome::EarlyCheck;

        // The temporary folder must be the user's own, and this job's alone:
        // another instance would overwrite the temporary files under its feet.
        const std::string folderProblem = preparePrivateTempFolder(m_paths);
        if (!folderProblem.empty()) {
            ctx.status(folderProblem);
            return JobOutcome::EarlyCheck;
        }
        lock.emplace(m_paths);
        if (!locked()) {
            ctx.status(tempFolderBusyMessage(m_paths.TempFolder));
            return JobOutcome::Busy;
        }
        if (denoise) {
            const std::string problem = removalRefusal(ctx);
            if (!problem.empty()) {
                ctx.status(problem);
                return JobOutcome::EarlyCheck;
            }
        }

        DeleteTempFiles(m_settings, m_paths);
        if (!TempSpaceOK(ctx)) return JobOutcome::EarlyCheck;

        m_settings.NoiseFreq = cutNoiseFreq(m_settings.NoiseFreq);
        m_ui.setNoiseFreqText(m_settings.NoiseFreq);
        const bool findFrequency = isAutoNoiseFreq(m_settings.NoiseFreq);
        if (!findFrequency && !rangeCheck(m_settings.NoiseFreq, 1, 50000)) {
            ctx.status("Bad Noise Frequency format. Aborting.");
            return JobOutcome::EarlyCheck;
        }
        ctx.stopPoint();

        m_ui.enableUI(false);
        disabled = true;
        ctx.clip(false);
        m_session.JobFinished = false;
        TStopWatch stopWatch;
        stopWatch.start();
        ctx.repaint();

        m_session.noiseFreqFound = false;
        ctx.result(ResultField::FoundNoiseFreq, "?");
        const bool toneThere = !findFrequency || findTheFrequency(ctx, denoise);
        ctx.stopPoint();

        std::unique_ptr<SpectrogramRecorder> recorder;
        if (m_recordSpectrograms) {
            recorder = std::make_unique<SpectrogramRecorder>(m_session.WavInfo.chunkCount.load(),
                                                             m_session.WavInfo.mono ? 1 : 2);
            // Without a tone the picture shows the whole band searched and
            // marks no frequency.
            recorder->noiseFrequency(toneThere ? noiseHertz(m_settings.NoiseFreq)
                                               : std::numeric_limits<double>::quiet_NaN());
            ctx.chunks = recorder.get();
        }
        if (toneThere) {
            // The band-reject run needs no detection result: start it now so
            // it runs beside the band-pass runs.
            std::optional<EqualizerRun> equalizer;
            if (denoise) equalizer.emplace(ctx);
            Analyze(ctx, denoise);
            ctx.repaint();
            if (!m_session.clipIndicator) {
                ctx.stopPoint();
                // A typed frequency is checked against the tone in the noise
                // chunks detection found; the warning comes before the removal.
                const std::string warning = findFrequency ? std::string() : checkTheFrequency(ctx, denoise);
                ctx.stopPoint();
                BuildBlocks(ctx);
                if (recorder) recorder->noiseSegments(noiseSegments(m_session.ChunkTable, m_session.WavInfo.chunkCount));
                ctx.repaint();
                AudibiliyTest(ctx);
                ctx.repaint();
                if (!warning.empty()) ctx.status(warning);
                ctx.stopPoint();
                if (denoise) DeNoise(ctx, &*equalizer);
                ctx.repaint();
            }
            equalizer.reset();
        } else {
            endWithoutTone(ctx, denoise);
        }
        if (recorder) {
            // A denoise job that removed nothing has not read its source.
            if (denoise) recorder->measureUnheard(m_sourcePath);
            ctx.chunks = nullptr;
            m_spectrograms = std::make_shared<const SpectrogramSet>(recorder->finish());
        }
        ctx.result(ResultField::Time, stopWatch.elapsedText());

        // Once the result has the source's name the job runs to its end; a
        // stop request after that changes nothing.
        if (m_settings.WriteLogFile && denoise) WriteLog(m_session, m_settings, m_sourcePath, false);
        DeleteTempFiles(m_settings, m_paths);
        m_ui.enableUI(true);
        disabled = false;
        ctx.repaint();
        m_session.JobFinished = true;
        return JobOutcome::Finished;
    } catch (const JobStopped&) {
        // The SoX runs have ended, the band-reject run's output and a partial
        // result are gone with their owners; the temporary files left are
        // incomplete, so they go whatever "Delete Temp Files" says.
        m_session.ChunkTable.ready = true;
        if (locked()) cleanUp(ctx, true);
        ctx.status("Job stopped.");
        m_session.JobFinished = false;
        if (disabled) m_ui.enableUI(true);
        ctx.repaint();
        return JobOutcome::Stopped;
    } catch (const std::exception& error) {
        ctx.status(std::string("Error: ") + error.what());
        m_session.ChunkTable.ready = true;
        if (locked()) cleanUp(ctx, false);
        if (disabled) m_ui.enableUI(true);
        ctx.repaint();
        return JobOutcome::Error;
    }
}

void Job::cleanUp(JobContext& ctx, bool always)
{
    try {
        if (always)
            DeleteAllTempFiles(m_paths);
        else
            DeleteTempFiles(m_settings, m_paths);
    } catch (const std::exception& cleanupError) {
        ctx.status(std::string("Error: ") + cleanupError.what());
    }
}
