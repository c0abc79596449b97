/*
 * Cuts and cleans text by UTF-16 code unit, keeping surrogate pairs whole.
 */
#include "core/utf16.h"

namespace nookling {

QString truncateUtf16(const QString &text, int limit) {
    if (limit <= 0)
        return QString();
    if (text.size() <= limit)
        return text;
    int end = limit;
    // With "a" and an emoji (three units) and a limit of 2, the cut falls inside the pair, so only
    // "a" is returned.
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

QString storableText(const QString &text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i; // a pair: keep both
        else if (c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            out[i] = QChar::ReplacementCharacter;
    }
    if (out.startsWith(QChar(0xFEFF)))
        out[0] = QChar(0x2060);
    return out;
}

} // namespace nookling
