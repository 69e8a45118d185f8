#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Times a job's processing.
class TStopWatch {
public:
    void start() { m_start = std::chrono::steady_clock::now(); }
    int64_t elapsedSeconds() const;   // nearest whole second, halves to even
    std::string elapsedText() const;  // SecondsToTime of elapsedSeconds()

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
