#include "detect/BandPassRuns.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Session.h"
#include "base/Sox.h"
#include "detect/Detection.h"

namespace {

constexpr std::size_t RawChunkBytes = SamplesPerChunk * 2;   // mono 16-bit
// Taken from a pipe per read: a few chunks, so each SoX write is picked up
// soon and the reads stay large.
constexpr std::size_t PipeReadBytes = 16 * RawChunkBytes;
// Room in each pipe, so SoX seldom waits for this thread (the kernel may give
// less; the default is 64 KB).
constexpr int PipeBytes = 1024 * 1024;
// Nice levels the band-pass runs yield to a band-reject run beside them: all
// there are. That run filters the whole file through five filters and takes
// longest, so the job ends when it does. On two cores it keeps one to itself
// while the three shorter runs share the other (they still end first, and
// take whatever it leaves); where the scheduler groups a session's processes
// (autogroup, cgroups), the levels only weigh the job's runs against each
// other, not against other programs.
constexpr int RemovalFirstSteps = 19;

std::runtime_error pipeError(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

// One band-passed output as a named pipe at the path SoX writes to. This end
// reads without blocking, so one thread serves all three pipes and notices a
// run that ends without ever opening its output.
class OutputPipe {
public:
    OutputPipe(std::string path, int32_t analysedChunks, BandGains& gains)
        : m_path(std::move(path)), m_analysed(analysedChunks), m_gains(gains)
    {
        if (::mkfifo(m_path.c_str(), 0600) != 0) throw pipeError("Cannot make the named pipe", m_path);
        // Opened before SoX starts: its open for writing then finds a reader
        // and does not wait.
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) throw pipeError("Cannot open the named pipe", m_path);
        ::fcntl(m_fd, F_SETPIPE_SZ, PipeBytes);
        m_buffer.resize(PipeReadBytes + RawChunkBytes);
        m_gains.gain.assign(static_cast<std::size_t>(analysedChunks), 0.0);
        m_gains.clipped.assign(static_cast<std::size_t>(analysedChunks), false);
    }

    // The pipe stays at its path, like the file it stands for, until the
    // job deletes its temporary files.
    ~OutputPipe()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    int fd() const { return m_fd; }
    bool finished() const { return m_finished; }
    long long bytes() const { return m_bytes; }

    // Takes what the pipe holds now. `runEnded`: its SoX run has ended, so
    // an empty pipe means its end, even when SoX never opened it.
    void take(bool runEnded)
    {
        while (!m_finished) {
            const ssize_t got = ::read(m_fd, m_buffer.data() + m_filled, PipeReadBytes);
            if (got > 0) {
                m_filled += static_cast<std::size_t>(got);
                m_bytes += got;
                measureWholeChunks();
                continue;
            }
            if (got == 0) {
                // No writer: the end, once one has written or the run is over.
                if (m_bytes > 0 || runEnded) m_finished = true;
                return;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A run that has ended writes no more, whoever else may
                // still hold the pipe open.
                if (runEnded) m_finished = true;
                return;
            }
            throw pipeError("Cannot read the named pipe", m_path);
        }
    }

private:
    void measureWholeChunks()
    {
        std::size_t at = 0;
        for (; m_filled - at >= RawChunkBytes; at += RawChunkBytes, ++m_chunks) {
            if (m_chunks >= m_analysed) continue;  // samples past the analysed chunks
            int16_t samples[SamplesPerChunk];
            // The outputs hold little-endian samples; on a little-endian
            // machine they are copied as they are.
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(samples, m_buffer.data() + at, RawChunkBytes);
            } else {
                for (int i = 0; i < SamplesPerChunk; ++i) samples[i] = readSample16(m_buffer.data() + at + 2 * i);
            }
            bool clipping = false;
            const auto r = static_cast<std::size_t>(m_chunks);
            m_gains.gain[r] = ChunkGain(samples, clipping);
            m_gains.clipped[r] = clipping;
        }
        if (at > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + at, m_filled - at);
            m_filled -= at;
        }
    }

    std::string m_path;
    int32_t m_analysed;
    BandGains& m_gains;
    int m_fd = -1;
    std::vector<unsigned char> m_buffer;
    std::size_t m_filled = 0;
    long long m_bytes = 0;
    int32_t m_chunks = 0;
    bool m_finished = false;
};

// The three outputs as named pipes, or none: a folder that cannot hold one
// (a file system without them) gets files, as a job that keeps them does.
std::vector<std::unique_ptr<OutputPipe>> makePipes(const std::array<std::string, 3>& paths, int32_t analysedChunks,
                                                   StreamedGains& gains)
{
    std::vector<std::unique_ptr<OutputPipe>> pipes;
    try {
        for (std::size_t i = 0; i < paths.size(); ++i)
            pipes.push_back(std::make_unique<OutputPipe>(paths[i], analysedChunks, gains[i]));
    } catch (const std::runtime_error&) {
        pipes.clear();
        for (const std::string& path : paths) deleteOldOutput(path);
    }
    return pipes;
}

// A descriptor that wakes the reading thread when a run ends.
class WakeUp {
public:
    WakeUp() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (m_fd < 0) throw std::runtime_error(std::string("Cannot wait for the SoX runs: ") + std::strerror(errno));
    }
    ~WakeUp() { ::close(m_fd); }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    int fd() const { return m_fd; }
    void signal() const
    {
        const uint64_t one = 1;
        while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    void clear() const
    {
        uint64_t count = 0;
        while (::read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

private:
    int m_fd;
};

}  // namespace

bool RunSox(JobContext& ctx, bool direct, int analysedChunks, StreamedGains* streamed, bool besideRemoval)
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
        } else {
            c.words(RawOptions).path(paths.tempFile(1));
        }
        c.words(RawOptions).path(run.output);
        c.arg("bandpass").arg(run.frequency).arg(ctx.settings.Bandwidth.text());
        c.arg("vol").arg(ctx.settings.DetectGain.text()).arg("dB");
    }

    const long long minBytes = static_cast<long long>(analysedChunks) * SamplesPerChunk * 2;
    for (const Run& run : runs) deleteOldOutput(run.output);

    // Files the user asked to keep stay files; otherwise nothing of them
    // need reach the disk.
    std::vector<std::unique_ptr<OutputPipe>> pipes;
    if (streamed && ctx.settings.DeleteTmp)
        pipes = makePipes({runs[0].output, runs[1].output, runs[2].output}, analysedChunks, *streamed);

    if (direct) ctx.status("Taking source file as input directly.");

    // The three runs are independent, so they run side by side; each has a
    // thread that waits for it and wakes this one when it has ended. Status
    // lines, the progress bar and the pipes are only touched from this thread.
    const WakeUp wakeUp;
    std::mutex mutex;
    bool runEnded[3] = {false, false, false};
    ProcessResult results[3];
    std::vector<std::unique_ptr<ChildProcess>> children;
    std::vector<std::thread> waiters;
    struct JoinAll {
        std::vector<std::unique_ptr<ChildProcess>>& children;
        std::vector<std::thread>& threads;
        ~JoinAll()
        {
            // On the way out of an error the runs are stopped: one blocked on
            // a pipe nobody reads would never end.
            for (std::thread& t : threads) {
                if (!t.joinable()) continue;
                for (auto& child : children) child->stop();
                t.join();
            }
        }
    } joinAll{children, waiters};

    for (int i = 0; i < 3; ++i) {
        ctx.status(runs[i].line + runs[i].command.display() + "]");
        children.push_back(std::make_unique<ChildProcess>(runs[i].command, paths.ProgramFolder, &ctx.session.stop));
        ChildProcess* child = children.back().get();
        if (besideRemoval) child->lowerPriority(RemovalFirstSteps);
        waiters.emplace_back([child, i, &results, &runEnded, &mutex, &wakeUp] {
            ProcessResult r = child->wait();
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(r);
                runEnded[i] = true;
            }
            wakeUp.signal();
        });
    }

    // Whatever order the runs end in, the bar moves 20, 30, 40. Meanwhile the
    // pipes are read as SoX fills them.
    int reported = 0;
    for (;;) {
        bool ended[3];
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::copy(runEnded, runEnded + 3, ended);
        }
        const int now = static_cast<int>(ended[0]) + ended[1] + ended[2];
        while (reported < now) {
            ++reported;
            ctx.progress(10 + 10 * reported);
        }
        bool pipesFinished = true;
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (ended[i]) pipes[i]->take(true);
            pipesFinished = pipesFinished && pipes[i]->finished();
        }
        if (reported == 3 && pipesFinished) break;

        std::vector<pollfd> watched{{wakeUp.fd(), POLLIN, 0}};
        std::vector<std::size_t> pipeOf{0};
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (pipes[i]->finished()) continue;
            watched.push_back({pipes[i]->fd(), POLLIN, 0});
            pipeOf.push_back(i);
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("Cannot wait for the SoX runs: ") + std::strerror(errno));
        }
        if (watched[0].revents != 0) wakeUp.clear();
        for (std::size_t w = 1; w < watched.size(); ++w)
            if (watched[w].revents != 0) pipes[pipeOf[w]]->take(false);
    }
    for (std::thread& t : waiters) t.join();

    // Runs ended by a stop request are no SoX failures.
    ctx.stopPoint();
    for (std::size_t i = 0; i < 3; ++i) {
        if (pipes.empty())
            checkSoxRun(runs[i].command, results[i], runs[i].output, minBytes);
        else
            checkSoxStream(runs[i].command, results[i], runs[i].output, pipes[i]->bytes(), minBytes);
    }
    return !pipes.empty();
}
