/*
 * Checks that BatchRunner runs several files at once yet reports them one at a time, with results
 * in input order. It also checks that a stop request keeps further files from starting. The tests
 * use the installed SoX and are skipped without it. The fixture's input list holds the four files
 * in name order, then a missing fifth path, so results 0 to 4 line up with them.
 */
#include "app/BatchRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "tests/support/TestSupport.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Four 10-second files: whistles in the first and third, the second clean,
// the fourth no WAV file at all.
class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        paths = ProgramPaths::forFolders(programDir.folder(), tempDir.folder());
        // GTEST_SKIP in SetUp skips the whole test when no SoX is found.
        if (paths.findSox().empty()) GTEST_SKIP() << "SoX is not installed";
        resetToDefaults(settings);
        settings.NoiseFreq = "15625";
        writeWav(dataDir.file("1.wav"), paddedTone(-30, {{10, 25}}));
        writeWav(dataDir.file("2.wav"), paddedTone(-30, {}));
        writeWav(dataDir.file("3.wav"), paddedTone(-30, {{4, 30}}));
        // 600000 bytes of the value 7 form no WAV header, so the fourth file is refused.
        writeBytes(dataDir.file("4.wav"), std::vector<uint8_t>(600000, 7));
        // The missing gone.wav comes last with a problem, which surfaces as an Error result.
        inputs = listBatchInputs({dataDir.path().string(), dataDir.file("gone.wav")}, false);
    }

    TempDir programDir, tempDir, dataDir;
    ProgramPaths paths;
    Settings settings;
    std::vector<BatchInput> inputs;
};

TEST_F(BatchRunnerTest, filesRunSideBySideAndEndOneAtATimeWithResultsInTheirOrder)
{
    BatchRunner runner(RunMode::Denoise, settings, paths, 2);
    // Counts callbacks in progress. Any value other than 1 after the increment means two
    // `finished` calls overlapped.
    std::atomic<int> inside{0};
    std::vector<std::size_t> ended;
    BatchRunner::Callbacks callbacks;
    callbacks.finished = [&](std::size_t index, const BatchResult&) {
        EXPECT_EQ(++inside, 1) << "two files reported at once";
        ended.push_back(index);
        --inside;
    };
    const std::vector<BatchResult> results = runner.run(inputs, callbacks);

    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].outcome, BatchOutcome::Denoised);
    EXPECT_EQ(results[0].noiseSegments, "1");
    EXPECT_EQ(results[0].frequencyUsed, "15625.0");
    EXPECT_EQ(results[1].outcome, BatchOutcome::NoNoise);
    EXPECT_EQ(results[2].outcome, BatchOutcome::Denoised);
    EXPECT_EQ(results[3].outcome, BatchOutcome::Refused);
    EXPECT_EQ(results[3].message.rfind("Wrong WAV file format.", 0), 0u) << results[3].message;
    EXPECT_EQ(results[4].outcome, BatchOutcome::Error);
    EXPECT_EQ(results[4].message, "File not found");
    EXPECT_EQ(ended.size(), 5u);
    // Backups appear only beside the two files that were denoised.
    EXPECT_TRUE(fs::exists(dataDir.file("1.bak")));
    EXPECT_TRUE(fs::exists(dataDir.file("3.bak")));
    // Every job's folder went with it, and no job used the shared names.
    EXPECT_TRUE(fs::is_empty(tempDir.path()));
}

TEST_F(BatchRunnerTest, aStopStartsNoFurtherFile)
{
    // With one job at a time, the stop asked for inside the first callback comes before any other
    // file is started.
    BatchRunner runner(RunMode::Check, settings, paths, 1);
    BatchRunner::Callbacks callbacks;
    std::vector<std::size_t> ended;
    callbacks.finished = [&](std::size_t index, const BatchResult&) {
        ended.push_back(index);
        runner.requestStop();
    };
    const std::vector<BatchResult> results = runner.run(inputs, callbacks);
    EXPECT_EQ(ended, (std::vector<std::size_t>{0}));
    EXPECT_EQ(results[0].outcome, BatchOutcome::NoiseFound);
    for (std::size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i].outcome, BatchOutcome::NotStarted);
    // No backup beside 1.wav after the Check run.
    EXPECT_FALSE(fs::exists(dataDir.file("1.bak")));
}

}  // namespace
