#pragma once

// Shared by the GUI tests: the real window in a program folder of its own (so
// no test ever writes the build folder's Tonoclar.ini), with its own temporary
// folder, and the dialog hooks answered by the test.
#include "app/window/DialogHooks.h"
#include "app/window/TonoclarMain.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace window_testing {

using testing_support::TempDir;

class WindowFixture : public testing::Test {
protected:
    TempDir programFolder;
    TempDir tempFolder;
    TempDir files;
    std::unique_ptr<TFormMain> window;
    std::vector<QString> questions;
    std::vector<QString> messages;
    bool answer = false;

    void SetUp() override
    {
        DialogHooks::question = [this](const QString& title, const QString& text) {
            questions.push_back(title + ": " + text);
            return answer;
        };
        DialogHooks::message = [this](const QString&, const QString& text) { messages.push_back(text); };
        DialogHooks::openUrl = [](const QUrl&) { return true; };
    }

    void TearDown() override
    {
        window.reset();
        DialogHooks::question = nullptr;
        DialogHooks::message = nullptr;
        DialogHooks::openFileName = nullptr;
        DialogHooks::openUrl = nullptr;
    }

    ProgramPaths paths() const
    {
        return ProgramPaths::forFolders(programFolder.path().string(), tempFolder.folder());
    }

    TFormMain& open(const std::vector<std::string>& arguments = {})
    {
        window = std::make_unique<TFormMain>(paths(), arguments);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    template <class T = QWidget>
    T* child(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found) ADD_FAILURE() << "no control " << name;
        return found;
    }

    // A mono 48 kHz file of `chunks` chunks with a steady whistle over
    // `stretches`, loud enough to be heard, or none.
    std::string wav(const std::string& name, int chunks, const std::vector<testing_support::ToneStretch>& stretches = {},
                    double toneDb = -30.0)
    {
        const std::string path = files.file(name);
        testing_support::writeWav(path, testing_support::programWithTone(chunks, 1, 15750.0, toneDb, stretches));
        return path;
    }
};

}  // namespace window_testing
