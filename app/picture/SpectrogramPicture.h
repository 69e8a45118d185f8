#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRgb>
#include <QSize>
#include <QString>

#include "report/Spectrogram.h"

enum class SpectrogramPanel { Before, After };

// The before-and-after picture of a job's spectrograms, at any size: the
// "Before" panel in the upper half, the "After" panel in the lower half, time
// from left to right on the chunk map's scale (chunk k of n at k / n of the
// width) with m:ss labels, frequency rising upwards with Hz labels, the noise
// segments marked under the time axis, the noise frequency marked beside each
// panel, and a colour bar with the dB scale at the right. Both front ends draw
// it: the window in its spectrogram window, the terminal program into a file.
// Needs a QGuiApplication (for the fonts).
class SpectrogramPicture {
public:
    // `set` must outlive the picture.
    SpectrogramPicture(const SpectrogramSet& set, QSize size);

    QSize size() const { return m_size; }
    // Where a panel's levels are drawn.
    QRect plotRect(SpectrogramPanel panel) const;
    QRect colourBarRect() const;
    // The colour scale, in dBFS: both panels share it.
    float lowestDb() const { return m_lowDb; }
    float highestDb() const { return m_highDb; }

    void paint(QPainter& painter) const;
    QImage image() const;

    // What lies under a point of the picture, as "Before  0:21.500  15621 Hz
    // -40.2 dBFS"; empty outside the panels' levels.
    QString readout(QPoint point) const;

private:
    const Spectrogram& panelData(SpectrogramPanel panel) const;
    bool shown(SpectrogramPanel panel) const;
    void paintPanel(QPainter& painter, SpectrogramPanel panel) const;
    void paintLevels(QPainter& painter, const Spectrogram& data, const QRect& plot) const;
    void paintTimeAxis(QPainter& painter, const QRect& plot) const;
    void paintFrequencyAxis(QPainter& painter, const Spectrogram& data, const QRect& plot) const;
    void paintColourBar(QPainter& painter) const;
    int xOfChunk(const QRect& plot, double chunk) const;
    double yOfHz(const Spectrogram& data, const QRect& plot, double hz) const;

    const SpectrogramSet& m_set;
    QSize m_size;
    int m_fontPixels;
    float m_lowDb = -120.0f;
    float m_highDb = -20.0f;
};

// The perceptually uniform "viridis" colour map, t from 0 (dark blue-violet)
// to 1 (yellow); outside that range the ends.
QRgb viridis(double t);

// The colour of cells no chunk was measured for.
inline constexpr QRgb SpectrogramEmptyColour = 0xff808080;

// Writes the picture as PNG, whatever the name's extension, through a
// temporary file beside it, so an existing file is replaced only by a whole
// picture. On failure returns false and sets `error` to a sentence naming the
// path.
bool saveSpectrogramPicture(const SpectrogramSet& set, const QString& path, QSize size, QString& error);
