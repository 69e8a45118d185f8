#pragma once

#include "app/ActionThread.h"
#include "app/CommandLine.h"
#include "app/Job.h"
#include "base/FrontEnd.h"
#include "base/Session.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TFileDrop;
class TFloatEdit;
class WindowFrontEnd;

// The program's one window: the file row, the settings groups, the job
// buttons, the results, the chunk map, the status list and the progress bar.
// Its fields are the only store of the settings; a job gets a snapshot of them
// and reports back through WindowFrontEnd.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    static constexpr int ClientWidth = 752;
    static constexpr int StartHeight = 232;
    static constexpr int JobHeight = 547;

    // `arguments` are the command line after the program name: the WAV file,
    // the switch and the noise frequency, each optional.
    TFormMain(ProgramPaths paths, std::vector<std::string> arguments, QWidget* parent = nullptr);
    ~TFormMain() override;
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    const ProgramPaths& paths() const { return m_paths; }
    Session& session() { return m_session; }
    bool jobRunning() const;

    // The settings as the fields hold them; numeric text not yet confirmed is
    // confirmed or reverted first, as if the user had left the field.
    Settings currentSettings();
    // Puts a settings record into the fields and applies the dependent rules.
    void applySettings(const Settings& settings);

    // Idle state (true) or job state (false) of the controls.
    void EnableUI(bool enabled);
    void EnableCloseButton(bool enabled);
    bool closeEnabled() const { return m_closeEnabled; }

    // Checks the file named in the file field and shows its playing time.
    void OpenWAVFile();

    void ButtonAnalyzeClick();
    void ButtonDeNoiseClick();
    void ButtonFileClick();
    void ButtonDefaultClick();
    void ButtonSaveSettingsClick();
    void CheckBoxAddNoiseFreqClick();
    void CheckBoxAudibilityTestClick();

    // What the job's front end does on this thread.
    void clearStatusList();
    void addStatusLine(const QString& line);
    void setResultText(ResultField field, const QString& text);
    void setProgressPosition(int position);
    void requestRepaint();
    void setClipIndicator(bool on);
    void showJobArea();
    void setNoiseFreqText(const QString& text);
    bool askQuestion(const QString& title, const QString& text);
    void showMessage(const QString& text);
    void jobEnded(JobOutcome outcome);

signals:
    // A job's worker has returned (any outcome).
    void jobDone(JobOutcome outcome);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createAboutPanel();
    void createSoxPanel();
    void FormCreate(const std::vector<std::string>& arguments);
    void recogniseSwitch(const std::string& switchText, const std::string& noiseFreq);
    void startJob(JobKind kind);
    void EditFileChange();
    void FileDropDrop();
    void openLink(const QString& target);
    void setPlayingTime(const QString& text);
    void BoxRepaint(QPainter& painter);
    void TimerRepaintTimer();
    void TimerClippingTimer();
    void TimerRunWhenFinishedTimer();
    void TimerStartThreadTimer();
    void TimerHaltTimer();
    void centreOnDesktop();

    ProgramPaths m_paths;
    Session m_session;
    std::unique_ptr<WindowFrontEnd> m_frontEnd;
    TActionThread m_thread;

    RunMode m_runMode = RunMode::Check;
    bool m_closeEnabled = true;

    QPushButton* m_buttonFile = nullptr;
    QLineEdit* m_editFile = nullptr;
    QPushButton* m_buttonAbout = nullptr;
    QPushButton* m_buttonDefault = nullptr;
    QPushButton* m_buttonSaveSettings = nullptr;
    QPushButton* m_buttonAnalyze = nullptr;
    QPushButton* m_buttonDeNoise = nullptr;
    QGroupBox* m_groupDetection = nullptr;
    QGroupBox* m_groupRemoval = nullptr;
    QGroupBox* m_groupAudibility = nullptr;
    QComboBox* m_comboBoxNoiseFreq = nullptr;
    QLabel* m_labelClip = nullptr;
    std::array<TFloatEdit*, NumericSettingCount> m_numericEdits{};
    QCheckBox* m_checkBoxAudibilityTest = nullptr;
    QCheckBox* m_checkBoxCacheAmpl = nullptr;
    QCheckBox* m_checkBoxAddNoiseFreq = nullptr;
    QCheckBox* m_checkBoxBackup = nullptr;
    QCheckBox* m_checkBoxWriteLog = nullptr;
    QCheckBox* m_checkBoxDeleteTmp = nullptr;
    std::array<QLabel*, 5> m_labelAudibilityTest{};
    QLabel* m_labelLegendeAudibleNoise = nullptr;
    QLabel* m_labelPlayingTime = nullptr;
    std::array<QLineEdit*, ResultFieldCount> m_resultEdits{};
    QPlainTextEdit* m_status = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QFrame* m_panelSox = nullptr;
    QLabel* m_labelSoxHomepage = nullptr;
    QFrame* m_panelAbout = nullptr;
    std::vector<QWidget*> m_aboutClickTargets;
    QLabel* m_labelDoc = nullptr;
    QLabel* m_labelHomepage = nullptr;
    TFileDrop* m_fileDrop = nullptr;

    QTimer* m_timerClipping = nullptr;
    QTimer* m_timerRunWhenFinished = nullptr;
    QTimer* m_timerRepaint = nullptr;
    QTimer* m_timerStartThread = nullptr;
    QTimer* m_timerHalt = nullptr;
};
