#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"

// The batch form of the terminal program, after "--batch":
//   SWITCH [NOISE_FREQUENCY] [--jobs N] [--summary FILE.csv] [--recursive] [--verbose] PATH...
// The options may stand anywhere after SWITCH; "--" ends them. The first
// argument after SWITCH that is no option is the noise frequency when it
// starts with a digit or is "auto"; a PATH there that starts with a digit is
// written "./PATH".
struct BatchArguments {
    RunMode mode = RunMode::Check;
    std::optional<std::string> noiseFrequency;
    int jobs = 1;
    std::string summaryPath;  // empty: no summary file
    bool recursive = false;
    bool verbose = false;
    std::vector<std::string> paths;

    std::string error;  // not empty: a usage error, and what it is
};

BatchArguments parseBatchArguments(const std::vector<std::string>& args);

// The batch form's part of the terminal program's help: its usage line (the
// form, two lines, without "Usage: ") and what it does.
extern const char* const BatchUsageLine;
extern const char* const BatchHelp;
