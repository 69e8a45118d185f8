/*
 * Checks replaceFile and PartialFile in a temporary folder, judging each result by the target's
 * text, its permissions and the count of entries left in the folder. PartialFile is used in a
 * fixed order: construct it on a target, write bytes, finish, then replaceTarget, which returns
 * the backup path. Dropping the object before finish must leave the target as it was. Where the
 * file system can make files without a name, path() is empty and no entry appears beside the
 * target, even if the process is killed.
 */
#include "settings/PartialFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Counts every entry in the folder, whether file, folder or link, without descending into
// subfolders; the tests use it to show that no temporary file was left behind.
int entriesIn(const fs::path& folder)
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

}  // namespace

TEST(ReplaceFile, createsAMissingFileWithTheUsualModeAndNothingBesideIt)
{
    TempDir dir;
    // A umask of 022 fixes the expected mode at owner read-write plus group and others read,
    // whatever the runner's mask is; the old mask is put back straight after the call.
    const mode_t before = ::umask(022);
    replaceFile(dir.file("new.ini"), "a=1\n");
    ::umask(before);
    EXPECT_EQ(readText(dir.file("new.ini")), "a=1\n");
    EXPECT_EQ(fs::status(dir.file("new.ini")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(ReplaceFile, replacesTheFileALinkPointsToAndKeepsTheLink)
{
    TempDir dir;
    writeBytes(dir.file("real.ini"), {'o', 'l', 'd'});
    fs::create_symlink(dir.file("real.ini"), dir.file("link.ini"));
    replaceFile(dir.file("link.ini"), "new");
    EXPECT_TRUE(fs::is_symlink(dir.file("link.ini")));
    EXPECT_EQ(readText(dir.file("real.ini")), "new");
    // Two entries, the link and the real file, show that the new text went into the real file and
    // did not replace the link.
    EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(PartialFile, leftUnfinishedItGoesAndTheTargetStaysAsItWas)
{
    TempDir dir;
    writeBytes(dir.file("film.wav"), {'o', 'l', 'd'});
    {
        PartialFile file(dir.file("film.wav"));
        const unsigned char bytes[] = {'n', 'e', 'w'};
        file.write(bytes, sizeof bytes);
        // Without a name where the file system can do that; beside the
        // target under a temporary name elsewhere.
        if (file.path().empty()) {
            EXPECT_EQ(entriesIn(dir.path()), 1);
        } else {
            EXPECT_TRUE(fs::exists(file.path()));
            EXPECT_EQ(fs::path(file.path()).parent_path(), dir.path());
        }
    }
    EXPECT_EQ(readText(dir.file("film.wav")), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(PartialFile, aProgramKilledWhileWritingLeavesNothingBesideTheTarget)
{
    TempDir dir;
    writeBytes(dir.file("film.wav"), {'o', 'l', 'd'});
    // A throwaway PartialFile probes the file system; a non-empty path means the bytes go to a
    // named file, which SIGKILL would leave beside the target.
    if (!PartialFile(dir.file("film.wav")).path().empty())
        GTEST_SKIP() << "this file system cannot make files without a name";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PartialFile file(dir.file("film.wav"));
        const std::vector<unsigned char> bytes(100000, 'n');
        file.write(bytes.data(), bytes.size());
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readText(dir.file("film.wav")), "old");
    EXPECT_EQ(entriesIn(dir.path()), 1);
}

TEST(PartialFile, aCompleteFileTakesTheTargetsNameAndTheTargetGoesToItsBackup)
{
    TempDir dir;
    writeBytes(dir.file("film.wav"), {'o', 'l', 'd'});
    // The old file gets a mode different from the one a fresh file would receive, so the check
    // below shows that the new file takes over the old file's permissions.
    fs::permissions(dir.file("film.wav"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    PartialFile file(dir.file("film.wav"));
    const unsigned char bytes[] = {'n', 'e', 'w', '!'};
    file.write(bytes, sizeof bytes);
    file.finish();
    EXPECT_EQ(file.replaceTarget(), dir.file("film.bak"));
    EXPECT_EQ(readText(dir.file("film.wav")), "new!");
    EXPECT_EQ(readText(dir.file("film.bak")), "old");
    EXPECT_EQ(fs::status(dir.file("film.wav")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The two entries are the new target and its backup; the finished partial file left no other
    // name.
    EXPECT_EQ(entriesIn(dir.path()), 2);
}

TEST(PartialFile, refusesAMissingTargetUnlessItMayBeNew)
{
    TempDir dir;
    EXPECT_THROW(PartialFile(dir.file("missing.wav")), std::system_error);
    EXPECT_NO_THROW(PartialFile(dir.file("missing.wav"), PartialFile::Target::MayBeNew));
    // Neither construction leaves a file behind, not even the one that is allowed to make a new
    // target.
    EXPECT_EQ(entriesIn(dir.path()), 0);
}
