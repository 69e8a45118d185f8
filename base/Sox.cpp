/*
 * Runs SoX and turns each way a run can fail into a SoxError that names the command and ends with
 * SoX's own error text on one line. runSoxChecked deletes old output, runs the command, lets a
 * stop request go first, then checks the result. checkSoxRun and checkSoxStream share the exit
 * check and the size check. They differ only in whether the byte count comes from the file on disk
 * or from what was read out of a pipe.
 */
#include "base/Sox.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// SoX may write several lines (warnings before the error); a status line
// holds one.
std::string oneLine(std::string text)
{
    // Each newline or carriage return becomes a blank, so "warn\nfail" reads "warn fail".
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string withErrorText(std::string message, const ProcessResult& result)
{
    // With no error text the message goes out unchanged.
    if (!result.errorText.empty()) message += " : " + oneLine(result.errorText);
    return message;
}

}  // namespace

void deleteOldOutput(const std::string& outputPath)
{
    std::error_code ec;
    // With an error code, a file that is already gone leaves ec clear, so only a real failure to
    // delete throws.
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

namespace {

void checkExit(const Command& command, const ProcessResult& result)
{
    const std::string shown = command.display();
    // Checked in this order, so the first condition that fails is the one reported.
    if (!result.started) throw SoxError(withErrorText("SoX could not be started: " + shown, result));
    if (!result.exited)
        throw SoxError(withErrorText("SoX was ended by signal " + std::to_string(result.signal) + ": " + shown, result));
    if (result.exitStatus != 0)
        throw SoxError(
            withErrorText("SoX failed (exit status " + std::to_string(result.exitStatus) + "): " + shown, result));
}

void checkSize(const Command& command, const ProcessResult& result, const std::string& outputPath,
               long long bytes, long long minBytes)
{
    if (bytes < minBytes)
        throw SoxError(withErrorText("SoX left a short output file \"" + outputPath + "\" (" + std::to_string(bytes) +
                                         " bytes, at least " + std::to_string(minBytes) + " expected): " +
                                         command.display(),
                                     result));
}

}  // namespace

void checkSoxRun(const Command& command, const ProcessResult& result, const std::string& outputPath,
                 long long minBytes)
{
    checkExit(command, result);
    std::error_code ec;
    const auto size = fs::file_size(outputPath, ec);
    if (ec)
        throw SoxError(
            withErrorText("SoX left no output file \"" + outputPath + "\": " + command.display(), result));
    checkSize(command, result, outputPath, static_cast<long long>(size), minBytes);
}

void checkSoxStream(const Command& command, const ProcessResult& result, const std::string& outputPath,
                    long long bytesRead, long long minBytes)
{
    checkExit(command, result);
    // Zero bytes against a positive minimum reads as no output; with minBytes 0 an empty stream
    // passes the size check.
    if (bytesRead == 0 && minBytes > 0)
        throw SoxError(
            withErrorText("SoX left no output file \"" + outputPath + "\": " + command.display(), result));
    checkSize(command, result, outputPath, bytesRead, minBytes);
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
