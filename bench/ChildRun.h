#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

// Seconds on the system-wide monotonic clock, comparable between processes
// (the SoX wrapper and the bench read the same clock).
double monotonicNow();

// How one child process went.
struct ChildResult {
    bool started = false;
    bool exited = false;  // ended by exit(), not by a signal
    int exitCode = -1;
    int signal = 0;
    double start = 0;     // monotonic seconds
    double end = 0;
    long maxRssKb = 0;    // ru_maxrss from wait4: the child and its waited-for descendants
    double cpuSeconds = 0;  // user and system time, the same

    double wall() const { return end - start; }
    bool ok() const { return started && exited && exitCode == 0; }
    std::string describe() const;
};

// Runs `program` (a path, or a name looked up in PATH) with an argument vector,
// no shell: working folder `workDir`, extra environment entries ("TMPDIR=..."),
// stdin from /dev/null, stdout and stderr into the given files ("" discards).
// `started`, when given, learns the child's process id as soon as it runs.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                     const std::vector<std::string>& extraEnv, const std::string& stdoutPath,
                     const std::string& stderrPath, const std::function<void(pid_t)>& started = {});

// The SoX wrapper. Copied into a program folder under the name "sox", the
// bench's own executable stands in front of the real SoX: it runs it as its
// child and records each run's start and end on the monotonic clock, its exit
// code and peak memory, so the bench can tell the program's own work from the
// time its SoX children take.
namespace SoxWrapper {

inline constexpr const char* ConfigName = "bench-sox.conf";  // first line: the real SoX
inline constexpr const char* RunsName = "bench-sox-runs.txt";

bool invokedAsSox(const char* argv0);
int main(int argc, char** argv);

// Places the wrapper (a copy of `benchExe`) and its config in `programFolder`.
void install(const std::string& programFolder, const std::string& benchExe, const std::string& realSox);

struct Run {
    double start = 0;
    double end = 0;
    long maxRssKb = 0;
    int exitCode = 0;
    std::string args;
};
std::vector<Run> readRuns(const std::string& programFolder);

// Seconds within [from, to] during which at least one run was going.
double coveredSeconds(const std::vector<Run>& runs, double from, double to);

}  // namespace SoxWrapper

// The one-minute load average: the number of processes that wanted a core.
double loadAverage();

// A program in PATH ("" when absent).
std::string findInPath(const std::string& name);

}  // namespace bench
