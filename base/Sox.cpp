#include "base/Sox.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// SoX may write several lines (warnings before the error); a status line
// holds one.
std::string oneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string withErrorText(std::string message, const ProcessResult& result)
{
    if (!result.errorText.empty()) message += " : " + oneLine(result.errorText);
    return message;
}

}  // namespace

void deleteOldOutput(const std::string& outputPath)
{
    std::error_code ec;
    fs::remove(outputPath, ec);
    if (ec)
        throw std::runtime_error("Cannot delete the old temporary file \"" + outputPath + "\": " + ec.message());
}

Command soxCommand(const ProgramPaths& paths)
{
    const std::string sox = paths.findSox();
    if (sox.empty())
        throw SoxError("SoX not found in the program folder " + paths.ProgramFolder + " or on the PATH.");
    Command command;
    command.program = sox;
    return command;
}

void checkSoxRun(const Command& command, const ProcessResult& result, const std::string& outputPath,
                 long long minBytes)
{
    const std::string shown = command.display();
    if (!result.started) throw SoxError(withErrorText("SoX could not be started: " + shown, result));
    if (!result.exited)
        throw SoxError(withErrorText("SoX was ended by signal " + std::to_string(result.signal) + ": " + shown, result));
    if (result.exitStatus != 0)
        throw SoxError(
            withErrorText("SoX failed (exit status " + std::to_string(result.exitStatus) + "): " + shown, result));

    std::error_code ec;
    const auto size = fs::file_size(outputPath, ec);
    if (ec) throw SoxError(withErrorText("SoX left no output file \"" + outputPath + "\": " + shown, result));
    if (static_cast<long long>(size) < minBytes)
        throw SoxError(withErrorText("SoX left a short output file \"" + outputPath + "\" (" + std::to_string(size) +
                                         " bytes, at least " + std::to_string(minBytes) + " expected): " + shown,
                                     result));
}

void runSoxChecked(const Command& command, const ProgramPaths& paths, const std::string& outputPath,
                   long long minBytes, StopRequest* stop)
{
    // A file an earlier job left behind must never pass for this run's output.
    deleteOldOutput(outputPath);
    const ProcessResult result = RunProcess(command, paths.ProgramFolder, stop);
    // A run ended by a stop request is no SoX failure.
    if (stop) stop->throwIfRequested();
    checkSoxRun(command, result, outputPath, minBytes);
}
