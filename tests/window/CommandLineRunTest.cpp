// Command-line runs: the window starts its jobs by itself, asks, writes the
// check log or denoises, and closes; or stays open when it should.
#include "tests/window/WindowFixture.h"

#include "detect/WavCheck.h"

#include <QComboBox>
#include <QPlainTextEdit>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace window_testing {
namespace {

namespace fs = std::filesystem;
// Timeout in milliseconds for each QTRY wait on a job. Tests where a check is followed by a
// denoise run two jobs, so they wait twice as long.
constexpr int JobTimeout = 120000;

// Fixture for tests that open the window through the fixture's open() with command-line arguments.
// Each test then reads the timers, the status text and the folder holding the sources to see what
// the window started, asked or wrote.
class CommandLineRun : public WindowFixture {
protected:
    // Looks a timer up by object name. The tests dereference the result directly, so they rely on
    // the window owning timers with exactly these names.
    QTimer* timer(const char* name) const { return window->findChild<QTimer*>(QString::fromLatin1(name)); }
    QString status() const { return child<QPlainTextEdit>("Status")->toPlainText(); }

    // The halt check has seen the job's end and acted on it.
    bool haltCheckDone() const
    {
        // The job's end alone is not enough. Both timers must also have stopped, which shows the
        // halt check has fired and decided on a question, a follow-up job or a close. Checking
        // earlier could catch the window between the job ending and that decision.
        return window->session().JobFinished && !timer("TimerHalt")->isActive() && !timer("TimerStartThread")->isActive();
    }

    // Lists the file names in the test folder so a test can check exactly what a run wrote beside
    // its source.
    std::vector<std::string> filesBeside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(files.path())) names.push_back(entry.path().filename().string());
        // Sorted because std::filesystem leaves iteration order unspecified. Comparing against a
        // fixed vector would otherwise be order-dependent.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A source whose noise lies in chunks 20 to 39 of 60. quiet() is the same length without
    // noise, so a check on it finds nothing to ask about.
    std::string noisy() { return wav("noisy.wav", 60, {{20, 39}}, -24.0); }
    std::string quiet() { return wav("quiet.wav", 60); }
};

TEST_F(CommandLineRun, checkOnAFileWithoutNoiseLeavesTheWindowOpenWithoutAQuestion)
{
    // The switch does not start the job inside open(). It arms TimerStartThread, which is why the
    // timer is already active straight after opening.
    open({quiet(), "/check"});
    EXPECT_TRUE(timer("TimerStartThread")->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(haltCheckDone(), JobTimeout);
    EXPECT_EQ(child<QLineEdit>("EditNoiseSegments")->text(), QStringLiteral("0"));
    // No noisy chunks means no question. A plain check writes no log, backup or result, so the
    // folder keeps the source alone.
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(filesBeside(), std::vector<std::string>{"quiet.wav"});
}

TEST_F(CommandLineRun, checkOnANoisyFileAsksAndStaysOpenOnNo)
{
    // answer is the reply the fixture's question hook gives. With No, no denoise follows and the
    // window stays open after the halt check.
    answer = false;
    open({noisy(), "/check"});
    QTRY_VERIFY_WITH_TIMEOUT(haltCheckDone(), JobTimeout);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], QStringLiteral("DeNoise?: Noisy chunks found. Do you wish to denoise now?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(filesBeside(), std::vector<std::string>{"noisy.wav"});
}

TEST_F(CommandLineRun, checkOnANoisyFileAsksAndOnYesDenoisesAndCloses)
{
    // With Yes the denoise starts as a second job and the window closes afterwards. The wait
    // allows for both jobs.
    answer = true;
    open({noisy(), "/check"});
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 2 * JobTimeout);
    EXPECT_EQ(questions.size(), 1u);
    // The follow-up job ran to its end: result, backup and log beside the source.
    EXPECT_GE(filesBeside().size(), 3u);
    EXPECT_TRUE(status().contains(QStringLiteral("Noise starts.")));
    // The window closed, and closing with no settings file present writes one into the program
    // folder.
    EXPECT_TRUE(fs::exists(programFolder.file("Tonoclar.ini")));
}

TEST_F(CommandLineRun, checkdenoiseTicksTheAudibilityBoxAndClosesWhenThereIsNoNoise)
{
    // /checkdenoise ticks the audibility box as soon as the window opens, so the legend shows
    // before the job has run.
    open({quiet(), "/checkdenoise"});
    EXPECT_TRUE(child<QCheckBox>("CheckBoxAudibilityTest")->isChecked());
    EXPECT_FALSE(child("LabelLegendeAudibleNoise")->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), JobTimeout);
    EXPECT_TRUE(questions.empty());
    // With no noise found the denoise part never runs. The window closes without asking and
    // nothing is written beside the source.
    EXPECT_EQ(filesBeside(), std::vector<std::string>{"quiet.wav"});
}

TEST_F(CommandLineRun, checkdenoiseOnANoisyFileDenoisesWithoutAskingAndCloses)
{
    open({noisy(), "/checkdenoise"});
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 2 * JobTimeout);
    EXPECT_TRUE(questions.empty());
    EXPECT_GE(filesBeside().size(), 3u);
}

TEST_F(CommandLineRun, aNoiseFrequencyArgumentReplacesTheFieldAndIsCutByTheJob)
{
    // The third argument replaces the combo text as typed. The job then cuts it at the first
    // blank, leaving "15625" in the field.
    open({quiet(), "/check", "15625 (PAL noise)"});
    EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15625 (PAL noise)"));
    QTRY_VERIFY_WITH_TIMEOUT(haltCheckDone(), JobTimeout);
    EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15625"));
    // The window is still open and nothing pressed Save Settings, so no settings file exists.
    // Compare the Yes case above, where closing writes one.
    EXPECT_FALSE(fs::exists(programFolder.file("Tonoclar.ini")));  // not saved
}

TEST_F(CommandLineRun, anUnusableNoiseFrequencyStopsTheJobAndTheWindowKeepsWaiting)
{
    // "abc" cannot be read as a frequency, so the job aborts with a status line. JobFinished stays
    // false, so the halt timer keeps polling and the window neither closes nor returns to its
    // start height.
    open({quiet(), "/checklog", "abc"});
    QTRY_VERIFY_WITH_TIMEOUT(status().contains(QStringLiteral("Bad Noise Frequency format. Aborting.")), JobTimeout);
    EXPECT_TRUE(timer("TimerHalt")->isActive());
    EXPECT_FALSE(window->session().JobFinished);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->height(), TFormMain::JobHeight);
    EXPECT_EQ(filesBeside(), std::vector<std::string>{"quiet.wav"});
}

TEST_F(CommandLineRun, unrecognisedSwitchesStartNothingAndIgnoreTheFrequency)
{
    const std::string file = quiet();
    // Switches are matched exactly: a different case, a dash, a trailing blank or an empty switch
    // all start nothing. With an unknown switch the frequency argument is ignored too, and the
    // combo keeps its default.
    for (const char* unknown : {"/CHECK", "-check", "/check ", ""}) {
        SCOPED_TRACE(unknown);
        open({file, unknown, "15625"});
        EXPECT_FALSE(timer("TimerStartThread")->isActive());
        EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15750 (NTSC noise)"));
        EXPECT_TRUE(child("ButtonAnalyze")->isEnabled());
        EXPECT_EQ(window->height(), TFormMain::StartHeight);
        // Destroys the window so the next iteration's open() builds a fresh one with default
        // fields and timers.
        window.reset();
    }
}

TEST_F(CommandLineRun, aFileThatFailsTheWavCheckGrowsTheWindowAndStartsNothing)
{
    const std::string small = files.file("small.wav");
    // 1000 samples are too short to pass the WAV check. The window grows to JobHeight to show the
    // message but arms no job, and the playing-time label keeps its placeholder.
    testing_support::writeWav(small, std::vector<int16_t>(1000));
    open({small, "/denoise"});
    EXPECT_EQ(window->height(), TFormMain::JobHeight);
    EXPECT_EQ(status(), QString::fromLatin1(WrongWavFormatMessage));
    EXPECT_FALSE(timer("TimerStartThread")->isActive());
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("Playing Time"));
}

TEST_F(CommandLineRun, aValidFileAloneShowsItsPlayingTimeAndStartsNothing)
{
    open({wav("ten.wav", 41)});
    // Working from the 80-chunk file below, which is 20 seconds long, a chunk is a quarter second.
    // So 41 chunks are 10.25 s, shown as 0:10.
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("0:10"));
    EXPECT_TRUE(child("ButtonDeNoise")->isEnabled());
    EXPECT_FALSE(timer("TimerStartThread")->isActive());
    EXPECT_EQ(window->height(), TFormMain::StartHeight);
}

TEST_F(CommandLineRun, aRelativePathIsMadeAbsoluteOnce)
{
    const std::string file = wav("relative.wav", 41);
    const fs::path before = fs::current_path();
    // The window resolves a relative path against the current directory while it opens. The
    // directory is switched only around open() and restored at once so later tests are unaffected.
    fs::current_path(files.path());
    open({"relative.wav"});
    fs::current_path(before);
    // The field holds the absolute path that wav() returned, so the relative name was resolved in
    // the folder where the file was written.
    EXPECT_EQ(child<QLineEdit>("EditFile")->text(), QString::fromStdString(file));
    EXPECT_TRUE(child("ButtonAnalyze")->isEnabled());
}

TEST_F(CommandLineRun, withoutSoxThePanelShowsAndTheCommandLineIsIgnored)
{
    const std::string file = quiet();
    const QByteArray path = qgetenv("PATH");
    // PATH names only the test folder, where no SoX binary is found. It is restored right after
    // open(), since the lookup happens at start-up.
    qputenv("PATH", QByteArray::fromStdString(files.folder()));
    open({file, "/denoise"});
    qputenv("PATH", path);

    EXPECT_TRUE(child("PanelSox")->isVisible());
    EXPECT_EQ(child("PanelSox")->pos(), QPoint(8, 6));
    EXPECT_NE(child<QLineEdit>("EditFile")->text(), QString::fromStdString(file));
    EXPECT_FALSE(timer("TimerStartThread")->isActive());
    // Every job and settings control stays disabled, yet the window can still be closed, as the
    // last two checks show.
    for (const char* disabled : {"ButtonAnalyze", "ButtonDeNoise", "ButtonFile", "EditFile", "ComboBoxNoiseFreq",
                                 "EditFactor", "CheckBoxAudibilityTest", "ButtonSaveSettings"})
        EXPECT_FALSE(child(disabled)->isEnabled()) << disabled;
    EXPECT_TRUE(window->closeEnabled());
    EXPECT_TRUE(window->close());
}

// The real program, copied into a program folder of its own, run unattended.
class ProgramRun : public WindowFixture {
protected:
    std::string program;

    void SetUp() override
    {
        WindowFixture::SetUp();
        program = programFolder.file("tonoclar");
        fs::copy_file(testing_support::guiPath(), program);
    }

    testing_support::RunOutput run(const std::vector<std::string>& arguments)
    {
        // timeout's first argument is its limit in seconds. A program that never closes is killed
        // after 120 s instead of hanging the suite.
        std::vector<std::string> args{"120", program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        // The offscreen platform lets the window run with no display. TMPDIR sends temporary files
        // into a folder the fixture owns.
        return testing_support::runProgram("/usr/bin/timeout", args,
                                           {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + tempFolder.path().string()});
    }

    std::vector<std::string> filesBeside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(files.path())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ProgramRun, checklogWritesTheCheckLogAndCloses)
{
    const std::string source = wav("noisy.wav", 60, {{20, 39}}, -24.0);
    const std::vector<uint8_t> before = testing_support::readBytes(source);
    const testing_support::RunOutput result = run({source, "/checklog"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> names = filesBeside();
    ASSERT_EQ(names.size(), 2u);
    // With exactly two sorted names, whichever one is not the source is the log.
    const std::string log = names[0] == "noisy.wav" ? names[1] : names[0];
    EXPECT_EQ(fs::path(log).extension(), ".log");
    // The check log is not named after the source file.
    EXPECT_NE(log, "noisy.log");  // the check form is named after the results
    // A check log run leaves the source byte-for-byte unchanged.
    EXPECT_EQ(testing_support::readBytes(source), before);
    EXPECT_TRUE(fs::exists(programFolder.file("Tonoclar.ini")));
}

TEST_F(ProgramRun, checklogWithAutoNamesTheCheckLogAfterTheFrequencyFound)
{
    // The whistle (15750 Hz) through most of a 20-second file.
    const std::string source = wav("noisy.wav", 80, {{8, 71}}, -30.0);
    const testing_support::RunOutput result = run({source, "/checklog", "auto"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> names = filesBeside();
    ASSERT_EQ(names.size(), 2u);
    const std::string log = names[0] == "noisy.wav" ? names[1] : names[0];
    // With "auto" the log name carries the frequency the search found.
    EXPECT_NE(log.find("% Noise @ 15750 Hz.log"), std::string::npos) << log;
    const std::string text = testing_support::readText(files.file(log));
    // The log's first line runs up to the first CRLF, which shows the log uses CRLF line ends.
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "                               Noise Frequency : 15750.0 Hz (found in file)");
}

TEST_F(ProgramRun, denoiseRemovesTheNoiseWritesTheLogAndCloses)
{
    const std::string source = wav("noisy.wav", 60, {{20, 39}}, -24.0);
    const std::vector<uint8_t> before = testing_support::readBytes(source);
    const testing_support::RunOutput result = run({source, "/denoise"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Three entries: the denoised source, its backup and the log.
    EXPECT_EQ(filesBeside().size(), 3u);  // result, backup, log
    EXPECT_NE(testing_support::readBytes(source), before);
    const std::string ini = testing_support::readText(programFolder.file("Tonoclar.ini"));
    EXPECT_NE(ini.find("Noise Frequency [Hz]"), std::string::npos);
}

}  // namespace
}  // namespace window_testing
