/*
 * Runs a batch on up to m_jobs threads that pull file indices from a shared counter, so files
 * start in list order and each result lands at its input's index. The stop flag ends the pulling.
 * The set of running jobs, guarded by its mutex, lets requestStop reach jobs already under way.
 */
#include "app/BatchRunner.h"

#include <algorithm>
#include <thread>

BatchRunner::BatchRunner(RunMode mode, Settings settings, ProgramPaths paths, int jobs)
    : m_mode(mode), m_settings(std::move(settings)), m_paths(std::move(paths)), m_jobs(std::clamp(jobs, 1, MaxBatchJobs))
{
}

std::vector<BatchResult> BatchRunner::run(const std::vector<BatchInput>& inputs, const Callbacks& callbacks)
{
    std::vector<BatchResult> results(inputs.size());
    m_next = 0;
    // Never more threads than files; an empty input list starts none and returns an empty vector.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(m_jobs), inputs.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        threads.emplace_back([&] { work(inputs, callbacks, results); });
    for (std::thread& thread : threads) thread.join();
    return results;
}

void BatchRunner::work(const std::vector<BatchInput>& inputs, const Callbacks& callbacks,
                       std::vector<BatchResult>& results)
{
    while (!m_stop) {
        const std::size_t index = m_next++;
        if (index >= inputs.size()) return;
        // Without a frontEnd factory, or when it returns null, the job reports to a silent front
        // end.
        std::unique_ptr<FrontEnd> ui = callbacks.frontEnd ? callbacks.frontEnd(index) : nullptr;
        SilentFrontEnd silent;
        BatchFileJob job(m_mode, inputs[index], m_settings, m_paths, ui ? *ui : silent);
        {
            // Checking the flag and inserting under one lock means requestStop either finds this
            // job in the set or set the flag before this check.
            std::lock_guard<std::mutex> lock(m_runningMutex);
            // A stop that came while this file was being set up reaches it too.
            if (m_stop) job.requestStop();
            m_running.insert(&job);
        }
        BatchResult result = job.run();
        {
            std::lock_guard<std::mutex> lock(m_runningMutex);
            m_running.erase(&job);
        }
        // The finished mutex serializes storing results and the `finished` callbacks, so callbacks
        // from different workers never overlap.
        std::lock_guard<std::mutex> lock(m_finishedMutex);
        results[index] = std::move(result);
        if (callbacks.finished) callbacks.finished(index, results[index]);
    }
}

void BatchRunner::requestStop()
{
    m_stop = true;
    // The flag is set before the lock, so workers take no further files, and a job being set up
    // sees the flag when it is added.
    std::lock_guard<std::mutex> lock(m_runningMutex);
    for (BatchFileJob* job : m_running) job->requestStop();
}
