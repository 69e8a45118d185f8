/*
 * Tests how ProgramPaths works out where the settings file, the manual, the temporary files and
 * sox are, for a plain program folder, an installed PREFIX/bin layout and folders given outright.
 * Each test sets TMPDIR, XDG_CONFIG_HOME, HOME or PATH through ScopedEnv, which restores the
 * variable on destruction, so no test sees another's environment. FakeInstall builds an install
 * tree in a temporary folder. Whether a folder counts as installed depends on the files beside the
 * program and on the desktop entry. The file also covers createFolderFor, absolutePath and
 * derivedFileBase.
 */
#include "settings/ProgramPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv, because setenv may invalidate the
    // pointer that getenv returned.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before the test is unset again, rather than left set to an empty
    // string.
    ~ScopedEnv()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    // A copy would restore the same variable a second time, after the original had already done
    // so.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the caller's pointer is kept, so the name must outlive the object; every caller here
    // passes a string literal.
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(ProgramPaths, placesTheFilesInTheProgramFolderAndAFolderOfTheUsersOwn)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    // The private temporary folder is TMPDIR, then the program name, a dash and the effective user
    // id, then one slash; for user 1000 it ends in "-1000/".
    const std::string own = temp.folder() + "tonoclar-" + std::to_string(::geteuid()) + "/";
    // The folder is given with and without a trailing slash, and both spellings must give the same
    // paths.
    for (const std::string folder : {"/opt/tonoclar", "/opt/tonoclar/"}) {
        SCOPED_TRACE(folder);
        const ProgramPaths paths = ProgramPaths::forProgramFolder(folder);
        EXPECT_EQ(paths.ProgramFolder, "/opt/tonoclar/");
        EXPECT_EQ(paths.IniPath, "/opt/tonoclar/Tonoclar.ini");
        EXPECT_EQ(paths.DocPath, "/opt/tonoclar/Doc/Tonoclar.html");
        EXPECT_EQ(paths.TempFolder, own);
        EXPECT_TRUE(paths.TempFolderPrivate);
        EXPECT_EQ(paths.AmplCachePath, own + "Tonoclar.ampl");
    }
    // Nothing is made before a job needs it.
    EXPECT_FALSE(fs::exists(own));
}

TEST(ProgramPaths, endsTheTemporaryFolderWithOneSeparator)
{
    TempDir temp;
    // Here TMPDIR itself ends in a separator, unlike the previous test, yet the result must still
    // have exactly one separator between the parts.
    ScopedEnv tmpdir("TMPDIR", temp.folder());
    EXPECT_EQ(ProgramPaths::forProgramFolder("/opt/tonoclar").TempFolder,
              temp.folder() + "tonoclar-" + std::to_string(::geteuid()) + "/");
}

TEST(ProgramPaths, givenFoldersAreUsedAsTheyAre)
{
    // Given folders only gain a trailing separator, and the temporary folder is not marked
    // private.
    const ProgramPaths paths = ProgramPaths::forFolders("/opt/tonoclar", "/var/tmp/mine");
    EXPECT_EQ(paths.TempFolder, "/var/tmp/mine/");
    EXPECT_FALSE(paths.TempFolderPrivate);
}

TEST(ProgramPaths, namesTheFiveTemporaryFiles)
{
    ProgramPaths paths;
    paths.TempFolder = "/var/tmp/";
    const char* names[] = {"Tonoclar1.raw", "Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"};
    // Numbers 1 to 5 map to names[0] to names[4]; only the fifth file is a .wav.
    for (int number = 1; number <= 5; ++number) {
        EXPECT_EQ(paths.tempFile(number), std::string("/var/tmp/") + names[number - 1]);
    }
}

TEST(ProgramPaths, takesTheRunningProgramsFolder)
{
    const ProgramPaths paths = ProgramPaths::forRunningProgram("ignored");
    // /proc/self/exe names the running test binary, so the expected folder is the test runner's
    // own; the argument plays no part.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(paths.ProgramFolder, exe.parent_path().string() + "/");
}

// A PREFIX/bin folder as an install leaves it (the desktop entry in
// PREFIX/share/applications), with what else lies beside the program.
struct FakeInstall {
    FakeInstall()
    {
        fs::create_directories(bin());
        fs::create_directories(root.path() / "share/applications");
        writeBytes((root.path() / "share/applications/tonoclar.desktop").string(), {'x'});
    }
    std::string bin() const { return (root.path() / "bin").string(); }

    TempDir root;
};

// Combines gtest's Test with FakeInstall, so TEST_F bodies can call bin() and use root directly.
class InstallLayout : public ::testing::Test, protected FakeInstall {};

TEST(InstallLocation, tellsAnInstalledProgramFromAProgramFolder)
{
    struct Case {
        const char* besideProgram;  // a file put beside the program, or none
        bool desktopEntry;
        bool installed;
    };
    // A Tonoclar.ini or CMakeCache.txt beside the program makes it not installed even with a
    // desktop entry, while an unrelated file such as sox does not; with nothing beside it and no
    // desktop entry it is not installed.
    const Case cases[] = {
        {nullptr, true, true},
        {"Tonoclar.ini", true, false},    // a portable copy stays portable
        {"CMakeCache.txt", true, false},  // the build folder
        {"sox", true, true},
        {nullptr, false, false},          // a bare copy of the program somewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.besideProgram ? c.besideProgram : "nothing") +
                     (c.desktopEntry ? " beside, desktop entry" : " beside, no desktop entry"));
        FakeInstall layout;
        if (c.besideProgram) writeBytes((fs::path(layout.bin()) / c.besideProgram).string(), {'x'});
        if (!c.desktopEntry) fs::remove(layout.root.path() / "share/applications/tonoclar.desktop");
        // isInstalledLocation and the Installed flag from forProgramAt must give the same answer
        // for each layout.
        EXPECT_EQ(ProgramPaths::isInstalledLocation(layout.bin()), c.installed);
        EXPECT_EQ(ProgramPaths::forProgramAt(layout.bin()).Installed, c.installed);
    }
}

TEST_F(InstallLayout, keepsTheSettingsInTheUsersFolderAndTheManualInTheDocumentation)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    // Once installed, the settings file comes from XDG_CONFIG_HOME and the manual from
    // PREFIX/share/doc, while the temporary folder still follows TMPDIR.
    ScopedEnv config("XDG_CONFIG_HOME", "/home/ann/settings");
    const ProgramPaths paths = ProgramPaths::forProgramAt(bin());
    ASSERT_TRUE(paths.Installed);
    EXPECT_EQ(paths.ProgramFolder, bin() + "/");
    EXPECT_EQ(paths.IniPath, "/home/ann/settings/tonoclar/Tonoclar.ini");
    EXPECT_EQ(paths.DocPath, (root.path() / "share/doc/tonoclar/Tonoclar.html").string());
    const std::string own = temp.folder() + "tonoclar-" + std::to_string(::geteuid()) + "/";
    EXPECT_EQ(paths.TempFolder, own);
    EXPECT_TRUE(paths.TempFolderPrivate);
    EXPECT_EQ(paths.AmplCachePath, own + "Tonoclar.ampl");

    // The same folder with a Tonoclar.ini: everything beside the program.
    writeBytes(bin() + "/Tonoclar.ini", {});
    // Adding the settings file turns the same layout portable, so both the settings and the manual
    // move beside the program.
    const ProgramPaths portable = ProgramPaths::forProgramAt(bin());
    EXPECT_EQ(portable.IniPath, bin() + "/Tonoclar.ini");
    EXPECT_EQ(portable.DocPath, bin() + "/Doc/Tonoclar.html");
}

TEST_F(InstallLayout, findsSoxOnThePathAloneWhenInstalled)
{
    TempDir pathBin;
    // An installed program does not use a sox beside itself: with only that one and an empty PATH
    // folder, findSox returns an empty string.
    writeScript(bin() + "/sox", "exit 0");
    ScopedEnv path("PATH", pathBin.path().string());
    const ProgramPaths paths = ProgramPaths::forProgramAt(bin());
    EXPECT_EQ(paths.findSox(), "");
    writeScript(pathBin.file("sox"), "exit 0");
    EXPECT_EQ(paths.findSox(), pathBin.file("sox"));
}

TEST(UserSettingsFolder, followsXdgConfigHomeOrElseHome)
{
    struct Case {
        const char* configHome;  // nullptr: unset
        const char* folder;
    };
    // A trailing slash on XDG_CONFIG_HOME is not doubled, and an unset, empty or relative value
    // falls back to HOME followed by /.config.
    const Case cases[] = {
        {"/srv/config", "/srv/config/tonoclar/"},
        {"/srv/config/", "/srv/config/tonoclar/"},
        {nullptr, "/home/ann/.config/tonoclar/"},
        {"", "/home/ann/.config/tonoclar/"},
        {"relative/config", "/home/ann/.config/tonoclar/"},  // ignored, as the XDG rules say
    };
    ScopedEnv home("HOME", "/home/ann");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configHome ? c.configHome : "(unset)");
        // ScopedEnv always sets a value, so for the unset case it sets an empty string and then
        // unsets it; the destructor still restores the variable the test started with.
        ScopedEnv config("XDG_CONFIG_HOME", c.configHome ? c.configHome : "");
        if (!c.configHome) ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(ProgramPaths::userSettingsFolder(), c.folder);
    }
}

TEST(CreateFolderFor, makesTheMissingFoldersForTheUserAlone)
{
    TempDir dir;
    const std::string file = dir.file("config/tonoclar/Tonoclar.ini");
    createFolderFor(file);
    for (const char* folder : {"config", "config/tonoclar"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(fs::is_directory(dir.path() / folder));
        // Each folder that is created gets mode 0700, so only the owner can use it.
        EXPECT_EQ(fs::status(dir.path() / folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_FALSE(fs::exists(file));
    createFolderFor(file);  // there already: nothing to do

    // A file where a folder must go.
    writeBytes(dir.file("taken"), {'x'});
    // A file sitting where a folder must go raises runtime_error, whether it stands in the middle
    // of the path or is the direct parent.
    EXPECT_THROW(createFolderFor(dir.file("taken/tonoclar/Tonoclar.ini")), std::runtime_error);
    EXPECT_THROW(createFolderFor(dir.file("taken/Tonoclar.ini")), std::runtime_error);
}

class FindSox : public ::testing::Test {
protected:
    // The program folder starts as an empty temporary folder, so each test decides what lies
    // beside the program.
    FindSox() { paths = ProgramPaths::forProgramFolder(program.path().string()); }

    TempDir program;
    TempDir bin;
    TempDir otherBin;
    ProgramPaths paths;
};

TEST_F(FindSox, prefersTheOneBesideTheProgram)
{
    writeScript(program.file("sox"), "exit 0");
    writeScript(bin.file("sox"), "exit 0");
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(paths.findSox(), program.file("sox"));
}

TEST_F(FindSox, searchesThePathInOrderSkippingWhatCannotRun)
{
    // Not executable beside the program, a folder named sox on the first
    // PATH entry: both are passed over.
    writeBytes(program.file("sox"), {'x'});
    fs::create_directory(bin.file("sox"));
    writeScript(otherBin.file("sox"), "exit 0");
    // The empty entries at the start and end of PATH, and the unusable entries before the last
    // folder, must not stop the search.
    ScopedEnv path("PATH", "::" + bin.path().string() + ":" + otherBin.path().string() + ":");
    EXPECT_EQ(paths.findSox(), otherBin.file("sox"));
}

TEST_F(FindSox, givesNothingWhenThereIsNoSox)
{
    ScopedEnv path("PATH", bin.path().string());
    EXPECT_EQ(paths.findSox(), "");
    ::unsetenv("PATH");
    EXPECT_EQ(paths.findSox(), "");
}

TEST(AbsolutePath, makesAPathAbsoluteAndTidy)
{
    const std::string cwd = fs::current_path().string();
    // An empty path stays empty instead of becoming the current folder.
    EXPECT_EQ(absolutePath(""), "");
    EXPECT_EQ(absolutePath("/music/./show/../tape.wav"), "/music/tape.wav");
    // A relative path is joined to the current folder before "." and ".." are resolved.
    EXPECT_EQ(absolutePath("a/../tape.wav"), cwd + "/tape.wav");
    EXPECT_EQ(absolutePath("/music/tape 1.wav"), "/music/tape 1.wav");
}

// The backup and the log of a source share one base: its path without the
// last four characters, counted as characters, not bytes.
TEST(DerivedFileBase, dropsTheLastFourCharactersWhateverTheyAre)
{
    struct Case {
        const char* source;
        const char* base;
    };
    const Case cases[] = {
        {"/a/film.wav", "/a/film"},
        {"/a/x.wave", "/a/x."},
        {"/a/Lied.w\xC3\xA4v", "/a/Lied"},
        {"abc", ""},
    };
    // Exactly four characters go, so "/a/x.wave" keeps its dot, and "abc", shorter than four
    // characters, gives an empty base.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(derivedFileBase(c.source), c.base);
    }
}
