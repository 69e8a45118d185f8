#pragma once

#include <stdexcept>
#include <string>

#include "base/Process.h"
#include "settings/ProgramPaths.h"

// Raised when a SoX run fails or leaves a file too short to be trusted; what()
// names the command and carries SoX's own error text.
class SoxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts a SoX command from the program folder (or PATH); `paths.findSox()`
// gives the executable.
Command soxCommand(const ProgramPaths& paths);

// Runs SoX and checks it: it must start, exit with 0 and leave `outputPath` of
// at least `minBytes` bytes (the output is deleted before the run, so nothing
// stale is ever read). Throws SoxError otherwise.
// With `stop`, the run ends when the job is asked to stop, and JobStopped is
// thrown.
void runSoxChecked(const Command& command, const ProgramPaths& paths, const std::string& outputPath,
                   long long minBytes, StopRequest* stop = nullptr);

// The check of runSoxChecked on a run that has ended, for callers that run
// several SoX processes at once. Throws SoxError.
void checkSoxRun(const Command& command, const ProcessResult& result, const std::string& outputPath,
                 long long minBytes);

// The same check for a run whose output went into a named pipe: `bytesRead`
// is what came out of it (nothing at all counts as no output).
void checkSoxStream(const Command& command, const ProcessResult& result, const std::string& outputPath,
                    long long bytesRead, long long minBytes);

// Deletes a run's output before the run, so that a file an earlier job left
// behind never passes for this run's. Throws std::runtime_error.
void deleteOldOutput(const std::string& outputPath);
