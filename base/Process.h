#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

// A child process's command: the program and its arguments, never a shell
// string. Arguments that name files are shown in double quotes.
struct Command {
    struct Arg {
        std::string text;
        bool isPath = false;
    };
    std::string program;
    std::vector<Arg> args;

    Command& arg(std::string text) { args.push_back({std::move(text), false}); return *this; }
    Command& path(std::string text) { args.push_back({std::move(text), true}); return *this; }
    // Several plain arguments from one blank-separated text ("-t raw -r 48000").
    Command& words(const std::string& text);

    // The command as status lines quote it: program, then each argument after
    // one blank, paths in double quotes.
    std::string display() const;
};

struct ProcessResult {
    bool started = false;      // false: the program could not be run at all
    bool exited = false;       // true: ended by exit(), not by a signal
    int exitStatus = -1;
    int signal = 0;
    std::string errorText;     // what the child wrote to stderr (trimmed)

    bool ok() const { return started && exited && exitStatus == 0; }
    // A one-line description of a failure, for status lines.
    std::string failureText() const;
};

// Thrown by a step that sees its job's stop request. Not a std::exception:
// no step's error handling takes it for a failure, only the job catches it.
struct JobStopped {};

// A job's stop request. request() may come from any thread and from a signal
// handler (it only stores a flag and sends signals); the job's steps look at
// it between their pieces of work and throw JobStopped. The child processes
// started under it are stopped, with whatever they started, as soon as it is
// set; one started after it is stopped at once.
class StopRequest {
public:
    StopRequest() = default;
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    void request();
    bool requested() const { return m_requested.load(); }
    void throwIfRequested() const
    {
        if (requested()) throw JobStopped{};
    }
    // For a new job, while none runs.
    void clear() { m_requested = false; }

    // The process groups to stop; used by ChildProcess.
    void attach(pid_t group);
    void detach(pid_t group);

private:
    static constexpr int MaxGroups = 8;
    std::atomic<bool> m_requested{false};
    std::atomic<pid_t> m_groups[MaxGroups]{};
};

// One child process, started by the constructor (argument vector, no shell,
// working folder `folder`, stdin from /dev/null, stdout discarded, stderr kept).
// Several may run at once. A child still running when its owner goes is killed
// and reaped, so no process outlives a failed job.
class ChildProcess {
public:
    // With `stop`, the child is stopped when the request is (or was) made.
    ChildProcess(const Command& command, const std::string& folder, StopRequest* stop = nullptr);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // Gives the child, and whatever it starts, `steps` nice levels less than
    // this process has (at most 19), so a run that waits on others yields the
    // processor to them.
    void lowerPriority(int steps);
    // Blocks until the child has ended; later calls return the same result.
    // May be called from another thread than the one that started the child.
    ProcessResult wait();
    // True once the child has ended; does not wait, and leaves it to wait()
    // to reap it.
    bool ended();
    // Ends the child and whatever it started, if it still runs; wait() still
    // reaps it. May be called while another thread waits.
    void stop();

private:
    void forget();

    pid_t m_pid = -1;
    std::atomic<bool> m_ended{false};  // it has ended: its id may soon be reused
    StopRequest* m_stop = nullptr;
    int m_errorFd = -1;
    bool m_waited = false;
    ProcessResult m_result;
};

// Stops every child still running, with whatever it started. Safe in a signal
// handler: a program ended by a signal calls it so that no SoX run writes on
// after it.
void stopAllChildren();

// Runs the command as a child process in `folder` (argument vector, no shell),
// waits for it and collects its standard error.
ProcessResult RunProcess(const Command& command, const std::string& folder, StopRequest* stop = nullptr);
