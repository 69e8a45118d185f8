#pragma once

#include <QFrame>
#include <QString>

#include <vector>

// The About panel over the upper half of the window: what the program does,
// a picture of the detection rule, and links to the manual. A click anywhere
// on it but on a link hides it again.
class AboutPanel : public QFrame {
    Q_OBJECT
public:
    AboutPanel(const QString& docPath, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<QWidget*> m_clickTargets;
};
