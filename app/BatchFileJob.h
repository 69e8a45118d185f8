#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/BatchInputs.h"
#include "app/CommandLine.h"
#include "base/FrontEnd.h"
#include "base/Session.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// How one file of a batch ended.
enum class BatchOutcome {
    Denoised,    // noise removed
    NoiseFound,  // noise segments found and left in place (the check switches)
    NoNoise,     // nothing to remove
    Clipping,    // the analysis clipped; nothing more was done
    Refused,     // a check before the work said no (the message says why)
    Error,       // an I/O or SoX error ended it (the message says which)
    Stopped,     // the batch was stopped while this file's job ran
    NotStarted,  // the batch was stopped before this file's turn
};

// The outcome word of lines, the table and the summary file.
const char* outcomeText(BatchOutcome outcome);
// Refusals and errors make the batch fail.
bool isFailure(BatchOutcome outcome);

// What the summary keeps of one file: its outcome, the result fields of its
// last job (empty when no job got that far) and a message.
struct BatchResult {
    BatchOutcome outcome = BatchOutcome::NotStarted;
    std::string chunks;
    std::string noisyChunks;     // percent
    std::string noiseTime;
    std::string noiseSegments;
    std::string audible;         // "yes", "no", or empty without the audibility test
    std::string frequencyUsed;   // Hz, one decimal
    std::string foundFrequency;  // Hz, as the frequency finder gave it; empty without one
    std::string processingTime;
    std::string message;         // why it was refused or failed, or what to do about clipping
};

// A result that no job produced: `outcome` with `message`.
BatchResult unrunResult(BatchOutcome outcome, const std::string& message = {});

// One file of a batch, run as the single-file form runs it with the same
// switch, except that nothing asks: the jobs of the switch on the file, each
// with a temporary folder of its own. Status lines and progress go to `ui`.
class BatchFileJob {
public:
    BatchFileJob(RunMode mode, BatchInput input, Settings settings, const ProgramPaths& paths, FrontEnd& ui);

    // Runs the jobs; never throws.
    BatchResult run();

    // Asks the running job to stop; any thread.
    void requestStop();
    bool stopRequested() const { return m_stop; }

private:
    BatchResult runJobs();

    RunMode m_mode;
    BatchInput m_input;
    Settings m_settings;
    std::string m_frequencyUsed;  // by the last job
    const ProgramPaths& m_paths;
    FrontEnd& m_ui;
    // The file's own: its chunk table and result fields.
    std::unique_ptr<Session> m_session = std::make_unique<Session>();
    std::atomic<bool> m_stop{false};
};
