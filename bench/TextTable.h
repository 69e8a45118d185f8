#pragma once

#include <string>
#include <vector>

// A plain-text table: columns padded to their widest cell, two blanks apart,
// text left-aligned and figures right-aligned.
class TextTable {
public:
    explicit TextTable(std::vector<std::string> header);
    void addRow(std::vector<std::string> cells);
    std::string render() const;

private:
    static bool looksNumeric(const std::string& cell);
    std::vector<std::string> m_header;
    std::vector<std::vector<std::string>> m_rows;
};
