#pragma once

#include "core/settings/desktoppreferences.h"
#include "core/settings/switchpreferences.h"

#include <QObject>
#include <QString>

#include <optional>

namespace nookling {

class HostBridge;
class LocalStore;

namespace settings {
inline const QString kPreferencesKey = QStringLiteral("nookling.notificationPreferences.v1");
} // namespace settings

// Which notices and sounds the user wants. Every field is on unless turned off.
struct NotificationPreferences {
    bool chatStatusToasts = true; // notices about chat requests (open, pending, expired, declined)
    bool nudgeToasts = true;      // notices about nudges (received, sent, refused)
    bool nudgeSound = true;       // the tone played when a nudge arrives

    bool operator==(const NotificationPreferences &) const = default;
};

enum class NotificationPreference { ChatStatusToasts, NudgeToasts, NudgeSound };

// "chatStatusToasts", "nudgeToasts", "nudgeSound".
QString notificationPreferenceName(NotificationPreference field);
std::optional<NotificationPreference> notificationPreferenceFromName(const QString &name);

bool preferenceValue(const NotificationPreferences &prefs, NotificationPreference field);
NotificationPreferences withPreference(NotificationPreferences prefs, NotificationPreference field,
                                       bool value);

// The record from the stored text. Missing, unparsable or non-object values
// give the defaults; in an object each field is taken only when it is a
// boolean, and anything else in it is dropped.
NotificationPreferences normalisePreferences(const std::optional<QString> &stored);

// JSON text of an object with exactly the three fields, in declaration order.
QString serialisePreferences(const NotificationPreferences &prefs);

// Holds the preferences of one signed-in session. Reads the stored values once
// at construction and writes the cleaned records back right away, so a
// damaged value is repaired; every change is written too. Failed writes are
// ignored: the in-memory record still applies. With a host, the desktop
// preferences are handed to it at construction and on every change, and
// start at log-in is read from and written to the desktop through it.
class SettingsProvider : public QObject {
    Q_OBJECT
public:
    explicit SettingsProvider(LocalStore &store, QObject *parent = nullptr);
    SettingsProvider(LocalStore &store, HostBridge *host, QObject *parent = nullptr);

    const NotificationPreferences &preferences() const { return m_prefs; }

    void setNotificationPreference(NotificationPreference field, bool value);
    // By field name; returns false (and changes nothing) for an unknown name.
    bool setNotificationPreference(const QString &name, bool value);

    const DesktopPreferences &desktopPreferences() const { return m_desktop; }
    void setHideBehindFullscreen(bool on);
    // The monitor the overlay covers, by name; empty for the primary one.
    void setMonitor(const QString &name);

    // What the desktop's autostart entry says now; false without a host.
    bool startAtLogin() const;
    // Writes or removes the autostart entry; false (with `error`) when the
    // desktop refused or there is no host.
    bool setStartAtLogin(bool on, QString &error);

    const SwitchPreferences &switches() const { return m_switches; }
    // The overlay's shortcut on or off; false when the desktop refused the
    // combination (the switch is then recorded off).
    bool setToggleShortcut(bool on);
    // Another combination for the shortcut ("Ctrl+Alt+K"); false, with
    // nothing changed, for text that is not a combination, or when the
    // desktop refuses it while the shortcut is on (which then turns it off).
    bool setShortcut(const QString &combination);
    // While the user records a new combination the old one is given back,
    // so pressing it does not hide the overlay.
    void setShortcutPaused(bool paused);
    void setAppearOffline(bool on);
    void setReducedMotion(bool on);
    void setRememberCatPlace(bool on);
    // Whether cats hold still now: the user's choice, else the desktop's.
    bool reducedMotion() const;

signals:
    void changed(const nookling::NotificationPreferences &preferences);
    // Also after a start-at-log-in change.
    void desktopChanged();
    void switchesChanged(const nookling::SwitchPreferences &switches);

private:
    void persist();
    void changeSwitches(const SwitchPreferences &next);
    bool applyShortcut();

    LocalStore &m_store;
    HostBridge *m_host = nullptr;
    NotificationPreferences m_prefs;
    DesktopPreferences m_desktop;
    SwitchPreferences m_switches;
};

} // namespace nookling
