#pragma once

#include <string>
#include <vector>

namespace bench {

// The finder's table: the tone finder on program material with a steady tone
// in part of the file (and on material without one), run the way a job runs
// it, as a process of its own so its time and peak memory can be measured.

struct FinderBenchSetup {
    int minutes = 10;
    int reps = 3;                 // speed repetitions (median taken)
    bool big = false;             // also the 2 GB stereo file (time and peak memory)
    bool speed = true;            // the speed rows
    bool keep = false;            // keep each case's file (finder-case-N.wav)
    std::vector<int> cases;       // only these case numbers (empty: all)
    bool denoise = true;          // each judged case through tonoclar-cli /denoise auto too
    std::string cli;              // the tonoclar-cli to run
    std::string benchExe;         // this program, run with --find-tone
    std::string sox;
    std::vector<std::string> soxChain;  // the band-reject effects of the SoX run
    std::string work;             // a folder of the bench's own
};

// Prints progress on stderr; returns the table and its notes, and adds the
// figures that miss their target to `failures`.
std::string runFinderBench(const FinderBenchSetup& setup, int& failures);

// The child mode: tonoclar-bench --find-tone FILE [PERCENT]. Runs the finder
// over the whole file, or over the chunks an analysis of PERCENT % looks at,
// and prints one line: "found HZ PROMINENCE PRESENT" or "none ...".
bool invokedAsFinder(int argc, char** argv);
int finderMain(int argc, char** argv);

}  // namespace bench
