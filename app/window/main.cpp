// The window program: tonoclar [FILE [SWITCH [FREQUENCY]]].
#include "app/StartUp.h"
#include "app/window/TonoclarMain.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    setUpSignals();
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
