#include "app/window/WindowFrontEnd.h"

#include "app/window/TonoclarMain.h"

#include <QMetaObject>
#include <QThread>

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
            if (!m_closed) action();
        },
        Qt::QueuedConnection);
}

template <class Action>
void WindowFrontEnd::runAndWait(Action action)
{
    if (m_closed) return;
    if (QThread::currentThread() == thread()) {
        action();
        return;
    }
    // Queued behind the calls before it, so the box shows after the status
    // lines that lead up to it. The window drains this queue before it waits
    // for the worker, so the wait here always ends.
    QMetaObject::invokeMethod(
        this,
        [this, &action]() {
            if (!m_closed) action();
        },
        Qt::BlockingQueuedConnection);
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
    bool answer = false;
    runAndWait([this, &answer, &title, &text] {
        answer = m_window.askQuestion(QString::fromStdString(title), QString::fromStdString(text));
    });
    return answer;
}

void WindowFrontEnd::showError(const std::string& text)
{
    runAndWait([this, &text] { m_window.showMessage(QString::fromStdString(text)); });
}

void WindowFrontEnd::jobEnded(JobOutcome outcome)
{
    post([this, outcome] { m_window.jobEnded(outcome); });
}
