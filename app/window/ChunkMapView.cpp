/*
 * Paints the chunk map into the window and schedules its repaints. The window's paint handler
 * calls BoxRepaint; requestRepaint arms a 100 ms single-shot timer whose timeout repaints just the
 * map area at once, unless ChunkMap::paintable is false; invalidate instead queues an ordinary
 * update of the same area.
 */
#include "app/window/ChunkMapView.h"

#include "base/Session.h"
#include "report/ChunkMap.h"

#include <QColor>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

// Built from a corner and a size, so FrameRight and FrameBottom lie just outside it, matching the
// black fill, whose two-point rectangle ends at Right - 1 and Bottom - 1 inclusive.
const QRect MapArea(ChunkMap::FrameLeft, ChunkMap::FrameTop, ChunkMap::FrameRight - ChunkMap::FrameLeft,
                    ChunkMap::FrameBottom - ChunkMap::FrameTop);

}  // namespace

ChunkMapView::ChunkMapView(QWidget& window, const Session& session)
    : QObject(&window), m_window(window), m_session(session), m_timerRepaint(new QTimer(&window))
{
    m_timerRepaint->setObjectName(QStringLiteral("TimerRepaint"));
    m_timerRepaint->setInterval(100);
    m_timerRepaint->setSingleShot(true);
    connect(m_timerRepaint, &QTimer::timeout, this, &ChunkMapView::TimerRepaintTimer);
}

void ChunkMapView::BoxRepaint(QPainter& painter, bool audibilityColours) const
{
    // Not even the black frame is drawn, so whatever the widget held there stays.
    if (!ChunkMap::paintable(m_session)) return;
    painter.fillRect(QRect(QPoint(ChunkMap::FrameLeft, ChunkMap::FrameTop),
                           QPoint(ChunkMap::FrameRight - 1, ChunkMap::FrameBottom - 1)),
                     Qt::black);
    for (const ChunkCell& cell : ChunkMap::cells(m_session, audibilityColours)) {
        const ChunkRgb rgb = ChunkMap::rgb(cell.colour);
        // Each cell spans from cell.left up to, but not including, cell.right, over the fixed cell
        // band.
        painter.fillRect(QRect(cell.left, ChunkMap::CellTop, cell.right - cell.left, ChunkMap::CellBottom - ChunkMap::CellTop),
                         QColor(rgb.red, rgb.green, rgb.blue));
    }
}

void ChunkMapView::requestRepaint()
{
    // An active timer is not restarted, so a burst of requests yields one repaint at most 100 ms
    // after the first, instead of being pushed back by each new one.
    if (!m_timerRepaint->isActive()) m_timerRepaint->start();
}

void ChunkMapView::invalidate() { m_window.update(MapArea); }

void ChunkMapView::TimerRepaintTimer()
{
    // While the noise flags are rewritten the previous picture stays.
    if (!ChunkMap::paintable(m_session)) return;
    // repaint draws immediately, unlike the queued update in invalidate.
    m_window.repaint(MapArea);
}
