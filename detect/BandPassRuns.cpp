#include "detect/BandPassRuns.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Session.h"
#include "base/Sox.h"

void RunSox(JobContext& ctx, bool direct, int analysedChunks)
{
    const ProgramPaths& paths = ctx.paths;
    const Command sox = soxCommand(paths);

    // A whole number as the user gave it, or a frequency found in the file
    // with one decimal; the comparison frequencies take the same form.
    const std::string& noiseText = ctx.settings.NoiseFreq;
    const long offsetHz = ctx.settings.CompOffset.intValue();

    struct Run {
        std::string output;
        std::string frequency;
        std::string line;
        Command command;
    };
    Run runs[3] = {
        {paths.tempFile(2), noiseText, "Equalizing at noise frequency [", {}},
        {paths.tempFile(3), offsetFrequency(noiseText, -offsetHz), {}, {}},
        {paths.tempFile(4), offsetFrequency(noiseText, offsetHz), {}, {}},
    };
    runs[1].line = "Equalizing at comparison frequency " + runs[1].frequency + " [";
    runs[2].line = "Equalizing at comparison frequency " + runs[2].frequency + "  [";

    for (Run& run : runs) {
        Command& c = run.command;
        c = sox;
        // The band-passed files only measure levels: SoX's dither would add
        // noise to them and cost a third of each run's time.
        c.arg("-D");
        if (direct) {
            // A data size of 0 or 0xFFFFFFFF would make SoX read nothing or
            // stop early; the samples run to the end of the file.
            if (ctx.session.WavInfo.sizeToEnd) c.arg("--ignore-length");
            c.path(ctx.sourcePath);
        }
        else
            c.words(RawOptions).path(paths.tempFile(1));
        c.words(RawOptions).path(run.output);
        c.arg("bandpass").arg(run.frequency).arg(ctx.settings.Bandwidth.text());
        c.arg("vol").arg(ctx.settings.DetectGain.text()).arg("dB");
    }

    const long long minBytes = static_cast<long long>(analysedChunks) * SamplesPerChunk * 2;
    for (const Run& run : runs) deleteOldOutput(run.output);

    if (direct) ctx.status("Taking source file as input directly.");

    // The three runs are independent, so they run side by side; each has a
    // thread that waits for it and tells this one when it has ended. Status
    // lines and the progress bar are only touched from this thread.
    std::mutex mutex;
    std::condition_variable endedSignal;
    int ended = 0;
    ProcessResult results[3];
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<std::thread> waiters;
    struct JoinAll {
        std::vector<std::thread>& threads;
        ~JoinAll()
        {
            for (std::thread& t : threads)
                if (t.joinable()) t.join();
        }
    } joinAll{waiters};

    for (int i = 0; i < 3; ++i) {
        ctx.status(runs[i].line + runs[i].command.display() + "]");
        children.push_back(std::make_unique<ChildProcess>(runs[i].command, paths.ProgramFolder, &ctx.session.stop));
        ChildProcess* child = children.back().get();
        ProcessResult* result = &results[i];
        waiters.emplace_back([child, result, &mutex, &endedSignal, &ended] {
            ProcessResult r = child->wait();
            std::lock_guard<std::mutex> lock(mutex);
            *result = std::move(r);
            ++ended;
            endedSignal.notify_one();
        });
    }

    // Whatever order the runs end in, the bar moves 20, 30, 40.
    int reported = 0;
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (reported < 3) {
            endedSignal.wait(lock, [&] { return ended > reported; });
            const int now = ended;
            lock.unlock();
            while (reported < now) {
                ++reported;
                ctx.progress(10 + 10 * reported);
            }
            lock.lock();
        }
    }
    for (std::thread& t : waiters) t.join();

    // Runs ended by a stop request are no SoX failures.
    ctx.stopPoint();
    for (int i = 0; i < 3; ++i) checkSoxRun(runs[i].command, results[i], runs[i].output, minBytes);
}
