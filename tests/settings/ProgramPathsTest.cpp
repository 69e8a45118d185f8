#include "settings/ProgramPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace

TEST(ProgramPaths, placesTheFilesInTheProgramAndTemporaryFolders)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    for (const std::string folder : {"/opt/tonoclar", "/opt/tonoclar/"}) {
        SCOPED_TRACE(folder);
        const ProgramPaths paths = ProgramPaths::forProgramFolder(folder);
        EXPECT_EQ(paths.ProgramFolder, "/opt/tonoclar/");
        EXPECT_EQ(paths.IniPath, "/opt/tonoclar/Tonoclar.ini");
        EXPECT_EQ(paths.DocPath, "/opt/tonoclar/Doc/Tonoclar.html");
        EXPECT_EQ(paths.TempFolder, temp.folder());
        EXPECT_EQ(paths.AmplCachePath, temp.folder() + "Tonoclar.ampl");
    }
}

TEST(ProgramPaths, endsTheTemporaryFolderWithOneSeparator)
{
    TempDir temp;
    ScopedEnv tmpdir("TMPDIR", temp.folder());
    EXPECT_EQ(ProgramPaths::forProgramFolder("/opt/tonoclar").TempFolder, temp.folder());
}

TEST(ProgramPaths, namesTheFiveTemporaryFiles)
{
    ProgramPaths paths;
    paths.TempFolder = "/var/tmp/";
    const char* names[] = {"Tonoclar1.raw", "Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"};
    for (int number = 1; number <= 5; ++number) {
        EXPECT_EQ(paths.tempFile(number), std::string("/var/tmp/") + names[number - 1]);
    }
}

TEST(ProgramPaths, takesTheRunningProgramsFolder)
{
    const ProgramPaths paths = ProgramPaths::forRunningProgram("ignored");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(paths.ProgramFolder, exe.parent_path().string() + "/");
}

class FindSox : public ::testing::Test {
protected:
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
    EXPECT_EQ(absolutePath(""), "");
    EXPECT_EQ(absolutePath("/music/./show/../tape.wav"), "/music/tape.wav");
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(derivedFileBase(c.source), c.base);
    }
}
