// The main window driven as a user drives it: controls and their places, the
// enabling rules, the file field, drops, settings on start-up and closing, the
// About panel and the links, the clip warning and the verdict colouring.
#include "tests/window/WindowFixture.h"

#include "app/window/FileDrop.h"
#include "app/window/FloatEdit.h"
#include "app/window/WindowFrontEnd.h"
#include "detect/WavCheck.h"

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QGroupBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QThread>

#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace window_testing {
namespace {

namespace fs = std::filesystem;

// Enabled and shown state of every named control of the window.
struct ControlState {
    // Enabled and shown state of one control; the defaulted equality compares both.
    bool enabled;
    bool shown;
    bool operator==(const ControlState&) const = default;
};
using Snapshot = std::map<QString, ControlState>;

// Later checks compare whole snapshots, so any named control added to the window joins every
// before-and-after comparison without a list to update.
Snapshot snapshot(const QWidget& window)
{
    Snapshot result;
    for (const QWidget* widget : window.findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || !name.at(0).isUpper()) continue;  // Qt's own parts
        // "Shown" uses isHidden, the widget's own flag, so a control inside a hidden panel still
        // counts as shown.
        result[name] = {widget->isEnabled(), !widget->isHidden()};
    }
    return result;
}

std::set<QString> changedEnabled(const Snapshot& before, const Snapshot& after)
{
    std::set<QString> names;
    // after.at throws if a control present before has vanished, so a control that disappears fails
    // the test instead of being skipped.
    for (const auto& [name, state] : before)
        if (after.at(name).enabled != state.enabled) names.insert(name);
    return names;
}

std::set<QString> changedShown(const Snapshot& before, const Snapshot& after)
{
    std::set<QString> names;
    for (const auto& [name, state] : before)
        if (after.at(name).shown != state.shown) names.insert(name);
    return names;
}

// What differs between two snapshots, for failure messages.
std::string difference(const Snapshot& before, const Snapshot& after)
{
    std::string text;
    for (const auto& [name, state] : before)
        if (!(after.at(name) == state)) text += name.toStdString() + " ";
    return text;
}

std::set<QString> names(std::initializer_list<const char*> list)
{
    std::set<QString> result;
    for (const char* name : list) result.insert(QString::fromLatin1(name));
    return result;
}

// The controls EnableUI(false) disables outright, as listed in the enableUI test below. The
// box-dependent fields are kept in their own sets.
const std::set<QString> JobAndSettingsControls = names({
    "ButtonAnalyze", "ButtonDeNoise", "ButtonFile", "ButtonSaveSettings", "ButtonDefault", "EditFile",
    "ComboBoxNoiseFreq", "EditCompOffset", "EditBandwidth", "EditDetectGain", "EditFactor", "EditAnalysisPerc",
    "CheckBoxAddNoiseFreq", "EditRemBandwidth", "CheckBoxBackup", "CheckBoxWriteLog", "CheckBoxDeleteTmp",
    "CheckBoxAudibilityTest",
});
// Enabled only while the additional-frequencies box is ticked.
const std::set<QString> AddFrequencyFields = names({"EditRemOffset", "EditRemAddCount"});
const std::set<QString> AudibilityInputs = names({"EditAudibilityMinFactor", "EditAudibilityMinAmplitude",
                                                  "EditMinAudibleNoisePercentage", "EditMinAudibleNoiseTime",
                                                  "CheckBoxCacheAmpl"});
// These labels follow the audibility box but are not in the set EnableUI switches.
const std::set<QString> AudibilityLabels = names({"LabelAudibilityTest1", "LabelAudibilityTest2",
                                                  "LabelAudibilityTest3", "LabelAudibilityTest4",
                                                  "LabelAudibilityTest5"});

std::set<QString> unite(std::initializer_list<std::set<QString>> sets)
{
    std::set<QString> result;
    for (const auto& s : sets) result.insert(s.begin(), s.end());
    return result;
}

// mapTo gives a position in window coordinates whatever group box the widget sits in. The table
// below uses those coordinates.
QPoint placeInWindow(const QWidget* widget, const QWidget* window) { return widget->mapTo(window, QPoint(0, 0)); }

class MainWindow : public WindowFixture {
protected:
    QLineEdit* editFile() const { return child<QLineEdit>("EditFile"); }
    QStringList statusLines() const
    {
        return child<QPlainTextEdit>("Status")->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The drag-enter must be accepted before the drop is sent, as in a real drag. Both events go
    // straight to the target, with no drag session.
    void drop(QWidget* target, const QList<QUrl>& urls)
    {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropEvent);
        ASSERT_TRUE(dropEvent.isAccepted());
    }
};

TEST_F(MainWindow, opensWithItsCaptionSizeAndEveryControlInPlace)
{
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tonoclar 1.1"));
    EXPECT_EQ(window->size(), QSize(752, 232));
    // Equal minimum and maximum sizes make the window fixed at 752 x 232.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable

    struct Place {
        const char* name;
        QRect rect;
        const char* text;
    };
    // A nullptr text skips the text checks. A line edit with a text is also checked to be
    // read-only with the tooltip-base background that marks result fields.
    const Place places[] = {
        {"ButtonFile", {8, 8, 65, 21}, "&File"},
        {"EditFile", {80, 8, 361, 21}, nullptr},
        {"ButtonAbout", {448, 8, 44, 21}, "A&bout"},
        {"ButtonDefault", {500, 8, 44, 21}, "D&efault"},
        {"ButtonSaveSettings", {552, 8, 87, 21}, "&Save Settings"},
        {"ButtonSpectrogram", {647, 8, 97, 21}, "S&pectrogram"},
        {"ButtonAnalyze", {8, 48, 65, 37}, "&Analyze"},
        {"ButtonDeNoise", {8, 96, 65, 37}, "&DeNoise"},
        {"GroupBox1", {80, 40, 465, 97}, nullptr},
        {"GroupBox2", {8, 144, 537, 81}, nullptr},
        {"GroupBoxAudibilityTest", {552, 40, 193, 185}, nullptr},
        {"Status", {8, 288, 481, 249}, nullptr},
        {"ProgressBar", {496, 520, 185, 17}, nullptr},
        {"ButtonStop", {688, 518, 57, 21}, "Stop"},
        {"PanelAbout", {0, 0, 552, 225}, nullptr},
        {"PanelSox", {8, 6, 537, 33}, nullptr},
        {"EditChunks", {680, 232, 65, 21}, "0"},
        {"EditChunksAna", {680, 256, 65, 21}, "0"},
        {"EditNoisyChunks", {680, 280, 65, 21}, "0"},
        {"EditNoiseTime", {680, 304, 65, 21}, "0"},
        {"EditNoiseSegments", {680, 352, 65, 21}, "0"},
        {"EditTime", {680, 376, 65, 21}, "0"},
        {"EditAvgAmpFactorInNoiseChunks", {680, 416, 65, 21}, "0"},
        {"EditAudibleNoiseTimePerc", {680, 440, 65, 21}, "0"},
        {"EditAudibleNoiseTime", {680, 464, 65, 21}, "0"},
        {"EditAudible", {680, 488, 65, 21}, "?"},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        QWidget* widget = child(place.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(QRect(placeInWindow(widget, window.get()), widget->size()), place.rect);
        if (!place.text) continue;
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text(), QString::fromUtf8(place.text));
        }
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            EXPECT_EQ(edit->text(), QString::fromUtf8(place.text));
            EXPECT_TRUE(edit->isReadOnly());
            EXPECT_EQ(edit->palette().color(QPalette::Base), QGuiApplication::palette().color(QPalette::ToolTipBase));
        }
    }
    EXPECT_EQ(placeInWindow(child("CheckBoxAudibilityTest"), window.get()), QPoint(656, 20));
    EXPECT_EQ(editFile()->text(),
              QStringLiteral("please select a file (enter manually / press the \"file\" button / drag & drop)"));
    EXPECT_EQ(editFile()->toolTip(), QStringLiteral("You can Drag & Drop files here."));
    EXPECT_EQ(child("ComboBoxNoiseFreq")->toolTip(), QStringLiteral("See manual for an explanation!"));
    EXPECT_EQ(child("CheckBoxWriteLog")->toolTip(), QStringLiteral("write Log file after DeNoising"));
    EXPECT_EQ(child("CheckBoxCacheAmpl")->toolTip(), QStringLiteral("cache amplitude of WAV file in temp folder"));
    EXPECT_FALSE(child("ButtonAnalyze")->isEnabled());
    EXPECT_FALSE(child("ButtonDeNoise")->isEnabled());
    for (const char* hidden : {"PanelAbout", "PanelSox", "LabelClip", "ProgressBar", "ButtonStop", "LabelLegendeAudibleNoise"})
        EXPECT_TRUE(child(hidden)->isHidden()) << hidden;
    EXPECT_FALSE(child("ButtonStop")->isEnabled());
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("Playing Time"));
    // QRect::right() is left + width - 1, hence the + 1. The label ends at 545, which is where
    // GroupBox2 ends (8 + 537).
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->geometry().right() + 1, 545);
    // No timer runs before anything is done in the window.
    for (const char* timer : {"TimerClipping", "TimerRunWhenFinished", "TimerRepaint", "TimerStartThread", "TimerHalt"})
        EXPECT_FALSE(window->findChild<QTimer*>(QString::fromLatin1(timer))->isActive()) << timer;

    auto* combo = child<QComboBox>("ComboBoxNoiseFreq");
    ASSERT_EQ(combo->count(), 5);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("auto (find in file)"));
    EXPECT_EQ(combo->itemText(1), QStringLiteral("15625 (PAL noise)"));
    EXPECT_EQ(combo->itemText(4), QStringLiteral("15060 (NTSC noise 2)"));
}

TEST_F(MainWindow, startsWithDefaultsCentredWhenThereIsNoIniFile)
{
    open();
    EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15750 (NTSC noise)"));
    // Field texts when no settings file exists.
    const std::map<const char*, const char*> texts = {
        {"EditCompOffset", "300"}, {"EditBandwidth", "300"}, {"EditDetectGain", "15"}, {"EditFactor", "1.3"},
        {"EditAnalysisPerc", "10"}, {"EditRemBandwidth", "250"}, {"EditRemAddCount", "2"}, {"EditRemOffset", "40"},
        {"EditAudibilityMinFactor", "1.5"}, {"EditAudibilityMinAmplitude", "-105"},
        {"EditMinAudibleNoisePercentage", "5"}, {"EditMinAudibleNoiseTime", "60"}};
    for (const auto& [name, text] : texts) EXPECT_EQ(child<QLineEdit>(name)->text(), QString::fromLatin1(text)) << name;
    EXPECT_FALSE(child<QCheckBox>("CheckBoxAudibilityTest")->isChecked());
    for (const char* ticked : {"CheckBoxCacheAmpl", "CheckBoxAddNoiseFreq", "CheckBoxBackup", "CheckBoxWriteLog",
                               "CheckBoxDeleteTmp"})
        EXPECT_TRUE(child<QCheckBox>(ticked)->isChecked()) << ticked;
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(window->x() + window->width() / 2, desktop.center().x(), 2);
    // Uses 232, the start height, for the vertical centre.
    EXPECT_NEAR(window->y() + 232 / 2, desktop.center().y(), 2);
}

TEST_F(MainWindow, startsWithTheStoredSettingsClampedAndTheStoredPosition)
{
    testing_support::writeBytes(programFolder.file("Tonoclar.ini"), {});
    {
        // Factor 7 clamps to 5.0, gain -80 to -50, and 300.6 rounds to 301. "YES" ticks the
        // audibility box but "yes" leaves the cache box unticked. "NO" disables the two
        // additional-frequency fields. Top and Left become the y and x of the window.
        std::string ini =
            "[Tonoclar Config]\nWindow Top=50\nWindow Left=60\nNoise Frequency [Hz]=15625 (PAL noise)\n"
            "Min. Amp. Factor for a Noise Chunk=7\nDetection Gain [dB]=-80\nComparison Frequencies Offset [Hz]=300.6\n"
            "Audibility Test=YES\nCache Amplitude=yes\nAdditional Removal Frequencies=NO\n";
        testing_support::writeBytes(programFolder.file("Tonoclar.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
    }
    open();
    EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15625 (PAL noise)"));
    EXPECT_EQ(child<QLineEdit>("EditFactor")->text(), QStringLiteral("5.0"));
    EXPECT_EQ(child<QLineEdit>("EditDetectGain")->text(), QStringLiteral("-50"));
    EXPECT_EQ(child<QLineEdit>("EditCompOffset")->text(), QStringLiteral("301"));
    EXPECT_EQ(child<QLineEdit>("EditAnalysisPerc")->text(), QStringLiteral("1"));  // missing: "0", clamped
    EXPECT_TRUE(child<QCheckBox>("CheckBoxAudibilityTest")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("CheckBoxCacheAmpl")->isChecked());
    EXPECT_TRUE(child<QCheckBox>("CheckBoxBackup")->isChecked());  // missing: "YES"
    EXPECT_FALSE(child("LabelLegendeAudibleNoise")->isHidden());
    EXPECT_TRUE(child("EditAudibilityMinFactor")->isEnabled());
    EXPECT_FALSE(child("EditRemAddCount")->isEnabled());
    EXPECT_FALSE(child("EditRemOffset")->isEnabled());
    EXPECT_EQ(window->pos(), QPoint(60, 50));
}

TEST_F(MainWindow, typingAPathEnablesTheJobButtonsExactlyWhileItNamesAnExistingFile)
{
    open();
    // "song" and "song.wav" are files, "song.w" is a folder and "song.wav2" does not exist. Typing
    // "song.wav2" one key at a time passes through all four.
    testing_support::writeBytes(files.file("song"), {1});
    testing_support::writeBytes(files.file("song.wav"), {1});
    fs::create_directory(files.file("song.w"));  // a folder is no file
    const QString full = QString::fromStdString(files.file("song.wav2"));
    editFile()->clear();
    int enabledCount = 0;
    for (int length = 1; length <= full.size(); ++length) {
        QTest::keyClick(editFile(), full.at(length - 1).toLatin1());
        const QString typed = full.left(length);
        ASSERT_EQ(editFile()->text(), typed);
        // is_regular_file is false for the folder, matching buttons that stay disabled at
        // "song.w".
        const bool exists = fs::is_regular_file(typed.toStdString());
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(child("ButtonAnalyze")->isEnabled(), exists);
        EXPECT_EQ(child("ButtonDeNoise")->isEnabled(), exists);
        enabledCount += exists ? 1 : 0;
    }
    EXPECT_EQ(enabledCount, 2);  // at "song" and at "song.wav"
    EXPECT_FALSE(child("ButtonAnalyze")->isEnabled());
}

TEST_F(MainWindow, droppingThreeFilesTakesTheFirstAndShowsItsPlayingTime)
{
    open();
    const std::string first = wav("first.wav", 45);
    const std::string second = wav("second.wav", 85);
    const std::string third = wav("third.wav", 125);
    // All three URLs are received, yet only the first goes into the field. Its 45 chunks are 11.25
    // s, shown as 0:11.
    drop(editFile(), {QUrl::fromLocalFile(QString::fromStdString(first)), QUrl::fromLocalFile(QString::fromStdString(second)),
                      QUrl::fromLocalFile(QString::fromStdString(third))});
    auto* fileDrop = window->findChild<TFileDrop*>(QStringLiteral("FileDrop"));
    ASSERT_NE(fileDrop, nullptr);
    EXPECT_EQ(fileDrop->FileCount(), 3);
    EXPECT_EQ(editFile()->text(), QString::fromStdString(first));
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("0:11"));
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->geometry().right() + 1, 545);
    EXPECT_TRUE(child("ButtonAnalyze")->isEnabled());
    // Under 50 chunks, so the session holds the first file's info, not that of the 85- or
    // 125-chunk files.
    EXPECT_LT(window->session().WavInfo.chunkCount, 50);
}

TEST_F(MainWindow, aDroppedFileThatFailsTheWavCheckReportsAndKeepsThePlayingTime)
{
    open();
    const std::string good = wav("good.wav", 45);
    drop(editFile(), {QUrl::fromLocalFile(QString::fromStdString(good))});
    const std::string small = files.file("small.wav");
    testing_support::writeWav(small, std::vector<int16_t>(1000));
    // The failed check replaces the status but keeps the previous file's playing time. The buttons
    // stay enabled because the file exists.
    drop(editFile(), {QUrl::fromLocalFile(QString::fromStdString(small))});
    EXPECT_EQ(editFile()->text(), QString::fromStdString(small));
    EXPECT_EQ(statusLines(), QStringList{QString::fromLatin1(WrongWavFormatMessage)});
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("0:11"));
    EXPECT_TRUE(child("ButtonAnalyze")->isEnabled());  // the file exists; the job checks again
}

TEST_F(MainWindow, fileDialogPutsTheChosenFileInAndCancellingChangesNothing)
{
    open();
    const std::string chosen = wav("chosen.wav", 49);
    // The hook stands in for the file dialog. An empty string acts as Cancel and leaves the field
    // as it was.
    DialogHooks::openFileName = [] { return QString(); };
    const QString before = editFile()->text();
    QTest::mouseClick(child("ButtonFile"), Qt::LeftButton);
    EXPECT_EQ(editFile()->text(), before);
    DialogHooks::openFileName = [&] { return QString::fromStdString(chosen); };
    QTest::mouseClick(child("ButtonFile"), Qt::LeftButton);
    EXPECT_EQ(editFile()->text(), QString::fromStdString(chosen));
    // 49 chunks are 12.25 s, shown as 0:12.
    EXPECT_EQ(child<QLabel>("LabelPlayingTime")->text(), QStringLiteral("0:12"));
}

TEST_F(MainWindow, theAudibilityBoxSwitchesExactlyItsFieldsLabelsAndLegend)
{
    open();
    auto* box = child<QCheckBox>("CheckBoxAudibilityTest");
    ASSERT_FALSE(box->isChecked());
    const Snapshot off = snapshot(*window);
    for (const QString& name : unite({AudibilityInputs, AudibilityLabels}))
        EXPECT_FALSE(off.at(name).enabled) << name.toStdString();

    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(box->isChecked());
    const Snapshot on = snapshot(*window);
    // Ticking changes the enabled state of exactly the audibility inputs and labels, and the shown
    // state of the legend alone. The second click below restores every control.
    EXPECT_EQ(changedEnabled(off, on), unite({AudibilityInputs, AudibilityLabels}));
    EXPECT_EQ(changedShown(off, on), names({"LabelLegendeAudibleNoise"}));

    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_EQ(difference(off, snapshot(*window)), "");
}

TEST_F(MainWindow, theAdditionalFrequenciesBoxSwitchesExactlyItsTwoFieldsAlsoAfterAJob)
{
    open();
    // Naming an existing file enables the job buttons, as after a job.
    editFile()->setText(QString::fromStdString(wav("any.wav", 40)));  // job buttons as after a job
    auto* box = child<QCheckBox>("CheckBoxAddNoiseFreq");
    ASSERT_TRUE(box->isChecked());
    const Snapshot on = snapshot(*window);
    QTest::mouseClick(box, Qt::LeftButton);
    const Snapshot off = snapshot(*window);
    EXPECT_EQ(changedEnabled(on, off), AddFrequencyFields);
    EXPECT_TRUE(changedShown(on, off).empty());

    // A busy-and-back round trip leaves the two fields disabled, because EnableUI(true) follows
    // the unticked box.
    window->EnableUI(false);
    window->EnableUI(true);
    EXPECT_EQ(difference(off, snapshot(*window)), "");
}

TEST_F(MainWindow, enableUIChangesExactlyTheJobAndSettingsControls)
{
    open();
    editFile()->setText(QString::fromStdString(wav("any.wav", 40)));
    // Ticked before the idle snapshot so its inputs start enabled and show up among the controls
    // EnableUI switches off. The labels are not switched.
    child<QCheckBox>("CheckBoxAudibilityTest")->setChecked(true);
    const Snapshot idle = snapshot(*window);

    window->EnableUI(false);
    const Snapshot busy = snapshot(*window);
    // The Stop button comes with the progress bar, the one control a job enables.
    EXPECT_EQ(changedEnabled(idle, busy),
              unite({JobAndSettingsControls, AddFrequencyFields, AudibilityInputs, names({"ButtonStop"})}));
    // The progress bar and Stop button appear only while busy.
    EXPECT_EQ(changedShown(idle, busy), names({"ProgressBar", "ButtonStop"}));
    // While the controls are off, closing is not freely allowed; the busy-close test below shows
    // it asks first.
    EXPECT_FALSE(window->closeEnabled());

    window->EnableUI(true);
    EXPECT_EQ(difference(idle, snapshot(*window)), "");
    EXPECT_TRUE(window->closeEnabled());
}

// EditFile still holds its placeholder, so the job buttons come back enabled here without an
// existing file.
TEST_F(MainWindow, enableUITrueEnablesTheJobButtonsEvenWithoutAFileAndFollowsTheBoxes)
{
    open();
    child<QCheckBox>("CheckBoxAddNoiseFreq")->setChecked(false);
    window->EnableUI(false);
    window->EnableUI(true);
    EXPECT_TRUE(child("ButtonAnalyze")->isEnabled());
    EXPECT_FALSE(child("EditRemAddCount")->isEnabled());
    for (const QString& name : unite({AudibilityInputs, AudibilityLabels}))
        EXPECT_FALSE(child(name.toLatin1().constData())->isEnabled()) << name.toStdString();
    EXPECT_TRUE(child("ButtonAbout")->isEnabled());
}

TEST_F(MainWindow, numericTextIsConfirmedOrRevertedBeforeTheSettingsAreTaken)
{
    open();
    auto* factor = child<TFloatEdit>("EditFactor");
    // setText bypasses focus-out, so currentSettings must confirm the text itself: 2.46 becomes
    // 2.5. "9" lies above the factor's maximum of 5, so it is reverted to 2.5 rather than clamped.
    factor->setText(QStringLiteral("2.46"));
    EXPECT_EQ(window->currentSettings().Factor.text(), "2.5");
    EXPECT_EQ(factor->text(), QStringLiteral("2.5"));
    factor->setText(QStringLiteral("9"));
    EXPECT_EQ(window->currentSettings().Factor.text(), "2.5");
    EXPECT_EQ(factor->text(), QStringLiteral("2.5"));
}

TEST_F(MainWindow, closingWithoutAnIniFileWritesAll21Keys)
{
    open();
    // The edit text is cut at the first blank when stored, so "16341" is kept.
    child<QComboBox>("ComboBoxNoiseFreq")->setEditText(QStringLiteral("16341 (PAL noise 2)"));
    EXPECT_TRUE(window->close());
    const std::string ini = testing_support::readText(programFolder.file("Tonoclar.ini"));
    const char* keys[] = {"Window Top", "Window Left", "Noise Frequency [Hz]", "Comparison Frequencies Offset [Hz]",
                          "Detection Bandwidth [Hz]", "Detection Gain [dB]", "Min. Amp. Factor for a Noise Chunk",
                          "Analysis Percentage [%]", "Removal Bandwidth [Hz]", "Add. Frequencies in Each Direction",
                          "Offset of Each Frequency [Hz]", "Min. Audible Noise Factor", "Min. Audible Noise Amplitude",
                          "Min. Audible Noise Percentage", "Min. Audible Noise Time", "Audibility Test", "Cache Amplitude",
                          "Additional Removal Frequencies", "Keep Backup", "Write Log", "Delete Temp Files"};
    // Each key must be found after a newline, so it starts a line, and later than the one before,
    // which fixes the written order.
    std::size_t previous = 0;
    for (const char* key : keys) {
        const std::size_t at = ini.find(std::string("\n") + key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key << " out of order";
        previous = at;
    }
    Settings stored;
    ASSERT_TRUE(readINI(stored, programFolder.file("Tonoclar.ini")));
    EXPECT_EQ(stored.NoiseFreq, "16341");
    EXPECT_EQ(stored.Factor.text(), "1.3");
    EXPECT_EQ(stored.WindowLeft, window->x());
    EXPECT_EQ(stored.WindowTop, window->y());
}

TEST_F(MainWindow, closingWithAnIniFileWritesNothing)
{
    // A settings file that exists, here with another section too, is left byte-for-byte as it was
    // although the factor changed.
    const std::string text = "[Other]\nkey=1\n[Tonoclar Config]\nMin. Amp. Factor for a Noise Chunk=2.0\n";
    testing_support::writeBytes(programFolder.file("Tonoclar.ini"), std::vector<uint8_t>(text.begin(), text.end()));
    open();
    child<QLineEdit>("EditFactor")->setText(QStringLiteral("3.0"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(testing_support::readText(programFolder.file("Tonoclar.ini")), text);
}

TEST_F(MainWindow, closingWhileTheControlsAreDisabledForAJobAsksFirst)
{
    open();
    window->EnableUI(false);
    answer = false;
    // With No, the close is refused. Nothing is saved and no stop is requested.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(questions, std::vector<QString>{QStringLiteral("Tonoclar: A job is running. Stop it and close?")});
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(fs::exists(programFolder.file("Tonoclar.ini")));
    EXPECT_FALSE(window->session().stop.requested());
    window->EnableUI(true);
    // Once the controls are back, closing no longer asks.
    EXPECT_TRUE(window->close());
    EXPECT_EQ(questions.size(), 1u) << "no job, no question";
}

TEST_F(MainWindow, saveSettingsStoresTheCutNoiseFrequencyAndShowsIt)
{
    open();
    // The preset item, and "auto (find in file)", are cut at the first blank.
    for (const auto& [index, cut] : {std::pair{1, "15625"}, std::pair{0, "auto"}}) {
        child<QComboBox>("ComboBoxNoiseFreq")->setCurrentIndex(index);
        QTest::mouseClick(child("ButtonSaveSettings"), Qt::LeftButton);
        EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QString::fromLatin1(cut));
        Settings stored;
        ASSERT_TRUE(readINI(stored, programFolder.file("Tonoclar.ini")));
        EXPECT_EQ(stored.NoiseFreq, cut);
    }
}

TEST_F(MainWindow, defaultResetsTheFieldsButKeepsTheCacheBox)
{
    open();
    child<QCheckBox>("CheckBoxCacheAmpl")->setChecked(false);
    child<QCheckBox>("CheckBoxAudibilityTest")->setChecked(true);
    child<QCheckBox>("CheckBoxAddNoiseFreq")->setChecked(false);
    child<TFloatEdit>("EditFactor")->setValue(4);
    child<QComboBox>("ComboBoxNoiseFreq")->setEditText(QStringLiteral("1000"));
    // Default resets the fields and boxes, so EditRemOffset is enabled again. The cache box stays
    // unticked, and no settings file is written.
    QTest::mouseClick(child("ButtonDefault"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>("EditFactor")->text(), QStringLiteral("1.3"));
    EXPECT_EQ(child<QComboBox>("ComboBoxNoiseFreq")->currentText(), QStringLiteral("15750 (NTSC noise)"));
    EXPECT_FALSE(child<QCheckBox>("CheckBoxCacheAmpl")->isChecked());
    EXPECT_FALSE(child<QCheckBox>("CheckBoxAudibilityTest")->isChecked());
    EXPECT_TRUE(child("LabelLegendeAudibleNoise")->isHidden());
    EXPECT_TRUE(child("EditRemOffset")->isEnabled());
    EXPECT_FALSE(fs::exists(programFolder.file("Tonoclar.ini")));
}

TEST_F(MainWindow, aboutPanelOpensFromItsButtonAndClosesOnAClickOnItsParts)
{
    open();
    for (const char* part : {"PanelAbout", "ImageSpectrum", "LabelAboutIntro", "LabelAbout1", "LabelAbout2", "LabelAbout3",
                             "LabelAbout4", "LabelAbout5"}) {
        SCOPED_TRACE(part);
        QTest::mouseClick(child("ButtonAbout"), Qt::LeftButton);
        ASSERT_TRUE(child("PanelAbout")->isVisible());
        // Each part is clicked at (2, 2), so the click lands on that part itself. The panel is
        // reopened every round.
        QTest::mouseClick(child(part), Qt::LeftButton, {}, QPoint(2, 2));
        EXPECT_FALSE(child("PanelAbout")->isVisible());
    }
    EXPECT_TRUE(child("GroupBoxAudibilityTest")->isVisible());
}

TEST_F(MainWindow, linksOpenTheManualAndTheSoxProjectPage)
{
    open();
    std::vector<QUrl> opened;
    // Records each opened URL. Returning false shows that a failed open neither stops the later
    // links nor closes the panel.
    DialogHooks::openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return false;  // a failure is ignored
    };
    QTest::mouseClick(child("ButtonAbout"), Qt::LeftButton);
    QTest::mouseClick(child("LabelDoc"), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(child("LabelHomepage"), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(child("LabelSoxHomepage"), Qt::LeftButton, {}, QPoint(2, 2));
    // Both the manual label and the homepage label open the manual as a local-file URL.
    const QUrl manual = QUrl::fromLocalFile(QString::fromStdString(paths().DocPath));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], manual);
    EXPECT_EQ(opened[1], manual);
    EXPECT_EQ(opened[2], QUrl(QStringLiteral("https://sourceforge.net/projects/sox/")));
    EXPECT_EQ(child("LabelDoc")->toolTip(), QString::fromStdString(paths().DocPath));
    EXPECT_TRUE(child("PanelAbout")->isVisible());  // a link is no click on the panel
}

TEST_F(MainWindow, clipWarningBlinksWhileTheIndicatorIsOn)
{
    open();
    auto* label = child("LabelClip");
    window->setClipIndicator(true);
    EXPECT_FALSE(label->isHidden());
    // The two waits see the warning hidden and then shown again, so TimerClipping toggles it at
    // least twice.
    QTRY_VERIFY(label->isHidden());
    QTRY_VERIFY(!label->isHidden());
    window->setClipIndicator(false);
    EXPECT_TRUE(label->isHidden());
    EXPECT_FALSE(window->findChild<QTimer*>(QStringLiteral("TimerClipping"))->isActive());
}

TEST_F(MainWindow, theVerdictIsColouredAfterAJob)
{
    open();
    auto* audible = child<QLineEdit>("EditAudible");
    const QColor infoTip = QGuiApplication::palette().color(QPalette::ToolTipBase);
    window->setResultText(ResultField::Audible, QStringLiteral("YES!"));
    // Before any job has ended, even "YES!" leaves the default background.
    EXPECT_EQ(audible->palette().color(QPalette::Base), infoTip);  // not before a job has ended
    window->jobEnded(JobOutcome::Finished);
    struct Case {
        const char* text;
        QColor colour;
    };
    // Only the exact texts "YES!" (red) and "no" (green) are coloured; other texts keep the
    // tooltip base. QTRY allows the colour to arrive through the event queue.
    const Case cases[] = {{"YES!", QColor(255, 0, 0)}, {"no", QColor(0, 255, 0)}, {"?", infoTip}, {"yes", infoTip}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        window->setResultText(ResultField::Audible, QString::fromLatin1(c.text));
        QTRY_COMPARE(audible->palette().color(QPalette::Base), c.colour);
    }
}

TEST_F(MainWindow, theFoundFrequencyIsRedWhenTheRemovalMissesTheTone)
{
    open();
    auto* found = child<QLineEdit>("EditFoundNoiseFreq");
    EXPECT_EQ(found->text(), QStringLiteral("?"));
    EXPECT_EQ(found->geometry(), QRect(680, 328, 65, 21));
    EXPECT_EQ(child<QLabel>("LabelFoundNoiseFreq")->text(), QStringLiteral("Found Noise Frequency [Hz]"));
    const QColor infoTip = QGuiApplication::palette().color(QPalette::ToolTipBase);
    struct Case {
        const char* noiseFreq;
        const char* found;
        QColor colour;
    };
    // Red only in the first case, where the found 15625.0 Hz is far from the chosen 15750. A
    // match, an auto run or "?" keeps the default background.
    const Case cases[] = {{"15750", "15625.0", QColor(255, 0, 0)}, {"15625", "15626.9", infoTip},
                          {"auto", "15734.3", infoTip},            {"15750", "?", infoTip}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        child<QComboBox>("ComboBoxNoiseFreq")->setEditText(QString::fromLatin1(c.noiseFreq));
        window->setResultText(ResultField::FoundNoiseFreq, QString::fromLatin1(c.found));
        EXPECT_EQ(found->text(), QString::fromLatin1(c.found));
        EXPECT_EQ(found->palette().color(QPalette::Base), c.colour);
    }
}

TEST_F(MainWindow, workerCallsReachTheWindowInOrderAndQuestionsWaitForTheAnswer)
{
    open();
    window->showJobArea();
    // The front end is the window's interface for calls from a worker thread. The test calls it
    // from a plain std::thread.
    WindowFrontEnd frontEnd(*window);
    answer = true;
    bool asked = false;
    bool askedOnGuiThread = false;
    DialogHooks::question = [&](const QString&, const QString&) {
        // Records where the question box ran. The question comes from the worker, but the box must
        // run on the GUI thread.
        askedOnGuiThread = QThread::currentThread() == qApp->thread();
        return answer;
    };
    std::thread worker([&] {
        frontEnd.clearStatus();
        for (int k = 0; k < 300; ++k) {
            frontEnd.addStatus("line " + std::to_string(k));
            // k % 101 keeps the progress within 0 to 100.
            frontEnd.setProgress(k % 101);
        }
        frontEnd.setResult(ResultField::NoiseSegments, "7");
        // ask blocks the worker until the GUI thread answers, so "after the question" can only
        // follow the answer.
        asked = frontEnd.ask("DeNoise?", "Go on?");
        frontEnd.addStatus("after the question");
    });
    // 300 lines plus the last one. The QTRY wait runs the event loop that answers the question.
    // Joining first would block the GUI thread while the worker waits on it.
    QTRY_VERIFY(statusLines().size() == 301);
    worker.join();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(askedOnGuiThread);
    const QStringList lines = statusLines();
    for (int k = 0; k < 300; ++k) ASSERT_EQ(lines[k], QStringLiteral("line %1").arg(k));
    EXPECT_EQ(lines.last(), QStringLiteral("after the question"));
    EXPECT_EQ(child<QLineEdit>("EditNoiseSegments")->text(), QStringLiteral("7"));
    // The newest line is in view.
    QScrollBar* bar = child<QPlainTextEdit>("Status")->verticalScrollBar();
    // The status view scrolls along to its newest line.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(MainWindow, aQuestionPendingWhenTheWindowGoesIsAnsweredNo)
{
    open();
    WindowFrontEnd frontEnd(*window);
    answer = true;
    std::atomic<bool> started{false};
    bool asked = true;
    std::thread worker([&] {
        // Set first thing in the worker, so the shutdown follows the thread's start. The question
        // may be posted before or after the shutdown.
        started = true;
        asked = frontEnd.ask("DeNoise?", "Go on?");
    });
    while (!started) std::this_thread::yield();
    // The shutdown comes before the queue runs. When the posted question is delivered, it is
    // answered No without opening the box.
    frontEnd.shutDown();
    // The window drains the queue before it waits for its worker.
    while (worker.joinable()) {
        // Delivers the front end's posted events, as the window does before it waits for its
        // worker.
        QCoreApplication::sendPostedEvents(&frontEnd);
        if (!asked) break;
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(questions.empty());
}

// The window joins its worker without running its queue: the question the
// worker waits for is answered by the window going, not by the box.
TEST_F(MainWindow, aWaitingQuestionIsAnsweredNoByTheWindowGoingAlone)
{
    open();
    WindowFrontEnd frontEnd(*window);
    answer = true;
    // Runs ask on its own thread while the GUI thread delivers no events.
    std::future<bool> asked = std::async(std::launch::async, [&] { return frontEnd.ask("DeNoise?", "Go on?"); });
    frontEnd.shutDown();
    // The shutdown alone releases the waiting ask with No.
    EXPECT_FALSE(asked.get());
    EXPECT_FALSE(frontEnd.ask("DeNoise?", "Again?"));   // and every later one
    // Delivering the queue afterwards shows that no box was ever asked.
    QCoreApplication::sendPostedEvents(&frontEnd);
    EXPECT_TRUE(questions.empty());
}

}  // namespace
}  // namespace window_testing
