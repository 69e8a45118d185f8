#pragma once

#include <string>

#include "detect/JobContext.h"

// The removal step of a denoise job: the band-reject run, then the result file
// assembled beside the source and swapped in, the source kept under its backup
// name.
void DeNoise(JobContext& ctx);

// base + ".bak", or base + " (n).bak" with the smallest free n; base is the
// source path without its last four characters.
std::string backupPathFor(const std::string& sourcePath);
