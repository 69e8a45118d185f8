#pragma once

#include <cstdint>
#include <string>

#include "base/FrontEnd.h"
#include "base/Session.h"

// The status line for every file the program cannot take, and the same line
// with a conversion hint that also sets the channel count, for a file whose
// channel count is what is wrong.
extern const char* const WrongWavFormatMessage;
extern const char* const WrongChannelsMessage;

// The status line for a path that names a folder or anything else but a file.
std::string notAFileMessage(const std::string& path);

// Decides whether the program can process the file and fills `info` from its
// real layout: the RIFF chunks are walked for "fmt " and "data" wherever they
// lie. Adds one status line saying why when not: WrongWavFormatMessage (or
// WrongChannelsMessage) for a file that is not 48 kHz 16-bit PCM with 1 or 2
// channels of 512 KB to 2 GB, or a line for a path that is no file, a file
// without a data chunk or with less than one chunk of samples. Throws
// std::runtime_error when the file cannot be opened or read.
bool WavFormatOK(const std::string& path, TWavInfo& info, FrontEnd& ui);

// Size of the named file from its directory entry; 0 when there is none.
int64_t FileSizeOf(const std::string& path, FrontEnd& ui);
