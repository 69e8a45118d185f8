#include "app/SummaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

SummaryFile::SummaryFile(const std::string& path, const std::string& header) : m_path(path)
{
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) throw std::runtime_error("Cannot write the summary file " + path + ": " + std::strerror(errno));
    append(header);
}

SummaryFile::~SummaryFile()
{
    if (m_fd >= 0) ::close(m_fd);
}

void SummaryFile::append(const std::string& row)
{
    // Straight to the file, no buffer of our own: a row is on disk (in the
    // system's cache) the moment its file has ended.
    const char* data = row.data();
    std::size_t left = row.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot write the summary file " + m_path + ": " + std::strerror(errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}
