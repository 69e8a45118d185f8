#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/BatchFileJob.h"
#include "app/BatchInputs.h"
#include "base/FrontEnd.h"

// What a batch prints while it runs, from any of its workers: the line of
// each file as it ends and, with --verbose, every status line after the
// file's name, on `out`; one progress bar for the whole batch on `err` when
// that is a terminal (files ended, and the share of all bytes done).
class BatchConsole {
public:
    BatchConsole(const std::vector<BatchInput>& inputs, bool verbose, std::FILE* out, std::FILE* err);

    // The front end of file `index`'s jobs.
    std::unique_ptr<FrontEnd> frontEnd(std::size_t index);

    void fileStatus(std::size_t index, const std::string& line);
    void fileProgress(std::size_t index, int position);
    void fileEnded(std::size_t index, const BatchResult& result);
    // Prints a line of the batch's own (to `out`, or to `err` when `error`).
    void note(const std::string& line, bool error = false);
    // Takes the bar away for good.
    void finish();

private:
    void clearBar();
    void drawBar();

    const std::vector<BatchInput>& m_inputs;
    bool m_verbose;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_bar;
    bool m_barShown = false;
    std::string m_lastBar;
    std::mutex m_mutex;
    std::vector<int> m_progress;  // per file, 0 to 100
    std::size_t m_ended = 0;
    uint64_t m_totalBytes = 0;
};
