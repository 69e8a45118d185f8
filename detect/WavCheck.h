#pragma once

#include <cstdint>
#include <string>

#include "base/FrontEnd.h"
#include "base/Session.h"

// The status line for every file the program cannot take.
extern const char* const WrongWavFormatMessage;

// Decides whether the program can process the file and fills `info` from its
// header fields at offsets 22, 24 and 34. Adds WrongWavFormatMessage when not.
// Throws std::runtime_error when the file cannot be opened or read.
bool WavFormatOK(const std::string& path, TWavInfo& info, FrontEnd& ui);

// Size of the named file from its directory entry; 0 when there is none.
int64_t FileSizeOf(const std::string& path, FrontEnd& ui);
