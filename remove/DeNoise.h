#pragma once

#include <memory>
#include <string>

#include "base/JobContext.h"
#include "base/Process.h"

class EqualizerRun;

// The removal step of a denoise job: the band-reject run, then the result file
// assembled beside the source and swapped in, the source kept under its backup
// name. With `early`, the band-reject run started by it is waited for instead
// of starting one now.
void DeNoise(JobContext& ctx, EqualizerRun* early = nullptr);

// The band-reject run of a denoise job, started as soon as the job has passed
// its checks. It needs only the source and the settings, not the noise
// segments, so it runs while detection has SoX band-pass the file, and the
// two cores of a small machine both work. Its status lines still come at the
// removal step. When the job removes nothing (no noise, clipping, an error)
// the run is stopped and its output deleted, so nothing of it remains.
class EqualizerRun {
public:
    // Starts SoX, unless the source is one the removal would refuse anyway;
    // then started() is false and DeNoise runs SoX itself, in its own time.
    explicit EqualizerRun(const JobContext& ctx);
    ~EqualizerRun();
    EqualizerRun(const EqualizerRun&) = delete;
    EqualizerRun& operator=(const EqualizerRun&) = delete;

    bool started() const;
    // True once the run has ended (or never started); does not wait.
    bool ended();
    const Command& command() const { return m_command; }
    ProcessResult wait();
    void keepOutput() { m_keepOutput = true; }

private:
    Command m_command;
    std::string m_outputPath;
    std::unique_ptr<ChildProcess> m_child;
    bool m_keepOutput = false;
};

// Why the removal could not write its result, when the file and its folder
// tell it before any SoX run: the source is the temporary equalized file, or
// no new file can be made beside it (tried: one is created there and removed
// again). The status line with the cause and the way out, or an empty text.
std::string removalRefusal(const JobContext& ctx);

// The band-reject run: SoX reads the source and writes `equalizedPath` through
// a band-reject filter at the noise frequency and, with "Additional Removal
// Frequencies" ticked, at k x offset above and below it (k = 1 to the count),
// all with the removal bandwidth. `sourceSizeToEnd`: the source's data size
// field is 0 or 0xFFFFFFFF, and SoX is told to read to the end of the file.
Command bandRejectCommand(const Settings& settings, const ProgramPaths& paths, const std::string& sourcePath,
                          const std::string& equalizedPath, bool sourceSizeToEnd = false);
