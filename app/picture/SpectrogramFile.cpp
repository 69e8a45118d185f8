#include "app/picture/SpectrogramFile.h"

#include <QGuiApplication>
#include <QString>

#include "app/picture/SpectrogramPicture.h"

namespace {

// Qt's notes about the platform it draws on (no runtime folder, no display)
// mean nothing to a user of the terminal program.
void dropQtNotes(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

bool writeSpectrogramPicture(const SpectrogramSet& set, const std::string& path, int width, int height,
                             std::string& error)
{
    // Fonts need a GUI application; a terminal program has none, and may have
    // no display either: it gets one that draws off screen, made at its first
    // picture and kept to its end (Qt makes one such application per process).
    const QtMessageHandler previous = qInstallMessageHandler(dropQtNotes);
    if (!QCoreApplication::instance()) {
        static int argc = 3;
        static char program[] = "tonoclar";
        static char option[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {program, option, platform, nullptr};
        new QGuiApplication(argc, argv);
    }
    QString message;
    const bool written = saveSpectrogramPicture(set, QString::fromStdString(path), QSize(width, height), message);
    qInstallMessageHandler(previous);
    if (!written) error = message.toStdString();
    return written;
}
