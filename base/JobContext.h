#pragma once

#include <string>

#include "base/ChunkListener.h"
#include "base/FrontEnd.h"
#include "base/Session.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// What every step of a job works with: the front end to report to, the session
// holding the open file's facts and chunk table, the job's own snapshot of the
// settings, the program's paths and the source file (an absolute path).
struct JobContext {
    FrontEnd& ui;
    Session& session;
    Settings& settings;
    const ProgramPaths& paths;
    std::string sourcePath;
    // Hears the chunks the steps read and write; none when nobody asks.
    ChunkListener* chunks = nullptr;

    void status(const std::string& line) { ui.addStatus(line); }
    void progress(int position) { ui.setProgress(position); }
    void repaint() { ui.requestRepaint(); }
    // Ends the job here (throws JobStopped) when it has been asked to stop.
    void stopPoint() const { session.stop.throwIfRequested(); }
    // Stores the text in the session (the log reads it there) and shows it.
    void result(ResultField field, const std::string& text)
    {
        session.results[static_cast<std::size_t>(field)] = text;
        ui.setResult(field, text);
    }
    void clip(bool on)
    {
        session.clipIndicator = on;
        ui.setClipIndicator(on);
    }
};
