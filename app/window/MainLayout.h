#pragma once

#include "base/FrontEnd.h"
#include "settings/Settings.h"

#include <QColor>

#include <array>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class TFloatEdit;

// The controls of the main window, each in its fixed place. The window owns
// them (Qt parents); this only keeps the pointers together.
struct MainControls {
    QPushButton* buttonFile = nullptr;
    QLineEdit* editFile = nullptr;
    QPushButton* buttonAbout = nullptr;
    QPushButton* buttonDefault = nullptr;
    QPushButton* buttonSaveSettings = nullptr;
    QPushButton* buttonSpectrogram = nullptr;
    QPushButton* buttonAnalyze = nullptr;
    QPushButton* buttonDeNoise = nullptr;
    QComboBox* comboBoxNoiseFreq = nullptr;
    QLabel* labelClip = nullptr;
    std::array<TFloatEdit*, NumericSettingCount> numericEdits{};   // use edit() to find one
    QCheckBox* checkBoxAudibilityTest = nullptr;
    QCheckBox* checkBoxCacheAmpl = nullptr;
    QCheckBox* checkBoxAddNoiseFreq = nullptr;
    QCheckBox* checkBoxBackup = nullptr;
    QCheckBox* checkBoxWriteLog = nullptr;
    QCheckBox* checkBoxDeleteTmp = nullptr;
    std::array<QLabel*, 5> labelAudibilityTest{};
    QLabel* labelLegendeAudibleNoise = nullptr;
    QLabel* labelPlayingTime = nullptr;
    std::array<QLineEdit*, ResultFieldCount> resultEdits{};
    QPlainTextEdit* status = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* buttonStop = nullptr;   // beside the progress bar, while a job runs
    QFrame* panelSox = nullptr;

    // The field of a numeric setting.
    TFloatEdit* edit(NumericSetting Settings::*member) const;

    // Copying between the fields and a settings record (SettingsFields.cpp).
    // The fields' values into `settings` (all but the window position);
    // numeric text not yet confirmed is confirmed or reverted first.
    void readSettings(Settings& settings) const;
    // A record into the fields; the dependent rules are not applied here.
    void showSettings(const Settings& settings) const;
    // Every control a job locks, unlocked or locked; locking also locks the
    // fields that depend on a box, whose rules apply again once unlocked.
    void setJobControlsEnabled(bool enabled) const;
    // The dependent rules: the extra removal fields follow their box, the
    // audibility fields and labels follow the "Audibility Test" box.
    void applyAddNoiseFreqRule() const;
    void applyAudibilityRule() const;
};

// Creates every control of the window's own area (not the About panel) on
// `window`, with its name, caption, place and starting state; the result
// fields show `results`.
MainControls createMainControls(QWidget& window, const std::array<std::string, ResultFieldCount>& results);

// The notice that SoX is missing, with its download link; hidden.
QFrame* createSoxPanel(QWidget& window);

// The read-only fields' background, and a field's background set to a colour.
QColor infoTipColour();
void setFieldColour(QWidget* widget, const QColor& colour);
