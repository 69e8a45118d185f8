#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "base/FrontEnd.h"

// The terminal front end: status lines on stdout as they are added, a progress
// bar on stderr when stderr is a terminal, questions on the terminal.
class TerminalFrontEnd : public FrontEnd {
public:
    TerminalFrontEnd(std::FILE* out, std::FILE* err);

    void clearStatus() override;
    void addStatus(const std::string& line) override;
    void setResult(ResultField field, const std::string& text) override;
    void setProgress(int position) override;
    void requestRepaint() override {}
    void setClipIndicator(bool on) override;
    void showJobArea() override {}
    void enableUI(bool enabled) override;
    void setNoiseFreqText(const std::string&) override {}
    // Asks on the terminal; No when standard input is not a terminal.
    bool ask(const std::string& title, const std::string& text) override;
    void showError(const std::string& text) override;

    // Prints each result field as "label: text", one per line.
    void printResults(const std::array<std::string, ResultFieldCount>& results);
    const std::string& lastStatus() const { return m_lastStatus; }

private:
    void clearProgressLine();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_barShown = false;
    bool m_errIsTerminal;
    int m_progress = 0;
    std::string m_lastStatus;
};
