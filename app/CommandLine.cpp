#include "app/CommandLine.h"

std::optional<RunMode> parseSwitch(const std::string& text)
{
    if (text == "/check") return RunMode::Check;
    if (text == "/checklog") return RunMode::CheckLog;
    if (text == "/checkdenoise") return RunMode::CheckDenoise;
    if (text == "/denoise") return RunMode::Denoise;
    return std::nullopt;
}
