#pragma once

#include <QObject>
#include <QStringList>

class QWidget;

// Accepts local files dropped on one control: collects their full names, in
// the order the platform lists them, and raises OnDrop.
class TFileDrop : public QObject {
    Q_OBJECT
public:
    explicit TFileDrop(QObject* parent = nullptr);

    void setDropControl(QWidget* control);
    QWidget* DropControl() const { return m_control; }
    void setEnableDrop(bool enabled);
    bool EnableDrop() const { return m_enabled; }

    const QStringList& Files() const { return m_files; }
    int FileCount() const { return static_cast<int>(m_files.size()); }

signals:
    void OnDrop();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_control = nullptr;
    bool m_enabled = false;
    QStringList m_files;
};
