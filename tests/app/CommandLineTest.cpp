#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ParseSwitch, knowsTheFourSwitchesExactly)
{
    EXPECT_EQ(parseSwitch("/check"), RunMode::Check);
    EXPECT_EQ(parseSwitch("/checklog"), RunMode::CheckLog);
    EXPECT_EQ(parseSwitch("/checkdenoise"), RunMode::CheckDenoise);
    EXPECT_EQ(parseSwitch("/denoise"), RunMode::Denoise);
    for (const char* other : {"", "/Check", "check", "/check ", "-check", "/denoise2"})
        EXPECT_EQ(parseSwitch(other), std::nullopt) << other;
}

// What follows a job, for every mode and every way a job can end.
TEST(NextRunStep, followsEveryModeAndEveryEndOfTheJob)
{
    struct Case {
        RunMode mode;
        JobOutcome outcome;
        bool clipping;
        int segments;
        RunStep step;
    };
    const Case cases[] = {
        // A job that did not run to its end stops the run, in every mode.
        {RunMode::Check, JobOutcome::NotStarted, false, 0, RunStep::Stop},
        {RunMode::Check, JobOutcome::EarlyCheck, false, 2, RunStep::Stop},
        {RunMode::CheckLog, JobOutcome::Busy, false, 0, RunStep::Stop},
        {RunMode::CheckDenoise, JobOutcome::Error, false, 3, RunStep::Stop},
        {RunMode::Denoise, JobOutcome::Error, true, 0, RunStep::Stop},
        // Clipping stops it before anything else, in every mode.
        {RunMode::Check, JobOutcome::Finished, true, 1, RunStep::StopOnClipping},
        {RunMode::CheckLog, JobOutcome::Finished, true, 0, RunStep::StopOnClipping},
        {RunMode::CheckDenoise, JobOutcome::Finished, true, 4, RunStep::StopOnClipping},
        {RunMode::Denoise, JobOutcome::Finished, true, 0, RunStep::StopOnClipping},
        // Check: asks only when noise was found; otherwise the window stays.
        {RunMode::Check, JobOutcome::Finished, false, 0, RunStep::StayOpen},
        {RunMode::Check, JobOutcome::Finished, false, 1, RunStep::AskToDenoise},
        {RunMode::Check, JobOutcome::Finished, false, 12, RunStep::AskToDenoise},
        // Check log: the log is written with or without noise.
        {RunMode::CheckLog, JobOutcome::Finished, false, 0, RunStep::WriteCheckLog},
        {RunMode::CheckLog, JobOutcome::Finished, false, 5, RunStep::WriteCheckLog},
        // Check and denoise: denoises without asking when noise was found.
        {RunMode::CheckDenoise, JobOutcome::Finished, false, 0, RunStep::Close},
        {RunMode::CheckDenoise, JobOutcome::Finished, false, 1, RunStep::Denoise},
        // Denoise: done.
        {RunMode::Denoise, JobOutcome::Finished, false, 0, RunStep::Close},
        {RunMode::Denoise, JobOutcome::Finished, false, 3, RunStep::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + ", outcome " +
                     std::to_string(static_cast<int>(c.outcome)) + ", clipping " + std::to_string(c.clipping) +
                     ", segments " + std::to_string(c.segments));
        EXPECT_EQ(nextRunStep(c.mode, JobReport{c.outcome, c.clipping, c.segments}), c.step);
    }
}

TEST(ReportOf, takesClippingAndTheSegmentCountFromTheSession)
{
    Session session;
    session.clipIndicator = true;
    session.ChunkTable.segmentCount = 3;
    // The result field's text plays no part.
    session.results[static_cast<std::size_t>(ResultField::NoiseSegments)] = "0";
    const JobReport report = reportOf(JobOutcome::Error, session);
    EXPECT_EQ(report.outcome, JobOutcome::Error);
    EXPECT_TRUE(report.clipping);
    EXPECT_EQ(report.noiseSegments, 3);
}

}  // namespace
