/*
 * Checks `listBatchInputs`, which expands the files and folders given to a batch into BatchInput
 * entries (absolute path, name as shown, byte size, problem text), and `isBatchWavName`. The
 * fixture fills a temporary folder with WAV files of mixed-case extensions, files that must be
 * passed over, nested subfolders, a folder whose name ends in .wav, and a link that points back to
 * the root. The tests cover name order, recursion, removing duplicates across path spellings and
 * links, named files, problem entries and relative arguments.
 */
#include "app/BatchInputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> shownNames(const std::vector<BatchInput>& inputs)
{
    std::vector<std::string> names;
    for (const BatchInput& input : inputs) names.push_back(input.shown);
    return names;
}

// Creates parent folders as needed and writes `bytes` zero bytes, so sizes can be checked (10 by
// default).
void touch(const fs::path& path, std::size_t bytes = 10)
{
    fs::create_directories(path.parent_path());
    writeBytes(path.string(), std::vector<uint8_t>(bytes, 0));
}

// A folder of captures with what piles up beside them: backups, logs, other
// files, a subfolder and a link to a folder.
class BatchInputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only a.WAV, b.wav and c.Wav should be picked up from this list. x.wave and
        // x.wav.tonoclar-ab12cd do not end in .wav.
        for (const char* name : {"b.wav", "a.WAV", "c.Wav", "notes.txt", "a.bak", "a.log", "a (1).bak", "x.wave",
                                 "film - 12% Noise @ 15625 Hz.log", "x.wav.tonoclar-ab12cd"})
            touch(root.path() / name);
        touch(root.path() / "sub" / "d.wav", 1234);
        touch(root.path() / "sub" / "deeper" / "e.wav");
        fs::create_directory(root.path() / "folder.wav");
        // sub/loop points back at the root, so following folder links during recursion would list
        // the same files again.
        fs::create_directory_symlink(root.path(), root.path() / "sub" / "loop");
    }
    TempDir root;
};

TEST_F(BatchInputsTest, aFolderGivesItsWavFilesInNameOrderAndNothingElse)
{
    const auto inputs = listBatchInputs({root.path().string()}, false);
    EXPECT_EQ(shownNames(inputs), (std::vector<std::string>{"a.WAV", "b.wav", "c.Wav"}));
    for (const BatchInput& input : inputs) {
        EXPECT_TRUE(input.problem.empty());
        // Folder entries are shown relative to the folder given, while `path` is the full path.
        EXPECT_EQ(input.path, (root.path() / input.shown).string());
        EXPECT_EQ(input.bytes, 10u);
    }
}

TEST_F(BatchInputsTest, recursiveAddsTheSubfoldersWithoutFollowingFolderLinks)
{
    const auto inputs = listBatchInputs({root.path().string()}, true);
    EXPECT_EQ(shownNames(inputs),
              (std::vector<std::string>{"a.WAV", "b.wav", "c.Wav", "sub/d.wav", "sub/deeper/e.wav"}));
    // Index 3 is sub/d.wav, the only file written with 1234 bytes.
    EXPECT_EQ(inputs[3].bytes, 1234u);
    EXPECT_EQ(inputs[3].path, (root.path() / "sub" / "d.wav").string());
}

TEST_F(BatchInputsTest, aFileNamedTwiceByAnyPathIsTakenOnceWhereItFirstAppears)
{
    const std::string b = (root.path() / "b.wav").string();
    const std::string sameB = (root.path() / "sub" / ".." / "b.wav").string();
    fs::create_symlink(b, root.path() / "sub" / "link.wav");
    // b.wav is named as typed, again through "sub/..", again by the root folder, and once more as
    // sub/link.wav through a link. Only the first one survives, shown as typed. The sub folder
    // then contributes just d.wav, shown relative to sub.
    const auto inputs =
        listBatchInputs({b, sameB, root.path().string(), (root.path() / "sub").string()}, false);
    EXPECT_EQ(shownNames(inputs), (std::vector<std::string>{b, "a.WAV", "c.Wav", "d.wav"}));
}

TEST_F(BatchInputsTest, namedFilesAreTakenAsTheyAreUnlessBackupsOrLogs)
{
    const std::string other = (root.path() / "notes.txt").string();
    // Named .bak and .log files are dropped, "a (1).bak" included. A named file of any other
    // extension is kept with no problem.
    const auto inputs = listBatchInputs({(root.path() / "a.bak").string(), other,
                                         (root.path() / "a (1).bak").string(), (root.path() / "a.log").string()},
                                        false);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].shown, other);
    EXPECT_TRUE(inputs[0].problem.empty());
}

TEST_F(BatchInputsTest, whatIsNeitherFileNorFolderIsListedWithItsProblem)
{
    const std::string missing = (root.path() / "gone.wav").string();
    // /dev/null exists but is neither a regular file nor a folder, so it gets a different problem
    // from the missing path.
    const auto inputs = listBatchInputs({missing, "/dev/null"}, false);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].shown, missing);
    EXPECT_EQ(inputs[0].problem, "File not found");
    EXPECT_EQ(inputs[1].problem, "Not a file or folder");
}

TEST_F(BatchInputsTest, relativeArgumentsAreMadeAbsoluteAndShownAsTyped)
{
    const fs::path before = fs::current_path();
    // The working directory is restored before the checks so that later tests run from where they
    // started.
    fs::current_path(root.path());
    const auto inputs = listBatchInputs({"sub", "b.wav"}, false);
    fs::current_path(before);
    // The folder argument "sub" shows its file relative to itself, and "b.wav" shows as typed,
    // while `path` is absolute.
    EXPECT_EQ(shownNames(inputs), (std::vector<std::string>{"d.wav", "b.wav"}));
    EXPECT_EQ(inputs[1].path, (root.path() / "b.wav").string());
}

TEST(BatchWavName, endsInWavInAnyCase)
{
    // The test is on the name alone: ".wav" counts, while "wav" without a dot and names with more
    // after ".wav" do not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"a.wav", true}, {"A.WAV", true}, {"a.wAv", true}, {".wav", true}, {"a.wave", false},
        {"a.wav.bak", false}, {"wav", false}, {"a.way", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isBatchWavName(name), expected);
    }
}

}  // namespace
