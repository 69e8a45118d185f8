/*
 * Runs the main window. It builds the controls, loads the settings, checks for SoX and for an
 * optional file given on the command line, and starts analyze or denoise jobs on a worker thread.
 * Each job gets the settings as read at the press, plus the shared session. Status lines, results,
 * progress and the end of a job reach the window through WindowFrontEnd, which holds a reference
 * to it. EnableUI(false) locks the controls while a job runs, and jobEnded unlocks them. Closing
 * asks before stopping a running job, and the destructor waits for the worker.
 */
#include "app/window/TonoclarMain.h"

#include "app/StartUp.h"
#include "app/window/AboutPanel.h"
#include "app/window/ChunkMapView.h"
#include "app/window/CommandLineRun.h"
#include "app/window/DialogHooks.h"
#include "app/window/FileDrop.h"
#include "app/window/FloatEdit.h"
#include "app/window/SpectrogramWindow.h"
#include "app/window/WindowFrontEnd.h"
#include "base/TimeText.h"
#include "detect/NoiseFrequency.h"
#include "detect/WavCheck.h"
#include "report/ChunkMap.h"
#include "settings/Version.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace {

constexpr const char* FileFieldPrompt =
    "please select a file (enter manually / press the \"file\" button / drag & drop)";

// An empty name is rejected before the file system is touched. Because the error_code overload
// does not throw, any error from the check counts as no file.
bool isExistingFile(const QString& name)
{
    if (name.isEmpty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(name.toStdString()), ec);
}

// The timer is created stopped. Qt timers repeat unless set single-shot, and callers start it when
// needed.
QTimer* repeatingTimer(QObject* parent, const char* name, int milliseconds)
{
    auto* timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(milliseconds);
    return timer;
}

}  // namespace

// The flags give a title bar with a system menu, minimise and close buttons but no maximise
// button, in keeping with the fixed size.
TFormMain::TFormMain(ProgramPaths paths, std::vector<std::string> arguments, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_paths(std::move(paths)),
      m_frontEnd(std::make_unique<WindowFrontEnd>(*this))
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Tonoclar ") + QString::fromUtf8(TonoclarVersion));
    QFont windowFont = font();
    // Tahoma 8 where it exists; elsewhere a condensed sans of the same size
    // keeps the long labels inside their fixed places.
    windowFont.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    windowFont.setStretch(QFont::Condensed);
    windowFont.setPointSize(8);
    setFont(windowFont);
    // Fixed at the start height; showJobArea later grows the window to JobHeight to reveal the
    // results and the status list.
    setFixedSize(ClientWidth, StartHeight);

    // Created in this order, so each lies above the ones before it.
    m_controls = createMainControls(*this, m_session.results);
    // Called only once the controls exist, since setPlayingTime sizes and moves the playing-time
    // label.
    setPlayingTime(QStringLiteral("Playing Time"));
    m_panelAbout = new AboutPanel(QString::fromStdString(m_paths.DocPath), this);
    m_controls.panelSox = createSoxPanel(*this);
    m_chunkMap = new ChunkMapView(*this, m_session);
    m_commandLineRun = new CommandLineRun(*this);
    m_fileDrop = new TFileDrop(this);
    m_fileDrop->setObjectName(QStringLiteral("FileDrop"));
    // A 250 ms blink for the clip label, and a 100 ms poll that recolours the Audible result.
    m_timerClipping = repeatingTimer(this, "TimerClipping", 250);
    m_timerRunWhenFinished = repeatingTimer(this, "TimerRunWhenFinished", 100);
    connectControls();
    // The connections must exist first: applying settings and setting the file field in FormCreate
    // fire the box and file-field handlers.
    FormCreate(arguments);
}

TFormMain::~TFormMain()
{
    // Whatever the worker still sends is dropped from here on, and a question
    // it waits for is answered No at once. The job itself runs to its end so
    // that no file is left half written; then the worker is joined.
    m_frontEnd->shutDown();
    // shutDown comes first so that a worker waiting on a question is released and can finish.
    // Removing posted events last drops any updates it queued before the front end is destroyed.
    m_thread.wait();
    QCoreApplication::removePostedEvents(m_frontEnd.get());
}

void TFormMain::connectControls()
{
    const MainControls& c = m_controls;
    connect(c.buttonFile, &QPushButton::clicked, this, &TFormMain::ButtonFileClick);
    connect(c.buttonAbout, &QPushButton::clicked, m_panelAbout, &QWidget::show);
    connect(c.buttonDefault, &QPushButton::clicked, this, &TFormMain::ButtonDefaultClick);
    connect(c.buttonSpectrogram, &QPushButton::clicked, this, &TFormMain::ButtonSpectrogramClick);
    connect(c.buttonSaveSettings, &QPushButton::clicked, this, &TFormMain::ButtonSaveSettingsClick);
    connect(c.buttonAnalyze, &QPushButton::clicked, this, &TFormMain::ButtonAnalyzeClick);
    connect(c.buttonDeNoise, &QPushButton::clicked, this, &TFormMain::ButtonDeNoiseClick);
    connect(c.buttonStop, &QPushButton::clicked, this, &TFormMain::ButtonStopClick);
    connect(c.editFile, &QLineEdit::textChanged, this, &TFormMain::EditFileChange);
    // toggled also fires on setChecked from code, but not when the state stays the same. This is
    // why applySettings still calls the rules directly.
    connect(c.checkBoxAddNoiseFreq, &QCheckBox::toggled, this, &TFormMain::CheckBoxAddNoiseFreqClick);
    connect(c.checkBoxAudibilityTest, &QCheckBox::toggled, this, &TFormMain::CheckBoxAudibilityTestClick);
    connect(m_fileDrop, &TFileDrop::OnDrop, this, &TFormMain::FileDropDrop);
    connect(m_timerClipping, &QTimer::timeout, this, &TFormMain::TimerClippingTimer);
    connect(m_timerRunWhenFinished, &QTimer::timeout, this, &TFormMain::TimerRunWhenFinishedTimer);
}

void TFormMain::FormCreate(const std::vector<std::string>& arguments)
{
    m_session.ChunkTable.ready = true;
    m_controls.panelSox->move(8, 6);

    // At this point currentSettings() reads the freshly built controls, so the loader is given the
    // defaults they start with.
    const LoadedSettings loaded = loadSettings(m_paths, currentSettings());
    if (loaded.source == LoadedSettings::Source::Unreadable)
        std::cerr << "Tonoclar: " << loaded.problem << "; using the defaults.\n";
    applySettings(loaded.settings);
    // A position is restored only when it was read from the ini file; defaults or an unreadable
    // file centre the window instead.
    if (loaded.source == LoadedSettings::Source::IniFile)
        move(loaded.settings.WindowLeft, loaded.settings.WindowTop);
    else
        centreOnDesktop();

    m_fileDrop->setDropControl(m_controls.editFile);
    m_fileDrop->setEnableDrop(true);
    m_panelAbout->move(0, 0);
    setFixedSize(ClientWidth, StartHeight);
    // The prompt is not an existing file, so through EditFileChange this leaves Analyze and
    // DeNoise disabled.
    m_controls.editFile->setText(QString::fromLatin1(FileFieldPrompt));

    // Without SoX, the job controls stay locked but closing is allowed again, the notice is shown,
    // and no command-line file is opened.
    if (m_paths.findSox().empty()) {
        EnableUI(false);
        EnableCloseButton(true);
        m_controls.panelSox->show();
        return;
    }
    // No argument, or an empty first one, leaves the window waiting for a file.
    if (arguments.empty() || arguments[0].empty()) return;

    // Made absolute once: the program's own file access and SoX (which runs
    // in the program folder) must see the same file.
    m_controls.editFile->setText(QString::fromStdString(absolutePath(arguments[0])));
    bool wavOK = false;
    try {
        // A WAV check that throws is reported in the status list rather than in a message box. On
        // either failure the job area is opened so that the list is visible.
        wavOK = WavFormatOK(m_controls.editFile->text().toStdString(), m_session.WavInfo, *m_frontEnd);
    } catch (const std::exception& error) {
        addStatusLine(QStringLiteral("Error: ") + QString::fromStdString(error.what()));
    }
    if (!wavOK) {
        showJobArea();
        return;
    }
    // Integer division by 4: 601 chunks give 150 seconds.
    setPlayingTime(QString::fromStdString(SecondsToTime(m_session.WavInfo.chunkCount / 4)));
    // A missing second or third argument becomes an empty string; an empty switch is left for
    // parseSwitch to judge.
    recogniseSwitch(arguments.size() > 1 ? arguments[1] : std::string(),
                    arguments.size() > 2 ? arguments[2] : std::string());
}

void TFormMain::recogniseSwitch(const std::string& switchText, const std::string& noiseFreq)
{
    const std::optional<RunMode> mode = parseSwitch(switchText);
    if (!mode) return;
    // Check-denoise turns the audibility test on and applies its rule directly, since setChecked
    // emits nothing when the box is already checked.
    if (*mode == RunMode::CheckDenoise) {
        m_controls.checkBoxAudibilityTest->setChecked(true);
        CheckBoxAudibilityTestClick();
    }
    if (!noiseFreq.empty()) setNoiseFreqText(QString::fromStdString(noiseFreq));
    m_commandLineRun->start(*mode);
}

void TFormMain::centreOnDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect desktop = screen->availableGeometry();
    // Centres the window within the available area of the primary screen; with no primary screen
    // the window keeps its position.
    move(desktop.x() + (desktop.width() - width()) / 2, desktop.y() + (desktop.height() - height()) / 2);
}

// A job counts as running while either the thread or the session's flag says so.
bool TFormMain::jobRunning() const { return m_thread.running() || m_session.jobRunning.load(); }

std::string TFormMain::sourcePath() const { return absolutePath(m_controls.editFile->text().toStdString()); }

Settings TFormMain::currentSettings()
{
    Settings settings;
    m_controls.readSettings(settings);
    // The window position is added here, because readSettings leaves it out.
    settings.WindowTop = y();
    settings.WindowLeft = x();
    return settings;
}

void TFormMain::applySettings(const Settings& settings)
{
    m_controls.showSettings(settings);
    // The rules are applied after the settings are shown, because a box that keeps its state emits
    // no toggled signal.
    CheckBoxAddNoiseFreqClick();
    CheckBoxAudibilityTestClick();
}

void TFormMain::EnableUI(bool enabled)
{
    m_controls.setJobControlsEnabled(enabled);
    if (enabled) {
        // The box-dependent fields come back only through the rules, so they take the state their
        // boxes ask for.
        CheckBoxAddNoiseFreqClick();
        CheckBoxAudibilityTestClick();
    }
    // m_closeEnabled also serves as the locked flag: jobEnded and closeEvent read it to tell
    // whether a job has locked the controls.
    EnableCloseButton(enabled);
    m_controls.progressBar->setVisible(!enabled);
    m_controls.buttonStop->setVisible(!enabled);
    // Stop is enabled again on each lock, because ButtonStopClick disables it after one press.
    m_controls.buttonStop->setEnabled(!enabled);
}

void TFormMain::EnableCloseButton(bool enabled) { m_closeEnabled = enabled; }

void TFormMain::CheckBoxAddNoiseFreqClick() { m_controls.applyAddNoiseFreqRule(); }

void TFormMain::CheckBoxAudibilityTestClick()
{
    m_controls.applyAudibilityRule();
    // The map's colours follow the box.
    m_chunkMap->invalidate();
}

void TFormMain::EditFileChange()
{
    const bool exists = isExistingFile(m_controls.editFile->text());
    m_controls.buttonAnalyze->setEnabled(exists);
    m_controls.buttonDeNoise->setEnabled(exists);
}

void TFormMain::OpenWAVFile()
{
    // A job checks the file itself; its facts are not changed under it.
    if (jobRunning()) return;
    try {
        // Errors here go to a message box, unlike at start-up. A file that fails the check leaves
        // the previous playing time shown.
        if (WavFormatOK(m_controls.editFile->text().toStdString(), m_session.WavInfo, *m_frontEnd))
            setPlayingTime(QString::fromStdString(SecondsToTime(m_session.WavInfo.chunkCount / 4)));
    } catch (const std::exception& error) {
        showMessage(QString::fromStdString(error.what()));
    }
}

void TFormMain::setPlayingTime(const QString& text)
{
    QLabel* label = m_controls.labelPlayingTime;
    label->setText(text);
    label->adjustSize();
    // Keeps the label right-aligned to the map frame's right edge, in the legend row at y 264, as
    // its text width changes.
    label->move(ChunkMap::FrameRight - label->width(), 264);
    m_session.playingTime = text.toStdString();
}

void TFormMain::ButtonFileClick()
{
    // DialogHooks::openFileName, when set, replaces the file dialog. An empty name means the
    // dialog was cancelled and changes nothing.
    const QString name = DialogHooks::openFileName
                             ? DialogHooks::openFileName()
                             : QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("WAV files (*.wav)"));
    if (name.isEmpty()) return;
    // setText fires EditFileChange, which enables or disables the job buttons before the file is
    // checked.
    m_controls.editFile->setText(QString::fromStdString(absolutePath(name.toStdString())));
    OpenWAVFile();
}

void TFormMain::FileDropDrop()
{
    // Only the first dropped file is used.
    if (m_fileDrop->FileCount() == 0) return;
    m_controls.editFile->setText(QString::fromStdString(absolutePath(m_fileDrop->Files().first().toStdString())));
    OpenWAVFile();
}

void TFormMain::ButtonDefaultClick()
{
    // resetToDefaults starts from the current settings, so anything it leaves untouched, such as
    // the window position, is kept.
    Settings settings = currentSettings();
    resetToDefaults(settings);
    applySettings(settings);
}

void TFormMain::ButtonSaveSettingsClick()
{
    Settings settings = currentSettings();
    try {
        saveSettings(settings, m_paths);
    } catch (const std::exception& error) {
        showMessage(QString::fromStdString(error.what()));
    }
    setNoiseFreqText(QString::fromStdString(settings.NoiseFreq));
}

void TFormMain::ButtonAnalyzeClick() { startJob(JobKind::Analyze); }

void TFormMain::ButtonDeNoiseClick() { startJob(JobKind::DeNoise); }

void TFormMain::startJob(JobKind kind)
{
    // One job at a time: a second press during the early checks is refused.
    if (jobRunning()) return;
    // Reading the settings here also confirms or reverts any half-typed numeric text before the
    // job takes them.
    auto job = std::make_unique<Job>(kind, sourcePath(), currentSettings(), m_session, m_paths, *m_frontEnd);
    job->recordSpectrograms(true);
    // A stop asked of the last job is not this one's.
    m_session.stop.clear();
    WindowFrontEnd* frontEnd = m_frontEnd.get();
    // The worker owns the job until after this runs.
    const Job* running = job.get();
    m_thread.start(std::move(job), [frontEnd, running](JobOutcome outcome) {
        frontEnd->jobEnded(outcome, running->spectrograms());
    });
}

void TFormMain::showSpectrograms(std::shared_ptr<const SpectrogramSet> spectrograms)
{
    m_spectrograms = std::move(spectrograms);
    // The set is kept even when no spectrogram window exists, so a window opened later starts with
    // the last job's set.
    if (m_spectrogramWindow) m_spectrogramWindow->setSpectrograms(m_spectrograms);
}

void TFormMain::ButtonSpectrogramClick()
{
    if (!m_spectrogramWindow) {
        // Created on first use as a window owned by the form, then reused; show, raise and
        // activate bring it to the front each time.
        m_spectrogramWindow = new SpectrogramWindow(this);
        m_spectrogramWindow->setSpectrograms(m_spectrograms);
    }
    m_spectrogramWindow->show();
    m_spectrogramWindow->raise();
    m_spectrogramWindow->activateWindow();
}

void TFormMain::ButtonStopClick()
{
    if (!jobRunning()) return;
    // Only asks the job to stop; disabling the button makes further presses do nothing, and the
    // controls unlock when the job reports its end.
    m_session.stop.request();
    m_controls.buttonStop->setEnabled(false);
}

void TFormMain::jobEnded(JobOutcome outcome)
{
    // The worker has only its return left to do.
    m_thread.wait();
    // Whatever way the job ended, the window is usable again.
    if (!m_closeEnabled && !m_controls.panelSox->isVisible()) EnableUI(true);
    // A stopped job ends a command-line run too: a job started by hand
    // afterwards is not the one it waited for.
    if (outcome == JobOutcome::Stopped) m_commandLineRun->stop();
    // The poll that colours the Audible field starts after a finished or failed job. Nothing here
    // stops it; only closing does.
    if (outcome == JobOutcome::Finished || outcome == JobOutcome::Error) m_timerRunWhenFinished->start();
    // Emitted last, after the controls unlock, so listeners see the window usable again.
    emit jobDone(outcome);
}

void TFormMain::deliverJobUpdates() { QCoreApplication::sendPostedEvents(m_frontEnd.get()); }

void TFormMain::clearStatusList() { m_controls.status->clear(); }

void TFormMain::addStatusLine(const QString& line) { m_controls.status->appendPlainText(line); }

void TFormMain::setResultText(ResultField field, const QString& text)
{
    QLineEdit* edit = m_controls.resultEdits[static_cast<std::size_t>(field)];
    edit->setText(text);
    // Only the found-frequency field is recoloured; toneMissed compares it with the combo box's
    // current text.
    if (field == ResultField::FoundNoiseFreq) {
        // Red when the tone lies more than 2 Hz from the frequency the
        // removal is centred on.
        const bool missed = toneMissed(text.toStdString(), m_controls.comboBoxNoiseFreq->currentText().toStdString());
        setFieldColour(edit, missed ? QColor(255, 0, 0) : infoTipColour());
    }
}

void TFormMain::setProgressPosition(int position) { m_controls.progressBar->setValue(position); }

void TFormMain::requestRepaint() { m_chunkMap->requestRepaint(); }

// The timer toggles the label's visibility every 250 ms until this is called with false, which
// stops the timer and hides the label.
void TFormMain::setClipIndicator(bool on)
{
    if (on) {
        m_controls.labelClip->show();
        m_timerClipping->start();
    } else {
        m_timerClipping->stop();
        m_controls.labelClip->hide();
    }
}

// Grows the window to the job height, so the results and the status list below the settings become
// visible.
void TFormMain::showJobArea() { setFixedSize(ClientWidth, JobHeight); }

void TFormMain::setNoiseFreqText(const QString& text) { m_controls.comboBoxNoiseFreq->setEditText(text); }

bool TFormMain::askQuestion(const QString& title, const QString& text)
{
    // A set hook answers instead of the dialog; the dialog's default button is Yes.
    if (DialogHooks::question) return DialogHooks::question(title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

void TFormMain::showMessage(const QString& text)
{
    const QString title = QStringLiteral("Tonoclar");
    if (DialogHooks::message) {
        DialogHooks::message(title, text);
        return;
    }
    QMessageBox::warning(this, title, text);
}

void TFormMain::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    // The window paints only the chunk map, whose colours depend on the Audibility Test box.
    m_chunkMap->BoxRepaint(painter, m_controls.checkBoxAudibilityTest->isChecked());
}

void TFormMain::TimerClippingTimer() { m_controls.labelClip->setHidden(!m_controls.labelClip->isHidden()); }

void TFormMain::TimerRunWhenFinishedTimer()
{
    QLineEdit* audible = m_controls.resultEdits[static_cast<std::size_t>(ResultField::Audible)];
    const QString text = audible->text();
    QColor colour = infoTipColour();
    if (text == QStringLiteral("YES!"))
        colour = QColor(255, 0, 0);
    else if (text == QStringLiteral("no"))
        colour = QColor(0, 255, 0);
    // "YES!" gives red, "no" gives green, and any other text the tip colour. The palette is set
    // only when the colour differs, so the 100 ms poll does not reset it on every tick.
    if (audible->palette().color(QPalette::Base) != colour) setFieldColour(audible, colour);
}

void TFormMain::closeEvent(QCloseEvent* event)
{
    // A running job is stopped first, if the user wants that; the window then
    // waits for it when it goes, so nothing is left half written.
    if (jobRunning() || (!m_closeEnabled && !m_controls.panelSox->isVisible())) {
        if (!askQuestion(QStringLiteral("Tonoclar"), QString::fromLatin1(StopAndCloseQuestion))) {
            event->ignore();
            return;
        }
        // Only a stop is requested here; the destructor waits for the worker later.
        m_session.stop.request();
    }
    std::error_code ec;
    // Settings are saved on close only when no ini file exists yet; an existing file is left as it
    // was last saved.
    if (!std::filesystem::exists(m_paths.IniPath, ec)) {
        Settings settings = currentSettings();
        try {
            saveSettings(settings, m_paths);
        } catch (const std::exception& error) {
            // Closing is always allowed; the settings are only lost.
            std::cerr << "Tonoclar: " << error.what() << '\n';
        }
    }
    m_timerClipping->stop();
    m_timerRunWhenFinished->stop();
    m_commandLineRun->stop();
    // TimerRepaint is found by its object name, so that timer must keep this name.
    findChild<QTimer*>(QStringLiteral("TimerRepaint"))->stop();
    event->accept();
}
