#include "app/StartUp.h"

#include <csignal>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/Process.h"

namespace {

void stopChildrenAndEnd(int signal)
{
    stopAllChildren();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void setUpSignals()
{
    // A write beyond the file-size limit must fail as an error the job reports
    // (and cleans up after), not kill the program with a half-written file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a reader of our output that goes away (a pipe into "head") end
    // the program in the middle of a job: the job runs to its end regardless.
    std::signal(SIGPIPE, SIG_IGN);
    // SoX runs in process groups of its own; a program stopped from outside
    // (Ctrl-C, kill) stops them first, so no run writes on after it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, stopChildrenAndEnd);
}

LoadedSettings loadSettings(const ProgramPaths& paths, Settings start)
{
    LoadedSettings loaded{std::move(start), LoadedSettings::Source::NoIniFile, {}};
    std::error_code ec;
    if (std::filesystem::exists(paths.IniPath, ec)) {
        Settings stored = loaded.settings;
        try {
            if (readINI(stored, paths.IniPath)) {
                loaded.settings = std::move(stored);
                loaded.source = LoadedSettings::Source::IniFile;
                return loaded;
            }
            loaded.problem = "Cannot read " + paths.IniPath;
        } catch (const std::exception& error) {
            loaded.problem = error.what();
        }
        loaded.source = LoadedSettings::Source::Unreadable;
    }
    resetToDefaults(loaded.settings);
    return loaded;
}

void saveSettings(Settings& settings, const ProgramPaths& paths)
{
    if (paths.Installed) createFolderFor(paths.IniPath);
    writeINI(settings, paths.IniPath);
}
