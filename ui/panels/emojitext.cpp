#include "ui/panels/emojitext.h"

#include <QFontMetricsF>
#include <QPainter>

namespace nookling::ui::panels {

namespace {

bool isPictograph(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2300 && c <= 0x23FF);
}

// Joiners, variation selectors and skin tones stay with the emoji before them.
bool joinsEmoji(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF);
}

} // namespace

QList<TextRun> emojiRuns(const QString &text) {
    QList<TextRun> runs;
    qsizetype i = 0;
    while (i < text.size()) {
        char32_t c = text.at(i).unicode();
        qsizetype len = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            len = 2;
        }
        const bool previousEmoji = !runs.isEmpty() && runs.last().emoji;
        const bool emoji = isPictograph(c) || (previousEmoji && joinsEmoji(c));
        if (runs.isEmpty() || runs.last().emoji != emoji)
            runs.append(TextRun{QString(), emoji});
        runs.last().text += text.mid(i, len);
        i += len;
    }
    return runs;
}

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
    return int(std::ceil(w));
}

QString EmojiText::elided(const QString &text, int room) const {
    if (width(text) <= room)
        return text;
    const QString ellipsis(QChar(0x2026));
    QString cut = text;
    while (!cut.isEmpty()) {
        cut.chop(cut.size() >= 2 && cut.at(cut.size() - 1).isLowSurrogate() ? 2 : 1);
        if (width(cut + ellipsis) <= room)
            return cut + ellipsis;
    }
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
