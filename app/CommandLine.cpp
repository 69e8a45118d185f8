/*
 * Maps a switch to a run mode, and decides what a command-line run does after a job; reportOf
 * collects the session's clipping mark and segment count for nextRunStep.
 */
#include "app/CommandLine.h"

std::optional<RunMode> parseSwitch(const std::string& text)
{
    if (text == "/check") return RunMode::Check;
    if (text == "/checklog") return RunMode::CheckLog;
    if (text == "/checkdenoise") return RunMode::CheckDenoise;
    if (text == "/denoise") return RunMode::Denoise;
    return std::nullopt;
}

JobReport reportOf(JobOutcome outcome, const Session& session)
{
    return {outcome, session.clipIndicator.load(), session.ChunkTable.segmentCount};
}

RunStep nextRunStep(RunMode mode, const JobReport& report)
{
    // An unfinished job, then clipping, are checked before the mode, so they win in every mode:
    // CheckDenoise with clipping and 3 segments gives StopOnClipping.
    if (report.outcome != JobOutcome::Finished) return RunStep::Stop;
    if (report.clipping) return RunStep::StopOnClipping;
    const bool noiseFound = report.noiseSegments > 0;
    switch (mode) {
    case RunMode::Check:
        return noiseFound ? RunStep::AskToDenoise : RunStep::StayOpen;
    case RunMode::CheckLog:
        return RunStep::WriteCheckLog;
    case RunMode::CheckDenoise:
        return noiseFound ? RunStep::Denoise : RunStep::Close;
    case RunMode::Denoise:
        return RunStep::Close;
    }
    return RunStep::Stop;
}
