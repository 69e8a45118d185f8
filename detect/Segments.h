#pragma once

#include "detect/JobContext.h"

// Turns the raw noise flags into noise segments with fade chunks.
void BuildBlocks(JobContext& ctx);
