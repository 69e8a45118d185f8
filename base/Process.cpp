#include "base/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace {

// Enough for any message SoX writes; a child that floods stderr is cut off
// here rather than filling the job's status list.
constexpr std::size_t MaxErrorBytes = 8192;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A file without a name for the child's stderr: the child writes all it wants
// and never blocks on a full pipe, and the file is gone once the descriptor
// is closed. Close-on-exec, so children started at the same time do not
// inherit each other's error files.
int anonymousErrorFile()
{
#ifdef MFD_CLOEXEC
    const int fd = ::memfd_create("tonoclar-stderr", MFD_CLOEXEC);
    if (fd >= 0) return fd;
#endif
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "tonoclar-stderr-XXXXXX").string();
    if (ec) pattern = "/tmp/tonoclar-stderr-XXXXXX";
    const int tmp = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (tmp >= 0) ::unlink(pattern.c_str());
    return tmp;
}

std::string readErrorFile(int fd)
{
    std::string text;
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return text;
    char buffer[4096];
    while (text.size() < MaxErrorBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.size() > MaxErrorBytes) text.resize(MaxErrorBytes);
    return trimmed(text);
}

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Command& Command::words(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t first = text.find_first_not_of(' ', start);
        if (first == std::string::npos) break;
        std::size_t end = text.find(' ', first);
        if (end == std::string::npos) end = text.size();
        arg(text.substr(first, end - first));
        start = end;
    }
    return *this;
}

std::string Command::display() const
{
    std::string text = program;
    for (const Arg& a : args) {
        text += ' ';
        if (a.isPath)
            text += '"' + a.text + '"';
        else
            text += a.text;
    }
    return text;
}

std::string ProcessResult::failureText() const
{
    std::string text;
    if (!started)
        text = "could not be started";
    else if (!exited)
        text = "ended by signal " + std::to_string(signal);
    else if (exitStatus != 0)
        text = "exit status " + std::to_string(exitStatus);
    else
        return {};
    if (!errorText.empty()) text += ": " + errorText;
    return text;
}

namespace {

// The process groups of the children still running, for stopAllChildren(),
// which runs in signal handlers: a fixed table of atomics, no locks.
constexpr int MaxGroups = 16;
std::atomic<pid_t> liveGroups[MaxGroups];

void registerGroup(pid_t group)
{
    for (auto& slot : liveGroups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void unregisterGroup(pid_t group)
{
    for (auto& slot : liveGroups) {
        pid_t mine = group;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

}  // namespace

void StopRequest::request()
{
    m_requested.store(true);
    for (auto& slot : m_groups) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

void StopRequest::attach(pid_t group)
{
    for (auto& slot : m_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) break;
    }
    // A request made before the group was listed has not seen it.
    if (m_requested.load()) ::kill(-group, SIGKILL);
}

void StopRequest::detach(pid_t group)
{
    for (auto& slot : m_groups) {
        pid_t mine = group;
        if (slot.compare_exchange_strong(mine, 0)) return;
    }
}

void stopAllChildren()
{
    for (auto& slot : liveGroups) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

ChildProcess::ChildProcess(const Command& command, const std::string& folder, StopRequest* stop) : m_stop(stop)
{
    m_errorFd = anonymousErrorFile();

    std::vector<std::string> words;
    words.reserve(command.args.size() + 1);
    words.push_back(command.program);
    for (const Command::Arg& a : command.args) words.push_back(a.text);
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (m_errorFd >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, m_errorFd, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());

    // The job's thread may block signals or ignore SIGPIPE; the child starts
    // with a clean slate, as it would from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // Each child leads a process group of its own, so that stopping it stops
    // whatever it started too (a wrapper script's real SoX), and nothing of a
    // stopped run writes on afterwards.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // A program given with a folder is run as it stands; a bare name is
    // looked up on PATH.
    const bool hasFolder = command.program.find('/') != std::string::npos;
    const int error = hasFolder
                          ? posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ)
                          : posix_spawnp(&pid, command.program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0 || pid <= 0) {
        m_pid = -1;
        m_waited = true;
        m_result.started = false;
        m_result.errorText = std::strerror(error != 0 ? error : ECHILD);
        return;
    }
    m_pid = pid;
    m_result.started = true;
    registerGroup(pid);
    if (m_stop) m_stop->attach(pid);
}

// The child has ended but is not yet reaped: its group is taken off the lists
// first, so nothing signals a process id that may be reused once it is.
void ChildProcess::forget()
{
    unregisterGroup(m_pid);
    if (m_stop) m_stop->detach(m_pid);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_waited) {
        ::kill(-m_pid, SIGKILL);
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        forget();
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_errorFd >= 0) ::close(m_errorFd);
}

void ChildProcess::lowerPriority(int steps)
{
    if (m_pid <= 0 || m_ended.load()) return;
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return;
    // The whole process group: a wrapper may already have started the real
    // program, and what it starts later inherits the level.
    ::setpriority(PRIO_PGRP, static_cast<id_t>(m_pid), std::min(19, own + steps));
}

bool ChildProcess::ended()
{
    if (m_pid <= 0 || m_ended.load()) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == m_pid;
}

void ChildProcess::stop()
{
    if (m_pid > 0 && !m_ended.load()) ::kill(-m_pid, SIGKILL);
}

ProcessResult ChildProcess::wait()
{
    if (m_waited) return m_result;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    // Seen ended before it is reaped, so stop() never signals a process id
    // that has been given to another process.
    m_ended = true;
    forget();
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(m_pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    m_waited = true;
    if (ended == m_pid) {
        if (WIFEXITED(status)) {
            m_result.exited = true;
            m_result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            m_result.exited = false;
            m_result.signal = WTERMSIG(status);
        }
    } else {
        // Someone else reaped our child: we cannot tell how it ended.
        m_result.exited = false;
        m_result.errorText = "lost track of the process";
    }
    const std::string errorText = readErrorFile(m_errorFd);
    if (!errorText.empty()) m_result.errorText = errorText;
    return m_result;
}

ProcessResult RunProcess(const Command& command, const std::string& folder, StopRequest* stop)
{
    ChildProcess child(command, folder, stop);
    return child.wait();
}
