/*
 * Lays out a text table: the header and rows are stored as given, and render() first finds each
 * column's widest cell, then emits the header, a dash rule of those widths and the rows.
 */
#include "bench/TextTable.h"

#include <algorithm>

namespace bench {

TextTable::TextTable(std::vector<std::string> header, std::size_t labelColumns)
    : m_header(std::move(header)), m_labelColumns(labelColumns)
{
}

void TextTable::addRow(std::vector<std::string> cells)
{
    // Short rows are padded with empty cells and long ones cut, so every row has the header's
    // column count, which the width loop in render() relies on.
    cells.resize(m_header.size());
    m_rows.push_back(std::move(cells));
}

std::string TextTable::render() const
{
    std::vector<std::size_t> widths(m_header.size(), 0);
    for (std::size_t c = 0; c < m_header.size(); ++c) widths[c] = m_header[c].size();
    for (const auto& row : m_rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());

    std::string out;
    auto emit = [&](const std::vector<std::string>& row, bool header) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            const std::string& cell = row[c];
            const std::string pad(widths[c] - cell.size(), ' ');
            // The header and dash rule are always left-aligned; in the rows, only the columns from
            // m_labelColumns on are right-aligned.
            const bool right = !header && c >= m_labelColumns;
            line += (c ? "  " : "") + (right ? pad + cell : cell + pad);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    };
    emit(m_header, true);
    std::vector<std::string> rule;
    for (std::size_t w : widths) rule.push_back(std::string(w, '-'));
    emit(rule, true);
    for (const auto& row : m_rows) emit(row, false);
    return out;
}

}  // namespace bench
