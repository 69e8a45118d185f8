/*
 * Checks the per-job folders made inside the temporary folder. Each JobTempFolder makes its own
 * 0700 subfolder and hands out paths whose temporary files sit in that subfolder, while the
 * amplitude cache and ini paths stay shared. When the object goes out of scope, the subfolder goes
 * with everything in it. A temporary folder that does not exist makes construction throw.
 * removeAbandonedJobFolders must delete only prefixed folders that are old and not held by a
 * TempFolderLock.
 */
#include "app/JobTempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <optional>

#include "remove/TempFiles.h"
#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

class JobTempFolderTest : public ::testing::Test {
protected:
    void SetUp() override { paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder()); }

    // A job folder as a killed program leaves it, last changed `ageSeconds` ago.
    fs::path leftFolder(const std::string& name, long ageSeconds)
    {
        const fs::path folder = tempDir.path() / name;
        fs::create_directory(folder);
        writeBytes((folder / "Tonoclar2.raw").string(), std::vector<uint8_t>(100, 1));
        // Both access and modification times are set back, so the folder looks untouched for
        // `ageSeconds`.
        const time_t when = ::time(nullptr) - ageSeconds;
        const utimbuf times{when, when};
        ::utime(folder.c_str(), &times);
        return folder;
    }

    TempDir programDir, tempDir;
    ProgramPaths paths;
};

TEST_F(JobTempFolderTest, eachJobHasAPrivateFolderThatGoesWithEverythingInIt)
{
    std::string first;
    {
        JobTempFolder a(paths);
        JobTempFolder b(paths);
        first = a.folder();
        EXPECT_NE(a.folder(), b.folder());
        // folder() ends in '/', so the first parent_path only drops the empty last element. The
        // second one must then give the temporary folder itself, one level up.
        EXPECT_EQ(fs::path(a.folder()).parent_path().parent_path(), tempDir.path());
        EXPECT_EQ(a.folder().back(), '/');
        EXPECT_EQ(a.paths().tempFile(2), a.folder() + "Tonoclar2.raw");
        // Every job shares one amplitude cache.
        EXPECT_EQ(a.paths().AmplCachePath, paths.AmplCachePath);
        EXPECT_EQ(a.paths().IniPath, paths.IniPath);
        struct stat facts {};
        ASSERT_EQ(::stat(a.folder().c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 0777, 0700u);

        // A file and a nested folder inside, so the checks after the scope show the removal is
        // recursive.
        writeBytes(a.paths().tempFile(5), std::vector<uint8_t>(10, 0));
        fs::create_directory(a.folder() + "inner");
        // Two jobs lock their own folders: neither turns the other away.
        TempFolderLock lockA(a.paths());
        TempFolderLock lockB(b.paths());
        EXPECT_TRUE(lockA.acquired());
        EXPECT_TRUE(lockB.acquired());
    }
    EXPECT_FALSE(fs::exists(first));
    // Both jobs' folders went, and nothing else was left behind.
    EXPECT_TRUE(fs::is_empty(tempDir.path()));
}

TEST_F(JobTempFolderTest, aTemporaryFolderThatCannotHoldFoldersIsAnError)
{
    // The folder named as temporary does not exist, so no job folder can be made in it.
    paths = ProgramPaths::forFolders(programDir.folder(), tempDir.file("missing") + "/");
    EXPECT_THROW(JobTempFolder folder(paths), std::runtime_error);
}

TEST_F(JobTempFolderTest, onlyAbandonedJobFoldersAreRemoved)
{
    const fs::path abandoned = leftFolder(std::string(JobTempFolderPrefix) + "old111", 3600);
    const fs::path young = leftFolder(std::string(JobTempFolderPrefix) + "new222", 0);
    const fs::path busy = leftFolder(std::string(JobTempFolderPrefix) + "busy33", 3600);
    // An old folder without the prefix stays, whatever its age.
    const fs::path notOurs = leftFolder("Other-old444", 3600);
    ProgramPaths busyPaths = paths;
    busyPaths.TempFolder = busy.string() + "/";
    TempFolderLock held(busyPaths);
    ASSERT_TRUE(held.acquired());
    // Taking the lock may have touched the folder's times, so they are set back an hour again.
    // Only the lock is then left to keep it.
    const time_t old = ::time(nullptr) - 3600;
    const utimbuf times{old, old};
    ::utime(busy.c_str(), &times);

    // The count is of removed folders: just the old, unlocked, prefixed one.
    EXPECT_EQ(removeAbandonedJobFolders(paths), 1);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_TRUE(fs::exists(notOurs));
}

}  // namespace
