#include "settings/PartialFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "settings/ProgramPaths.h"

namespace fs = std::filesystem;

namespace {

std::string errorText(int error) { return std::strerror(error); }

// The open file behind a descriptor, as /proc shows it.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// what() reads: what "path": the system's error text.
std::system_error fileError(const std::string& what, const std::string& path, int error)
{
    return std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

std::string randomSuffix()
{
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 random{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    unsigned value = static_cast<unsigned>(random()) ^ (counter++ * 2654435761u);
    for (int i = 0; i < 6; ++i, value /= 36) suffix += letters[value % 36];
    return suffix;
}

// A name beside the target that no other file has; O_EXCL opens it
// exclusively, so nothing that already lies there is ever overwritten. The
// mode 0666 less the umask is what a new target gets; an existing target's
// mode is copied afterwards.
int createUnique(const std::string& targetPath, std::string& createdPath)
{
    const fs::path target(targetPath);
    const std::string prefixes[] = {
        targetPath + ".tonoclar-",
        (target.parent_path() / "tonoclar-").string(),   // when the long name does not fit
    };
    int error = 0;
    for (const std::string& prefix : prefixes) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string candidate = prefix + randomSuffix();
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                createdPath = candidate;
                return fd;
            }
            error = errno;
            if (error != EEXIST) break;
        }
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

// A file without a name in the target's folder, or -1 where the file system
// cannot make one (or a name could not be given to it through /proc later).
int createUnnamed(const std::string& targetPath)
{
#ifdef O_TMPFILE
    const std::string folder = fs::path(targetPath).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::access(procPath(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)targetPath;
    return -1;
#endif
}

// Names the open file behind `fd` `path`; never replaces what lies there.
int linkUnnamed(int fd, const std::string& path)
{
    return ::linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

}  // namespace

PartialFile::PartialFile(const std::string& targetPath, Target target) : m_target(targetPath)
{
    struct stat existing {};
    bool exists = ::stat(targetPath.c_str(), &existing) == 0;
    if (!exists && (target == Target::MustExist || errno != ENOENT)) throw fileError("Cannot read", targetPath, errno);
    m_fd = createUnnamed(targetPath);
    if (m_fd < 0) m_fd = createUnique(targetPath, m_path);
    if (exists && ::fchmod(m_fd, existing.st_mode & 07777) != 0) {
        const int error = errno;
        const std::string shown = shownPath();
        ::close(m_fd);
        m_fd = -1;
        if (!m_path.empty()) ::unlink(m_path.c_str());
        throw fileError("Cannot set the permissions of", shown, error);
    }
}

PartialFile::~PartialFile()
{
    // A file without a name is gone once it is closed.
    if (m_fd >= 0) ::close(m_fd);
    if (!m_inPlace && !m_path.empty()) ::unlink(m_path.c_str());
}

std::string PartialFile::shownPath() const { return m_path.empty() ? m_target + " (new, unnamed)" : m_path; }

void PartialFile::giveTemporaryName()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = m_target + ".tonoclar-" + randomSuffix();
        const int error = linkUnnamed(m_fd, candidate);
        if (error == 0) {
            m_path = candidate;
            return;
        }
        if (error != EEXIST) throw fileError("Cannot name the new file beside", m_target, error);
    }
    throw fileError("Cannot name the new file beside", m_target, EEXIST);
}

void PartialFile::write(const unsigned char* data, std::size_t bytes)
{
    while (bytes > 0) {
        const ssize_t written = ::write(m_fd, data, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw fileError("Cannot write", shownPath(), errno);
        }
        data += written;
        bytes -= static_cast<std::size_t>(written);
        m_written += written;
    }
    startWriteBack();
}

bool PartialFile::copyFrom(int fd, long long offset, std::size_t bytes)
{
    if (m_noKernelCopy) return false;
    loff_t from = offset;
    bool first = true;
    while (bytes > 0) {
        const ssize_t copied = ::copy_file_range(fd, &from, m_fd, nullptr, bytes, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0 && first && (copied == 0 || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                                     errno == EINVAL || errno == EBADF)) {
            m_noKernelCopy = true;
            return false;
        }
        if (copied < 0) throw fileError("Cannot write", shownPath(), errno);
        if (copied == 0) throw fileError("Cannot write", shownPath(), EIO);
        first = false;
        bytes -= static_cast<std::size_t>(copied);
        m_written += copied;
    }
    startWriteBack();
    return true;
}

void PartialFile::startWriteBack()
{
    // A large file goes to the disk while it is written, so the flush at the
    // end waits only for its last part. This only starts the writing.
    if (m_written - m_writtenBack >= WriteBackBytes) {
        ::sync_file_range(m_fd, m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
        m_writtenBack = m_written;
    }
}

void PartialFile::finish()
{
    if (::fsync(m_fd) != 0) throw fileError("Cannot flush", shownPath(), errno);
    m_finished = true;
    // A file without a name stays open: it is named through its descriptor.
    if (m_path.empty()) return;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) throw fileError("Cannot close", m_path, errno);
}

void PartialFile::renameOverTarget()
{
    if (!m_finished) throw std::logic_error("PartialFile::renameOverTarget before finish");
    // A link cannot replace a file, a rename can: the complete file gets a
    // name of its own for the moment of the rename.
    if (m_path.empty()) giveTemporaryName();
    if (::rename(m_path.c_str(), m_target.c_str()) != 0) throw fileError("Cannot rename", m_path, errno);
    m_inPlace = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    syncFolder(m_target);
}

std::string PartialFile::replaceTarget()
{
    if (!m_finished) throw std::logic_error("PartialFile::replaceTarget before finish");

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

    // A file without a name is linked in: that never replaces what may have
    // taken the source's name since it was moved.
    const int error = m_path.empty() ? linkUnnamed(m_fd, m_target)
                                     : (::rename(m_path.c_str(), m_target.c_str()) == 0 ? 0 : errno);
    if (error != 0) {
        std::string message =
            "Cannot rename \"" + shownPath() + "\" to \"" + m_target + "\": " + errorText(error);
        if (renameNoReplace(backup, m_target) != 0)
            message += "; the source file is kept as \"" + backup + "\"";
        throw std::runtime_error(message);
    }
    m_inPlace = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    syncFolder(m_target);
    return backup;
}

void replaceFile(const std::string& path, const std::string& content)
{
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    const auto failure = [&](const char* what, const std::system_error& error) {
        return std::runtime_error(what + (" " + path) + ": " + errorText(error.code().value()));
    };
    std::optional<PartialFile> file;
    try {
        file.emplace(target.string(), PartialFile::Target::MayBeNew);
        file->write(reinterpret_cast<const unsigned char*>(content.data()), content.size());
        file->finish();
    } catch (const std::system_error& error) {
        throw failure("Cannot write", error);
    }
    try {
        file->renameOverTarget();
    } catch (const std::system_error& error) {
        throw failure("Cannot replace", error);
    }
}
