#pragma once

#include <string>

#include "base/JobContext.h"
#include "detect/ToneFinder.h"

// Where a job looks for the tone of an "auto" noise frequency.
inline constexpr double AutoLowHz = 14000;
inline constexpr double AutoHighHz = 17500;
// A tone measured further than this from the noise frequency the removal is
// centred on is left to a good part by it.
inline constexpr double FrequencyMissHz = 2.0;

// True when the found frequency (a result text, "?" before a job measured
// it) lies more than FrequencyMissHz from the noise frequency the removal is
// centred on (the cut setting; "auto" is centred on the found one).
bool toneMissed(const std::string& foundText, const std::string& noiseFreqText);

// The strongest steady tone of the job's file between AutoLowHz and
// AutoHighHz: over the whole file when `complete` (a denoise job, whose answer
// the removal is centred on: within 0.5 Hz), over the chunks the analysis
// looks at otherwise (frames around them, within 2 Hz), so its cost follows
// the analysis percentage. Throws when the file cannot be read.
FoundTone findNoiseFrequency(JobContext& ctx, bool complete);

// The tone within the comparison offset of the job's (numeric) noise
// frequency, measured over the chunks detection marked as noise only. Not
// found when detection marked none, or no line stands out there.
FoundTone measureToneInNoise(JobContext& ctx, bool complete);
