#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace devserver {

// The live part of a status as a presence update announced it. Kept as
// fields, not JSON: it is written out with every fan-out and read back only
// when someone asks for the member list.
struct LiveStatus {
    QString message;
    QJsonValue mood = QStringLiteral("neutral"); // as the status row holds it
    QString motion = QStringLiteral("idle");
    bool isAfk = false;

    // {"message", "mood", "motion", "is_afk"}; no "mood" when it is undefined.
    QJsonObject toJson() const;
};

// What a connected user last announced: presence plus the live part of the
// status and when it was announced.
struct LivePresence {
    QString presence;                 // "online", "afk", or "offline" while appearing offline
    std::optional<LiveStatus> status; // none until the first presence update
    QString updatedAt;
};

// Who is connected right now and how: "online" or "afk"; anyone not here is
// "offline". In memory only; the Socket.IO endpoint fills it. Live status
// never goes to the `status` row: a write there would bump its `updated_at`.
class PresenceRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString presenceOf(const QString &userId) const;
    // Connected, but asked to appear offline: presenceOf() says "offline" and
    // nothing the user announces is passed on to others.
    bool appearsOffline(const QString &userId) const;
    std::optional<LivePresence> liveOf(const QString &userId) const;
    void set(const QString &userId, const QString &presence);
    void setLive(const QString &userId, const LivePresence &live);
    void remove(const QString &userId);
    // The user is no longer in these groups (left one, or the account is
    // gone): whoever still sees the user there has to be told.
    void endMemberships(const QString &userId, const QStringList &groupIds);

    // With several nodes: every change here is handed to `publish` (nullopt
    // when the user left), and users not connected here are looked up.
    struct Sharing {
        std::function<void(const QString &userId, const std::optional<LivePresence> &live)> publish;
        std::function<std::optional<LivePresence>(const QString &userId)> lookup;
    };
    void setSharing(Sharing sharing) { m_sharing = std::move(sharing); }

signals:
    void presenceChanged(const QString &userId, const QString &presence);
    void membershipsEnded(const QString &userId, const QStringList &groupIds);

private:
    void share(const QString &userId) const;

    QHash<QString, LivePresence> m_presence;
    Sharing m_sharing;
};

} // namespace devserver
