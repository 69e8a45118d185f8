#pragma once

#include <QLabel>
#include <QString>

// A label that reads as a link and opens its target (a web address, or a
// local file such as the manual) with the desktop's default handler when it
// is clicked. The target is also its tool tip.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    LinkLabel(const QString& text, const QString& target, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Opens a web address or a local file with its default handler; a target that
// cannot be opened is ignored.
void openLink(const QString& target);
