/*
 * Loads three records (notification, desktop and switch preferences) from a LocalStore, keeps them
 * in memory and writes them back as text. A setter updates its record, calls persist() and emits a
 * signal; monitor, fullscreen and shortcut settings also go to the host when there is one. The
 * shortcut is the setting whose refusal changes a record: applyShortcut() may switch it off in
 * m_switches, so it has to run before persist(). The notification fields are walked through one
 * table of enum values, which loading, saving and name lookup share.
 */
#include "core/settings/notificationpreferences.h"

#include "core/hostbridge.h"
#include "core/localstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace nookling {

namespace {
// The order here is the key order in the stored text. A field left out would be neither loaded,
// saved nor found by name, even with its cases in the switches below.
constexpr NotificationPreference kFields[] = {NotificationPreference::ChatStatusToasts,
                                              NotificationPreference::NudgeToasts,
                                              NotificationPreference::NudgeSound};
} // namespace

QString notificationPreferenceName(NotificationPreference field) {
    switch (field) {
    case NotificationPreference::ChatStatusToasts:
        return QStringLiteral("chatStatusToasts");
    case NotificationPreference::NudgeToasts:
        return QStringLiteral("nudgeToasts");
    case NotificationPreference::NudgeSound:
        return QStringLiteral("nudgeSound");
    }
    // Reached only by a value that is none of the enumerators. With no default label, a compiler
    // can warn when a new enumerator lacks its case.
    return {};
}

std::optional<NotificationPreference> notificationPreferenceFromName(const QString &name) {
    for (NotificationPreference field : kFields) {
        if (notificationPreferenceName(field) == name)
            return field;
    }
    return std::nullopt;
}

bool preferenceValue(const NotificationPreferences &prefs, NotificationPreference field) {
    switch (field) {
    case NotificationPreference::ChatStatusToasts:
        return prefs.chatStatusToasts;
    case NotificationPreference::NudgeToasts:
        return prefs.nudgeToasts;
    case NotificationPreference::NudgeSound:
        return prefs.nudgeSound;
    }
    // A value outside the enumerators reads as on, like the defaults.
    return true;
}

// Works on its own copy of `prefs`, so the caller's record stays as it was and can be compared
// with the result.
NotificationPreferences withPreference(NotificationPreferences prefs, NotificationPreference field,
                                       bool value) {
    switch (field) {
    case NotificationPreference::ChatStatusToasts:
        prefs.chatStatusToasts = value;
        break;
    case NotificationPreference::NudgeToasts:
        prefs.nudgeToasts = value;
        break;
    case NotificationPreference::NudgeSound:
        prefs.nudgeSound = value;
        break;
    }
    return prefs;
}

// Starts from the defaults and overwrites field by field: {"nudgeSound":false,"nudgeToasts":"no"}
// turns the sound off, while nudgeToasts stays true because a string is not a boolean.
NotificationPreferences normalisePreferences(const std::optional<QString> &stored) {
    NotificationPreferences prefs;
    if (!stored)
        return prefs;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return prefs;
    const QJsonObject object = doc.object();
    for (NotificationPreference field : kFields) {
        const QJsonValue value = object.value(notificationPreferenceName(field));
        if (value.isBool())
            prefs = withPreference(prefs, field, value.toBool());
    }
    return prefs;
}

// The names hold no character that JSON would need escaped, so they go between the quotes as they
// are.
QString serialisePreferences(const NotificationPreferences &prefs) {
    // Written by hand: QJsonObject would sort the keys.
    QStringList members;
    for (NotificationPreference field : kFields) {
        members << QStringLiteral("\"%1\":%2")
                       .arg(notificationPreferenceName(field), preferenceValue(prefs, field)
                                                                   ? QStringLiteral("true")
                                                                   : QStringLiteral("false"));
    }
    return QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
}

SettingsProvider::SettingsProvider(LocalStore &store, QObject *parent)
    : SettingsProvider(store, nullptr, parent) {}

SettingsProvider::SettingsProvider(LocalStore &store, HostBridge *host, QObject *parent)
    : QObject(parent), m_store(store), m_host(host),
      m_prefs(normalisePreferences(store.get(settings::kPreferencesKey))),
      m_desktop(normaliseDesktopPreferences(store.get(settings::kDesktopPreferencesKey))),
      m_switches(normaliseSwitchPreferences(store.get(settings::kSwitchesKey))) {
    if (m_host) {
        m_host->setHideBehindFullscreen(m_desktop.hideBehindFullscreen);
        m_host->setPreferredMonitor(m_desktop.monitor);
    }
    // Before persist(), so the store gets the state that took effect: a stored "on" that the host
    // refuses, or that finds no host, is saved as off.
    applyShortcut();
    persist();
}

// The same name again costs no write, host call or signal. The host is told before the signal, so
// a slot finds it already up to date.
void SettingsProvider::setMonitor(const QString &name) {
    if (m_desktop.monitor == name)
        return;
    m_desktop.monitor = name;
    persist();
    if (m_host)
        m_host->setPreferredMonitor(name);
    emit desktopChanged();
}

// Brings the host in line with m_switches; an empty combination takes the shortcut away. It may
// clear toggleShortcut but neither saves nor signals, which is left to the callers.
bool SettingsProvider::applyShortcut() {
    if (!m_switches.toggleShortcut) {
        if (m_host)
            m_host->setToggleShortcut(QString());
        return true;
    }
    if (m_host && m_host->setToggleShortcut(m_switches.shortcut))
        return true;
    // Refused (held by another program, or no desktop): recorded off, so the
    // switch never claims a shortcut that does nothing.
    m_switches.toggleShortcut = false;
    return false;
}

// After a refusal the switch is off again, as it was before the call, yet the signal still goes
// out so a view that already shows "on" can correct itself.
bool SettingsProvider::setToggleShortcut(bool on) {
    SwitchPreferences next = m_switches;
    next.toggleShortcut = on;
    if (next == m_switches)
        return true;
    m_switches = next;
    const bool ok = applyShortcut();
    persist();
    emit switchesChanged(m_switches);
    return ok;
}

bool SettingsProvider::setShortcut(const QString &combination) {
    const std::optional<Shortcut> parsed = parseShortcut(combination);
    if (!parsed)
        return false;
    const SwitchPreferences before = m_switches;
    // Kept in the one standard spelling: "alt+ctrl+k" becomes "Ctrl+Alt+K". While the switch is
    // off, applyShortcut() succeeds and the combination is just remembered.
    m_switches.shortcut = formatShortcut(*parsed);
    const bool ok = applyShortcut();
    // Compared after applyShortcut(), so this catches both a new combination and a switch turned
    // off by a refusal.
    if (m_switches != before) {
        persist();
        emit switchesChanged(m_switches);
    }
    return ok;
}

// Pausing touches only the host. The switch stays on in m_switches, which is how resuming knows to
// register the combination again.
void SettingsProvider::setShortcutPaused(bool paused) {
    if (paused) {
        if (m_host)
            m_host->setToggleShortcut(QString());
        return;
    }
    const SwitchPreferences before = m_switches;
    // Resuming can be refused too, for instance when another program took the combination
    // meanwhile; the switch going off is then saved and signalled.
    applyShortcut();
    if (m_switches != before) {
        persist();
        emit switchesChanged(m_switches);
    }
}

void SettingsProvider::setAppearOffline(bool on) {
    SwitchPreferences next = m_switches;
    next.appearOffline = on;
    changeSwitches(next);
}

void SettingsProvider::setReducedMotion(bool on) {
    SwitchPreferences next = m_switches;
    next.reducedMotion = on;
    changeSwitches(next);
}

void SettingsProvider::setRememberCatPlace(bool on) {
    SwitchPreferences next = m_switches;
    next.rememberCatPlace = on;
    changeSwitches(next);
}

// Worked out on each call and not cached, so the host's current answer counts.
bool SettingsProvider::reducedMotion() const {
    return reducedMotionIn(m_switches.reducedMotion,
                           m_host ? m_host->desktopReducedMotion() : std::nullopt);
}

// The shared path for switches the host need not hear about; toggleShortcut must go through
// applyShortcut() instead.
void SettingsProvider::changeSwitches(const SwitchPreferences &next) {
    if (next == m_switches)
        return;
    m_switches = next;
    persist();
    emit switchesChanged(m_switches);
}

void SettingsProvider::setHideBehindFullscreen(bool on) {
    if (m_desktop.hideBehindFullscreen == on)
        return;
    m_desktop.hideBehindFullscreen = on;
    persist();
    if (m_host)
        m_host->setHideBehindFullscreen(on);
    emit desktopChanged();
}

bool SettingsProvider::startAtLogin() const {
    return m_host && m_host->startAtLogin().value_or(false);
}

bool SettingsProvider::setStartAtLogin(bool on, QString &error) {
    if (!m_host) {
        error = QStringLiteral("no desktop host");
        return false;
    }
    const bool ok = m_host->setStartAtLogin(on, error);
    // Sent after a failure as well, so views ask startAtLogin() again. The setting is not part of
    // m_desktop, and persist() is not involved.
    emit desktopChanged();
    return ok;
}

void SettingsProvider::setNotificationPreference(NotificationPreference field, bool value) {
    const NotificationPreferences next = withPreference(m_prefs, field, value);
    // An unchanged value is still written, but only a real change is signalled.
    const bool differs = next != m_prefs;
    m_prefs = next;
    persist();
    if (differs)
        emit changed(m_prefs);
}

bool SettingsProvider::setNotificationPreference(const QString &name, bool value) {
    const std::optional<NotificationPreference> field = notificationPreferenceFromName(name);
    if (!field)
        return false;
    setNotificationPreference(*field, value);
    return true;
}

// Writes the three records under their own keys, whichever of them changed.
void SettingsProvider::persist() {
    // A failed write leaves the value in memory; nothing to report.
    m_store.set(settings::kPreferencesKey, serialisePreferences(m_prefs));
    m_store.set(settings::kDesktopPreferencesKey, serialiseDesktopPreferences(m_desktop));
    m_store.set(settings::kSwitchesKey, serialiseSwitchPreferences(m_switches));
}

} // namespace nookling
