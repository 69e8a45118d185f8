#pragma once

#include <QObject>

class QPainter;
class QTimer;
class QWidget;
class Session;

// The chunk map on the window's client area: painted by the window's paint
// handler from the session's chunk table, and refreshed through one repaint
// timer into which requests fold.
class ChunkMapView : public QObject {
    Q_OBJECT
public:
    ChunkMapView(QWidget& window, const Session& session);

    // Paints the frame and the cells; nothing while the table is rewritten.
    void BoxRepaint(QPainter& painter, bool audibilityColours) const;
    // A repaint soon; requests while one is pending fold into it.
    void requestRepaint();
    // Marks the map's area for the next paint (its colours have changed).
    void invalidate();

private:
    void TimerRepaintTimer();

    QWidget& m_window;
    const Session& m_session;
    QTimer* m_timerRepaint = nullptr;
};
