#pragma once

#include <string>

// The summary file of a batch: a CSV file whose header row is written when it
// is opened and each file's row as soon as that file has ended, so a batch
// that is stopped or killed keeps the rows of the files it finished.
class SummaryFile {
public:
    // Creates the file, or empties it, and writes the header row. Throws
    // std::runtime_error naming the path when it cannot.
    SummaryFile(const std::string& path, const std::string& header);
    ~SummaryFile();
    SummaryFile(const SummaryFile&) = delete;
    SummaryFile& operator=(const SummaryFile&) = delete;

    // Writes one row at the end, in one piece. Throws std::runtime_error.
    void append(const std::string& row);

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};
