#pragma once

#include "detect/JobContext.h"

// The detection step: sample file, band-pass runs, gains, noise flags.
// `complete`: every chunk is analysed (a denoise job).
void Analyze(JobContext& ctx, bool complete);
