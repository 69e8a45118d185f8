// The window's Stop button at each stage of a denoise job, and closing the
// window while a job runs: the job ends with "Job stopped.", the window
// returns to idle, and only the source is left, under its own name.
#include "tests/window/WindowFixture.h"

#include "app/window/WindowFrontEnd.h"

#include <QPlainTextEdit>
#include <QProgressBar>

#include <signal.h>

#include <filesystem>
#include <sstream>

namespace window_testing {
namespace {

namespace fs = std::filesystem;
using testing_support::readBytes;
using testing_support::readText;
using testing_support::writeBytes;
using testing_support::writeScript;

// 200 MB of silence behind a 44-byte header (sparse): the assembly of its
// result takes a moment.
constexpr uint64_t BigDataBytes = 200ull * 1024 * 1024;

struct WindowStage {
    const char* name;
    bool bigFile;
    const char* soxBody;        // after a prelude that sets $out, $stage, $PIDS and $RAW
    const char* reachedLine;    // a status line that shows the stage is reached; none: the SoX runs noted themselves
};
void PrintTo(const WindowStage& stage, std::ostream* os) { *os << stage.name; }

const WindowStage windowStages[] = {
    {"bandPassRuns", false, "echo $$ >> \"$PIDS\"\nexec sleep 60", nullptr},
    {"bandRejectRun", false,
     "if [ $stage = removal ]; then echo $$ >> \"$PIDS\"; exec sleep 60; fi\nexec /usr/bin/sox \"$@\"",
     "Equalizing file ["},
    {"assembly", true,
     "case \"$out\" in\n"
     "  *Tonoclar2.raw) head -c \"$RAW\" /dev/zero | tr '\\0' '\\1' > \"$out\" ;;\n"
     "  *.raw) truncate -s \"$RAW\" \"$out\" ;;\n"
     "  *) for a; do [ -f \"$a\" ] && { cp --sparse=always \"$a\" \"$out\"; exit 0; }; done ;;\n"
     "esac",
     "Copy data from source and equalized file"},
};

class WindowStopTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        pids = files.file("pids");
    }

    void standInSox(const std::string& body, uint64_t rawBytes = 0)
    {
        writeScript(programFolder.file("sox"),
                    "PIDS='" + pids + "'\nRAW=" + std::to_string(rawBytes) +
                        "\nout=; stage=analysis\n"
                        "for a; do case \"$a\" in *.raw|*Tonoclar5.wav) out=$a ;; bandreject) stage=removal ;; esac; done\n" +
                        body);
    }

    QStringList statusLines() const
    {
        return child<QPlainTextEdit>("Status")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    int soxRunsNoted() const
    {
        if (!fs::exists(pids)) return 0;
        const std::string text = readText(pids);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    bool waitFor(const std::function<bool()>& ready, int milliseconds = 30000)
    {
        for (int waited = 0; waited < milliseconds; waited += 10) {
            if (ready()) return true;
            QTest::qWait(10);
        }
        return ready();
    }

    bool hasLineStartingWith(const char* start) const
    {
        for (const QString& line : statusLines())
            if (line.startsWith(QString::fromLatin1(start))) return true;
        return false;
    }

    void expectNoSoxLeft() const
    {
        if (!fs::exists(pids)) return;
        std::istringstream list(readText(pids));
        for (pid_t pid; list >> pid;) EXPECT_NE(::kill(pid, 0), 0) << "SoX run " << pid << " still there";
    }

    void expectOnlyTheSourceLeft(const std::string& source, const std::vector<uint8_t>& before) const
    {
        EXPECT_TRUE(readBytes(source) == before);
        for (const auto& entry : fs::directory_iterator(files.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(entry.path() == fs::path(source) || name == "pids") << "left beside the source: " << name;
        }
        for (int n = 1; n <= 5; ++n) EXPECT_FALSE(fs::exists(paths().tempFile(n))) << paths().tempFile(n);
    }

    // The file of a stage: a whistle, or the big silent file.
    std::string sourceFor(const WindowStage& stage)
    {
        if (!stage.bigFile) return wav("film.wav", 40, {{10, 25}});
        std::vector<uint8_t> header = testing_support::wavBytes({}, {1, 48000, 16, 44});
        for (int i = 0; i < 4; ++i) header[40 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(BigDataBytes >> (8 * i));
        const std::string path = files.file("film.wav");
        writeBytes(path, header);
        fs::resize_file(path, 44 + BigDataBytes);
        return path;
    }

    std::string pids;
};

class WindowStopAtStage : public WindowStopTest, public ::testing::WithParamInterface<WindowStage> {};

TEST_P(WindowStopAtStage, stopLeavesOnlyTheSourceAndReturnsTheWindowToIdle)
{
    const WindowStage& stage = GetParam();
    open();
    standInSox(stage.soxBody, BigDataBytes);
    const std::string source = sourceFor(stage);
    const std::vector<uint8_t> before = readBytes(source);
    child<QLineEdit>("EditFile")->setText(QString::fromStdString(source));
    // Stopped files go whatever the box says.
    child<QCheckBox>("CheckBoxDeleteTmp")->setChecked(false);
    window->session().JobFinished = true;
    auto* stop = child<QPushButton>("ButtonStop");
    EXPECT_FALSE(stop->isEnabled());

    QSignalSpy done(window.get(), &TFormMain::jobDone);
    QTest::mouseClick(child("ButtonDeNoise"), Qt::LeftButton);
    // Reached, and the window has shown what the job sent so far.
    ASSERT_TRUE(waitFor([&] {
        return (stage.reachedLine ? hasLineStartingWith(stage.reachedLine) : soxRunsNoted() >= 3) && stop->isEnabled();
    })) << "the job never reached the stage";
    ASSERT_TRUE(done.isEmpty()) << "the job ended before it could be stopped";
    EXPECT_TRUE(stop->isVisible());
    ASSERT_TRUE(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(stop->isEnabled()) << "pressed once, it waits for the job";

    ASSERT_TRUE(done.wait(30000)) << "the job did not end";
    EXPECT_EQ(done.front().front().value<JobOutcome>(), JobOutcome::Stopped);
    window->deliverJobUpdates();
    EXPECT_EQ(statusLines().last(), QStringLiteral("Job stopped."));
    // Idle again.
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_TRUE(stop->isHidden());
    EXPECT_TRUE(child("ProgressBar")->isHidden());
    EXPECT_TRUE(child("ButtonDeNoise")->isEnabled());
    EXPECT_TRUE(window->closeEnabled());
    EXPECT_FALSE(window->session().JobFinished);
    expectNoSoxLeft();
    expectOnlyTheSourceLeft(source, before);

    // The next job is not stopped by the last one's request.
    fs::remove(programFolder.file("sox"));
    QTest::mouseClick(child("ButtonAnalyze"), Qt::LeftButton);
    ASSERT_TRUE(done.wait(60000));
    EXPECT_EQ(done.back().front().value<JobOutcome>(), JobOutcome::Finished);
}

INSTANTIATE_TEST_SUITE_P(Stages, WindowStopAtStage, ::testing::ValuesIn(windowStages),
                         [](const ::testing::TestParamInfo<WindowStage>& info) { return std::string(info.param.name); });

// A run from the command line ("/denoise") that is stopped ends there: the
// window stays open and idle, and a job started by hand later is not taken
// for the run's job.
TEST_F(WindowStopTest, aStoppedCommandLineRunLeavesTheWindowOpenAndIdle)
{
    standInSox("echo $$ >> \"$PIDS\"\nexec sleep 60");
    const std::string source = wav("film.wav", 40, {{10, 25}});
    const std::vector<uint8_t> before = readBytes(source);
    open({source, "/denoise", "15750"});
    QSignalSpy done(window.get(), &TFormMain::jobDone);
    auto* stop = child<QPushButton>("ButtonStop");
    ASSERT_TRUE(waitFor([&] { return soxRunsNoted() >= 3 && stop->isEnabled(); }));
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(done.front().front().value<JobOutcome>(), JobOutcome::Stopped);
    EXPECT_FALSE(window->findChild<QTimer*>(QStringLiteral("TimerHalt"))->isActive());
    EXPECT_TRUE(window->isVisible());
    expectOnlyTheSourceLeft(source, before);

    fs::remove(programFolder.file("sox"));
    QTest::mouseClick(child("ButtonAnalyze"), Qt::LeftButton);
    ASSERT_TRUE(done.wait(60000));
    QTest::qWait(700);   // longer than the halt check's period
    EXPECT_TRUE(window->isVisible()) << "the hand-started job was taken for the run's";
    EXPECT_FALSE(fs::exists(files.file("film.bak")));
}

TEST_F(WindowStopTest, closingDuringAJobAsksAndStopsItOnYes)
{
    open();
    standInSox("echo $$ >> \"$PIDS\"\nexec sleep 60");
    const std::string source = wav("film.wav", 40, {{10, 25}});
    const std::vector<uint8_t> before = readBytes(source);
    child<QLineEdit>("EditFile")->setText(QString::fromStdString(source));
    QTest::mouseClick(child("ButtonDeNoise"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return soxRunsNoted() >= 3; }));

    // No: the job goes on.
    answer = false;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(questions, std::vector<QString>{QStringLiteral("Tonoclar: A job is running. Stop it and close?")});
    EXPECT_TRUE(window->jobRunning());
    EXPECT_FALSE(window->session().stop.requested());
    QTest::qWait(200);
    EXPECT_TRUE(window->jobRunning());

    // Yes: the job is stopped and the window closes; going, it waits for the
    // job to end.
    answer = true;
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(window->session().stop.requested());
    window.reset();
    expectNoSoxLeft();
    expectOnlyTheSourceLeft(source, before);
}

}  // namespace
}  // namespace window_testing
