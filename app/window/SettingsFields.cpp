// Copying settings between the window's fields and a settings record, and the
// rules that enable fields by the state of a box.
#include "app/window/MainLayout.h"

#include "app/window/FloatEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The four fields of the audibility group, which the Audibility Test rules enable and disable
// together.
NumericSetting Settings::*const AudibilityMembers[] = {
    &Settings::AudibilityMinFactor,
    &Settings::AudibilityMinAmplitude,
    &Settings::MinAudibleNoisePercentage,
    &Settings::MinAudibleNoiseTime,
};

}  // namespace

// Walks the numeric settings in numericSettings() order and finds each field by member, so the
// order of the layout table does not matter here.
void MainControls::readSettings(Settings& settings) const
{
    settings.NoiseFreq = comboBoxNoiseFreq->currentText().toStdString();
    for (int k = 0; k < NumericSettingCount; ++k) {
        NumericSetting Settings::*member = numericSettings()[k].member;
        TFloatEdit* field = edit(member);
        // Confirming first means text still being typed is either taken, if valid, or reverted to
        // the value the field had on entry. The copied setting then matches what the field shows.
        field->confirm();
        settings.*member = field->setting();
    }
    settings.AudibilityTest = checkBoxAudibilityTest->isChecked();
    settings.CacheAmpl = checkBoxCacheAmpl->isChecked();
    settings.AddNoiseFreq = checkBoxAddNoiseFreq->isChecked();
    settings.KeepBackup = checkBoxBackup->isChecked();
    settings.WriteLogFile = checkBoxWriteLog->isChecked();
    settings.DeleteTmp = checkBoxDeleteTmp->isChecked();
}

void MainControls::showSettings(const Settings& settings) const
{
    comboBoxNoiseFreq->setEditText(QString::fromStdString(settings.NoiseFreq));
    for (int k = 0; k < NumericSettingCount; ++k) {
        NumericSetting Settings::*member = numericSettings()[k].member;
        // setValue clamps an out-of-range value to the nearest limit and also resets the field's
        // entry value, so pressing Escape afterwards returns to this value.
        edit(member)->setValue((settings.*member).Value());
    }
    checkBoxAudibilityTest->setChecked(settings.AudibilityTest);
    checkBoxCacheAmpl->setChecked(settings.CacheAmpl);
    checkBoxAddNoiseFreq->setChecked(settings.AddNoiseFreq);
    checkBoxBackup->setChecked(settings.KeepBackup);
    checkBoxWriteLog->setChecked(settings.WriteLogFile);
    checkBoxDeleteTmp->setChecked(settings.DeleteTmp);
}

void MainControls::setJobControlsEnabled(bool enabled) const
{
    // These controls are locked and unlocked without conditions. The box-dependent fields are left
    // out because, when unlocking, their state must come from the box rules, which EnableUI
    // applies afterwards.
    QWidget* always[] = {
        buttonAnalyze,        buttonDeNoise,     buttonFile,
        buttonSaveSettings,   buttonDefault,     editFile,
        comboBoxNoiseFreq,    edit(&Settings::CompOffset), edit(&Settings::Bandwidth),
        edit(&Settings::DetectGain), edit(&Settings::Factor), edit(&Settings::AnalysisPerc),
        checkBoxAddNoiseFreq, edit(&Settings::RemBandwidth), checkBoxBackup,
        checkBoxWriteLog,     checkBoxDeleteTmp, checkBoxAudibilityTest,
    };
    for (QWidget* widget : always) widget->setEnabled(enabled);
    // Unlocking stops here; locking goes on to disable the box-dependent fields too.
    if (enabled) return;
    edit(&Settings::RemOffset)->setEnabled(false);
    edit(&Settings::RemAddCount)->setEnabled(false);
    for (NumericSetting Settings::*member : AudibilityMembers) edit(member)->setEnabled(false);
    checkBoxCacheAmpl->setEnabled(false);
}

void MainControls::applyAddNoiseFreqRule() const
{
    const bool on = checkBoxAddNoiseFreq->isChecked();
    edit(&Settings::RemAddCount)->setEnabled(on);
    edit(&Settings::RemOffset)->setEnabled(on);
}

void MainControls::applyAudibilityRule() const
{
    const bool on = checkBoxAudibilityTest->isChecked();
    for (QLabel* label : labelAudibilityTest) label->setEnabled(on);
    for (NumericSetting Settings::*member : AudibilityMembers) edit(member)->setEnabled(on);
    checkBoxCacheAmpl->setEnabled(on);
    // The map's legend entry for audible noise shows only while the test is on.
    labelLegendeAudibleNoise->setVisible(on);
}
