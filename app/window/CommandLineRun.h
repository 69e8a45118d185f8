#pragma once

#include "app/CommandLine.h"

#include <QObject>

class QTimer;
class TFormMain;

// The window's side of a command-line run. The start timer presses the job's
// button; the halt check waits for the job's end and then does what the run
// control (nextRunStep) says follows: ask, denoise, write the check log,
// close the window, or leave it open.
class CommandLineRun : public QObject {
    Q_OBJECT
public:
    explicit CommandLineRun(TFormMain& window);

    // Starts the run in `mode` (the switch was recognised).
    void start(RunMode mode);
    // Stops both timers (the window is closing).
    void stop();

private:
    void TimerStartThreadTimer();
    void TimerHaltTimer();
    void followWithDenoise();

    TFormMain& m_window;
    RunMode m_mode = RunMode::Check;
    QTimer* m_timerStartThread = nullptr;
    QTimer* m_timerHalt = nullptr;
};
