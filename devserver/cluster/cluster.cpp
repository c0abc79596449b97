/*
 * Joins this process to the other nodes on the same Redis. Outgoing frames and notices go through
 * publish(), which packs them into one message on a group's channel or the shared one; on the
 * receiving nodes onMessage() unpacks it and emits a signal. Who is online where is kept in Redis
 * sets, which cameOnline() and dropNode() change and announce() writes again on each connect. A
 * timer, started by start(), runs beat(), which renews the heartbeat key and the chat lease and
 * then looks for dead nodes. Membership and presence changes gather in pending containers first
 * and are flushed from the event loop.
 */
#include "devserver/cluster/cluster.h"

#include "core/logcategories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devserver {

namespace {

// Ends each of the four header fields of a message. Those fields must not contain it, or the
// receiver would cut in the wrong place; the body comes last and may.
constexpr char kSep = '\x1f';
constexpr int kLiveFlushMs = 200;

// Renews the lease on the chats when this node holds it, takes it when
// nobody does; 1 when this node holds it afterwards.
const QByteArray kClaimScript = R"(
local v = redis.call('GET', KEYS[1])
if v == ARGV[1] then redis.call('PEXPIRE', KEYS[1], ARGV[2]) return 1 end
if not v then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 1 end
return 0)";

// Takes the node off the user's nodes; how many are left.
const QByteArray kDropScript = R"(
redis.call('SREM', KEYS[1], ARGV[1])
redis.call('SREM', KEYS[2], ARGV[2])
return redis.call('SCARD', KEYS[1]))";

// The keys must match those rowChangeOf() reads. The commit time travels as a decimal string, so
// the 64-bit value does not pass through a JSON double, which is exact only up to 2^53.
QByteArray rowChangeJson(const RowChange &c) {
    return QJsonDocument(QJsonObject{{"table", c.table},
                                     {"type", c.type},
                                     {"record", c.record},
                                     {"old", c.oldKeys},
                                     {"owner", c.ownerId},
                                     {"at", QString::number(c.commitMicros)},
                                     {"readers", QJsonArray::fromStringList(c.readers)}})
        .toJson(QJsonDocument::Compact);
}

// Missing fields come out empty or 0, and unreadable JSON gives an empty change rather than an
// error.
RowChange rowChangeOf(const QByteArray &json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    RowChange c;
    c.table = o.value("table").toString();
    c.type = o.value("type").toString();
    c.record = o.value("record").toObject();
    c.oldKeys = o.value("old").toObject();
    c.ownerId = o.value("owner").toString();
    c.commitMicros = o.value("at").toString().toLongLong();
    for (const QJsonValue &r : o.value("readers").toArray())
        c.readers.append(r.toString());
    return c;
}

// Drops the user's live presence unless a node still has a socket of it.
const QByteArray kDropLiveScript = R"(
if redis.call('SCARD', KEYS[1]) == 0 then redis.call('DEL', KEYS[2]) end
return 0)";

QByteArray liveJson(const LivePresence &live) {
    QJsonObject o{{"presence", live.presence}, {"updated_at", live.updatedAt}};
    if (live.status)
        o.insert(QStringLiteral("status"), live.status->toJson());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The reverse of liveJson(), which leaves the status key out when there is no status. Unreadable
// or empty JSON counts as no presence at all.
std::optional<LivePresence> liveOf(const QByteArray &json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty())
        return std::nullopt;
    LivePresence live{o.value("presence").toString(), std::nullopt,
                      o.value("updated_at").toString()};
    if (const QJsonValue s = o.value("status"); s.isObject()) {
        const QJsonObject so = s.toObject();
        LiveStatus status;
        status.message = so.value("message").toString();
        status.mood = so.value("mood");
        status.motion = so.value("motion").toString(QStringLiteral("idle"));
        status.isAfk = so.value("is_afk").toBool();
        live.status = status;
    }
    return live;
}

} // namespace

// With db 2 the prefix is "nk2:", so key("all") gives "nk2:all". m_node is built from m_settings
// because the argument has been moved from by then; this relies on m_settings being declared
// first.
Cluster::Cluster(ClusterSettings settings, RedisLink &link, int db, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_link(link),
      // Pub/sub channels are shared by all databases of a Redis: the number
      // keeps two clusters on one Redis apart.
      m_prefix("nk" + QByteArray::number(db) + ':'), m_node(m_settings.nodeId.toUtf8()) {
    m_beat.setInterval(m_settings.beatMs);
    connect(&m_beat, &QTimer::timeout, this, &Cluster::beat);
    connect(&m_link, &RedisLink::message, this, &Cluster::onMessage);
    // Redis may have restarted empty: this node says again who is here.
    connect(&m_link, &RedisLink::connected, this, [this] {
        announce();
        claimChats();
    });
}

// The link must still exist here. The node's entry in `nodes` and its user sets stay behind on
// purpose: the reaping nodes need them to find the users.
Cluster::~Cluster() {
    m_beat.stop();
    m_link.query({"DEL", key(QStringLiteral("alive:") + m_settings.nodeId)});
}

// Only the shared channel is joined here; group channels follow from setGroupsOf(). The first
// announcement comes with the link's connected signal, not from this call.
void Cluster::start() {
    m_link.subscribe(key(QStringLiteral("all")));
    m_link.start();
    m_beat.start();
}

// Node n1 sending a frame to user u7 gives n1, U, u7, an empty b and the frame, with kSep between
// them. Unused fields stay in as empty ones, since the receiver counts separators.
void Cluster::publish(const QByteArray &channel, char kind, const QString &a, const QByteArray &b,
                      const QByteArray &body) {
    QByteArray m;
    m.reserve(m_node.size() + a.size() + b.size() + body.size() + 8);
    m.append(m_node).append(kSep).append(kind).append(kSep).append(a.toUtf8()).append(kSep);
    m.append(b).append(kSep).append(body);
    m_link.command({"PUBLISH", channel, m});
}

// For that example the separators are found at 2, 4, 7 and 8: the kind is at 3, a is the 2 bytes
// from 5, b is empty and the body starts at 9. A message with fewer than four separators is
// dropped.
void Cluster::onMessage(const QByteArray &channel, const QByteArray &payload) {
    // origin, kind, a, b, then the body (which may hold anything).
    qsizetype at[4];
    qsizetype from = 0;
    for (qsizetype &p : at) {
        p = payload.indexOf(kSep, from);
        if (p < 0)
            return;
        from = p + 1;
    }
    if (QByteArrayView(payload).first(at[0]) == m_node)
        return; // this node delivered it already
    const char kind = payload.at(at[0] + 1);
    const QString a = QString::fromUtf8(payload.mid(at[1] + 1, at[2] - at[1] - 1));
    const QByteArray b = payload.mid(at[2] + 1, at[3] - at[2] - 1);
    const QByteArray body = payload.mid(at[3] + 1);
    const QString origin = QString::fromUtf8(payload.first(at[0]));
    Q_UNUSED(channel);
    switch (kind) {
    case 'F':
        // The group is not in the message but in the channel name: the prefix and the two
        // characters "g:" are cut off. Field a holds the user to leave out.
        emit groupFrame(QString::fromUtf8(channel.mid(m_prefix.size() + 2)), a, body);
        break;
    case 'U':
        emit userFrame(a, body);
        break;
    case 'C':
        // Sent on the shared channel, so other nodes see it too; only the one named in a has the
        // socket.
        if (a == m_settings.nodeId)
            emit connectionFrame(b.toULongLong(), body);
        break;
    case 'G':
        emit groupUpdated(a, body);
        break;
    case 'M':
        // Splitting an empty string would give a list with one empty user, hence the separate
        // case.
        emit membershipsChangedElsewhere(a, b.isEmpty() ? QStringList()
                                                        : QString::fromUtf8(b).split(u','));
        break;
    case 'S':
        emit sessionsEndedElsewhere();
        break;
    case 'R':
        emit rowChangedElsewhere(rowChangeOf(body));
        break;
    case 'E':
        // Only the node with the chat lease acts, so an event is not handled by several nodes. The
        // body is the event name, kSep and a bare JSON value, which is wrapped in brackets because
        // it may be a plain string or number and not a document.
        if (m_keepsChats) {
            const qsizetype cut = body.indexOf(kSep);
            emit chatEvent(origin, b.toULongLong(), a, QString::fromUtf8(body.first(cut)),
                           QJsonDocument::fromJson("[" + body.mid(cut + 1) + "]").array().at(0));
        }
        break;
    case 'O':
        if (m_keepsChats)
            emit chatUserGone(a);
        break;
    default:
        break;
    }
}

// ---- the relay -------------------------------------------------------------

void Cluster::toGroup(const QString &groupId, const QString &exceptUser, const QByteArray &frame) {
    publish(key(QStringLiteral("g:") + groupId), 'F', exceptUser, {}, frame);
}

void Cluster::toUser(const QString &userId, const QByteArray &frame) {
    publish(key(QStringLiteral("all")), 'U', userId, {}, frame);
}

void Cluster::toConnection(const QString &node, sio::ConnectionId connection,
                           const QByteArray &frame) {
    // A message to itself would be skipped in onMessage() and the frame lost, so it is delivered
    // directly.
    if (node == m_settings.nodeId)
        return emit connectionFrame(connection, frame);
    publish(key(QStringLiteral("all")), 'C', node, QByteArray::number(connection), frame);
}

void Cluster::groupChanged(const QString &groupId, const QByteArray &frame) {
    publish(key(QStringLiteral("all")), 'G', groupId, {}, frame);
}

bool Cluster::onlineElsewhere(const QString &userId) {
    const auto r = m_link.query({"SCARD", key(QStringLiteral("u:") + userId)});
    if (!r || r->type != RedisReply::Type::Integer)
        return false;
    // This node's own entry does not count: with a local user 1 means nowhere else and 2 means
    // elsewhere; without one, 1 is enough. When Redis gives no number the answer is no.
    return r->integer > (m_local.contains(userId) ? 1 : 0);
}

// m_listeners counts the local users of each group, and the channel is held from the first to the
// last of them. With two users in a group, the first to leave takes the count to 1 and nothing
// happens; the second takes it to 0 and unsubscribes. A group should appear only once in the list,
// or the counts drift.
void Cluster::setGroupsOf(const QString &userId, const QStringList &groupIds) {
    const QStringList before = m_groupsOfUser.value(userId);
    for (const QString &g : before) {
        if (groupIds.contains(g))
            continue;
        if (--m_listeners[g] <= 0) {
            m_listeners.remove(g);
            m_link.unsubscribe(key(QStringLiteral("g:") + g));
        }
    }
    for (const QString &g : groupIds) {
        if (before.contains(g))
            continue;
        if (++m_listeners[g] == 1)
            m_link.subscribe(key(QStringLiteral("g:") + g));
    }
    if (groupIds.isEmpty())
        m_groupsOfUser.remove(userId);
    else
        m_groupsOfUser.insert(userId, groupIds);
}

// Both directions are written: the user's set answers who is online, the node's set tells a reaper
// whom to take offline. m_local lets announce() restore them.
void Cluster::cameOnline(const QString &userId) {
    m_local.insert(userId);
    m_link.command({"SADD", key(QStringLiteral("u:") + userId), m_node});
    m_link.command({"SADD", key(QStringLiteral("nu:") + m_settings.nodeId), userId.toUtf8()});
}

bool Cluster::wentOffline(const QString &userId) {
    m_local.remove(userId);
    return dropNode(userId, m_settings.nodeId);
}

// Removal and count run in one script, so when two nodes drop the same user at once, only the
// later one sees 0.
bool Cluster::dropNode(const QString &userId, const QString &node) {
    const auto r =
        m_link.query({"EVAL", kDropScript, "2", key(QStringLiteral("u:") + userId),
                      key(QStringLiteral("nu:") + node), node.toUtf8(), userId.toUtf8()});
    // Without an answer nobody can say otherwise: offline.
    return !r || r->type != RedisReply::Type::Integer || r->integer == 0;
}

// NX and PX in a single SET make the check and the claim one step across nodes. True means the
// cooldown was free and now runs, false that one is running, nullopt that Redis could not say.
std::optional<bool> Cluster::claimCooldown(const QString &from, const QString &to, int ms) {
    const auto r = m_link.query({"SET", key(QStringLiteral("cool:%1:%2").arg(from, to)), "1", "NX",
                                 "PX", QByteArray::number(ms)});
    if (!r || r->type == RedisReply::Type::Error)
        return std::nullopt;
    return r->type == RedisReply::Type::Text; // "OK"; nil while one runs
}

void Cluster::forwardChat(sio::ConnectionId connection, const QString &userId, const QString &name,
                          const QJsonValue &payload) {
    // The payload is put in an array to be serialised and the outer brackets are cut off: "hi"
    // becomes ["hi"] and then "hi" again, quotes included. JSON escapes control characters, so the
    // first kSep in the body is the one after the name.
    const QByteArray json =
        QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    publish(key(QStringLiteral("all")), 'E', userId, QByteArray::number(connection),
            name.toUtf8() + kSep + json);
}

void Cluster::userGone(const QString &userId) {
    // The keeper handles it itself, since it would skip its own message. keepsChats() is also true
    // while the link is down, when publishing would reach nobody.
    if (keepsChats())
        emit chatUserGone(userId);
    else
        publish(key(QStringLiteral("all")), 'O', userId, {}, {});
}

// ---- what this node changed ------------------------------------------------------

void Cluster::membershipChanged(const QString &groupId, const QStringList &users) {
    // Sent once the change is committed: the handler that made it returns
    // to the loop first.
    if (m_pendingMemberships.isEmpty())
        QTimer::singleShot(0, this, &Cluster::flushMemberships);
    // Only the first entry sets the timer; while the list is not empty a flush is already due.
    m_pendingMemberships.append({groupId, users});
}

void Cluster::flushMemberships() {
    // Emptied before sending, so the next change finds an empty list and sets a new timer.
    const auto pending = std::exchange(m_pendingMemberships, {});
    for (const auto &[groupId, users] : pending)
        publish(key(QStringLiteral("all")), 'M', groupId, users.join(u',').toUtf8(), {});
}

void Cluster::sessionsEnded() {
    publish(key(QStringLiteral("all")), 'S', {}, {}, {});
}

void Cluster::rowChanged(const RowChange &change) {
    publish(key(QStringLiteral("all")), 'R', {}, {}, rowChangeJson(change));
}

void Cluster::shareLive(const QString &userId, const std::optional<LivePresence> &live) {
    // Written in batches a few times a second: a member list may lag the
    // last update by that much, the fan-out of every update pays nothing.
    if (m_pendingLive.isEmpty())
        QTimer::singleShot(kLiveFlushMs, this, &Cluster::flushLive);
    // A later update replaces the earlier one for the same user, so only the newest is written.
    // The timer is not restarted, so steady updates cannot hold the flush back. An empty value
    // asks for removal.
    m_pendingLive.insert(userId, live);
}

void Cluster::flushLive() {
    const auto pending = std::exchange(m_pendingLive, {});
    QList<QByteArray> set{"MSET"};
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const QByteArray k = key(QStringLiteral("live:") + it.key());
        if (it.value()) {
            set << k << liveJson(*it.value());
        } else {
            // The script deletes only when no node lists the user, since another node may have a
            // socket and have written the key.
            m_link.command({"EVAL", kDropLiveScript, "2", key(QStringLiteral("u:") + it.key()), k});
        }
    }
    // The list starts with the command word; without at least one key and value Redis would reject
    // the MSET.
    if (set.size() > 1)
        m_link.command(set);
}

// A missing key, no answer and unreadable JSON all come back as nullopt.
std::optional<LivePresence> Cluster::liveElsewhere(const QString &userId) {
    const auto r = m_link.query({"GET", key(QStringLiteral("live:") + userId)});
    if (!r || r->type != RedisReply::Type::Text)
        return std::nullopt;
    return liveOf(r->text);
}

// ---- liveness ----------------------------------------------------------------------

void Cluster::announce() {
    const QByteArray nodeUsers = key(QStringLiteral("nu:") + m_settings.nodeId);
    m_link.command({"SET", key(QStringLiteral("alive:") + m_settings.nodeId), "1", "PX",
                    QByteArray::number(m_settings.nodeTtlMs)});
    m_link.command({"SADD", key(QStringLiteral("nodes")), m_node});
    for (const QString &u : std::as_const(m_local)) {
        m_link.command({"SADD", key(QStringLiteral("u:") + u), m_node});
        m_link.command({"SADD", nodeUsers, u.toUtf8()});
    }
}

// Skipped while the link is down; the connected signal catches up. With the defaults, a key that
// lives 6000 ms and is renewed every 2000 ms outlasts two missed beats.
void Cluster::beat() {
    if (!m_link.isUp())
        return;
    m_link.command({"SET", key(QStringLiteral("alive:") + m_settings.nodeId), "1", "PX",
                    QByteArray::number(m_settings.nodeTtlMs)});
    // Repeated each time because another node may have reaped this one during a pause and removed
    // it from the set.
    m_link.command({"SADD", key(QStringLiteral("nodes")), m_node});
    claimChats();
    reapDeadNodes();
}

// Check and renewal run in one script, so two nodes cannot both take a free lease. Without an
// answer the lease counts as lost. If the keeper dies, the key lapses after the ttl and the next
// node to beat takes over.
void Cluster::claimChats() {
    const auto r = m_link.query({"EVAL", kClaimScript, "1", key(QStringLiteral("chats")), m_node,
                                 QByteArray::number(m_settings.nodeTtlMs)});
    const bool keeps = r && r->type == RedisReply::Type::Integer && r->integer == 1;
    if (keeps != m_keepsChats)
        qCInfo(nookling::log::lcDevserver).noquote()
            << QStringLiteral("[devserver] node %1 %2 the chats")
                   .arg(m_settings.nodeId, keeps ? "keeps" : "no longer keeps");
    m_keepsChats = keeps;
}

void Cluster::reapDeadNodes() {
    const auto nodes = m_link.query({"SMEMBERS", key(QStringLiteral("nodes"))});
    if (!nodes)
        return;
    for (const QByteArray &n : nodes->elements) {
        const QString node = QString::fromUtf8(n);
        if (node == m_settings.nodeId)
            continue;
        const auto alive = m_link.query({"EXISTS", key(QStringLiteral("alive:") + node)});
        // Only a definite 0 counts as dead; a failed query must not take a living node's users
        // offline.
        if (alive && alive->type == RedisReply::Type::Integer && alive->integer == 0)
            reap(node);
    }
}

void Cluster::reap(const QString &node) {
    // One node does it: whoever sets the claim first.
    const auto claim =
        m_link.query({"SET", key(QStringLiteral("reap:") + node), m_node, "NX", "PX", "30000"});
    // The claim is never deleted but lapses after 30 seconds, so another node can finish if this
    // one stops halfway.
    if (!claim || claim->type != RedisReply::Type::Text)
        return;
    const auto users = m_link.query({"SMEMBERS", key(QStringLiteral("nu:") + node)});
    qCWarning(nookling::log::lcDevserver).noquote()
        << QStringLiteral("[devserver] node %1 stopped answering; its %2 users go offline")
               .arg(node)
               .arg(users ? users->elements.size() : 0);
    if (users)
        for (const QByteArray &u : users->elements) {
            const QString userId = QString::fromUtf8(u);
            // The local check is needed because dropNode() also returns true when Redis gives no
            // answer, and a user with a socket here is plainly online.
            if (dropNode(userId, node) && !m_local.contains(userId)) {
                m_link.command({"DEL", key(QStringLiteral("live:") + userId)});
                emit offlineEverywhere(userId);
                userGone(userId);
            }
        }
    // Last, so that an interrupted reap leaves the node listed with its remaining users, and a
    // later beat can pick it up again.
    m_link.command({"DEL", key(QStringLiteral("nu:") + node)});
    m_link.command({"SREM", key(QStringLiteral("nodes")), node.toUtf8()});
}

} // namespace devserver
