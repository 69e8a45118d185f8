#pragma once

#include <string>

#include "detect/JobContext.h"
#include "detect/Process.h"

// The removal step of a denoise job: the band-reject run, then the result file
// assembled beside the source and swapped in, the source kept under its backup
// name.
void DeNoise(JobContext& ctx);

// base + ".bak", or base + " (n).bak" with the smallest free n; base is the
// source path without its last four characters.
std::string backupPathFor(const std::string& sourcePath);

// The band-reject run: SoX reads the source and writes `equalizedPath` through
// a band-reject filter at the noise frequency and, with "Additional Removal
// Frequencies" ticked, at k x offset above and below it (k = 1 to the count),
// all with the removal bandwidth.
Command bandRejectCommand(const Settings& settings, const ProgramPaths& paths, const std::string& sourcePath,
                          const std::string& equalizedPath);
