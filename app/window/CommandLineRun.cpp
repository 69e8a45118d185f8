/*
 * Drives a command-line run with two repeating half-second timers owned by the window. start
 * stores the mode and arms the start timer; its timeout presses the Analyze or DeNoise button once
 * and arms the halt timer. The halt timer polls session.JobFinished every 500 ms; once it is set,
 * both timers are stopped and nextRunStep decides what follows. A denoise follow-up goes through
 * the same start-then-halt cycle again.
 */
#include "app/window/CommandLineRun.h"

#include "app/window/TonoclarMain.h"
#include "report/LogFile.h"

#include <QTimer>

#include <exception>

namespace {

// The timer is not single-shot and is parented to the window, so it is deleted along with it.
QTimer* halfSecondTimer(QObject* parent, const char* name)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(500);
    return timer;
}

}  // namespace

CommandLineRun::CommandLineRun(TFormMain& window)
    : QObject(&window),
      m_window(window),
      m_timerStartThread(halfSecondTimer(&window, "TimerStartThread")),
      m_timerHalt(halfSecondTimer(&window, "TimerHalt"))
{
    connect(m_timerStartThread, &QTimer::timeout, this, &CommandLineRun::TimerStartThreadTimer);
    connect(m_timerHalt, &QTimer::timeout, this, &CommandLineRun::TimerHaltTimer);
}

void CommandLineRun::start(RunMode mode)
{
    m_mode = mode;
    m_timerStartThread->start();
}

void CommandLineRun::stop()
{
    m_timerStartThread->stop();
    m_timerHalt->stop();
}

void CommandLineRun::TimerStartThreadTimer()
{
    // The start timer repeats, so it is stopped first to press the button only once.
    m_timerStartThread->stop();
    if (m_mode == RunMode::Denoise)
        m_window.ButtonDeNoiseClick();
    else
        m_window.ButtonAnalyzeClick();
    // Halt polling begins only after the button handler has returned.
    m_timerHalt->start();
}

void CommandLineRun::followWithDenoise()
{
    m_mode = RunMode::Denoise;
    // The follow-up job clears the flag only after its early checks; the halt
    // check must not take the first job's end for its end.
    m_window.session().JobFinished = false;
    m_timerStartThread->start();
}

void CommandLineRun::TimerHaltTimer()
{
    Session& session = m_window.session();
    if (!session.JobFinished) return;
    // With both timers stopped no further poll can act again while the question is open or the
    // follow-up job starts.
    stop();
    // The job's last updates are on their way to the window: let them land
    // before the window asks or closes.
    m_window.deliverJobUpdates();

    switch (nextRunStep(m_mode, reportOf(JobOutcome::Finished, session))) {
    case RunStep::Stop:
    // These steps leave the window open with no timer running.
    case RunStep::StopOnClipping:
    case RunStep::StayOpen:
        return;
    case RunStep::AskToDenoise:
        // A No answer leaves the window open.
        if (m_window.askQuestion(QString::fromLatin1(DenoiseQuestionTitle), QString::fromLatin1(DenoiseQuestion)))
            followWithDenoise();
        return;
    case RunStep::Denoise:
        followWithDenoise();
        return;
    case RunStep::WriteCheckLog:
        try {
            WriteLog(session, m_window.currentSettings(), m_window.sourcePath(), true);
        } catch (const std::exception& error) {
            // If the log cannot be written, the error goes to the status lines and the window
            // stays open.
            m_window.addStatusLine(QStringLiteral("Error: ") + QString::fromStdString(error.what()));
            return;
        }
        m_window.close();
        return;
    case RunStep::Close:
        m_window.close();
        return;
    }
}
