#pragma once

#include <memory>
#include <string>

#include "base/FrontEnd.h"
#include "base/JobContext.h"
#include "base/Session.h"
#include "report/Spectrogram.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

enum class JobKind { Analyze, DeNoise };

// How a job ended.
enum class JobOutcome {
    NotStarted,   // the file did not exist: nothing shown, nothing changed
    EarlyCheck,   // a check before the work refused (its status line says why)
    Busy,         // another job holds the session or the temporary folder
    Error,        // an I/O or SoX error ended it ("Error: ..." status line)
    Stopped,      // asked to stop ("Job stopped."): no result, no temporary file left
    Finished,     // ran to its end (clipping included: see Session::clipIndicator)
};

// One job, run from start to end on the calling thread. It works on its own
// copy of the settings, taken when it is created.
class Job {
public:
    Job(JobKind kind, std::string sourcePath, Settings settings, Session& session, const ProgramPaths& paths,
        FrontEnd& ui);

    JobOutcome run();

    // The job's settings; its noise frequency is the cut text once the job
    // has cut it ("auto" stays "auto", for the next job to find again).
    const Settings& settings() const { return m_settings; }
    // The noise frequency the job worked with: the cut setting, or the one it
    // found in the file (one decimal).
    const std::string& usedNoiseFreq() const { return m_usedNoiseFreq; }

    // Whether the job measures the spectrograms of the source and the result
    // (off unless asked for: they cost time).
    void recordSpectrograms(bool on) { m_recordSpectrograms = on; }
    // The spectrograms of a job that ran to its end; none otherwise.
    std::shared_ptr<const SpectrogramSet> spectrograms() const { return m_spectrograms; }

private:
    JobOutcome runSteps();
    // Deletes the temporary files (`always`: whatever "Delete Temp Files"
    // says); a failure becomes a status line.
    void cleanUp(JobContext& ctx, bool always);

    JobKind m_kind;
    std::string m_sourcePath;
    Settings m_settings;
    std::string m_usedNoiseFreq;
    Session& m_session;
    const ProgramPaths& m_paths;
    FrontEnd& m_ui;
    bool m_recordSpectrograms = false;
    std::shared_ptr<const SpectrogramSet> m_spectrograms;
};
