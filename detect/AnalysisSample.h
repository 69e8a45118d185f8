#pragma once

#include <cstdint>
#include <string>

#include "base/JobContext.h"

// Writes the mono sample file Tonoclar1.raw of A evenly spread chunks, q apart;
// only a status line when q is exactly 1.
void WriteParts(JobContext& ctx, int32_t A, double q);

// True when the temporary folder has room for the job's temporary files.
bool TempSpaceOK(JobContext& ctx);

// A byte count as "1023 bytes", "1 KB", "477 MB", "3 GB".
std::string SizeText(int64_t bytes);
