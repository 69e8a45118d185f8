#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/BatchFileJob.h"
#include "app/BatchInputs.h"
#include "app/CommandLine.h"
#include "base/FrontEnd.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

inline constexpr int MaxBatchJobs = 64;

// Runs the files of a batch, up to `jobs` at once, each file's jobs on a
// worker thread of their own; the files start in their order.
class BatchRunner {
public:
    struct Callbacks {
        // The front end of a file's jobs, made on its worker when it starts.
        std::function<std::unique_ptr<FrontEnd>(std::size_t index)> frontEnd;
        // A file has ended: called one at a time, in the order the files end.
        std::function<void(std::size_t index, const BatchResult& result)> finished;
    };

    BatchRunner(RunMode mode, Settings settings, ProgramPaths paths, int jobs);
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Blocks until every file has ended, or, after a stop, every running one.
    // The results are in the order of `inputs`; files the stop kept from
    // starting are NotStarted.
    std::vector<BatchResult> run(const std::vector<BatchInput>& inputs, const Callbacks& callbacks);

    // Starts no further file and asks every running job to stop. Any thread.
    void requestStop();
    bool stopRequested() const { return m_stop; }

private:
    void work(const std::vector<BatchInput>& inputs, const Callbacks& callbacks, std::vector<BatchResult>& results);

    RunMode m_mode;
    Settings m_settings;
    ProgramPaths m_paths;
    int m_jobs;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_next{0};
    std::mutex m_runningMutex;
    std::set<BatchFileJob*> m_running;
    std::mutex m_finishedMutex;
};
