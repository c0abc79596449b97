#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <array>

namespace nookling::ui {

// One motion's frames: rectangles into the sheet (in frame-table order) and
// each frame's time in seconds by the timing rule.
struct SpriteStrip {
    QImage sheet;
    QList<QRect> frames;
    QList<double> durations;

    bool isEmpty() const { return frames.isEmpty(); }
};

// The three sheets and their frame tables.
class SpriteLibrary {
public:
    // The sheets built into the program, loaded on first use and kept for the
    // life of the process; a failed load is not retried.
    static const SpriteLibrary &shared();

    // Loads "Cat_idle", "Cat-working" and "cat-sleeping" (.png + .json) from
    // `dir` (a resource path or a folder).
    static SpriteLibrary load(const QString &dir);

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The strip for "idle", "working" or "sleep"; nullptr for other motions
    // or when the library failed to load.
    const SpriteStrip *strip(const QString &motion) const;

    // Every colour the sheets use (opaque pixels), for checks of the drawing.
    QList<QRgb> colours() const;

private:
    std::array<SpriteStrip, 3> m_strips; // idle, working, sleep
    QString m_error;
};

} // namespace nookling::ui
