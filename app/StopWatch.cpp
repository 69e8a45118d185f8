/*
 * Rounds the steady-clock time since start() to whole seconds; SecondsToTime formats them.
 */
#include "app/StopWatch.h"

#include "base/TimeText.h"

int64_t TStopWatch::elapsedSeconds() const
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
    return nearest(elapsed.count());
}

std::string TStopWatch::elapsedText() const { return SecondsToTime(elapsedSeconds()); }
