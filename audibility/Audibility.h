#pragma once

#include <cstdint>
#include <string>

#include "base/JobContext.h"

// Judges whether the detected tone can be heard; fills the four audibility
// result fields and the chunk table's audible flags.
void AudibiliyTest(JobContext& ctx);

// Amplitude factor for a whole number of dB, six dB per doubling, built by
// repeated multiplication (DbToFactor(6) == 2.0, DbToFactor(-6) == 0.49999999999999994).
double DbToFactor(int32_t steps);

// Largest sample magnitude (0 to 32768) of the `dataBytes` bytes of samples
// from byte `dataStart`. Throws JobStopped when `stop` is requested.
int32_t FindMaxAmplitude(const std::string& path, int64_t dataStart, int64_t dataBytes,
                         const StopRequest* stop = nullptr);
