#pragma once

#include <string>

#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

// Deletes the five temporary files when "Delete Temp Files" is ticked.
void DeleteTempFiles(const Settings& settings, const ProgramPaths& paths);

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

inline constexpr const char* TempFolderBusyMessage =
    "Another Tonoclar job is using the temporary folder. Aborting.";
