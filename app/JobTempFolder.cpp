#include "app/JobTempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "remove/TempFiles.h"

namespace fs = std::filesystem;

namespace {

// A folder younger than this may still be waiting for its job to lock it.
constexpr std::time_t AbandonedAfterSeconds = 60;

ProgramPaths withTempFolder(ProgramPaths paths, const std::string& folder)
{
    // Only the job's own files move; the amplitude cache is every job's.
    paths.TempFolder = folder;
    return paths;
}

}  // namespace

JobTempFolder::JobTempFolder(const ProgramPaths& programPaths)
{
    // The job folders go into the user's own temporary folder, which must be
    // there and be the user's.
    const std::string problem = preparePrivateTempFolder(programPaths);
    if (!problem.empty()) throw std::runtime_error(problem);
    std::string pattern = programPaths.TempFolder + JobTempFolderPrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp makes it 0700 under a name no other job has.
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("Cannot create a job folder in the temporary folder " + programPaths.TempFolder +
                                 ": " + std::strerror(errno));
    m_paths = withTempFolder(programPaths, std::string(name.data()) + PathSeparator);
}

JobTempFolder::~JobTempFolder()
{
    std::error_code ec;
    fs::remove_all(m_paths.TempFolder, ec);
}

int removeAbandonedJobFolders(const ProgramPaths& programPaths)
{
    int removed = 0;
    std::error_code ec;
    fs::directory_iterator it(programPaths.TempFolder, ec);
    if (ec) return 0;
    const std::time_t now = std::time(nullptr);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(JobTempFolderPrefix, 0) != 0) continue;
        // Only real folders of this user: in a shared temporary folder the
        // others' are none of our business.
        struct stat facts {};
        if (::lstat(it->path().c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode) || facts.st_uid != ::geteuid())
            continue;
        if (now - facts.st_mtime < AbandonedAfterSeconds) continue;
        try {
            const ProgramPaths jobPaths = withTempFolder(programPaths, it->path().string() + PathSeparator);
            TempFolderLock lock(jobPaths);
            if (!lock.acquired()) continue;  // its job is still at work
        } catch (const std::exception&) {
            continue;
        }
        std::error_code removeError;
        if (fs::remove_all(it->path(), removeError) > 0 && !removeError) ++removed;
    }
    return removed;
}
