#pragma once

#include <string>

#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// What both programs do before anything else.

// The signals a job must survive or clean up after: a write beyond the
// file-size limit and a reader of our output that goes away become errors or
// nothing, not a killed program; Ctrl-C, kill and hang-up stop the SoX runs
// first and then end the program as the signal would.
void setUpSignals();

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
