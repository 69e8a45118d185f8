// The window program: tonoclar [FILE [SWITCH [FREQUENCY]]].
#include "app/window/TonoclarMain.h"

#include "base/Process.h"

#include <QApplication>

#include <csignal>
#include <string>
#include <vector>

namespace {

void stopChildrenAndEnd(int signal)
{
    stopAllChildren();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv)
{
    // A write beyond the file-size limit must fail as an error the job reports
    // (and cleans up after), not kill the program with a half-written file.
    std::signal(SIGXFSZ, SIG_IGN);
    // Nor may a reader of our output that goes away (a pipe into "head") end
    // the program in the middle of a job: the job runs to its end regardless.
    std::signal(SIGPIPE, SIG_IGN);
    // SoX runs in process groups of its own; a program stopped from outside
    // (Ctrl-C, kill) stops them first, so no run writes on after it.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, stopChildrenAndEnd);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tonoclar"));

    // QApplication has taken its own options out of argv; the rest is ours,
    // kept as the bytes the shell passed (file names are not re-encoded).
    std::vector<std::string> arguments;
    for (int k = 1; k < argc; ++k) arguments.emplace_back(argv[k]);

    TFormMain window(ProgramPaths::forRunningProgram(argv[0]), arguments);
    window.show();
    return application.exec();
}
