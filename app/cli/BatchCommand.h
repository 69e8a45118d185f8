#pragma once

#include <string>
#include <vector>

#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// The terminal program's batch form: `args` are the arguments after
// "--batch", `settings` those loaded for the run. Returns the exit code.
int runBatch(const std::vector<std::string>& args, const ProgramPaths& paths, Settings settings);
