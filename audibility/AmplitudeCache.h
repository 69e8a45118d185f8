#pragma once

#include <cstdint>
#include <string>

// The cached peak amplitude of a source file, or -1 when there is none.
int32_t loadAmplitude(const std::string& sourcePath, const std::string& cachePath);
void saveAmplitude(const std::string& sourcePath, const std::string& cachePath, int32_t amplitude);

// Name, size div 128 and last-write time (MS-DOS packed, local time) of the file.
std::string AmplitudeCacheKey(const std::string& sourcePath);

inline constexpr const char* AmplCacheSection = "Amplitude Cache";
