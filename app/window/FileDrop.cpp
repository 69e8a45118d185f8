/*
 * Filters the events of one control so that it accepts drops of local files. setDropControl moves
 * the filter from the previous control to the new one and applies the current enabled state;
 * setEnableDrop switches the control's acceptDrops. A drag is accepted when it carries at least
 * one local file URL; on a drop, those files replace m_files before OnDrop is emitted.
 */
#include "app/window/FileDrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

QStringList localFiles(const QMimeData* mime)
{
    QStringList files;
    // A null or URL-less payload gives an empty list, and non-local URLs are skipped, so a drag of
    // web links counts as no files.
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

}  // namespace

TFileDrop::TFileDrop(QObject* parent) : QObject(parent) {}

void TFileDrop::setDropControl(QWidget* control)
{
    // The old control's events no longer reach this filter.
    if (m_control) m_control->removeEventFilter(this);
    m_control = control;
    if (m_control) {
        m_control->installEventFilter(this);
        m_control->setAcceptDrops(m_enabled);
    }
}

void TFileDrop::setEnableDrop(bool enabled)
{
    m_enabled = enabled;
    if (m_control) m_control->setAcceptDrops(enabled);
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event)
{
    // Events from other objects, or from any object while dropping is disabled, pass through
    // unchanged.
    if (watched != m_control || !m_enabled) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (localFiles(drag->mimeData()).isEmpty()) break;  // text drags stay the field's own
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = localFiles(drop->mimeData());
        // A drop without local files is left to the control's own handling.
        if (files.isEmpty()) break;
        drop->acceptProposedAction();
        // The list is stored before the signal, so slots read the new files through Files(); it
        // keeps them until the next drop.
        m_files = files;
        emit OnDrop();
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
