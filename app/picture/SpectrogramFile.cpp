#include "app/picture/SpectrogramFile.h"

#include <QGuiApplication>
#include <QString>

#include <memory>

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
    // no display either: it gets one that draws off screen for the picture.
    std::unique_ptr<QGuiApplication> application;
    QtMessageHandler previous = nullptr;
    if (!QCoreApplication::instance()) {
        static int argc = 3;
        static char program[] = "tonoclar";
        static char option[] = "-platform";
        static char platform[] = "offscreen";
        static char* argv[] = {program, option, platform, nullptr};
        previous = qInstallMessageHandler(dropQtNotes);
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    QString message;
    const bool written =
        saveSpectrogramPicture(set, QString::fromStdString(path), QSize(width, height), message);
    application.reset();
    if (previous) qInstallMessageHandler(previous);
    if (!written) error = message.toStdString();
    return written;
}
