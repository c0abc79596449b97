/*
 * Parses, limits and formats the idle threshold in milliseconds; stored text is trimmed and parsed
 * before it meets the clamp.
 */
#include "core/avatar/afkthreshold.h"

#include "core/localstore.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace nookling {

double clampAfkThreshold(double ms, double fallback) {
    // Comes first because std::clamp passes NaN through and turns infinity into a limit.
    if (!std::isfinite(ms))
        return fallback;
    return std::clamp(ms, afk::kMinThresholdMs, afk::kMaxThresholdMs);
}

double parseStoredAfkThreshold(const std::optional<QString> &text) {
    if (!text)
        return afk::kDefaultThresholdMs;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return afk::kDefaultThresholdMs;
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return afk::kDefaultThresholdMs;
    return clampAfkThreshold(value);
}

double readStoredAfkThreshold(const LocalStore &store) {
    return parseStoredAfkThreshold(store.get(afk::kThresholdKey));
}

QString formatAfkThreshold(double ms) {
    // Whole values below 1e15 fit qint64 exactly and print without an exponent; others take the
    // shortest text that parses back to the same double.
    if (std::isfinite(ms) && ms == std::trunc(ms) && std::abs(ms) < 1e15)
        return QString::number(qint64(ms));
    return QString::number(ms, 'g', QLocale::FloatingPointShortest);
}

} // namespace nookling
