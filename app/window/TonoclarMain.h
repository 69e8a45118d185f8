#pragma once

#include "app/ActionThread.h"
#include "app/CommandLine.h"
#include "app/Job.h"
#include "app/window/MainLayout.h"
#include "base/FrontEnd.h"
#include "base/Session.h"
#include "settings/ProgramPaths.h"
#include "settings/Settings.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class AboutPanel;
class ChunkMapView;
class CommandLineRun;
class QTimer;
class SpectrogramWindow;
class TFileDrop;
class WindowFrontEnd;

// Asked when the window is closed while a job runs.
inline constexpr const char* StopAndCloseQuestion = "A job is running. Stop it and close?";

// The program's one window: the file row, the settings groups, the job
// buttons, the results, the chunk map, the status list and the progress bar.
// Its fields are the only store of the settings; a job gets a snapshot of them
// and reports back through WindowFrontEnd. This class is the glue: the
// controls are laid out in MainLayout, the About panel, the chunk map and the
// command-line run have files of their own.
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
    // The file field's path, made absolute.
    std::string sourcePath() const;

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
    // Asks the running job to stop; it ends with "Job stopped." and leaves
    // only the source.
    void ButtonStopClick();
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
    // The spectrograms of the last job that ran to its end; the spectrogram
    // window shows them, now or when it opens.
    void showSpectrograms(std::shared_ptr<const SpectrogramSet> spectrograms);
    std::shared_ptr<const SpectrogramSet> spectrograms() const { return m_spectrograms; }
    // Opens the spectrogram window (or brings it to the front).
    void ButtonSpectrogramClick();
    SpectrogramWindow* spectrogramWindow() const { return m_spectrogramWindow; }
    // Delivers what the worker has sent and the window not yet shown.
    void deliverJobUpdates();

signals:
    // A job's worker has returned (any outcome).
    void jobDone(JobOutcome outcome);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const std::vector<std::string>& arguments);
    void connectControls();
    void recogniseSwitch(const std::string& switchText, const std::string& noiseFreq);
    void startJob(JobKind kind);
    void EditFileChange();
    void FileDropDrop();
    void setPlayingTime(const QString& text);
    void TimerClippingTimer();
    void TimerRunWhenFinishedTimer();
    void centreOnDesktop();

    ProgramPaths m_paths;
    Session m_session;
    std::unique_ptr<WindowFrontEnd> m_frontEnd;
    TActionThread m_thread;
    bool m_closeEnabled = true;

    MainControls m_controls;
    AboutPanel* m_panelAbout = nullptr;
    ChunkMapView* m_chunkMap = nullptr;
    CommandLineRun* m_commandLineRun = nullptr;
    SpectrogramWindow* m_spectrogramWindow = nullptr;
    std::shared_ptr<const SpectrogramSet> m_spectrograms;
    TFileDrop* m_fileDrop = nullptr;
    QTimer* m_timerClipping = nullptr;
    QTimer* m_timerRunWhenFinished = nullptr;
};
