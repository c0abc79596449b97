#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace nookling {

// One monitor as the desktop names it (an X RandR monitor, a Windows display).
struct MonitorEntry {
    QString name;
    QRect geometry;

    bool operator==(const MonitorEntry &) const = default;
};

// The monitors as the window system lists them, and the primary one's name.
struct MonitorList {
    QList<MonitorEntry> monitors;
    QString primary;
};

// The monitor the overlay covers: the one named `preferred` while it is
// connected; otherwise the primary one (by name), or the first when none is
// named primary. An empty `preferred` means the primary. nullopt only for an
// empty list.
std::optional<qsizetype> chooseMonitor(const QString &preferred,
                                       const QList<MonitorEntry> &monitors, const QString &primary);

// Whether the settings panel offers the choice: with one monitor there is
// nothing to choose, unless the stored choice names one that is not connected
// (the row then says so, and the user can go back to the primary).
bool monitorChoiceOffered(const QString &preferred, const QList<MonitorEntry> &monitors);

// How a monitor is shown to the user: its name and its size, "B · 1600×900".
QString monitorLabel(const MonitorEntry &monitor);

} // namespace nookling
