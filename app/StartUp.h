#pragma once

#include <string>

#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

#include "base/Process.h"

// What both programs do before anything else.

// What Ctrl-C, SIGTERM and SIGHUP do.
enum class StopSignals {
    // The SoX runs are stopped first, then the program ends as the signal
    // would (the window).
    EndProgram,
    // The running job is asked to stop (StopOnSignal); the program notes the
    // signal, ends the job cleanly and exits with 128 + its number (the
    // terminal program).
    StopJob,
};

// The signals a job must survive or clean up after: a write beyond the
// file-size limit and a reader of our output that goes away become errors or
// nothing, not a killed program; Ctrl-C, kill and hang-up as `stopSignals`
// says.
void setUpSignals(StopSignals stopSignals = StopSignals::EndProgram);

// The first stop signal the program received, or 0 (with StopSignals::StopJob).
int receivedStopSignal();

// While it lives, a stop signal asks `stop` (a running job's) to stop; one
// that came before asks it at once.
class StopOnSignal {
public:
    explicit StopOnSignal(StopRequest& stop);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;
};

// The settings a program starts with, and where they came from.
struct LoadedSettings {
    enum class Source {
        IniFile,     // read from the settings file
        NoIniFile,   // there is none yet: the defaults
        Unreadable,  // there is one that cannot be read: the defaults
    };
    Settings settings;
    Source source = Source::NoIniFile;
    std::string problem;   // with Unreadable: what went wrong
};

// Reads the settings file into `start`. Without one, or when it cannot be
// read, every setting but CacheAmpl takes its default (resetToDefaults).
LoadedSettings loadSettings(const ProgramPaths& paths, Settings start);

// Writes the settings file (writeINI). An installed program's file is the
// first in the user's configuration folder, which is made then (0700).
void saveSettings(Settings& settings, const ProgramPaths& paths);
