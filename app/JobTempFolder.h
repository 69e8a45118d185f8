#pragma once

#include <string>

#include "settings/ProgramPaths.h"

// A temporary folder of one job's own, made inside the program's temporary
// folder, so that any number of jobs (of one batch, of two batches, or a
// single-file run beside them) never share a temporary file or a lock. The
// job's temporary files and its lock file go into it; the amplitude cache
// stays where every job shares it. The folder goes, with whatever lies in it,
// when its owner does.
class JobTempFolder {
public:
    // Throws std::runtime_error when the folder cannot be made.
    explicit JobTempFolder(const ProgramPaths& programPaths);
    ~JobTempFolder();
    JobTempFolder(const JobTempFolder&) = delete;
    JobTempFolder& operator=(const JobTempFolder&) = delete;

    // The program's paths with this folder as the temporary folder.
    const ProgramPaths& paths() const { return m_paths; }
    const std::string& folder() const { return m_paths.TempFolder; }

private:
    ProgramPaths m_paths;
};

// Job folders are named after this prefix plus six random characters.
inline constexpr const char* JobTempFolderPrefix = "Tonoclar-job-";

// Removes the job folders that a program killed outright left behind in the
// temporary folder: those whose job holds no lock on them and that are older
// than a minute (a folder being made has no lock yet). Returns how many went.
// Never throws.
int removeAbandonedJobFolders(const ProgramPaths& programPaths);
