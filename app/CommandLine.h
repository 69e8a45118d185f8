#pragma once

#include <optional>
#include <string>

// What a command-line switch asks for. The numbers are the run modes.
enum class RunMode { Check = 0, CheckLog = 1, CheckDenoise = 2, Denoise = 3 };

// "/check", "/checklog", "/checkdenoise", "/denoise", compared exactly.
std::optional<RunMode> parseSwitch(const std::string& text);

inline constexpr const char* DenoiseQuestionTitle = "DeNoise?";
inline constexpr const char* DenoiseQuestion = "Noisy chunks found. Do you wish to denoise now?";
