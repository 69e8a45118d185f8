/*
 * Writes a single job's front-end calls to the terminal: status lines and results to the output
 * stream, and the progress bar, errors, clipping notes and questions to the error stream. The bar
 * is one line that carriage returns overwrite. So every method that prints a whole line first
 * erases it through clearProgressLine, and addStatus draws it again afterwards while a job is part
 * way through.
 */
#include "app/cli/TerminalFrontEnd.h"

#include <unistd.h>

#include <iostream>

TerminalFrontEnd::TerminalFrontEnd(std::FILE* out, std::FILE* err)
    : m_out(out), m_err(err), m_errIsTerminal(::isatty(::fileno(err)) != 0)
{
}

void TerminalFrontEnd::clearProgressLine()
{
    if (!m_barShown) return;
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_barShown = false;
}

void TerminalFrontEnd::clearStatus() {}

void TerminalFrontEnd::addStatus(const std::string& line)
{
    clearProgressLine();
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_lastStatus = line;
    // The bar is redrawn under the new line only strictly between 0 and 100, so a finished or
    // unstarted job leaves no bar behind.
    if (m_progress > 0 && m_progress < 100) setProgress(m_progress);
}

void TerminalFrontEnd::setResult(ResultField, const std::string&) {}

void TerminalFrontEnd::setProgress(int position)
{
    // The position is kept even without a terminal, so addStatus can tell whether to redraw.
    m_progress = position;
    if (!m_errIsTerminal) return;
    constexpr int width = 40;
    // Example: 25 % fills 25 * 40 / 100 = 10 of the 40 cells.
    const int filled = position * width / 100;
    std::string bar = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                      std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + std::to_string(position) + "%";
    std::fputs(bar.c_str(), m_err);
    std::fflush(m_err);
    m_barShown = true;
}

void TerminalFrontEnd::setClipIndicator(bool on)
{
    if (on) {
        clearProgressLine();
        std::fputs("CLIPPING!\n", m_err);
    }
}

void TerminalFrontEnd::enableUI(bool enabled)
{
    if (enabled) {
        clearProgressLine();
        // Enabling the UI again marks the job as over, so the next status line draws no bar.
        m_progress = 0;
    }
}

bool TerminalFrontEnd::ask(const std::string& title, const std::string& text)
{
    clearProgressLine();
    if (!::isatty(STDIN_FILENO)) return false;
    std::fprintf(m_err, "%s %s [y/N] ", title.c_str(), text.c_str());
    std::fflush(m_err);
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    // Only an answer starting with y or Y is Yes; an empty line or the end of input is No.
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

void TerminalFrontEnd::showError(const std::string& text)
{
    clearProgressLine();
    std::fprintf(m_err, "Error: %s\n", text.c_str());
    std::fflush(m_err);
}

void TerminalFrontEnd::printResults(const std::array<std::string, ResultFieldCount>& results)
{
    clearProgressLine();
    for (int i = 0; i < ResultFieldCount; ++i) {
        const auto field = static_cast<ResultField>(i);
        std::fprintf(m_out, "%s: %s\n", resultLabel(field), results[static_cast<std::size_t>(i)].c_str());
    }
    std::fflush(m_out);
}
