/*
 * Runs one job at a time on a worker thread; the worker clears a shared atomic flag after its
 * callback returns, and the next start joins that finished thread before making a new one.
 */
#include "app/ActionThread.h"

TActionThread::~TActionThread() { wait(); }

bool TActionThread::start(std::unique_ptr<Job> job, std::function<void(JobOutcome)> onDone)
{
    if (running()) return false;
    wait();  // reap the previous, finished worker
    *m_running = true;
    m_thread = std::thread([job = std::move(job), onDone = std::move(onDone), runningFlag = m_running]() {
        const JobOutcome outcome = job->run();
        if (onDone) onDone(outcome);
        *runningFlag = false;
    });
    return true;
}

bool TActionThread::running() const { return *m_running; }

void TActionThread::wait()
{
    if (m_thread.joinable()) m_thread.join();
}
