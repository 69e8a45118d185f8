#include "audibility/AmplitudeCache.h"

#include "settings/PartialFile.h"

#include <SimpleIni.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <stdexcept>

namespace {

// A file name as part of an INI key. Brackets would read as a section, an
// equals sign would end the key, line breaks would end the line, and a key
// starting with a blank or a comment character would lose that character or
// read as a comment; every such character is written as "?" plus a stand-in
// so that each name reads back as the key it was written under.
std::string escapedKeyText(const std::string& text)
{
    std::string key;
    key.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
        case '[': key += "?("; break;
        case ']': key += "?)"; break;
        case '=': key += "?-"; break;
        case '\r': key += "?r"; break;
        case '\n': key += "?n"; break;
        default: key += c; break;
        }
    }
    if (!key.empty() && (key[0] == ' ' || key[0] == '\t' || key[0] == ';' || key[0] == '#')) key.insert(0, "?");
    return key;
}

// The last-write time as an MS-DOS date and time in local time: years since
// 1980, month and day in the upper 16 bits, hours, minutes and seconds / 2 in
// the lower 16. Outside 1980 to 2107 the packing has no value for it: -1.
int32_t dosDateTime(time_t modified)
{
    std::tm local{};
    if (localtime_r(&modified, &local) == nullptr) return -1;
    const int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return -1;
    const auto date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const auto time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    // Dates from 2044 on set the top bit: the value is written signed.
    return static_cast<int32_t>((date << 16) | time);
}

// Jobs that run at once (a batch's, or two programs') each read the cache,
// add a line and replace the file: without a lock the last one to replace it
// drops the lines of the others. The lock is on the cache file itself; a
// replacement gives the path a new file, so a job that waited for an old
// one locks again until the file it holds is the one the path names. When the
// file cannot be opened there is no lock, and reading or writing it reports
// the trouble as before.
class CacheLock {
public:
    explicit CacheLock(const std::string& cachePath)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            m_fd = ::open(cachePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (m_fd < 0) return;
            while (::flock(m_fd, LOCK_EX) != 0) {
                if (errno != EINTR) return;
            }
            struct stat held {}, named {};
            if (::fstat(m_fd, &held) == 0 && ::stat(cachePath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~CacheLock()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int m_fd = -1;
};

// Loads the cache file into `ini`. False when there is no cache file yet.
bool loadCache(CSimpleIniA& ini, const std::string& cachePath)
{
    std::error_code error;
    if (!std::filesystem::exists(cachePath, error)) return false;
    if (!std::filesystem::is_regular_file(cachePath, error) || ini.LoadFile(cachePath.c_str()) < 0)
        throw std::runtime_error("Cannot read the amplitude cache \"" + cachePath + "\"");
    return true;
}

// A cached peak: a whole number from 0 to 32768, or -1 for anything else
// (no line, -1 itself, or a damaged line, which a new scan then overwrites).
int32_t cachedPeak(const char* text)
{
    if (text == nullptr) return -1;
    const std::string value = text;
    int32_t peak = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), peak);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return -1;
    if (peak < 0 || peak > 32768) return -1;
    return peak;
}

}  // namespace

std::string AmplitudeCacheKey(const std::string& sourcePath)
{
    // Only the name counts: the same file in another folder shares the line.
    const std::size_t separator = sourcePath.find_last_of("/\\");
    const std::string name = separator == std::string::npos ? sourcePath : sourcePath.substr(separator + 1);

    struct stat facts {};
    if (::stat(sourcePath.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
        throw std::runtime_error("Cannot open \"" + sourcePath + "\" to build its amplitude cache key");
    const long long blocks = static_cast<long long>(facts.st_size) / 128;

    return escapedKeyText(name + " " + std::to_string(blocks)) + " " + std::to_string(dosDateTime(facts.st_mtime));
}

int32_t loadAmplitude(const std::string& sourcePath, const std::string& cachePath)
{
    const std::string key = AmplitudeCacheKey(sourcePath);
    CSimpleIniA ini;
    if (!loadCache(ini, cachePath)) return -1;
    return cachedPeak(ini.GetValue(AmplCacheSection, key.c_str(), nullptr));
}

void saveAmplitude(const std::string& sourcePath, const std::string& cachePath, int32_t amplitude)
{
    const std::string key = AmplitudeCacheKey(sourcePath);
    const CacheLock lock(cachePath);
    CSimpleIniA ini;
    ini.SetSpaces(false);
    loadCache(ini, cachePath);
    if (ini.SetValue(AmplCacheSection, key.c_str(), std::to_string(amplitude).c_str()) < 0)
        throw std::runtime_error("Cannot store the amplitude of \"" + sourcePath + "\"");
    std::string text;
    if (ini.Save(text) < 0) throw std::runtime_error("Cannot write the amplitude cache \"" + cachePath + "\"");

    // A full disk or a crash leaves the old cache whole instead of a
    // truncated one.
    try {
        replaceFile(cachePath, text);
    } catch (const std::exception& error) {
        throw std::runtime_error("Cannot write the amplitude cache \"" + cachePath + "\": " + error.what());
    }
}
