#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The window's modal boxes, its file dialog and the opening of links go
// through these hooks when they are set, so GUI tests can answer them without
// a modal loop. Unset, the real dialogs and the desktop's handler are used.
struct DialogHooks {
    // Yes/No question; true for Yes.
    static inline std::function<bool(const QString& title, const QString& text)> question;
    // An error or notice the user has to acknowledge.
    static inline std::function<void(const QString& title, const QString& text)> message;
    // The file-open dialog; an empty name means cancelled.
    static inline std::function<QString()> openFileName;
    // Opening a document or web address with its default handler.
    static inline std::function<bool(const QUrl& url)> openUrl;
};
