#pragma once

#include <optional>
#include <string>

#include "app/Job.h"

// What a command-line switch asks for. The numbers are the run modes.
enum class RunMode { Check = 0, CheckLog = 1, CheckDenoise = 2, Denoise = 3 };

// "/check", "/checklog", "/checkdenoise", "/denoise", compared exactly.
std::optional<RunMode> parseSwitch(const std::string& text);

inline constexpr const char* DenoiseQuestionTitle = "DeNoise?";
inline constexpr const char* DenoiseQuestion = "Noisy chunks found. Do you wish to denoise now?";

// How a job of a command-line run ended, as far as the run cares.
struct JobReport {
    JobOutcome outcome = JobOutcome::Finished;
    bool clipping = false;     // the analysis found clipping
    int noiseSegments = 0;     // segments the job found (noise found: more than 0)
};

// The report of the job that has just run on `session`.
JobReport reportOf(JobOutcome outcome, const Session& session);

// What follows a job in a command-line run.
enum class RunStep {
    Stop,            // the job did not run to its end: the run stops there
    StopOnClipping,  // clipping: nothing more is done (lower the detection gain)
    AskToDenoise,    // noise found: ask; Yes is a denoise job, No ends the run open
    Denoise,         // a denoise job follows (the run then continues in Denoise)
    WriteCheckLog,   // the check log is written, then the run is over
    StayOpen,        // the run is over and the window stays for the user
    Close,           // the run is over and the window closes
};

// The one decision of what follows a job, for both front ends: the window
// closes or stays, the terminal program exits with its code. After a denoise
// job that followed a check, `mode` is RunMode::Denoise.
RunStep nextRunStep(RunMode mode, const JobReport& report);
