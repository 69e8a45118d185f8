#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The batch form measured: a folder of one-minute stereo files with
// whistles, denoised by `tonoclar-cli --batch` with one job and with two,
// and spread by GNU parallel over two jobs on this host, each held against
// the single-file form's results.
struct BatchBenchSetup {
    std::string cli;               // the tonoclar-cli under test
    std::filesystem::path work;    // a folder of the bench's own
    int files = 8;
    int minutes = 1;
    int reps = 3;                  // runs of each kind (median taken)
    bool keep = false;
};

// Runs the measurements and returns the section of the report: its table,
// targets and notes. Adds the figures that miss their targets to `failures`.
std::string batchBenchSection(const BatchBenchSetup& setup, int& failures);

// Targets.
inline constexpr double BatchSpeedUpTarget = 1.2;   // --jobs 2 against --jobs 1, files per minute
inline constexpr double BatchMemoryPerJobTargetMb = 64;

}  // namespace bench
