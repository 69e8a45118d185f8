#pragma once

#include <string>

#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// Deletes the five temporary files when "Delete Temp Files" is ticked.
void DeleteTempFiles(const Settings& settings, const ProgramPaths& paths);
// Deletes them whatever the setting says (after a stopped job, whose files
// are incomplete).
void DeleteAllTempFiles(const ProgramPaths& paths);

// Deletes the file if it exists; throws std::runtime_error when it can't.
void DeleteFileIfExists(const std::string& path);

// An exclusive lock on a lock file in the temporary folder, held while a job
// runs, so two instances never share the temporary files at once.
class TempFolderLock {
public:
    // Tries once, never waits. Throws std::runtime_error when the lock file
    // cannot be created or locked for another reason than another holder.
    explicit TempFolderLock(const ProgramPaths& paths);
    ~TempFolderLock();
    TempFolderLock(const TempFolderLock&) = delete;
    TempFolderLock& operator=(const TempFolderLock&) = delete;

    bool acquired() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The status line for a temporary folder another job holds.
std::string tempFolderBusyMessage(const std::string& tempFolder);

// Makes the user's own temporary folder ready when the paths use one: creates
// it (mode 0700) when it is missing, and checks that it is a real folder, not
// a symbolic link, owned by this user with no access for others. Returns the
// status line saying why it cannot be used, or an empty text.
std::string preparePrivateTempFolder(const ProgramPaths& paths);
