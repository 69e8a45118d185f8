/*
 * Collects what the workers of a batch report and turns it into console output. Each file gets a
 * FileFrontEnd that forwards its status lines, errors and progress, tagged with the file's index,
 * to the shared BatchConsole. Every public method takes the one mutex, so lines from different
 * workers never interleave. Each print first clears the bar on the error stream, writes its line,
 * then redraws the bar below it. The bar's percent weighs each file's 0 to 100 progress by its
 * byte count, and finish takes the bar away before the batch's last output.
 */
#include "app/cli/BatchConsole.h"

#include <unistd.h>

#include "app/BatchReport.h"

namespace {

// The front end of one file's jobs: status lines and progress go to the
// console; the rest has nothing to show in a batch.
class FileFrontEnd : public FrontEnd {
public:
    // Holds a reference to the console, which must outlive every front end it hands out; `index`
    // picks the file's entry in the console's inputs and progress.
    FileFrontEnd(BatchConsole& console, std::size_t index) : m_console(console), m_index(index) {}

    void clearStatus() override {}
    void addStatus(const std::string& line) override { m_console.fileStatus(m_index, line); }
    void setResult(ResultField, const std::string&) override {}
    void setProgress(int position) override { m_console.fileProgress(m_index, position); }
    void requestRepaint() override {}
    void setClipIndicator(bool) override {}
    void showJobArea() override {}
    void enableUI(bool) override {}
    void setNoiseFreqText(const std::string&) override {}
    // Questions always get No, since a batch runs unattended.
    bool ask(const std::string&, const std::string&) override { return false; }
    // Errors pass through fileStatus like any status line, so they show only with --verbose.
    void showError(const std::string& text) override { m_console.fileStatus(m_index, "Error: " + text); }

private:
    BatchConsole& m_console;
    std::size_t m_index;
};

// Number of cells between the brackets of the batch bar.
constexpr int BarWidth = 30;

}  // namespace

BatchConsole::BatchConsole(const std::vector<BatchInput>& inputs, bool verbose, std::FILE* out, std::FILE* err)
    : m_inputs(inputs),
      m_verbose(verbose),
      m_out(out),
      m_err(err),
      m_bar(::isatty(::fileno(err)) != 0),
      m_progress(inputs.size(), 0)
{
    // The byte total drives the weighted percent; a total of zero makes drawBar count ended files
    // instead.
    for (const BatchInput& input : inputs) m_totalBytes += input.bytes;
}

std::unique_ptr<FrontEnd> BatchConsole::frontEnd(std::size_t index)
{
    return std::make_unique<FileFrontEnd>(*this, index);
}

void BatchConsole::fileStatus(std::size_t index, const std::string& line)
{
    // Without --verbose, status lines are dropped before the lock is taken.
    if (!m_verbose) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    clearBar();
    std::fprintf(m_out, "%s: %s\n", m_inputs[index].shown.c_str(), line.c_str());
    std::fflush(m_out);
    drawBar();
}

void BatchConsole::fileProgress(std::size_t index, int position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress[index] = position;
    drawBar();
}

void BatchConsole::fileEnded(std::size_t index, const BatchResult& result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A file counts as fully done even when it never started, so the bar can reach 100 %.
    m_progress[index] = 100;
    // A file the stop kept from starting has nothing to tell.
    if (result.outcome == BatchOutcome::NotStarted) return;
    // m_ended numbers the outcome lines in the order files end, not by their index.
    ++m_ended;
    clearBar();
    const std::string line = outcomeLine(m_ended, m_inputs.size(), m_inputs[index].shown, result);
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
    drawBar();
}

void BatchConsole::note(const std::string& line, bool error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearBar();
    std::FILE* to = error ? m_err : m_out;
    std::fprintf(to, "%s\n", line.c_str());
    std::fflush(to);
    drawBar();
}

void BatchConsole::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    clearBar();
    // With m_bar false every later drawBar returns at once, so no note after finish brings the bar
    // back.
    m_bar = false;
}

void BatchConsole::clearBar()
{
    if (!m_barShown) return;
    // A carriage return and erase-to-end-of-line wipe the bar's row, so the next line starts at
    // its left edge.
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_barShown = false;
    // Forgetting the last bar makes the next drawBar write it again even when its text has not
    // changed.
    m_lastBar.clear();
}

void BatchConsole::drawBar()
{
    if (!m_bar) return;
    // The share of all bytes done: a file counts with its size times its
    // job's progress, so large files weigh as much as they take.
    long double done = 0;
    for (std::size_t i = 0; i < m_inputs.size(); ++i)
        done += static_cast<long double>(m_inputs[i].bytes) * m_progress[i] / 100.0L;
    const int percent = m_totalBytes > 0 ? static_cast<int>(done * 100.0L / static_cast<long double>(m_totalBytes))
                                         : static_cast<int>(m_ended * 100 / std::max<std::size_t>(1, m_inputs.size()));
    const int filled = percent * BarWidth / 100;
    const std::string bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(BarWidth - filled), ' ') + "] " +
                            std::to_string(m_ended) + "/" + std::to_string(m_inputs.size()) + " files, " +
                            std::to_string(percent) + " %";
    // Identical text is not rewritten, which keeps frequent progress calls from flooding the
    // terminal.
    if (bar == m_lastBar) return;
    std::fputs(("\r" + bar + "\033[K").c_str(), m_err);
    std::fflush(m_err);
    m_barShown = true;
    m_lastBar = bar;
}
