#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file of a batch.
struct BatchInput {
    std::string path;    // absolute, as the job works on it
    std::string shown;   // as the lines name it: relative to its folder argument, or as typed
    uint64_t bytes = 0;  // size when the batch was listed (for the progress of the whole batch)
    std::string problem; // not empty: the file cannot be run, and this says why
};

// Whether a name found in a folder is a batch input: it ends in ".wav" in any
// letter case.
bool isBatchWavName(const std::string& name);

// Whether a file named on the command line is one of the program's own
// derived files (a backup or a log), which a batch never takes as input.
bool isDerivedFileName(const std::string& name);

// The files of a batch, from its PATH arguments in their order. A folder gives
// its WAV files (isBatchWavName) in name order, with `recursive` those of its
// subfolders too (folder links are not followed); a file is taken as named,
// unless it is a backup or a log. A file reached twice, by any path, is listed
// once, where it first appears. An argument that is neither, or a folder that
// cannot be read, gives an entry with a problem.
std::vector<BatchInput> listBatchInputs(const std::vector<std::string>& arguments, bool recursive);
