/*
 * Checks client payloads and keeps the timing rules for socket events, without sending anything
 * itself. The parsers return an empty optional for input they refuse. Deadlines and NudgeCooldowns
 * read no clock here: the caller passes the time in milliseconds, and it must come from the same
 * clock in every call.
 */
#include "devserver/socketio/rules.h"

#include "devserver/rows/rowstore.h"

#include <algorithm>

namespace devserver::sio {

// An absent key reads as undefined, which is not a string, so missing, mistyped and empty fields
// all give the same empty result.
std::optional<QString> stringField(const QJsonValue &payload, const QString &key) {
    if (!payload.isObject())
        return std::nullopt;
    const QJsonValue v = payload.toObject().value(key);
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

// Works on its own copy and shortens only top-level strings; nested objects and arrays go through
// as they are.
QJsonObject echoable(QJsonObject about) {
    for (auto it = about.begin(); it != about.end(); ++it) {
        if (it.value().isString() && it.value().toString().size() > kMaxEchoedChars)
            it.value() = it.value().toString().left(kMaxEchoedChars);
    }
    return about;
}

std::optional<PresenceInput> parsePresenceUpdate(const QJsonValue &payload) {
    if (!payload.isObject())
        return std::nullopt;
    const QJsonObject o = payload.toObject();
    const QString state = o.value(QStringLiteral("state")).toString();
    // "offline" from a connected user asks to appear offline (PresenceHub).
    if (state != QLatin1String("online") && state != QLatin1String("afk") &&
        state != QLatin1String("offline"))
        return std::nullopt;
    PresenceInput in;
    in.state = state;
    LiveStatus &status = in.status;
    // The state sets the flag first and an explicit is_afk below overrides it: state "afk" with
    // is_afk false gives isAfk false, while in.state stays "afk".
    status.isAfk = state == QLatin1String("afk");
    const QJsonValue statusValue = o.value(QStringLiteral("status"));
    if (!statusValue.isUndefined() && !statusValue.isNull()) {
        if (!statusValue.isObject())
            return std::nullopt;
        const QJsonObject s = statusValue.toObject();
        const QJsonValue m = s.value(QStringLiteral("message"));
        // Only an absent field keeps its default; a null message is not a string and refuses the
        // whole update.
        if (!m.isUndefined()) {
            if (!m.isString() || m.toString().size() > kMaxPresenceMessageUnits)
                return std::nullopt;
            status.message = m.toString();
        }
        const QJsonValue md = s.value(QStringLiteral("mood"));
        if (!md.isUndefined()) {
            if (!kMoods.contains(md.toString()))
                return std::nullopt;
            status.mood = md.toString();
        }
        const QJsonValue mo = s.value(QStringLiteral("motion"));
        if (!mo.isUndefined()) {
            if (!kMotions.contains(mo.toString()))
                return std::nullopt;
            status.motion = mo.toString();
        }
        const QJsonValue afk = s.value(QStringLiteral("is_afk"));
        if (!afk.isUndefined()) {
            if (!afk.isBool())
                return std::nullopt;
            status.isAfk = afk.toBool();
        }
    }
    return in;
}

std::optional<QJsonObject> parseAvatarUpdate(const QJsonValue &payload) {
    if (!payload.isObject())
        return std::nullopt;
    const QJsonValue av = payload.toObject().value(QStringLiteral("avatar"));
    if (!av.isObject())
        return std::nullopt;
    const QJsonObject a = av.toObject();
    const QJsonValue slot = a.value(QStringLiteral("slot_index"));
    if (!slot.isDouble() || slot.toDouble() != 0.0)
        return std::nullopt;
    const QString hair = a.value(QStringLiteral("hair_id")).toString();
    const QString weapon = a.value(QStringLiteral("weapon_id")).toString();
    if (!kHairIds.contains(hair) || !kWeaponIds.contains(weapon))
        return std::nullopt;
    const QJsonValue layersValue = a.value(QStringLiteral("layer_visibility"));
    if (!layersValue.isObject())
        return std::nullopt;
    const QJsonObject layers = layersValue.toObject();
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if (!kLayerNames.contains(it.key()) || !it.value().isBool())
            return std::nullopt;
    }
    // Built anew from the checked fields, so extra keys a client puts beside them are not passed
    // on.
    QJsonObject out{
        {"slot_index", 0}, {"hair_id", hair}, {"weapon_id", weapon}, {"layer_visibility", layers}};
    const QJsonValue expression = a.value(QStringLiteral("expression"));
    if (!expression.isUndefined()) {
        if (!kMoods.contains(expression.toString()))
            return std::nullopt;
        out.insert(QStringLiteral("expression"), expression);
    }
    return out;
}

std::optional<QString> chatBody(const QJsonValue &body) {
    if (!body.isString())
        return std::nullopt;
    // Trimmed before measuring, so surrounding whitespace does not count towards the limit and a
    // blank message is refused.
    const QString trimmed = body.toString().trimmed();
    if (trimmed.isEmpty() || trimmed.size() > kMaxChatBodyUnits)
        return std::nullopt;
    return trimmed;
}

// The smaller id goes first, so both directions share one key: group "g" with "bob" and "amy"
// gives "g:amy:bob" either way round.
QString pairKey(const QString &groupId, const QString &a, const QString &b) {
    return a < b ? groupId + u':' + a + u':' + b : groupId + u':' + b + u':' + a;
}

// Collects first and removes afterwards, since removing would disturb the running iteration.
// Sorting the pairs orders by time, then by id: with a at 30, b at 10 and c at 20, a call at 20
// returns b, c and leaves a.
QStringList Deadlines::takeDue(qint64 nowMs) {
    QList<QPair<qint64, QString>> due;
    for (auto it = m_at.begin(); it != m_at.end(); ++it) {
        if (it.value() <= nowMs)
            due.append({it.value(), it.key()});
    }
    std::sort(due.begin(), due.end());
    QStringList ids;
    for (const auto &[at, id] : due) {
        m_at.remove(id);
        ids.append(id);
    }
    return ids;
}

std::optional<qint64> Deadlines::next() const {
    std::optional<qint64> best;
    for (const qint64 at : m_at) {
        if (!best || at < *best)
            best = at;
    }
    return best;
}

// The end is exclusive: a cooldown of 5000 started at 1000 still holds at 5999 and is over at
// 6000, the same moment from which prune() removes it.
bool NudgeCooldowns::isCooling(const QString &from, const QString &to, qint64 nowMs) const {
    const auto it = m_until.constFind(key(from, to));
    return it != m_until.constEnd() && nowMs < it.value();
}

void NudgeCooldowns::start(const QString &from, const QString &to, qint64 nowMs) {
    m_until.insert(key(from, to), nowMs + m_cooldownMs);
}

void NudgeCooldowns::prune(qint64 nowMs) {
    for (auto it = m_until.begin(); it != m_until.end();) {
        if (it.value() <= nowMs)
            it = m_until.erase(it);
        else
            ++it;
    }
}

} // namespace devserver::sio
