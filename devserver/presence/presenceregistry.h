#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace devserver {

// What a connected user last announced: presence plus the live part of the
// status (`message`, `mood`, `motion`, `is_afk`) and when it was announced.
struct LivePresence {
    QString presence;   // "online" or "afk"
    QJsonObject status; // empty until the first presence update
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
    std::optional<LivePresence> liveOf(const QString &userId) const;
    void set(const QString &userId, const QString &presence);
    void setLive(const QString &userId, const LivePresence &live);
    void remove(const QString &userId);

signals:
    void presenceChanged(const QString &userId, const QString &presence);

private:
    QHash<QString, LivePresence> m_presence;
};

} // namespace devserver
