#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/BatchFileJob.h"
#include "app/BatchInputs.h"

// The texts a batch shows: the line of each file as it ends, the table and
// the total line at the end, and the rows of the summary file.

// "[3/12] film.wav: denoised, 12 % noise, 2 segments, 15625.0 Hz, 0:03", or
// "[4/12] bad.wav: refused: <reason>"; `done` files have ended of `total`.
std::string outcomeLine(std::size_t done, std::size_t total, const std::string& shown, const BatchResult& result);

// Every file in the batch's order, one row each, aligned under a header.
std::string batchTable(const std::vector<BatchInput>& inputs, const std::vector<BatchResult>& results);

// "Total: 12 files in 2:10: 9 denoised, 2 no noise, 1 refused" (the outcomes
// that occurred, in a fixed order).
std::string totalLine(const std::vector<BatchResult>& results, int64_t elapsedSeconds);

// One field of a CSV file (RFC 4180): in double quotes, with its quotes
// doubled, when it holds a comma, a double quote, a CR or an LF.
std::string csvField(const std::string& text);
// The fields joined by commas, ended by CR LF.
std::string csvRow(const std::vector<std::string>& fields);

// The summary file's header row, and the row of one file.
std::string summaryHeader();
std::string summaryRow(const BatchInput& input, const BatchResult& result);
