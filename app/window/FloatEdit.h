#pragma once

#include "settings/Settings.h"

#include <QLineEdit>

// A text field holding one number within its limits, shown with a fixed number
// of decimals. The text is what jobs put into SoX command lines and logs, so
// the field never keeps text that is not its value once the user leaves it.
class TFloatEdit : public QLineEdit {
    Q_OBJECT
public:
    // Takes the limits, decimals and value of `setting`.
    explicit TFloatEdit(const NumericSetting& setting, QWidget* parent = nullptr);

    double Value() const { return m_setting.Value(); }
    // Out-of-range values store the nearest limit, silently; the text is
    // re-formatted either way.
    void setValue(double value);
    double Min() const { return m_setting.Min; }
    double Max() const { return m_setting.Max; }
    int Digits() const { return m_setting.Digits; }

    // The confirmed value as a setting (limits and decimals included).
    const NumericSetting& setting() const { return m_setting; }

    // The leaving rule without moving the focus: text that is a number within
    // the limits becomes the value (an empty text the minimum); anything else
    // goes back to the value the field had when it was entered. Returns
    // whether the typed text was taken.
    bool confirm();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showValue();

    NumericSetting m_setting;
    double m_valueOnEntry;
};
