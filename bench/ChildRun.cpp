/*
 * Runs benchmark child processes without a shell, timing them on the monotonic clock and taking
 * CPU time and peak memory from wait4. It also holds the SoX wrapper. install copies the bench
 * executable into a program folder as "sox". When the program runs that copy, its main forks the
 * configured real SoX, passes stop signals on to it, and appends one timing line per run to a log
 * beside it. readRuns parses that log, and coveredSeconds merges the runs' spans into busy time
 * within a window.
 */
#include "bench/ChildRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace bench {

double monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, tv_sec 5 and tv_nsec 250000000 give 5.25 seconds.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string ChildResult::describe() const
{
    // Checked in this order, so a process that never started is never reported as killed or
    // exited.
    if (!started) return "could not start";
    if (!exited) return "killed by signal " + std::to_string(signal);
    return "exit " + std::to_string(exitCode);
}

std::string findInPath(const std::string& name)
{
    const char* list = std::getenv("PATH");
    if (!list) return {};
    std::stringstream dirs(list);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry is skipped rather than treated as the current folder.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        // The error_code overload makes unreadable folders count as misses instead of throwing.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

namespace {

int openOutput(const std::string& path)
{
    // An empty path discards output into /dev/null. The descriptors are close-on-exec; the child
    // gets them only through dup2, whose copies stay open.
    return ::open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                     const std::vector<std::string>& extraEnv, const std::string& stdoutPath,
                     const std::string& stderrPath, const std::function<void(pid_t)>& started)
{
    ChildResult result;
    // A name containing '/' is used as given. Otherwise it is searched in PATH, and a miss returns
    // a result with started false.
    const std::string resolved = program.find('/') != std::string::npos ? program : findInPath(program);
    if (resolved.empty()) return result;

    // Everything the child needs is built before fork: no allocation after it.
    std::vector<std::string> words{resolved};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The key keeps its '=', so "PATH=" does not match an extra entry such as "PATHX=1".
        const std::string key = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(),
                                          [&](const std::string& x) { return x.rfind(key, 0) == 0; });
        // An inherited variable is dropped when an extra entry sets the same name, so the extra
        // value wins.
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = openOutput(stdoutPath);
    const int err = openOutput(stderrPath);
    if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the output files of " + program);

    // Taken before fork, so wall time includes the fork and exec cost.
    result.start = monotonicNow();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 126 marks a failed chdir and 127 a failed exec; the parent reads both back as "not
        // started".
        if (::chdir(workDir.c_str()) != 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    ::close(err);
    // A failed fork leaves started false after the three descriptors are closed.
    if (pid < 0) return result;
    result.started = true;
    // Runs in the parent while the child may already be executing.
    if (started) started(pid);

    int status = 0;
    rusage usage{};
    // Waiting is retried after signal interruptions; any other error throws.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed for " + program);
    }
    result.end = monotonicNow();
    result.maxRssKb = usage.ru_maxrss;
    // For example, 1 s 500000 µs of user time plus 0 s 250000 µs of system time gives 1.75 s.
    result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
        // A program that really exits with 126 or 127 is also reported as not started.
        if (result.exitCode == 127 || result.exitCode == 126) result.started = false;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

namespace SoxWrapper {

namespace {

// Set once before the handlers are installed and read inside them.
volatile sig_atomic_t g_child = 0;  // the real SoX, for passing on a stop request

void passOn(int sig)
{
    // Sends the signal the wrapper received on to the real SoX.
    if (g_child > 0) ::kill(static_cast<pid_t>(g_child), sig);
}

std::string ownFolder()
{
    std::error_code ec;
    // /proc/self/exe gives the copy's own location even when it was found through PATH. The config
    // and log sit beside it; "." is the fallback.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

bool invokedAsSox(const char* argv0)
{
    // Only the last path component is compared, so "/opt/p/sox" matches.
    return argv0 && fs::path(argv0).filename() == "sox";
}

int main(int argc, char** argv)
{
    const std::string folder = ownFolder();
    std::string realSox = "/usr/bin/sox";
    {
        std::ifstream config(folder + "/" + ConfigName);
        std::string line;
        // The config's first line overrides the default; a missing file or empty line keeps
        // /usr/bin/sox.
        if (config && std::getline(config, line) && !line.empty()) realSox = line;
    }
    std::vector<char*> childArgv(argv, argv + argc);
    childArgv.push_back(nullptr);
    // Only argv[0] changes; the other arguments pass to the real SoX as they are.
    childArgv[0] = realSox.data();

    const pid_t parent = ::getpid();
    const double start = monotonicNow();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The real SoX goes when the wrapper goes (the program kills a failed
        // job's children; it only knows the wrapper).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the wrapper died before prctl took effect, no death signal would come, so the child
        // checks its parent itself.
        if (::getppid() != parent) ::_exit(127);
        ::execv(realSox.c_str(), childArgv.data());
        ::_exit(127);
    }
    if (pid < 0) return 127;
    g_child = pid;
    ::signal(SIGTERM, passOn);
    ::signal(SIGINT, passOn);
    ::signal(SIGHUP, passOn);

    int status = 0;
    rusage usage{};
    // Handlers installed by signal() can interrupt wait4, so EINTR retries; other errors end the
    // loop.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double end = monotonicNow();
    // A signal death becomes 128 plus the signal, for example SIGTERM 15 gives 143.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::string line;
    {
        char head[128];
        // The field order is the order readRuns parses: start, end, peak memory, exit code.
        std::snprintf(head, sizeof head, "%.6f %.6f %ld %d", start, end, usage.ru_maxrss, code);
        line = head;
    }
    // Arguments are joined with single spaces, so quoting and embedded spaces are lost in the log.
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += "\n";
    // One append per run: runs that end at the same time do not mix their lines.
    const int fd = ::open((folder + "/" + RunsName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // A failed log write does not change the exit code passed back.
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    // The same signal is raised again, so the wrapper's parent sees the death it would have seen
    // from SoX.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return code;
}

void install(const std::string& programFolder, const std::string& benchExe, const std::string& realSox)
{
    const fs::path target = fs::path(programFolder) / "sox";
    // Any existing "sox" in the folder is replaced.
    fs::copy_file(benchExe, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream config(fs::path(programFolder) / ConfigName);
    config << realSox << "\n";
    if (!config) throw std::runtime_error("cannot write the SoX wrapper's config in " + programFolder);
}

std::vector<Run> readRuns(const std::string& programFolder)
{
    std::vector<Run> runs;
    std::ifstream in(fs::path(programFolder) / RunsName);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Run run;
        // Lines whose four numbers do not parse are skipped.
        if (!(fields >> run.start >> run.end >> run.maxRssKb >> run.exitCode)) continue;
        // The rest of the line keeps its leading space.
        std::getline(fields, run.args);
        runs.push_back(run);
    }
    return runs;
}

double coveredSeconds(const std::vector<Run>& runs, double from, double to)
{
    std::vector<std::pair<double, double>> spans;
    for (const Run& run : runs) {
        const double a = std::max(run.start, from);
        const double b = std::min(run.end, to);
        // Each run is clipped to [from, to]; runs wholly outside are left out.
        if (b > a) spans.emplace_back(a, b);
    }
    std::sort(spans.begin(), spans.end());
    double covered = 0;
    // reach is the end of the union so far, so overlaps count once. For spans [0,2], [1,3], [5,6]
    // from 0, the total is 2 + 1 + 1 = 4.
    double reach = from;
    for (const auto& [a, b] : spans) {
        const double begin = std::max(a, reach);
        if (b > begin) {
            covered += b - begin;
            reach = b;
        }
    }
    return covered;
}

}  // namespace SoxWrapper

double loadAverage()
{
    // The first field of /proc/loadavg is the one-minute average; NaN stays if it cannot be read.
    std::ifstream in("/proc/loadavg");
    double load = std::numeric_limits<double>::quiet_NaN();
    in >> load;
    return load;
}

}  // namespace bench
