/*
 * Makes a label look and act as a link. A left-button release opens the target, which is kept as
 * the label's tool tip, through openLink. openLink uses DialogHooks::openUrl when that is set and
 * the desktop's default handler otherwise.
 */
#include "app/window/LinkLabel.h"

#include "app/window/DialogHooks.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

LinkLabel::LinkLabel(const QString& text, const QString& target, QWidget* parent) : QLabel(text, parent)
{
    setToolTip(target);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
}

void LinkLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QLabel::mousePressEvent(event);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    // A click on a link is no click on the panel it lies on.
    event->accept();
    openLink(toolTip());
}

void openLink(const QString& target)
{
    // Any target beginning with "http", "https" included, is read as a web address; anything else
    // is turned into a file URL.
    const QUrl url = target.startsWith(QStringLiteral("http")) ? QUrl(target) : QUrl::fromLocalFile(target);
    if (DialogHooks::openUrl)
        DialogHooks::openUrl(url);
    else
        QDesktopServices::openUrl(url);
}
