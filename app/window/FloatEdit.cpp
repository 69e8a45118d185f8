#include "app/window/FloatEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

TFloatEdit::TFloatEdit(const NumericSetting& setting, QWidget* parent)
    : QLineEdit(parent), m_setting(setting), m_valueOnEntry(setting.Value())
{
    showValue();
}

void TFloatEdit::setValue(double value)
{
    m_setting.setValue(value);
    m_valueOnEntry = m_setting.Value();
    showValue();
}

bool TFloatEdit::confirm()
{
    const bool taken = m_setting.setText(text().toStdString());
    // A taken text is the field's value from now on, also for Escape.
    if (taken)
        m_valueOnEntry = m_setting.Value();
    else
        m_setting.setValue(m_valueOnEntry);
    showValue();
    return taken;
}

void TFloatEdit::showValue()
{
    const QString formatted = QString::fromStdString(m_setting.text());
    if (text() != formatted) setText(formatted);
}

void TFloatEdit::focusInEvent(QFocusEvent* event)
{
    // A window coming back to the front does not enter the field anew.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_valueOnEntry = m_setting.Value();
    QLineEdit::focusInEvent(event);
}

void TFloatEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Another window or a popup taking the focus is not leaving the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    if (!confirm() && isEnabled() && isVisible()) {
        // Refused text keeps the user in the field. The focus cannot be taken
        // back while Qt is still handing it over, hence the queued call.
        QTimer::singleShot(0, this, [this] {
            if (isEnabled() && isVisible()) setFocus(Qt::OtherFocusReason);
        });
    }
}

void TFloatEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_setting.setValue(m_valueOnEntry);
        showValue();
        event->accept();
        return;
    }
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint();
    if (printable && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        static const QString allowed = QStringLiteral("0123456789-e.");
        for (const QChar c : typed) {
            if (!allowed.contains(c)) {
                event->accept();  // swallowed: not a character of a number
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}
