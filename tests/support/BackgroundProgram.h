#pragma once

// A program started in the background (argument vector, no shell), for tests
// that run two programs at once or have to stop one that does not end by
// itself (the window stays open after a failed job). Header-only.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace testing_support {

class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extraEnv = {}, const std::string& workDir = {})
    {
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);

        // The test's environment with extraEnv's entries replacing those of
        // the same name.
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& x : extraEnv)
                if (x.substr(0, x.find('=')) == name) overridden = true;
            if (!overridden) envStrings.push_back(entry);
        }
        envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        // Output goes to files, so a chatty child never blocks on a full pipe.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    ~BackgroundProgram() { finish(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return m_pid > 0; }

    // Waits up to `seconds` for the program to end; true when it has ended.
    bool waitFor(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            if (reap(WNOHANG)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits for the program to end by itself and returns its output.
    RunOutput wait()
    {
        reap(0);
        return finish();
    }

    // Ends the program with SIGKILL if it still runs, reaps it and returns its
    // output; the exit code is 128 + signal when a signal ended it.
    RunOutput finish()
    {
        if (m_pid > 0 && !reap(WNOHANG)) {
            ::kill(m_pid, SIGKILL);
            reap(0);
            m_killed = true;
        }
        RunOutput result;
        if (m_pid <= 0) {
            result.err = "cannot start the program";
            return result;
        }
        result.exitCode = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
        result.out = readTextIfAny(outPath());
        result.err = readTextIfAny(errPath());
        return result;
    }

    // Sends `signal` to the program while it runs.
    void sendSignal(int signal)
    {
        if (m_pid > 0 && !reap(WNOHANG)) ::kill(m_pid, signal);
    }

    // True when finish() had to kill the program.
    bool killed() const { return m_killed; }
    // True when a signal ended the program (rather than its own exit, whose
    // code may be 128 + a signal's number as well).
    bool endedBySignal() const { return m_reaped && WIFSIGNALED(m_status); }

    // What the program has written to its standard output so far.
    std::string outputSoFar() const { return readTextIfAny(outPath()); }

private:
    bool reap(int options)
    {
        if (m_reaped || m_pid <= 0) return true;
        if (::waitpid(m_pid, &m_status, options) == m_pid) m_reaped = true;
        return m_reaped;
    }

    std::string outPath() const { return m_scratch.file("out"); }
    std::string errPath() const { return m_scratch.file("err"); }

    static std::string readTextIfAny(const std::string& path)
    {
        try {
            return readText(path);
        } catch (const std::exception&) {
            return {};
        }
    }

    TempDir m_scratch;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
    bool m_killed = false;
};

}  // namespace testing_support
