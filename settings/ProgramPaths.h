#pragma once

#include <string>

// The program-wide paths, fixed once at start-up. Folders end with the
// platform's separator, so a file name is appended directly.
struct ProgramPaths {
    std::string ProgramFolder;
    std::string IniPath;
    std::string DocPath;
    std::string TempFolder;
    std::string AmplCachePath;

    // Paths for a program living in `programFolder`, with the system's
    // temporary folder (TMPDIR and friends, as std::filesystem reports it).
    static ProgramPaths forProgramFolder(const std::string& programFolder);
    // Paths for a program in `programFolder` whose temporary files and
    // amplitude cache go to `tempFolder`.
    static ProgramPaths forFolders(const std::string& programFolder, const std::string& tempFolder);
    // Paths for the running executable (/proc/self/exe or argv[0]).
    static ProgramPaths forRunningProgram(const char* argv0);

    // The temporary files of a job: 1 to 4 "TonoclarN.raw", 5 "Tonoclar5.wav".
    std::string tempFile(int number) const;

    // SoX: the program folder first, then PATH. Empty when not found.
    std::string findSox() const;
};

inline constexpr char PathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// The base of the files derived from a source (its backup, its log): the
// source path without its last four characters, whatever they are (".wav"
// normally; "x.wave" gives "x."). Characters, not bytes: a UTF-8 sequence is
// dropped whole.
std::string derivedFileBase(const std::string& sourcePath);

// base + ".bak", or base + " (n).bak" with the smallest free n, where base is
// derivedFileBase(sourcePath). A dangling symlink counts as taken.
std::string backupPathFor(const std::string& sourcePath);

// A path made absolute once, when it enters the program.
std::string absolutePath(const std::string& path);
