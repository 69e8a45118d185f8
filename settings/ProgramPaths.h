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
    // An installed program (PREFIX/bin) keeps its settings in the user's
    // configuration folder, its manual in the installed documentation folder,
    // and finds SoX on PATH alone. A program folder (the build folder, or a
    // portable copy with its Tonoclar.ini) holds all three itself.
    bool Installed = false;
    // TempFolder is the user's own folder inside the system's temporary
    // folder: a job creates it when it is missing and uses it only when it
    // is a real folder of this user's, closed to others.
    bool TempFolderPrivate = false;

    // Paths for a program living in `programFolder`. Its temporary files, lock
    // and amplitude cache go to a folder of the user's own, "tonoclar-<user
    // id>", in the system's temporary folder (TMPDIR and friends, as
    // std::filesystem reports it), so other users of the machine can neither
    // block nor redirect them.
    static ProgramPaths forProgramFolder(const std::string& programFolder);
    // Paths for a program in `programFolder` whose temporary files and
    // amplitude cache go to `tempFolder`.
    static ProgramPaths forFolders(const std::string& programFolder, const std::string& tempFolder);
    // Paths for a program installed in `programFolder` (PREFIX/bin), with the
    // system's temporary folder and the user's configuration folder.
    static ProgramPaths forInstalledProgram(const std::string& programFolder);
    // Paths for a program in `programFolder`, installed or not (see
    // isInstalledLocation).
    static ProgramPaths forProgramAt(const std::string& programFolder);
    // Paths for the running executable (/proc/self/exe or argv[0]).
    static ProgramPaths forRunningProgram(const char* argv0);

    // True when `programFolder` is PREFIX/bin of an installed Tonoclar (its
    // desktop entry lies in PREFIX/share/applications) and holds neither a
    // Tonoclar.ini (a portable copy stays portable) nor a CMakeCache.txt (the
    // build folder).
    static bool isInstalledLocation(const std::string& programFolder);
    // Where an installed program keeps its settings: $XDG_CONFIG_HOME/tonoclar/
    // ($HOME/.config/tonoclar/ when that is unset, empty or relative).
    static std::string userSettingsFolder();

    // The temporary files of a job: 1 to 4 "TonoclarN.raw", 5 "Tonoclar5.wav".
    std::string tempFile(int number) const;

    // SoX: the program folder first (unless installed), then PATH. Empty when
    // not found.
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

// Creates the folder that will hold `filePath` when it is missing, with its
// missing parents, readable by the user alone (0700, as a configuration folder
// is made). Throws std::runtime_error naming the folder when it cannot.
void createFolderFor(const std::string& filePath);
