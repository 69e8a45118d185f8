#include "app/StartUp.h"

#include <signal.h>

#include <atomic>
#include <csignal>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// Read and written in the signal handler: lock-free atomics only.
std::atomic<bool> stopJobOnSignal{false};
std::atomic<int> firstStopSignal{0};
std::atomic<StopRequest*> runningJob{nullptr};

void onStopSignal(int signal)
{
    int none = 0;
    firstStopSignal.compare_exchange_strong(none, signal);
    if (stopJobOnSignal.load()) {
        // request() only stores and sends signals: safe here.
        if (StopRequest* job = runningJob.load()) job->request();
        return;
    }
    stopAllChildren();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int receivedStopSignal() { return firstStopSignal.load(); }

StopOnSignal::StopOnSignal(StopRequest& stop)
{
    runningJob.store(&stop);
    if (firstStopSignal.load() != 0) stop.request();
}

StopOnSignal::~StopOnSignal() { runningJob.store(nullptr); }

void setUpSignals(StopSignals stopSignals)
{
    // A write beyond the file-size limit must fail as an error the job reports
    // (and cleans up after), not kill the program with a half-written file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a reader of our output that goes away (a pipe into "head") end
    // the program in the middle of a job: the job runs to its end regardless.
    std::signal(SIGPIPE, SIG_IGN);
    // SoX runs in process groups of its own; a program stopped from outside
    // (Ctrl-C, kill) stops them first, so no run writes on after it: the
    // window ends with them, the terminal program ends its job cleanly.
    // Without SA_RESTART, a question waiting on the terminal ends too.
    stopJobOnSignal = stopSignals == StopSignals::StopJob;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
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
