#pragma once

// Pure rules of the Socket.IO endpoint: payload validation, chat bodies,
// request deadlines and nudge cooldowns. No sockets, no clocks of their own:
// callers pass the time in, so the rules can be tested alone.

#include "devserver/presence/presenceregistry.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver::sio {

inline constexpr int kMaxChatBodyUnits = 200;
inline constexpr int kMaxPresenceMessageUnits = 200;

// A non-empty string field of an object payload; nullopt for anything else.
std::optional<QString> stringField(const QJsonValue &payload, const QString &key);

// Ids a client sent, as a refusal may repeat them: the ids this server makes
// are short, so anything longer is cut rather than echoed in full.
constexpr int kMaxEchoedChars = 64;
QJsonObject echoable(QJsonObject about);

// What a `presence:update` announces. `status` holds `message`, `mood`,
// `motion` and `is_afk`, always all four.
struct PresenceInput {
    QString state; // "online" or "afk"
    LiveStatus status;
};
// Nullopt unless `state` is "online" or "afk" and the optional `status` has
// fields of the right types and known values.
std::optional<PresenceInput> parsePresenceUpdate(const QJsonValue &payload);

// The avatar of an `avatar:update`, reduced to the fields we pass on
// (`slot_index` 0, `hair_id`, `weapon_id`, `layer_visibility`, optional
// `expression`); nullopt for another slot, unknown items or wrong types.
std::optional<QJsonObject> parseAvatarUpdate(const QJsonValue &payload);

// The trimmed body of a chat message; nullopt when it is not a string, is
// empty after trimming or longer than kMaxChatBodyUnits UTF-16 units.
std::optional<QString> chatBody(const QJsonValue &body);

// "group:a:b" with the two user ids in ascending order: one key for both
// directions of a direct chat in one group.
QString pairKey(const QString &groupId, const QString &a, const QString &b);

// Deadlines by id, for chat requests that expire.
class Deadlines {
public:
    void set(const QString &id, qint64 atMs) { m_at.insert(id, atMs); }
    void remove(const QString &id) { m_at.remove(id); }
    bool contains(const QString &id) const { return m_at.contains(id); }
    // Removes and returns the ids whose deadline is at or before `nowMs`,
    // earliest first.
    QStringList takeDue(qint64 nowMs);
    // The earliest deadline, if any.
    std::optional<qint64> next() const;
    int size() const { return static_cast<int>(m_at.size()); }

private:
    QHash<QString, qint64> m_at;
};

// Per sender-and-target cooldown of nudges. Only a delivered nudge starts it.
class NudgeCooldowns {
public:
    explicit NudgeCooldowns(qint64 cooldownMs) : m_cooldownMs(cooldownMs) {}
    bool isCooling(const QString &from, const QString &to, qint64 nowMs) const;
    void start(const QString &from, const QString &to, qint64 nowMs);
    // Forgets cooldowns that have run out, so the table stays small.
    void prune(qint64 nowMs);
    int size() const { return static_cast<int>(m_until.size()); }

private:
    static QString key(const QString &from, const QString &to) { return from + u'\n' + to; }
    qint64 m_cooldownMs;
    QHash<QString, qint64> m_until;
};

} // namespace devserver::sio
