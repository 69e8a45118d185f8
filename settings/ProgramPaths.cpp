/*
 * Builds the program's set of paths from the folder of its executable and supplies the path
 * helpers the program shares. forRunningProgram finds that folder, and forProgramAt picks either
 * the installed layout or a self-contained folder. Both layouts start from forFolders and then
 * override single fields. File-system queries use the error_code overloads, so a failing query
 * reads as absent or falls back instead of throwing.
 */
#include "settings/ProgramPaths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Appends the separator only when it is missing: "/opt/x" gives "/opt/x/", and an empty folder
// becomes the bare separator.
std::string withSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != PathSeparator) folder += PathSeparator;
    return folder;
}

#ifdef _WIN32
constexpr const char* SoxName = "sox.exe";
constexpr char PathListSeparator = ';';
#else
constexpr const char* SoxName = "sox";
constexpr char PathListSeparator = ':';
#endif

// Where an installed program finds its manual and its desktop entry, from its
// own folder (PREFIX/bin). CMake sets both from the install layout.
#ifndef TONOCLAR_DOC_FROM_BIN
#define TONOCLAR_DOC_FROM_BIN "../share/doc/tonoclar"
#endif
#ifndef TONOCLAR_DESKTOP_ENTRY_FROM_BIN
#define TONOCLAR_DESKTOP_ENTRY_FROM_BIN "../share/applications/tonoclar.desktop"
#endif

// Falls back to the current folder. When that fails as well, the result is empty and the private
// folder built on it is relative.
fs::path systemTempFolder()
{
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = fs::current_path(ec);
    return temp;
}

bool fileExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
    std::error_code ec;
    return fs::current_path(ec).string();
}

// Symlinks are followed. access() checks execute permission for the real user and group; on
// Windows any regular file counts.
bool isExecutableFile(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
#ifdef _WIN32
    return true;
#else
    return ::access(path.c_str(), X_OK) == 0;
#endif
}

}  // namespace

ProgramPaths ProgramPaths::forProgramFolder(const std::string& programFolder)
{
    // The effective user ID gives each user a folder of their own: ID 1000 with /tmp gives
    // "/tmp/tonoclar-1000/". Only this path sets TempFolderPrivate; forFolders alone leaves it
    // false.
    const fs::path own = systemTempFolder() / ("tonoclar-" + std::to_string(::geteuid()));
    ProgramPaths paths = forFolders(programFolder, own.string());
    paths.TempFolderPrivate = true;
    return paths;
}

ProgramPaths ProgramPaths::forFolders(const std::string& programFolder, const std::string& tempFolder)
{
    ProgramPaths paths;
    paths.ProgramFolder = withSeparator(programFolder);
    paths.IniPath = paths.ProgramFolder + "Tonoclar.ini";
    paths.DocPath = paths.ProgramFolder + "Doc" + PathSeparator + "Tonoclar.html";
    paths.TempFolder = withSeparator(tempFolder);
    paths.AmplCachePath = paths.TempFolder + "Tonoclar.ampl";
    return paths;
}

ProgramPaths ProgramPaths::forInstalledProgram(const std::string& programFolder)
{
    ProgramPaths paths = forProgramFolder(programFolder);
    paths.Installed = true;
    paths.IniPath = userSettingsFolder() + "Tonoclar.ini";
    // ProgramFolder already ends with the separator, so "/usr/bin/" joined with
    // "../share/doc/tonoclar" normalises to "/usr/share/doc/tonoclar/Tonoclar.html".
    paths.DocPath = (fs::path(paths.ProgramFolder) / TONOCLAR_DOC_FROM_BIN / "Tonoclar.html").lexically_normal().string();
    return paths;
}

ProgramPaths ProgramPaths::forProgramAt(const std::string& programFolder)
{
    return isInstalledLocation(programFolder) ? forInstalledProgram(programFolder) : forProgramFolder(programFolder);
}

ProgramPaths ProgramPaths::forRunningProgram(const char* argv0)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without the /proc link, argv[0] is made absolute against the current folder; a null argv[0]
    // stands for that folder.
    if (ec || exe.empty()) exe = fs::absolute(argv0 ? argv0 : ".", ec);
    return forProgramAt(exe.parent_path().string());
}

bool ProgramPaths::isInstalledLocation(const std::string& programFolder)
{
    const fs::path folder(programFolder);
    // A Tonoclar.ini or CMakeCache.txt outranks the desktop entry, so a build or portable folder
    // is not taken as installed.
    if (fileExists(folder / "Tonoclar.ini") || fileExists(folder / "CMakeCache.txt")) return false;
    return fileExists(folder / TONOCLAR_DESKTOP_ENTRY_FROM_BIN);
}

std::string ProgramPaths::userSettingsFolder()
{
    // The XDG base directory rules: a relative or empty XDG_CONFIG_HOME is
    // ignored.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    fs::path base = configHome && *configHome == '/' ? fs::path(configHome) : fs::path(homeFolder()) / ".config";
    return withSeparator((base / "tonoclar").lexically_normal().string());
}

std::string ProgramPaths::tempFile(int number) const
{
    return TempFolder + "Tonoclar" + std::to_string(number) + (number == 5 ? ".wav" : ".raw");
}

std::string ProgramPaths::findSox() const
{
    const fs::path beside = fs::path(ProgramFolder) / SoxName;
    if (!Installed && isExecutableFile(beside)) return beside.string();
    const char* pathList = std::getenv("PATH");
    if (!pathList) return {};
    std::string list = pathList;
    std::size_t start = 0;
    // Testing start <= size lets a trailing separator yield a last, empty entry. Empty entries are
    // skipped, and npos ends the loop after the final one: "a:b" tries "a/sox", then "b/sox".
    while (start <= list.size()) {
        const std::size_t end = list.find(PathListSeparator, start);
        const std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const fs::path candidate = fs::path(dir) / SoxName;
            if (isExecutableFile(candidate)) return candidate.string();
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

std::string derivedFileBase(const std::string& sourcePath)
{
    std::string base = sourcePath;
    // Each step drops UTF-8 continuation bytes and then their lead byte, so a multi-byte character
    // counts once: "xé.wv" gives "x". The loop stops early on an empty text, so "ab" gives "".
    for (int i = 0; i < 4 && !base.empty(); ++i) {
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
        if (!base.empty()) base.pop_back();
    }
    return base;
}

std::string backupPathFor(const std::string& sourcePath)
{
    // "x.wave" gives "x..bak".
    const std::string base = derivedFileBase(sourcePath);
    std::string candidate = base + ".bak";
    const auto taken = [](const std::string& path) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling one is taken, while an unreadable
        // status counts as free. With "x.bak" and "x (1).bak" present, "x.wav" gets "x (2).bak".
        return fs::exists(fs::symlink_status(path, ec));
    };
    for (int n = 1; taken(candidate); ++n) candidate = base + " (" + std::to_string(n) + ").bak";
    return candidate;
}

std::string absolutePath(const std::string& path)
{
    // An empty path stays empty, and one that cannot be made absolute is returned as given.
    // lexically_normal edits the text only, so "a/../b" from "/w" gives "/w/b".
    if (path.empty()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    return absolute.lexically_normal().string();
}

void createFolderFor(const std::string& filePath)
{
    const fs::path folder = fs::path(filePath).parent_path();
    if (folder.empty()) return;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    fs::path partial;
    // Creates each prefix in turn ("/", "/home", ...). Mode 0700, less the umask, applies only to
    // folders made here, and an existing prefix (EEXIST) is passed over.
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot create the folder " + partial.string() + ": " + std::strerror(errno));
    }
    // mkdir also reports EEXIST for a plain file in the way; this check catches that case.
    if (!fs::is_directory(folder, ec)) throw std::runtime_error("Cannot create the folder " + folder.string() + ": it is a file");
}
