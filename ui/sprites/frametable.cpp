/*
 * Turns a sprite sheet's JSON frame list into rectangles and durations, all or nothing. The first
 * problem found ends the parse through fail(), which hands out the reason and yields nullopt, so a
 * table that is returned holds at least one frame, in the order of the array. Whether the
 * rectangles fit the image is left to the caller.
 */
#include "ui/sprites/frametable.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nookling::ui {

namespace {
std::optional<FrameTable> fail(QString *error, const QString &why) {
    if (error)
        *error = why;
    return std::nullopt;
}
} // namespace

std::optional<FrameTable> parseFrameTable(const QByteArray &json, QString *error) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(error, parseError.errorString());
    const QJsonValue frames = doc.object().value(QLatin1String("frames"));
    if (!frames.isArray())
        return fail(error, QStringLiteral("frame table has no frames array"));
    FrameTable table;
    for (const QJsonValue &entry : frames.toArray()) {
        const QJsonObject rect = entry.toObject().value(QLatin1String("frame")).toObject();
        const QJsonValue duration = entry.toObject().value(QLatin1String("duration"));
        // A missing or non-numeric field falls back to -1 or 0, values the check below rejects, so
        // absent and out-of-range fields share one error path.
        const QRect r(
            rect.value(QLatin1String("x")).toInt(-1), rect.value(QLatin1String("y")).toInt(-1),
            rect.value(QLatin1String("w")).toInt(0), rect.value(QLatin1String("h")).toInt(0));
        if (r.x() < 0 || r.y() < 0 || r.isEmpty() || !duration.isDouble() ||
            duration.toDouble() < 0)
            return fail(error, QStringLiteral("malformed frame %1").arg(table.frames.size()));
        table.frames.append({r, duration.toInt()});
    }
    if (table.frames.isEmpty())
        return fail(error, QStringLiteral("frame table is empty"));
    return table;
}

} // namespace nookling::ui
