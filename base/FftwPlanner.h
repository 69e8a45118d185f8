#pragma once

#include <mutex>

// FFTW's planner keeps global state and is not thread-safe: every plan the
// program makes or destroys, in any step and on any thread, is made under this
// one lock. Executing a plan on buffers of one's own needs no lock.
inline std::mutex& fftwPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}
