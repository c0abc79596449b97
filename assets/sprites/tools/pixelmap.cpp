/*
 * Reads the text map line by line and sets pixels straight into a strip of six frames. The
 * palette, the current frame and the next row carry over from line to line, so a colour has to be
 * defined before the first row that uses it, while frames may come in any order. Errors leave
 * through fail, which stores the message and returns the null image.
 */
#include "pixelmap.h"

#include <QHash>
#include <QStringList>

namespace nookling::sprites {

namespace {
constexpr int kFrameSize = 32;
constexpr int kFrames = 6;

QImage fail(QString *error, const QString &why) {
    if (error)
        *error = why;
    return {};
}
} // namespace

QImage renderPixelMap(const QString &text, QString *error) {
    QHash<QChar, QRgb> palette;
    QImage sheet(kFrameSize * kFrames, kFrameSize, QImage::Format_ARGB32);
    sheet.fill(Qt::transparent);
    // -1 means no frame header has been read yet, so a pixel row at this point is an error.
    int frame = -1;
    int row = 0;
    bool seen[kFrames] = {};
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString where = QStringLiteral("line %1: ").arg(n + 1);
        if (line.startsWith(QLatin1String("palette "))) {
            const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            bool ok = false;
            // With a wrong number of parts `ok` stays false, and the check below stops before it
            // indexes into the list.
            const uint rgb = parts.size() == 3 ? parts[2].toUInt(&ok, 16) : 0;
            if (!ok || parts[1].size() != 1 || parts[1] == QLatin1String(".") ||
                parts[2].size() != 6)
                return fail(error, where + QStringLiteral("bad palette entry"));
            palette.insert(parts[1].at(0), qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), 255));
            continue;
        }
        if (line.startsWith(QLatin1String("frame "))) {
            // A header closes the frame before it. The last frame has no header after it, so its
            // length is checked after the loop.
            if (frame >= 0 && row != kFrameSize)
                return fail(error, where + QStringLiteral("previous frame is short"));
            bool ok = false;
            frame = line.mid(6).toInt(&ok);
            if (!ok || frame < 0 || frame >= kFrames || seen[frame])
                return fail(error, where + QStringLiteral("bad frame number"));
            seen[frame] = true;
            row = 0;
            continue;
        }
        if (frame < 0 || row >= kFrameSize || line.size() != kFrameSize)
            return fail(error, where + QStringLiteral("unexpected row"));
        for (int x = 0; x < kFrameSize; ++x) {
            const QChar c = line.at(x);
            if (c == QLatin1Char('.'))
                continue;
            const auto it = palette.constFind(c);
            if (it == palette.constEnd())
                return fail(error, where + QStringLiteral("colour '%1' not in palette").arg(c));
            // Frames lie side by side: column 5 of frame 2 lands at x = 69.
            sheet.setPixel(frame * kFrameSize + x, row, *it);
        }
        ++row;
    }
    for (int i = 0; i < kFrames; ++i)
        if (!seen[i])
            return fail(error, QStringLiteral("frame %1 missing").arg(i));
    if (row != kFrameSize)
        return fail(error, QStringLiteral("last frame is short"));
    return sheet;
}

} // namespace nookling::sprites
