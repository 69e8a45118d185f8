/*
 * Writes `content` to a fresh file beside the target (with a symlink first resolved), copies the
 * existing file's permission bits, flushes the data and renames the file over the target. On any
 * failure after the new file is created, that file is removed and the target keeps its old
 * content.
 */
#include "settings/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::runtime_error fileError(const std::string& what, const std::string& path, int error)
{
    return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void replaceFile(const std::string& path, const std::string& content)
{
    std::error_code ec;
    fs::path target = path;
    // Renaming over a symlink would replace the link itself. If the link cannot be resolved, the
    // path is used as it stands.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    struct stat existing {};
    // When the target is new, the file keeps mode 0666 less the umask.
    const bool exists = ::stat(target.c_str(), &existing) == 0;

    static std::atomic<unsigned> counter{0};
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The process id and a counter tell concurrent writers apart. A name already taken
        // (EEXIST) is retried, up to 100 times.
        tempPath = target.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Any error other than EEXIST ends the attempts, and its errno is the one reported below.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw fileError("Cannot write", path, errno);

    auto fail = [&](const std::string& what) {
        // errno is saved before close() and unlink() can overwrite it.
        const int error = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw fileError(what, path, error);
    };
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) fail("Cannot write");
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write");
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    // The data is flushed before the rename, so the target's name never points at content that is
    // not yet on disk.
    if (::fsync(fd) != 0) fail("Cannot write");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw fileError("Cannot write", path, error);
    }
    // rename() replaces the target in one step. When it fails, only the new file is removed.
    if (::rename(tempPath.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw fileError("Cannot replace", path, error);
    }
}
