// The disk in the way: folders and files that cannot be written or read, a
// write that fails part-way, and the source disappearing while a job runs.
#include <gtest/gtest.h>

#include "tests/reliability/ReliabilityRig.h"

#include "remove/TempFiles.h"

using namespace reliability;

namespace {

fs::perms readOnlyFolder()
{
    return fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
           fs::perms::others_read | fs::perms::others_exec;
}

// ---------------------------------------------------------------------------
// Permissions. Root ignores them, so as root the program runs as "nobody".

struct Lockout {
    const char* name;
    void (*apply)(const Rig& rig);
    Outcome outcome;
    const char* statusText;
    const char* forbiddenText;   // a misleading line that must not appear
    bool soxRuns = true;         // false: refused before the first SoX run
};
void PrintTo(const Lockout& value, std::ostream* os) { *os << value.name; }

const Lockout lockouts[] = {
    // The user's own folder cannot be made in it.
    {"temporaryFolderReadOnly", [](const Rig& rig) { fs::permissions(rig.tempDir.path(), readOnlyFolder()); },
     Outcome::Refused, "cannot be created: Permission denied", "Another Tonoclar job", false},
    // Refused before any SoX run, with the way out.
    {"sourceFolderReadOnly", [](const Rig& rig) { fs::permissions(rig.dataDir.path(), readOnlyFolder()); },
     Outcome::Refused, "make its folder writable, or copy the file to a folder you can write to", nullptr, false},
    {"sourceFileUnreadable", [](const Rig& rig) { fs::permissions(rig.source, fs::perms::none); }, Outcome::Refused,
     "Error: ", nullptr},
    // Only the folder's permissions matter for the renames.
    {"sourceFileReadOnly",
     [](const Rig& rig) {
         fs::permissions(rig.source, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     Outcome::Denoised, "", nullptr},
};

class LockoutTest : public ::testing::TestWithParam<Lockout> {};

TEST_P(LockoutTest, leavesTheSourceUntouchedAndTheNextJobSucceeds)
{
    const Lockout& lockout = GetParam();
    const auto prefix = unprivilegedPrefix();
    if (!prefix) GTEST_SKIP() << "running as root without setpriv: permissions cannot stop root's writes";
    Rig rig;
    if (!openRigToUnprivilegedUser(rig, *prefix))
        GTEST_SKIP() << "the unprivileged user cannot reach the test folders (a parent folder is closed)";
    // The real SoX, through a stand-in that notes each run.
    rig.standInSox("exec \"$real\" \"$@\"");
    fs::permissions(rig.workDir.path(), fs::perms::all);
    lockout.apply(rig);
    const RunOutput out = rig.scenario({rig.source, "/denoise", "15625"}, {lockout.outcome, lockout.statusText, true},
                                       {}, *prefix);
    if (!lockout.soxRuns) {
        EXPECT_EQ(rig.calls(), "") << "SoX ran before the refusal";
    }
    if (lockout.forbiddenText) {
        EXPECT_FALSE(contains(out.out + out.err, lockout.forbiddenText))
            << "misleading status line for this fault:\n" << out.out << out.err;
    }
    fs::permissions(rig.tempDir.path(), fs::perms::all);
    fs::permissions(rig.dataDir.path(), fs::perms::all);
    fs::permissions(rig.source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    rig.nextJobSucceeds(lockout.outcome != Outcome::Denoised);
}

INSTANTIATE_TEST_SUITE_P(Permissions, LockoutTest, ::testing::ValuesIn(lockouts),
                         [](const ::testing::TestParamInfo<Lockout>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Folders where files should be: these stop root as well.

struct Obstacle {
    const char* name;
    const char* folderName;   // created in the temporary folder
    const char* forbiddenText;
};
void PrintTo(const Obstacle& value, std::ostream* os) { *os << value.name; }

const Obstacle obstacles[] = {
    {"folderWhereTheEqualizedFileGoes", "Tonoclar5.wav", nullptr},
    {"folderWhereABandPassOutputGoes", "Tonoclar3.raw", nullptr},
    {"folderWhereTheLockFileGoes", "Tonoclar.lock", "Another Tonoclar job"},
};

class ObstacleTest : public ::testing::TestWithParam<Obstacle> {};

TEST_P(ObstacleTest, stopsTheJobCleanly)
{
    const Obstacle& obstacle = GetParam();
    Rig rig;
    // Not empty, so nothing may simply remove it.
    rig.makePrivateTemp();
    const std::string obstaclePath = rig.privateTempFile(obstacle.folderName);
    fs::create_directory(obstaclePath);
    writeBytes(obstaclePath + "/keep", {'k'});
    const RunOutput out = rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Refused, "Error: ", true});
    if (obstacle.forbiddenText) {
        EXPECT_FALSE(contains(out.out + out.err, obstacle.forbiddenText))
            << "misleading status line for this fault:\n" << out.out << out.err;
    }
    EXPECT_TRUE(fs::is_directory(obstaclePath)) << "a folder of the user's was removed";
    fs::remove_all(obstaclePath);
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(TemporaryFolder, ObstacleTest, ::testing::ValuesIn(obstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

// TMPDIR naming a file: the program must still work somewhere sensible and
// leave nothing beside the source.
TEST(TemporaryFolderTest, aFileNamedAsTheTemporaryFolderLeavesTheSourceSafe)
{
    Rig rig;
    const std::string notAFolder = rig.tempDir.file("not-a-folder");
    writeBytes(notAFolder, {'x'});
    rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Either, "", true}, {"TMPDIR=" + notAFolder});
    EXPECT_EQ(readBytes(notAFolder), std::vector<uint8_t>{'x'});
    // The user's own folder goes there, with the lock file in it.
    for (const std::string& name : tempNamesIn(rig.workDir.path()))
        EXPECT_TRUE(name == privateFolderName() || name == privateFolderName() + "/Tonoclar.lock" ||
                    name == privateFolderName() + "/Tonoclar.ampl")
            << "left in the work folder: " << name;
}

// ---------------------------------------------------------------------------
// Another user of the machine leaves things in the common temporary folder.
// The program keeps its files in a folder of the user's own there, so what
// lies beside that folder does not matter, and a folder planted under the
// user's name is refused.

TEST(SharedTemporaryFolderTest, whatAnotherUserLeavesInTheCommonFolderDoesNotMatter)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    TempDir elsewhere;
    const std::string lock = rig.tempDir.file("Tonoclar.lock");
    writeBytes(lock, {});
    fs::permissions(lock, fs::perms::owner_read);
    for (const char* name : {"Tonoclar1.raw", "Tonoclar2.raw", "Tonoclar3.raw", "Tonoclar4.raw", "Tonoclar5.wav"})
        fs::create_symlink(elsewhere.file(name), rig.tempDir.file(name));
    if (::geteuid() == 0) {
        ASSERT_EQ(::lchown(lock.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown(rig.tempDir.file("Tonoclar5.wav").c_str(), 65534, 65534), 0);
    }
    rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Denoised, "", true});
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << "written through a planted link";
}

TEST(SharedTemporaryFolderTest, aFolderPlantedUnderTheUsersNameIsRefused)
{
    Rig rig;
    TempDir elsewhere;
    struct Plant {
        const char* name;
        std::string why;
    };
    const Plant plants[] = {
        {"link", "is a symbolic link, not a folder of your own"},
        {"open", "is open to other users (mode 0777)"},
        {"foreign", "belongs to user 65534, not to you"},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.name);
        const std::string own = rig.tempDir.file(privateFolderName());
        fs::remove_all(own);
        if (std::string(plant.name) == "link") {
            fs::create_directory_symlink(elsewhere.path(), own);
        } else {
            fs::create_directory(own);
            fs::permissions(own, std::string(plant.name) == "open" ? fs::perms::all : fs::perms::owner_all);
            if (std::string(plant.name) == "foreign") {
                if (::geteuid() != 0) continue;   // only root can give a folder away
                ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
            }
        }
        rig.scenario({rig.source, "/denoise", "15625"},
                     {Outcome::Refused, "The temporary folder " + rig.privateTemp() + " " + plant.why +
                                            ". Remove it, or give Tonoclar another temporary folder with TMPDIR.",
                      true});
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
    fs::remove_all(rig.tempDir.file(privateFolderName()));
    rig.nextJobSucceeds();
}

// ---------------------------------------------------------------------------
// A write that fails part-way: a file-size limit (ulimit -f, 512-byte blocks)
// on tonoclar-cli only; the stand-in SoX lifts it for itself, so SoX's files
// are whole and the program's own write is the one that fails. The program
// must ignore SIGXFSZ so that the write fails with EFBIG and the job can
// clean up, instead of dying with its partial file beside the source.

struct SizeLimit {
    const char* name;
    const char* switchText;
    int blocks;
};
void PrintTo(const SizeLimit& value, std::ostream* os) { *os << value.name; }

const SizeLimit sizeLimits[] = {
    {"resultFileWrite", "/denoise", 1000},       // the ~1 MB result stops at 512000 bytes
    {"analysisSampleWrite", "/checklog", 100},   // the 96000-byte sample file stops at 51200
};

class SizeLimitTest : public ::testing::TestWithParam<SizeLimit> {};

TEST_P(SizeLimitTest, failsCleanlyWithTheSourceUntouched)
{
    const SizeLimit& limit = GetParam();
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    rig.standInSox("ulimit -S -f unlimited\nexec \"$real\" \"$@\"");
    const std::vector<std::string> wrapper{
        "/bin/sh", "-c", "ulimit -S -f " + std::to_string(limit.blocks) + "; exec \"$@\"", "sh"};
    rig.scenario({rig.source, limit.switchText, "15625"}, {Outcome::Refused, "File too large", true}, {}, wrapper);
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(FileSizeLimit, SizeLimitTest, ::testing::ValuesIn(sizeLimits),
                         [](const ::testing::TestParamInfo<SizeLimit>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The source removed between the check and the job: a stand-in SoX deletes it
// at different points, then the real SoX goes on.

struct Removal {
    const char* name;
    const char* body;   // SRC stands for the source path
};
void PrintTo(const Removal& value, std::ostream* os) { *os << value.name; }

const Removal removals[] = {
    {"beforeTheAnalysis", "rm -f SRC\nexec \"$real\" \"$@\""},
    {"beforeTheRemovalRun", "if [ $stage = removal ]; then rm -f SRC; fi\nexec \"$real\" \"$@\""},
    {"afterTheRemovalRun",
     "if [ $stage = removal ]; then \"$real\" \"$@\" || exit; rm -f SRC; exit 0; fi\nexec \"$real\" \"$@\""},
};

class SourceRemovedTest : public ::testing::TestWithParam<Removal> {};

TEST_P(SourceRemovedTest, endsWithAnErrorAndLeavesNothingBehind)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    std::string body = GetParam().body;
    body.replace(body.find("SRC"), 3, shellWord(rig.source));
    rig.standInSox(body);
    rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::SourceGone, "Error: ", true});
    writeBytes(rig.source, rig.original);
    rig.nextJobSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Source, SourceRemovedTest, ::testing::ValuesIn(removals),
                         [](const ::testing::TestParamInfo<Removal>& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// The reader of the status lines goes away mid-job (`tonoclar-cli ... | head`):
// the program must not die of SIGPIPE with its partial result beside the
// source; the job finishes, or fails cleanly, with the reason on stderr.

struct ReaderGone {
    const char* name;
    const char* lastLineRead;   // the reader stops after the line holding this
};
void PrintTo(const ReaderGone& value, std::ostream* os) { *os << value.name; }

const ReaderGone readersGone[] = {
    {"duringTheAnalysis", "Equalizing at noise frequency"},
    {"duringTheAssembly", "Copy data from source and equalized file"},
};

class StatusReaderGoneTest : public ::testing::TestWithParam<ReaderGone> {};

TEST_P(StatusReaderGoneTest, leavesNoPartialResult)
{
    if (realSox().empty()) GTEST_SKIP() << "SoX is not installed";
    Rig rig;
    // bash reports tonoclar-cli's own exit status (128 + signal when killed).
    const std::vector<std::string> wrapper{
        "/bin/bash", "-c",
        std::string("\"$@\" | sed -n '/") + GetParam().lastLineRead + "/q'; exit ${PIPESTATUS[0]}", "bash"};
    rig.scenario({rig.source, "/denoise", "15625"}, {Outcome::Either, "", true}, {}, wrapper);
    rig.nextJobSucceeds(rig.newBackups().empty());
}

INSTANTIATE_TEST_SUITE_P(Terminal, StatusReaderGoneTest, ::testing::ValuesIn(readersGone),
                         [](const ::testing::TestParamInfo<ReaderGone>& info) { return std::string(info.param.name); });

}  // namespace
