#pragma once

#include "app/Job.h"
#include "base/FrontEnd.h"

#include <QObject>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class TFormMain;

// The job's front end for the window. The job calls it from its worker
// thread; every call is carried to the window's thread in the order it was
// made, so the worker never touches a widget. ask() and showError() wait for
// the user's answer, which comes as a promise: the box fulfils it, and so does
// shutDown() (with No) when the window goes, so the window can simply join its
// worker. Calls made on the window's own thread run at once.
class WindowFrontEnd : public QObject, public FrontEnd {
    Q_OBJECT
public:
    explicit WindowFrontEnd(TFormMain& window);

    void clearStatus() override;
    void addStatus(const std::string& line) override;
    void setResult(ResultField field, const std::string& text) override;
    void setProgress(int position) override;
    void requestRepaint() override;
    void setClipIndicator(bool on) override;
    void showJobArea() override;
    void enableUI(bool enabled) override;
    void setNoiseFreqText(const std::string& text) override;
    bool ask(const std::string& title, const std::string& text) override;
    void showError(const std::string& text) override;

    // From the worker once the job has returned, with the spectrograms of a
    // job that ran to its end (none otherwise).
    void jobEnded(JobOutcome outcome, std::shared_ptr<const SpectrogramSet> spectrograms = {});

    // The window is going away: calls not yet delivered and every later call
    // leave it alone; a question waiting or still to come answers No.
    void shutDown();
    bool closed() const { return m_closed; }

private:
    using Answer = std::shared_ptr<std::promise<bool>>;

    // Runs `action` on the window's thread, queued behind earlier calls.
    template <class Action>
    void post(Action action);
    // Runs `ask` (which answers) on the window's thread, queued behind earlier
    // calls, and waits for its answer or for shutDown().
    template <class Ask>
    bool answerOf(Ask ask);
    // Fulfils `answer` unless shutDown() has already.
    void settle(const Answer& answer, bool value);

    TFormMain& m_window;
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;               // guards m_pending and the step to closed
    std::vector<Answer> m_pending;    // answers a worker waits for
};
