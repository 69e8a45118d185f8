/*
 * Carries each front-end call from the job's worker thread to the window's thread by queuing a
 * lambda on this object, or runs it at once when the caller is already on that thread. ask() and
 * showError() go through answerOf(), which registers a promise in m_pending under the mutex,
 * queues the box and blocks the worker on its future. The box settles the promise; shutDown()
 * instead sets every waiting one to false and marks the object closed, after which queued lambdas
 * do nothing.
 */
#include "app/window/WindowFrontEnd.h"

#include "app/window/TonoclarMain.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

WindowFrontEnd::WindowFrontEnd(TFormMain& window) : m_window(window) {}

template <class Action>
void WindowFrontEnd::post(Action action)
{
    if (m_closed) return;
    if (QThread::currentThread() == thread()) {
        action();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, action = std::move(action)]() {
            // Checked again because shutDown() can come between queuing and running.
            if (!m_closed) action();
        },
        Qt::QueuedConnection);
}

template <class Ask>
bool WindowFrontEnd::answerOf(Ask ask)
{
    // Waiting on a future here would block the very thread that must show the box, so the question
    // runs directly.
    if (QThread::currentThread() == thread()) return !m_closed && ask();
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested under the mutex so shutDown() either sees this answer in m_pending or has already
        // closed; a promise can never be left unset.
        if (m_closed) return false;
        m_pending.push_back(answer);
    }
    // Queued behind the calls before it, so the box shows after the status
    // lines that lead up to it.
    post([this, answer, ask = std::move(ask)] { settle(answer, ask()); });
    return future.get();
}

void WindowFrontEnd::settle(const Answer& answer, bool value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto pending = std::find(m_pending.begin(), m_pending.end(), answer);
    // Missing only when shutDown() has already set it; setting a promise twice would throw.
    if (pending == m_pending.end()) return;
    m_pending.erase(pending);
    answer->set_value(value);
}

void WindowFrontEnd::shutDown()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    for (const Answer& answer : m_pending) answer->set_value(false);
    m_pending.clear();
}

void WindowFrontEnd::clearStatus()
{
    post([this] { m_window.clearStatusList(); });
}

void WindowFrontEnd::addStatus(const std::string& line)
{
    post([this, text = QString::fromStdString(line)] { m_window.addStatusLine(text); });
}

void WindowFrontEnd::setResult(ResultField field, const std::string& text)
{
    post([this, field, value = QString::fromStdString(text)] { m_window.setResultText(field, value); });
}

void WindowFrontEnd::setProgress(int position)
{
    post([this, position] { m_window.setProgressPosition(position); });
}

void WindowFrontEnd::requestRepaint()
{
    post([this] { m_window.requestRepaint(); });
}

void WindowFrontEnd::setClipIndicator(bool on)
{
    post([this, on] { m_window.setClipIndicator(on); });
}

void WindowFrontEnd::showJobArea()
{
    post([this] { m_window.showJobArea(); });
}

void WindowFrontEnd::enableUI(bool enabled)
{
    post([this, enabled] { m_window.EnableUI(enabled); });
}

void WindowFrontEnd::setNoiseFreqText(const std::string& text)
{
    post([this, value = QString::fromStdString(text)] { m_window.setNoiseFreqText(value); });
}

bool WindowFrontEnd::ask(const std::string& title, const std::string& text)
{
    return answerOf([this, title = QString::fromStdString(title), text = QString::fromStdString(text)] {
        return m_window.askQuestion(title, text);
    });
}

void WindowFrontEnd::showError(const std::string& text)
{
    answerOf([this, message = QString::fromStdString(text)] {
        m_window.showMessage(message);
        // The value means nothing; the worker just waits until the message box is dismissed.
        return true;
    });
}

void WindowFrontEnd::jobEnded(JobOutcome outcome, std::shared_ptr<const SpectrogramSet> spectrograms)
{
    post([this, outcome, spectrograms = std::move(spectrograms)] {
        if (spectrograms) m_window.showSpectrograms(spectrograms);
        m_window.jobEnded(outcome);
    });
}
