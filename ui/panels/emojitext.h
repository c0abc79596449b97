#pragma once

#include "ui/panels/statusrules.h"

#include <QFont>
#include <QList>
#include <QString>

class QPainter;

// Text with emoji drawn in colour. Qt 6.4 takes an emoji's glyph from the
// first font that has one, and the default sans-serif fonts carry plain
// outline emoji; so runs of emoji are drawn with a colour emoji font and the
// rest with the widget's font, on one baseline.
namespace nookling::ui::panels {

// The font for emoji at `pixelSize` logical px: a colour emoji family first.
QFont emojiFont(int pixelSize);

class EmojiText {
public:
    explicit EmojiText(const QFont &textFont);

    int width(const QString &text) const;
    // `text` cut at whole characters with "…" so that it fits `room` px.
    QString elided(const QString &text, int room) const;
    // Draws `text` from `left` on `baseline` (y).
    void draw(QPainter &painter, qreal left, qreal baseline, const QString &text) const;

private:
    QFont m_text;
    QFont m_emoji;
};

} // namespace nookling::ui::panels
