/*
 * Checks `parseBatchArguments`, which turns a batch command line into either an error message or a
 * mode, an optional noise frequency, a job count, a summary path, recursive and verbose flags and
 * the paths to process. The first test runs a table of valid command lines and compares every
 * field. The second maps invalid ones to the exact error text.
 */
#include "app/BatchArguments.h"

#include <gtest/gtest.h>

namespace {

TEST(BatchArguments, readsTheFormWithItsOptionsAnywhereAfterTheSwitch)
{
    // Each case lists the expected field values. jobs defaults to 1, summary to "", and both flags
    // to false.
    struct Case {
        std::vector<std::string> args;
        RunMode mode;
        std::optional<std::string> frequency;
        int jobs;
        std::string summary;
        bool recursive;
        bool verbose;
        std::vector<std::string> paths;
    };
    // Options may sit before, between or after paths, and may take their value as "--jobs 2" or
    // "--jobs=64". "--" ends option parsing, so "15625" and "--jobs" after it are plain paths and
    // no frequency is taken. A lone "-" is also a path.
    const std::vector<Case> cases = {
        {{"/denoise", "tapes"}, RunMode::Denoise, std::nullopt, 1, "", false, false, {"tapes"}},
        {{"/check", "15625", "a.wav", "b.wav"}, RunMode::Check, "15625", 1, "", false, false, {"a.wav", "b.wav"}},
        {{"/checklog", "15625 (PAL noise)", "a.wav"}, RunMode::CheckLog, "15625 (PAL noise)", 1, "", false, false, {"a.wav"}},
        {{"/denoise", "auto", "--jobs", "2", "--summary", "tapes.csv", "tapes/"}, RunMode::Denoise, "auto", 2,
         "tapes.csv", false, false, {"tapes/"}},
        {{"/checkdenoise", "--jobs=64", "--recursive", "15750", "x", "--verbose", "--summary=s.csv", "y"},
         RunMode::CheckDenoise, "15750", 64, "s.csv", true, true, {"x", "y"}},
        // Only the first argument after the switch can be the frequency.
        {{"/denoise", "a.wav", "2019"}, RunMode::Denoise, std::nullopt, 1, "", false, false, {"a.wav", "2019"}},
        {{"/denoise", "./2019"}, RunMode::Denoise, std::nullopt, 1, "", false, false, {"./2019"}},
        {{"/denoise", "--", "15625", "--jobs"}, RunMode::Denoise, std::nullopt, 1, "", false, false, {"15625", "--jobs"}},
        {{"/denoise", "-"}, RunMode::Denoise, std::nullopt, 1, "", false, false, {"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const BatchArguments parsed = parseBatchArguments(c.args);
        // Asserting an empty error first keeps the field checks off a parse that failed.
        ASSERT_EQ(parsed.error, "");
        EXPECT_EQ(parsed.mode, c.mode);
        EXPECT_EQ(parsed.noiseFrequency, c.frequency);
        EXPECT_EQ(parsed.jobs, c.jobs);
        EXPECT_EQ(parsed.summaryPath, c.summary);
        EXPECT_EQ(parsed.recursive, c.recursive);
        EXPECT_EQ(parsed.verbose, c.verbose);
        EXPECT_EQ(parsed.paths, c.paths);
    }
}

TEST(BatchArguments, usageErrorsSayWhatIsWrong)
{
    // Switches match case-sensitively, so "/CHECK" is unknown. "/denoise 15625" takes 15625 as the
    // frequency and leaves no path. --jobs rejects 0, 65, non-numbers and a missing value. An
    // empty "--summary=" counts as no file name. Short options such as "-j" are unknown.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "No switch given."},
        {{"/CHECK", "a.wav"}, "Unknown switch \"/CHECK\"."},
        {{"a.wav"}, "Unknown switch \"a.wav\"."},
        {{"/denoise"}, "No PATH given."},
        {{"/denoise", "15625"}, "No PATH given."},
        {{"/denoise", "--jobs", "0", "a.wav"}, "--jobs takes a number from 1 to 64."},
        {{"/denoise", "--jobs", "65", "a.wav"}, "--jobs takes a number from 1 to 64."},
        {{"/denoise", "--jobs", "two", "a.wav"}, "--jobs takes a number from 1 to 64."},
        {{"/denoise", "a.wav", "--jobs"}, "--jobs takes a number from 1 to 64."},
        {{"/denoise", "a.wav", "--summary"}, "--summary takes a file name."},
        {{"/denoise", "--summary=", "a.wav"}, "--summary takes a file name."},
        {{"/denoise", "--fast", "a.wav"}, "Unknown option \"--fast\"."},
        {{"/denoise", "-j", "2", "a.wav"}, "Unknown option \"-j\"."},
    };
    for (const auto& [args, error] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(parseBatchArguments(args).error, error);
    }
}

}  // namespace
