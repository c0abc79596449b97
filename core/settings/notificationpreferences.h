#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace nookling {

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

// Holds the preferences of one signed-in session. Reads the stored value once
// at construction and writes the cleaned record back right away, so a damaged
// value is repaired; every change is written too. Failed writes are ignored:
// the in-memory record still applies.
class SettingsProvider : public QObject {
    Q_OBJECT
public:
    explicit SettingsProvider(LocalStore &store, QObject *parent = nullptr);

    const NotificationPreferences &preferences() const { return m_prefs; }

    void setNotificationPreference(NotificationPreference field, bool value);
    // By field name; returns false (and changes nothing) for an unknown name.
    bool setNotificationPreference(const QString &name, bool value);

signals:
    void changed(const nookling::NotificationPreferences &preferences);

private:
    void persist();

    LocalStore &m_store;
    NotificationPreferences m_prefs;
};

} // namespace nookling
