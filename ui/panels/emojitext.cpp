/*
 * Measures, shortens and draws strings that mix plain text with emoji by splitting them with
 * emojiRuns() and giving each run its own font. width() and draw() step through the runs with the
 * same metrics, so elided() can rely on width() for the room that draw() will take.
 */
#include "ui/panels/emojitext.h"

#include <QFontMetricsF>
#include <QPainter>

namespace nookling::ui::panels {

QFont emojiFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("Noto Color Emoji"), QStringLiteral("Segoe UI Emoji"),
                      QStringLiteral("Apple Color Emoji"), QFont().family()});
    font.setPixelSize(pixelSize);
    return font;
}

EmojiText::EmojiText(const QFont &textFont)
    : m_text(textFont), m_emoji(emojiFont(textFont.pixelSize() > 0 ? textFont.pixelSize() : 12)) {}

int EmojiText::width(const QString &text) const {
    const QFontMetricsF textMetrics(m_text);
    const QFontMetricsF emojiMetrics(m_emoji);
    qreal w = 0;
    for (const TextRun &run : emojiRuns(text))
        w += (run.emoji ? emojiMetrics : textMetrics).horizontalAdvance(run.text);
    // Rounded up, so a part pixel is never lost: 40.2 counts as 41.
    return int(std::ceil(w));
}

QString EmojiText::elided(const QString &text, int room) const {
    if (width(text) <= room)
        return text;
    const QString ellipsis(QChar(0x2026));
    QString cut = text;
    while (!cut.isEmpty()) {
        // An emoji outside the basic plane takes two UTF-16 units, so both go together; half a
        // pair is no character.
        cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
        if (width(cut + ellipsis) <= room)
            return cut + ellipsis;
    }
    // Returned even when the ellipsis alone is wider than `room`.
    return ellipsis;
}

void EmojiText::draw(QPainter &painter, qreal left, qreal baseline, const QString &text) const {
    const QFontMetricsF textMetrics(m_text);
    const QFontMetricsF emojiMetrics(m_emoji);
    qreal x = left;
    for (const TextRun &run : emojiRuns(text)) {
        painter.setFont(run.emoji ? m_emoji : m_text);
        painter.drawText(QPointF(x, baseline), run.text);
        x += (run.emoji ? emojiMetrics : textMetrics).horizontalAdvance(run.text);
    }
}

} // namespace nookling::ui::panels
