#pragma once

#include <string>
#include <vector>

namespace bench {

// A plain-text table: columns padded to their widest cell, two blanks apart;
// the first `labelColumns` columns left-aligned, the figures right-aligned.
class TextTable {
public:
    TextTable(std::vector<std::string> header, std::size_t labelColumns);
    void addRow(std::vector<std::string> cells);
    std::string render() const;

private:
    std::vector<std::string> m_header;
    std::size_t m_labelColumns;
    std::vector<std::vector<std::string>> m_rows;
};

}  // namespace bench
