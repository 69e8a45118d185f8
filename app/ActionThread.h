#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/Job.h"

// Runs one job on a worker thread. The front end owns it; destroying it waits
// for the job, so files are never left half written.
class TActionThread {
public:
    TActionThread() = default;
    ~TActionThread();
    TActionThread(const TActionThread&) = delete;
    TActionThread& operator=(const TActionThread&) = delete;

    // Starts the job; `onDone` runs on the worker thread after it ends.
    // Returns false (and starts nothing) while a job still runs.
    bool start(std::unique_ptr<Job> job, std::function<void(JobOutcome)> onDone = {});
    bool running() const;
    void wait();

private:
    std::thread m_thread;
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
};
