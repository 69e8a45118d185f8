#pragma once

#include <stdexcept>
#include <string>

#include "detect/JobContext.h"
#include "detect/Process.h"

// Raw sample options for the analysis files and the sample file.
inline constexpr const char* RawOptions = "-t raw -r 48000 -b 16 -c 1 -e signed-integer";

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
void runSoxChecked(const Command& command, const ProgramPaths& paths, const std::string& outputPath,
                   long long minBytes);

// The check of runSoxChecked on a run that has ended, for callers that run
// several SoX processes at once. Throws SoxError.
void checkSoxRun(const Command& command, const ProcessResult& result, const std::string& outputPath,
                 long long minBytes);

// The three band-pass runs (noise frequency, and the two comparison
// frequencies) into Tonoclar2/3/4.raw. `direct`: SoX reads the source WAV;
// otherwise the sample file Tonoclar1.raw. `analysedChunks` gives the minimum
// size of each output. Progress 20, 30, 40.
void RunSox(JobContext& ctx, bool direct, int analysedChunks);
