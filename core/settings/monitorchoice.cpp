/*
 * Picks by name the monitor that the overlay covers, and tells whether the choice is worth
 * offering. Results are indexes into the list passed in, so they hold only for that list in that
 * order.
 */
#include "core/settings/monitorchoice.h"

namespace nookling {

namespace {
std::optional<qsizetype> indexOf(const QString &name, const QList<MonitorEntry> &monitors) {
    if (name.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < monitors.size(); ++i)
        if (monitors[i].name == name)
            return i;
    return std::nullopt;
}
} // namespace

std::optional<qsizetype> chooseMonitor(const QString &preferred,
                                       const QList<MonitorEntry> &monitors,
                                       const QString &primary) {
    if (monitors.isEmpty())
        return std::nullopt;
    if (const auto chosen = indexOf(preferred, monitors))
        return chosen;
    // An empty or unlisted primary name falls back to the first entry, which exists because an
    // empty list has already returned.
    return indexOf(primary, monitors).value_or(0);
}

bool monitorChoiceOffered(const QString &preferred, const QList<MonitorEntry> &monitors) {
    if (monitors.size() > 1)
        return true;
    // With one monitor "A", a saved "B" gives true, while a saved "A" or an empty name gives
    // false.
    return !preferred.isEmpty() && !indexOf(preferred, monitors);
}

QString monitorLabel(const MonitorEntry &monitor) {
    return QStringLiteral("%1 \u00b7 %2\u00d7%3")
        .arg(monitor.name)
        .arg(monitor.geometry.width())
        .arg(monitor.geometry.height());
}

} // namespace nookling
