#include "remove/TempFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr int TempFileCount = 5;  // Tonoclar1.raw to Tonoclar4.raw, Tonoclar5.wav
constexpr const char* LockFileName = "Tonoclar.lock";

}  // namespace

void DeleteTempFiles(const Settings& settings, const ProgramPaths& paths)
{
    if (!settings.DeleteTmp) return;
    DeleteAllTempFiles(paths);
}

void DeleteAllTempFiles(const ProgramPaths& paths)
{
    for (int number = 1; number <= TempFileCount; ++number) DeleteFileIfExists(paths.tempFile(number));
}

std::string tempFolderBusyMessage(const std::string& tempFolder)
{
    return "Another Tonoclar job is using the temporary folder " + tempFolder +
           ". Wait for it, or give this one its own folder with TMPDIR.";
}

std::string preparePrivateTempFolder(const ProgramPaths& paths)
{
    if (!paths.TempFolderPrivate) return {};
    const std::string& folder = paths.TempFolder;
    const auto refused = [&](const std::string& why) {
        return "The temporary folder " + folder + " " + why +
               ". Remove it, or give Tonoclar another temporary folder with TMPDIR.";
    };
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return refused(std::string("cannot be created: ") + std::strerror(errno));

    // lstat: a symbolic link planted under this name is refused, not followed.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) return refused(std::string("cannot be read: ") + std::strerror(errno));
    if (S_ISLNK(entry.st_mode)) return refused("is a symbolic link, not a folder of your own");
    if (!S_ISDIR(entry.st_mode)) return refused("is not a folder");
    if (entry.st_uid != ::geteuid())
        return refused("belongs to user " + std::to_string(entry.st_uid) + ", not to you");
    if ((entry.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(entry.st_mode & 07777));
        return refused(std::string("is open to other users (mode ") + mode + ")");
    }
    return {};
}

void DeleteFileIfExists(const std::string& path)
{
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw std::runtime_error("Cannot look up " + path + ": " + std::strerror(errno));
    }
    // Only files are ours to delete; a folder of that name is left alone.
    if (S_ISDIR(entry.st_mode)) return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("Cannot delete " + path + ": " + std::strerror(errno));
    }
}

TempFolderLock::TempFolderLock(const ProgramPaths& paths)
{
    const std::string lockPath = paths.TempFolder + LockFileName;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A folder that can't hold the lock file can't hold the job's temporary
    // files either: that is an error of its own, not another job at work.
    if (fd < 0)
        throw std::runtime_error("Cannot create the lock file \"" + lockPath + "\" in the temporary folder: " +
                                 std::strerror(errno));
    // flock locks belong to the open file description, so a second lock taken
    // through another open() fails even inside the same process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return;
        throw std::runtime_error("Cannot lock \"" + lockPath + "\": " + std::strerror(error));
    }
    m_fd = fd;
}

TempFolderLock::~TempFolderLock()
{
    if (m_fd < 0) return;
    // The file stays: removing it would let a waiting instance lock a file
    // that is no longer the one the next instance opens.
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}
