#include "remove/PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "remove/DeNoise.h"

namespace fs = std::filesystem;

namespace {

std::string errorText(int error) { return std::strerror(error); }

std::runtime_error fileError(const std::string& what, const std::string& path, int error)
{
    return std::runtime_error(what + " \"" + path + "\": " + errorText(error));
}

// A name beside the target that no other file has; mkstemp opens it
// exclusively, so nothing that already lies there is ever overwritten.
int createUnique(const std::string& targetPath, std::string& createdPath)
{
    const fs::path target(targetPath);
    const std::string candidates[] = {
        targetPath + ".tonoclar-XXXXXX",
        (target.parent_path() / "tonoclar-XXXXXX").string(),   // when the long name does not fit
    };
    int error = 0;
    for (const std::string& candidate : candidates) {
        std::vector<char> name(candidate.begin(), candidate.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            createdPath = name.data();
            return fd;
        }
        error = errno;
        if (error != ENAMETOOLONG) break;
    }
    throw fileError("Cannot create the result file beside", targetPath, error);
}

// rename() that fails with EEXIST instead of replacing what lies at `to`.
// Where the file system cannot do that in one step, the check and the rename
// are two steps.
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void syncFolder(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);   // best effort: the renames are done either way
    ::close(fd);
}

}  // namespace

PartialFile::PartialFile(const std::string& targetPath) : m_target(targetPath)
{
    struct stat target {};
    if (::stat(targetPath.c_str(), &target) != 0) throw fileError("Cannot read", targetPath, errno);
    m_fd = createUnique(targetPath, m_path);
    if (::fchmod(m_fd, target.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        ::unlink(m_path.c_str());
        throw fileError("Cannot set the permissions of", m_path, error);
    }
}

PartialFile::~PartialFile()
{
    if (m_fd >= 0) ::close(m_fd);
    if (!m_inPlace) ::unlink(m_path.c_str());
}

void PartialFile::write(const unsigned char* data, std::size_t bytes)
{
    while (bytes > 0) {
        const ssize_t written = ::write(m_fd, data, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw fileError("Cannot write", m_path, errno);
        }
        data += written;
        bytes -= static_cast<std::size_t>(written);
    }
}

void PartialFile::finish()
{
    if (::fsync(m_fd) != 0) throw fileError("Cannot flush", m_path, errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) throw fileError("Cannot close", m_path, errno);
}

std::string PartialFile::replaceTarget()
{
    if (m_fd >= 0) throw std::logic_error("PartialFile::replaceTarget before finish");

    // Another program may take a backup name between the look-up and the
    // rename; the next free name is looked up again then.
    std::string backup;
    for (int attempt = 0;; ++attempt) {
        backup = backupPathFor(m_target);
        const int error = renameNoReplace(m_target, backup);
        if (error == 0) break;
        if (error != EEXIST || attempt >= 100)
            throw std::runtime_error("Cannot rename \"" + m_target + "\" to \"" + backup + "\": " + errorText(error));
    }

    if (::rename(m_path.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        std::string message =
            "Cannot rename \"" + m_path + "\" to \"" + m_target + "\": " + errorText(error);
        if (renameNoReplace(backup, m_target) != 0)
            message += "; the source file is kept as \"" + backup + "\"";
        throw std::runtime_error(message);
    }
    m_inPlace = true;
    syncFolder(m_target);
    return backup;
}
