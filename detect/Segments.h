#pragma once

#include "base/JobContext.h"

// Turns the raw noise flags into noise segments with fade chunks.
void BuildBlocks(JobContext& ctx);
