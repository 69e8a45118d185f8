/*
 * Runs a batch from the terminal. It parses the arguments, checks for SoX and input files, and
 * opens the optional summary file. A BatchRunner then runs the files while a watcher thread turns
 * stop signals into a stop request. Each ended file goes to the console and, unless stopped or not
 * started, to the summary. The table and total line go to stdout, and the exit code tells usage
 * error, stop signal, failure or success.
 */
#include "app/cli/BatchCommand.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>

#include "app/BatchArguments.h"
#include "app/BatchReport.h"
#include "app/BatchRunner.h"
#include "app/JobTempFolder.h"
#include "app/StopWatch.h"
#include "app/SummaryFile.h"
#include "app/cli/BatchConsole.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;

// Ctrl-C, SIGTERM and SIGHUP during a batch. They are blocked in every
// thread, so that no worker is interrupted half way; one watcher thread takes
// them and stops the batch.
class StopSignals {
public:
    explicit StopSignals(BatchRunner& runner) : m_runner(runner)
    {
        sigemptyset(&m_set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&m_set, signal);
        // Blocked on the calling thread before the watcher and the runner's workers exist, so
        // every thread made afterwards inherits the mask; the old mask comes back in the
        // destructor.
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
        m_watcher = std::thread([this] { watch(); });
    }
    ~StopSignals()
    {
        // The watcher rechecks m_done after each wait of at most 100 ms, so the join waits no
        // longer than about one tick.
        m_done = true;
        m_watcher.join();
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal that stopped the batch, or 0.
    int signal() const { return m_signal; }

private:
    void watch()
    {
        const timespec tick{0, 100'000'000};
        while (!m_done) {
            // Waits up to 100 ms for one of the blocked signals; a timeout returns -1 and the loop
            // goes round to check m_done.
            const int signal = sigtimedwait(&m_set, nullptr, &tick);
            if (signal <= 0) continue;
            int none = 0;
            // Keeps only the first signal; later ones still call requestStop, which starts no
            // further file.
            m_signal.compare_exchange_strong(none, signal);
            // Each running job stops as a single job does: its SoX runs end,
            // its partial result and temporary files go.
            m_runner.requestStop();
        }
    }

    BatchRunner& m_runner;
    sigset_t m_set{};
    sigset_t m_previous{};
    std::atomic<bool> m_done{false};
    std::atomic<int> m_signal{0};
    std::thread m_watcher;
};

}  // namespace

int runBatch(const std::vector<std::string>& args, const ProgramPaths& paths, Settings settings)
{
    const BatchArguments parsed = parseBatchArguments(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "%s\n\nUsage: %s\n%s", parsed.error.c_str(), BatchUsageLine, BatchHelp);
        return ExitUsage;
    }
    if (paths.findSox().empty()) {
        std::fputs("SoX not found. Install sox or place the sox program in the Tonoclar folder.\n", stderr);
        return ExitFailed;
    }
    if (parsed.noiseFrequency) settings.NoiseFreq = *parsed.noiseFrequency;

    const std::vector<BatchInput> inputs = listBatchInputs(parsed.paths, parsed.recursive);
    if (inputs.empty()) {
        std::fputs("No WAV files found.\n", stderr);
        return ExitFailed;
    }
    std::optional<SummaryFile> summary;
    if (!parsed.summaryPath.empty()) {
        try {
            summary.emplace(parsed.summaryPath, summaryHeader());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return ExitFailed;
        }
    }
    // Folders of jobs that a killed program could not remove.
    removeAbandonedJobFolders(paths);

    BatchConsole console(inputs, parsed.verbose, stdout, stderr);
    BatchRunner runner(parsed.mode, settings, paths, parsed.jobs);
    TStopWatch stopWatch;
    stopWatch.start();
    bool summaryFailed = false;
    std::vector<BatchResult> results;
    int stopSignal = 0;
    {
        StopSignals signals(runner);
        BatchRunner::Callbacks callbacks;
        callbacks.frontEnd = [&](std::size_t index) { return console.frontEnd(index); };
        callbacks.finished = [&](std::size_t index, const BatchResult& result) {
            console.fileEnded(index, result);
            // The runner calls this for one file at a time, so summaryFailed needs no lock; after
            // the first failed write no further row is tried, and the run still ends with exit
            // code 1.
            if (!summary || summaryFailed || result.outcome == BatchOutcome::Stopped ||
                result.outcome == BatchOutcome::NotStarted)
                return;
            try {
                summary->append(summaryRow(inputs[index], result));
            } catch (const std::exception& error) {
                summaryFailed = true;
                console.note(error.what(), true);
            }
        };
        results = runner.run(inputs, callbacks);
        // Read inside the block, since the watcher and its signal go when the block ends.
        stopSignal = signals.signal();
    }
    console.finish();

    std::fputs("\n", stdout);
    std::fputs(batchTable(inputs, results).c_str(), stdout);
    std::fprintf(stdout, "%s\n", totalLine(results, stopWatch.elapsedSeconds()).c_str());
    std::fflush(stdout);
    if (summary) std::fprintf(stderr, "Summary written: %s\n", summary->path().c_str());

    // A stop signal decides the exit code before any failure does: SIGINT (2) gives 130.
    if (stopSignal != 0) {
        std::fputs("Batch stopped.\n", stderr);
        return 128 + stopSignal;
    }
    // Any failed file gives 1 even when every summary row was written.
    for (const BatchResult& result : results)
        if (isFailure(result.outcome)) return ExitFailed;
    return summaryFailed ? ExitFailed : ExitOk;
}
