/*
 * Tests check that DeleteTempFiles removes exactly five fixed temporary names from the temp folder
 * when Settings.DeleteTmp is set and keeps them when it is clear. They also check that it throws a
 * runtime_error naming the first file it cannot remove and leaves later files untouched.
 * DeleteFileIfExists is checked on links, missing paths and failed look-ups. TempFolderLock is
 * checked as an exclusive lock on Tonoclar.lock that another process cannot take, that is released
 * when the object is destroyed, and that survives the deletion pass. Every fixture points
 * ProgramPaths.TempFolder at its own TempDir, so no test sees another's files.
 */
#include "remove/TempFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// present() reports names in this order, and the exact-vector comparison in the blocked-file test
// relies on it matching the order in which the files are deleted.
const char* const TempNames[] = {"Tonoclar1.raw", "Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"};

class TempFiles : public ::testing::Test {
protected:
    // Redirecting TempFolder confines DeleteTempFiles to files this test created.
    TempFiles() { paths.TempFolder = temp.folder(); }

    void createAll()
    {
        for (const char* name : TempNames) writeBytes(temp.file(name), {1, 2, 3});
    }

    std::vector<std::string> present()
    {
        std::vector<std::string> names;
        for (const char* name : TempNames) {
            if (fs::exists(temp.file(name))) names.push_back(name);
        }
        return names;
    }

    TempDir temp;
    ProgramPaths paths;
    // A default-constructed Settings must have deletion on, since the first test deletes without
    // touching it.
    Settings settings;
};

// Makes one file impossible to delete for as long as it lives: an immutable
// file for root, a read-only folder for everyone else.
class Undeletable {
public:
    Undeletable(const TempDir& dir, const std::string& name) : m_dir(dir), m_path(dir.file(name))
    {
        if (::geteuid() == 0) {
            // Folder permissions don't stop root, so an immutable flag is used instead; if chattr
            // fails, ok() stays false and the test skips.
            m_immutable = runProgram("/usr/bin/chattr", {"+i", m_path}).exitCode == 0;
            m_ok = m_immutable;
        } else {
            // Without write permission on the folder no entry in it can be unlinked, so every file
            // there is blocked, not only the named one.
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
            m_ok = true;
        }
    }
    ~Undeletable()
    {
        // Undoes whichever change the constructor made, so the files can be removed again once the
        // test ends.
        if (m_immutable) {
            runProgram("/usr/bin/chattr", {"-i", m_path});
        } else {
            fs::permissions(m_dir.path(), fs::perms::owner_all);
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    bool ok() const { return m_ok; }

private:
    // Held by reference, so the TempDir must outlive this object.
    const TempDir& m_dir;
    std::string m_path;
    bool m_immutable = false;
    bool m_ok = false;
};

}  // namespace

TEST_F(TempFiles, deletesAllFiveWhenTheBoxIsTickedAndNothingElse)
{
    createAll();
    // These near-misses (other extension, a sixth number, a lower-case first letter) must survive,
    // proving the match is exact and case-sensitive.
    writeBytes(temp.file("Tonoclar.ampl"), {'c'});
    writeBytes(temp.file("Tonoclar6.raw"), {'x'});
    writeBytes(temp.file("tonoclar1.raw"), {'x'});
    DeleteTempFiles(settings, paths);
    EXPECT_TRUE(present().empty());
    EXPECT_TRUE(fs::exists(temp.file("Tonoclar.ampl")));
    EXPECT_TRUE(fs::exists(temp.file("Tonoclar6.raw")));
    EXPECT_TRUE(fs::exists(temp.file("tonoclar1.raw")));
}

TEST_F(TempFiles, skipsFilesThatDoNotExistSilently)
{
    writeBytes(temp.file("Tonoclar3.raw"), {1});
    DeleteTempFiles(settings, paths);
    EXPECT_TRUE(present().empty());
    // A second pass over a folder holding none of the files must not throw.
    EXPECT_NO_THROW(DeleteTempFiles(settings, paths));
    // Zero entries also shows that DeleteTempFiles creates nothing, not even the lock file.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 0);
}

TEST_F(TempFiles, keepsEverythingWhenTheBoxIsUnticked)
{
    createAll();
    settings.DeleteTmp = false;
    DeleteTempFiles(settings, paths);
    EXPECT_EQ(present().size(), 5u);
}

TEST_F(TempFiles, stopsAtAFileThatCannotBeDeleted)
{
    createAll();
    Undeletable blocked(temp, "Tonoclar2.raw");
    if (!blocked.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
    try {
        DeleteTempFiles(settings, paths);
        FAIL() << "the failed deletion went unnoticed";
    } catch (const std::runtime_error& error) {
        // The message must carry the full path of the blocked file.
        EXPECT_NE(std::string(error.what()).find(temp.file("Tonoclar2.raw")), std::string::npos) << error.what();
    }
    const auto left = present();
    // As root only Tonoclar1.raw is gone: deletion stopped at the immutable Tonoclar2.raw and
    // never tried the later names.
    if (::geteuid() == 0) {
        EXPECT_EQ(left, (std::vector<std::string>{"Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"}));
    } else {
        EXPECT_EQ(left.size(), 5u);  // the folder refuses the first deletion already
    }
}

TEST(DeleteFileIfExists, removesALinkButNotWhatItPointsTo)
{
    TempDir dir;
    writeBytes(dir.file("target.wav"), {1});
    fs::create_symlink(dir.file("target.wav"), dir.file("Tonoclar1.raw"));
    DeleteFileIfExists(dir.file("Tonoclar1.raw"));
    EXPECT_FALSE(fs::is_symlink(dir.file("Tonoclar1.raw")));
    EXPECT_TRUE(fs::exists(dir.file("target.wav")));
    EXPECT_NO_THROW(DeleteFileIfExists(dir.file("Tonoclar1.raw")));
    // A missing parent folder counts as "does not exist", not as an error.
    EXPECT_NO_THROW(DeleteFileIfExists(dir.file("no-folder/Tonoclar1.raw")));
}

TEST(DeleteFileIfExists, throwsWithThePathWhenTheLookUpFails)
{
    // A 300-character component exceeds the usual 255-byte name limit, so the existence check
    // itself fails instead of answering "not found".
    const std::string path = "/tmp/" + std::string(300, 'x') + "/Tonoclar1.raw";  // name too long
    try {
        DeleteFileIfExists(path);
        FAIL() << "the failed look-up went unnoticed";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
    }
}

class TempLock : public ::testing::Test {
protected:
    TempLock() { paths.TempFolder = temp.folder(); }

    // Whether another process can take the lock right now.
    bool freeForOtherProcess()
    {
        // -n refuses to wait and -E 9 gives a conflict its own exit code, so 0 means the lock was
        // taken and "true" ran.
        return runProgram("/usr/bin/flock", {"-n", "-E", "9", temp.file("Tonoclar.lock"), "true"}).exitCode == 0;
    }

    TempDir temp;
    ProgramPaths paths;
};

TEST_F(TempLock, isHeldExclusivelyUntilReleased)
{
    {
        TempFolderLock first(paths);
        ASSERT_TRUE(first.acquired());
        EXPECT_TRUE(fs::exists(temp.file("Tonoclar.lock")));
        // A second lock from the same process is refused as well, not only one from another
        // process.
        TempFolderLock second(paths);
        EXPECT_FALSE(second.acquired());
        EXPECT_FALSE(freeForOtherProcess());
    }
    EXPECT_TRUE(freeForOtherProcess());
    TempFolderLock again(paths);
    EXPECT_TRUE(again.acquired());
}

TEST_F(TempLock, failsWhileAnotherProcessHoldsIt)
{
    // ready carries the child's one-byte report; release is never written to and only signals by
    // being closed.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string lockPath = temp.file("Tonoclar.lock");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The other process: take the lock, say so, hold it until told to stop
        // (the parent closing its end of the pipe).
        ::close(release[1]);
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0666);
        const char flag = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &flag, 1);
        char byte;
        // This read returns end-of-file once every write end of release is closed; the child
        // closed its own copy first, so the parent's close is what ends the wait.
        [[maybe_unused]] const ssize_t got = ::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char flag = '0';
    // Blocking here ensures the child already holds the lock before the parent tries.
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    ASSERT_EQ(flag, '1');
    {
        TempFolderLock lock(paths);
        EXPECT_FALSE(lock.acquired());
    }
    ::close(release[1]);
    // Waiting for the child's exit ensures its descriptor, and with it the lock, is gone before
    // the retry below.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(release[0]);
    TempFolderLock lock(paths);
    EXPECT_TRUE(lock.acquired());
}

TEST_F(TempLock, survivesTheDeletionOfTheTemporaryFiles)
{
    TempFolderLock lock(paths);
    ASSERT_TRUE(lock.acquired());
    Settings settings;
    DeleteTempFiles(settings, paths);
    // The lock file is not one of the five names, so the deletion pass leaves it in place.
    EXPECT_TRUE(fs::exists(temp.file("Tonoclar.lock")));
}

// A folder that can't hold the lock file is an error of its own: reporting it
// as "another job" would send the user looking for a job that isn't there.
TEST(TempFolderLockWithoutFolder, throwsNamingTheLockFileWhenTheFolderIsMissing)
{
    ProgramPaths paths;
    paths.TempFolder = "/nonexistent-tonoclar-folder/";
    try {
        TempFolderLock lock(paths);
        FAIL() << "no error for a missing folder";
    } catch (const std::runtime_error& error) {
        // The lock path is TempFolder with Tonoclar.lock appended directly, which is why the
        // folder string ends in a slash.
        EXPECT_NE(std::string(error.what()).find("/nonexistent-tonoclar-folder/Tonoclar.lock"), std::string::npos)
            << error.what();
    }
}
