/*
 * Runs chats between group members in two stages: a request waits for an answer until it expires,
 * and an accepted one opens a session or joins an open group session. handle() routes each client
 * event to its method, and answers go out through the Delivery, either to the asking connection or
 * to a user. Requests, their deadlines and the one expiry timer must change together, so code that
 * removes a request also removes its deadline and calls armExpiry(). Events inside a session pass
 * through presentSession(), which first drops people who are no longer in the group. Sessions and
 * their messages are kept in the hub's own members.
 */
#include "devserver/socketio/chathub.h"

#include "core/contract/socketevents.h"
#include "core/logcategories.h"
#include "devserver/socketio/people.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace devserver::sio {

namespace ev = nookling::contract::socketevent;

namespace {

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Logs and nothing more: the client gets no answer. Returning void lets handlers write `return
// ignored(...)`.
void ignored(const QString &name, const char *why) {
    qCWarning(nookling::log::lcSocketIo).noquote()
        << QStringLiteral("[socket.io] %1 ignored: %2").arg(name, why);
}

} // namespace

ChatHub::ChatHub(ChatSettings settings, Delivery &delivery, GroupStore &groups, QObject *parent)
    : QObject(parent), m_settings(settings), m_delivery(delivery), m_groups(groups) {
    m_monotonic.start();
    // One timer serves all requests; armExpiry() sets it anew for the nearest deadline.
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &ChatHub::expire);
}

// Looks at the prefix alone, so an unknown name such as chat:foo passes here and is turned down by
// handle().
bool ChatHub::isChatEvent(const QString &name) {
    return name.startsWith(QLatin1String("chat:"));
}

// True means the name was known, even if the event was then refused or ignored. Only the handlers
// that answer the asking connection itself are given `c`.
bool ChatHub::handle(ConnectionId c, const QString &userId, const QString &name,
                     const QJsonValue &payload) {
    if (name == ev::kChatRequest)
        request(c, userId, payload);
    else if (name == ev::kChatGroupRequest)
        groupRequest(c, userId, payload);
    else if (name == ev::kChatGroupRejoin)
        rejoin(c, userId, payload);
    else if (name == ev::kChatAccept)
        accept(c, userId, payload);
    else if (name == ev::kChatDecline)
        decline(userId, payload);
    else if (name == ev::kChatCancel)
        cancel(userId, payload);
    else if (name == ev::kChatTyping)
        typing(userId, payload);
    else if (name == ev::kChatMessage)
        message(userId, payload);
    else if (name == ev::kChatClose)
        close(userId, payload);
    else
        return false;
    return true;
}

// ---- requests --------------------------------------------------------------

void ChatHub::reject(ConnectionId c, const QString &reason, const QJsonObject &about) {
    QJsonObject payload = echoable(about);
    payload.insert(QStringLiteral("reason"), reason);
    m_delivery.send(c, ev::kChatRequestRejected, payload);
}

// Membership is tested before anything else, so someone outside the group gets not_allowed and
// does not learn whether the other user is online or in a chat.
void ChatHub::request(ConnectionId c, const QString &userId, const QJsonValue &payload) {
    const auto groupId = stringField(payload, QStringLiteral("group_id"));
    const auto to = stringField(payload, QStringLiteral("to_user_id"));
    if (!groupId || !to)
        return ignored(ev::kChatRequest, "group_id and to_user_id wanted");
    const QJsonObject about{{"group_id", *groupId}, {"to_user_id", *to}};
    if (*to == userId || !bothMembers(m_groups, *groupId, userId, *to))
        return reject(c, QStringLiteral("not_allowed"), about);
    if (directSession(*groupId, userId, *to))
        return reject(c, QStringLiteral("already_in_chat"), about);
    if (!m_delivery.isOnline(*to))
        return reject(c, QStringLiteral("offline"), about);
    offer(c, QStringLiteral("direct"), *groupId, userId, *to, about);
}

// Returns false only when the requester has reached the limit, which groupRequest() takes as the
// sign to stop. A repeated request counts as success. Duplicates are matched in one direction: if
// A has asked B, B asking A makes a second request, and accepting either drops both.
bool ChatHub::offer(ConnectionId c, const QString &kind, const QString &groupId,
                    const QString &from, const QString &to, const QJsonObject &about) {
    for (const Request &r : std::as_const(m_requests)) {
        if (r.kind == kind && r.groupId == groupId && r.from == from && r.to == to) {
            // Asked again while waiting: the same request, confirmed again.
            m_delivery.send(c, ev::kChatRequestSent, r.json);
            return true;
        }
    }
    // Tested after the duplicates, so asking again still works at the limit. With a limit of 3,
    // three waiting requests are allowed and a fourth is refused, since 3 >= 3.
    if (pendingFrom(from) >= m_settings.maxPendingPerUser) {
        reject(c, QStringLiteral("too_many_requests"), about);
        return false;
    }
    const Request &r = addRequest(kind, groupId, from, to);
    m_delivery.sendToUser(to, ev::kChatRequestReceived, r.json);
    m_delivery.sendToUser(from, ev::kChatRequestSent, r.json);
    return true;
}

// Sends a separate request to each other member who is online; the chat itself begins when the
// first of them accepts. If the group's chat is already open, no requests are made.
void ChatHub::groupRequest(ConnectionId c, const QString &userId, const QJsonValue &payload) {
    const auto groupId = stringField(payload, QStringLiteral("group_id"));
    if (!groupId)
        return ignored(ev::kChatGroupRequest, "group_id wanted");
    const QJsonObject about{{"group_id", *groupId}};
    if (!m_groups.isMember(*groupId, userId))
        return reject(c, QStringLiteral("not_allowed"), about);
    if (Session *s = groupSession(*groupId)) {
        if (s->present.contains(userId))
            return reject(c, QStringLiteral("group_chat_exists"), about);
        // A member who closed the window asks again: back into the open chat,
        // since a client without the session has no other way to rejoin it.
        join(*s, userId);
        return;
    }
    QStringList invitees;
    const QStringList members = m_groups.memberIds(*groupId);
    for (const QString &m : members) {
        if (m != userId && m_delivery.isOnline(m))
            invitees.append(m);
    }
    if (invitees.isEmpty())
        return reject(c, QStringLiteral("no_available_group_members"), about);
    // Requests already sent stand when the limit is hit. With a limit of 3, nothing waiting and
    // five members online, three are asked, the fourth brings one too_many_requests and the fifth
    // is not tried.
    for (const QString &to : std::as_const(invitees)) {
        if (!offer(c, QStringLiteral("group"), *groupId, userId, to, about))
            return;
    }
}

// Unlike groupRequest(), this does not invite anyone when no chat is open, and a user who is
// already present gets the session record instead of a refusal.
void ChatHub::rejoin(ConnectionId c, const QString &userId, const QJsonValue &payload) {
    const auto groupId = stringField(payload, QStringLiteral("group_id"));
    if (!groupId)
        return ignored(ev::kChatGroupRejoin, "group_id wanted");
    const QJsonObject about{{"group_id", *groupId}};
    if (!m_groups.isMember(*groupId, userId))
        return reject(c, QStringLiteral("not_allowed"), about);
    Session *s = groupSession(*groupId);
    if (!s)
        return reject(c, QStringLiteral("no_group_chat"), about);
    if (s->present.contains(userId))
        startSession(*s, {userId}); // already in: the record again, for this client
    else
        join(*s, userId);
}

void ChatHub::accept(ConnectionId c, const QString &userId, const QJsonValue &payload) {
    const auto requestId = stringField(payload, QStringLiteral("request_id"));
    if (!requestId)
        return ignored(ev::kChatAccept, "request_id wanted");
    const auto it = m_requests.find(*requestId);
    if (it == m_requests.end() || it->to != userId) {
        // Expired, withdrawn, unknown or someone else's: all look the same.
        m_delivery.send(c, ev::kChatAcceptRejected, QJsonObject{{"request_id", *requestId}});
        return;
    }
    // A copy, because erasing the entry ends the life of what `it` points to, and the request is
    // needed to the end of the method.
    const Request r = *it;
    m_requests.erase(it);
    m_deadlines.remove(r.id);
    armExpiry();
    // Membership and presence may have changed while the request waited, so they are tested again.
    // The request is gone by now, so both sides must be told or the requester would go on waiting.
    if (!bothMembers(m_groups, r.groupId, r.from, r.to) || !m_delivery.isOnline(r.from)) {
        m_delivery.send(c, ev::kChatAcceptRejected, QJsonObject{{"request_id", r.id}});
        m_delivery.sendToUser(r.from, ev::kChatDeclined,
                              QJsonObject{{"request_id", r.id}, {"from_user_id", r.from}});
        return;
    }
    if (r.kind == QLatin1String("direct")) {
        dropRequestsOf(r.kind, r.groupId, r.from, r.to);
        // A pair shares one direct session per group; if it is open it is sent again rather than
        // doubled.
        if (Session *existing = directSession(r.groupId, r.from, r.to)) {
            startSession(*existing, {r.from, r.to});
            return;
        }
        // Participants and present people start out the same, with an empty history. The session
        // is then started from the stored entry, not from this local copy.
        Session s{newId(), r.kind, r.groupId, {r.from, r.to}, {r.from, r.to}, {}};
        const QString id = s.id;
        m_sessions.insert(id, s);
        startSession(m_sessions[id], {r.from, r.to});
        return;
    }
    // Later accepters of a group request land here. If A asked B and C and B accepted first, C
    // joins the chat of A and B.
    if (Session *s = groupSession(r.groupId)) {
        join(*s, r.to);
        return;
    }
    // The empty requester drops all group requests to the accepter in this group, whoever sent
    // them. Those to other members stay, so that they can still join.
    dropRequestsOf(r.kind, r.groupId, QString(), r.to);
    Session s{newId(), r.kind, r.groupId, {r.from, r.to}, {r.from, r.to}, {}};
    const QString id = s.id;
    m_sessions.insert(id, s);
    startSession(m_sessions[id], {r.from, r.to});
}

void ChatHub::decline(const QString &userId, const QJsonValue &payload) {
    const auto requestId = stringField(payload, QStringLiteral("request_id"));
    // A missing id gives the end iterator as well, so the next test covers missing, unknown and
    // someone else's requests together.
    const auto it = requestId ? m_requests.constFind(*requestId) : m_requests.constEnd();
    if (it == m_requests.constEnd() || it->to != userId)
        return ignored(ev::kChatDecline, "no such request for this user");
    endRequest(*requestId, true);
}

// Only the requester can withdraw a request, as only the person asked can decline it.
void ChatHub::cancel(const QString &userId, const QJsonValue &payload) {
    const auto requestId = stringField(payload, QStringLiteral("request_id"));
    const auto it = requestId ? m_requests.constFind(*requestId) : m_requests.constEnd();
    if (it == m_requests.constEnd() || it->from != userId)
        return ignored(ev::kChatCancel, "no such request of this user");
    // The requester's client has let go of it already.
    endRequest(*requestId, false);
}

// Stores the request and its deadline under one id and arms the timer. The JSON is built once, so
// a repeated confirmation shows both people as they were when the request was made.
ChatHub::Request &ChatHub::addRequest(const QString &kind, const QString &groupId,
                                      const QString &from, const QString &to) {
    Request r{newId(), kind, groupId, from, to, {}};
    r.json = QJsonObject{{"request_id", r.id},
                         {"kind", kind},
                         {"group_id", groupId},
                         {"from", personIn(m_groups, groupId, from)},
                         {"to", personIn(m_groups, groupId, to)}};
    m_deadlines.set(r.id, nowMs() + m_settings.requestExpiryMs);
    armExpiry();
    return *m_requests.insert(r.id, r);
}

// The common end for requests that are declined, cancelled, expired or cut off by someone going
// offline; clients see the same event for each. An id that is already gone does nothing. The
// payload names the requester to both sides.
void ChatHub::endRequest(const QString &requestId, bool tellRequester) {
    const auto it = m_requests.find(requestId);
    if (it == m_requests.end())
        return;
    const Request r = *it;
    m_requests.erase(it);
    m_deadlines.remove(requestId);
    armExpiry();
    const QJsonObject payload{{"request_id", r.id}, {"from_user_id", r.from}};
    m_delivery.sendToUser(r.to, ev::kChatDeclined, payload);
    if (tellRequester)
        m_delivery.sendToUser(r.from, ev::kChatDeclined, payload);
}

// Requests a started session makes moot; clients drop them on their own
// when the session arrives. An empty `a` matches any requester.
void ChatHub::dropRequestsOf(const QString &kind, const QString &groupId, const QString &a,
                             const QString &b) {
    // erase() returns the next entry, so the loop steps forward only when nothing was removed.
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        // A direct request matches in both directions, so `a` must be a real user there. A group
        // request matches only when `b` is the person asked.
        const bool pair = kind == QLatin1String("direct")
                              ? ((it->from == a && it->to == b) || (it->from == b && it->to == a))
                              : it->to == b && (a.isEmpty() || it->from == a);
        if (it->kind == kind && it->groupId == groupId && pair) {
            m_deadlines.remove(it.key());
            it = m_requests.erase(it);
        } else {
            ++it;
        }
    }
    armExpiry();
}

void ChatHub::expire() {
    const QStringList due = m_deadlines.takeDue(nowMs());
    for (const QString &id : due) {
        qCInfo(nookling::log::lcSocketIo).noquote()
            << QStringLiteral("[socket.io] chat request expired");
        // Neither side may keep it: both hear that it is over.
        endRequest(id, true);
    }
    // Needed even when nothing was due: the timer is single-shot, and without this the remaining
    // requests would not expire until something else armed it.
    armExpiry();
}

void ChatHub::armExpiry() {
    const auto next = m_deadlines.next();
    if (!next) {
        m_expiryTimer.stop();
        return;
    }
    // A deadline already past would give a negative wait: 5000 due at 5200 is -200, raised to 0 so
    // that the timer fires at once.
    m_expiryTimer.start(static_cast<int>(std::max<qint64>(0, *next - nowMs())));
}

// Counts over all groups and both kinds, so a group request sent to four members uses four places
// of the limit.
int ChatHub::pendingFrom(const QString &userId) const {
    return static_cast<int>(std::count_if(m_requests.begin(), m_requests.end(),
                                          [&](const Request &r) { return r.from == userId; }));
}

// ---- sessions ----------------------------------------------------------------

ChatHub::Session *ChatHub::directSession(const QString &groupId, const QString &a,
                                         const QString &b) {
    // Both must be present. The pointer leads into m_sessions and must not be used after that
    // session is removed.
    for (Session &s : m_sessions) {
        if (s.kind == QLatin1String("direct") && s.groupId == groupId && s.present.contains(a) &&
            s.present.contains(b))
            return &s;
    }
    return nullptr;
}

// A group has at most one group session, because accept() looks here before it makes one. Who is
// present does not matter for the match.
ChatHub::Session *ChatHub::groupSession(const QString &groupId) {
    for (Session &s : m_sessions) {
        if (s.kind == QLatin1String("group") && s.groupId == groupId)
            return &s;
    }
    return nullptr;
}

// Finds the session an event names, or null if it is unknown or the user is not present in it.
// This is more than a lookup: it can close the session or remove people and tell the others, even
// if the event is ignored afterwards.
ChatHub::Session *ChatHub::presentSession(const QString &userId, const QJsonValue &payload) {
    const auto sessionId = stringField(payload, QStringLiteral("session_id"));
    if (!sessionId)
        return nullptr;
    const auto it = m_sessions.find(*sessionId);
    if (it == m_sessions.end() || !it->present.contains(userId))
        return nullptr;
    // Whoever has left the group since (over HTTP) hears nothing more of it:
    // a direct chat ends, a group chat goes on without them.
    const QStringList present = it->present;
    for (const QString &p : present) {
        if (m_groups.isMember(it->groupId, p))
            continue;
        if (it->kind == QLatin1String("direct")) {
            closeDirect(*it);
            return nullptr;
        }
        leave(*it, p);
        // leave() removes the session with its last person, and `it` is then no longer valid.
        if (!m_sessions.contains(*sessionId))
            return nullptr;
    }
    // The sender may be one of those just removed, so presence is tested once more.
    return it->present.contains(userId) ? &*it : nullptr;
}

// Built for one recipient, because self_user_id differs. Participants include those who have left
// the chat, so the names behind old messages stay known.
QJsonObject ChatHub::sessionJson(const Session &s, const QString &selfId) {
    QJsonArray participants;
    for (const QString &p : s.participants)
        participants.append(personIn(m_groups, s.groupId, p));
    return QJsonObject{{"session_id", s.id},     {"kind", s.kind},
                       {"group_id", s.groupId},  {"participants", participants},
                       {"self_user_id", selfId}, {"messages", s.history}};
}

// Also serves to send an open session again: the record is complete, with the history kept so far,
// so a client can rebuild its chat from it alone.
void ChatHub::startSession(Session &s, const QStringList &to) {
    for (const QString &u : to)
        m_delivery.sendToUser(u, ev::kChatSessionStarted, sessionJson(s, u));
}

void ChatHub::join(Session &s, const QString &userId) {
    if (s.present.contains(userId)) {
        startSession(s, {userId});
        return;
    }
    // Must be read before the list grows. Participants are not removed when they leave, so someone
    // coming back is not a newcomer and the others get only the short rejoin event.
    const bool newcomer = !s.participants.contains(userId);
    if (newcomer)
        s.participants.append(userId);
    s.present.append(userId);
    // Any group request still waiting for this user is answered by joining.
    dropRequestsOf(s.kind, s.groupId, QString(), userId);
    startSession(s, {userId});
    for (const QString &other : std::as_const(s.present)) {
        if (other == userId)
            continue;
        if (newcomer) // the others need the longer participant list
            m_delivery.sendToUser(other, ev::kChatSessionStarted, sessionJson(s, other));
        else
            m_delivery.sendToUser(other, ev::kChatParticipantRejoined,
                                  QJsonObject{{"session_id", s.id}, {"user_id", userId}});
    }
}

// `userId` must not refer into s.present, which changes at once; callers pass their own string.
// After the last person leaves, the session is removed and `s` must not be used again.
void ChatHub::leave(Session &s, const QString &userId) {
    s.present.removeAll(userId);
    const QString id = s.id;
    m_delivery.sendToUser(userId, ev::kChatSessionClosed, QJsonObject{{"session_id", id}});
    for (const QString &other : std::as_const(s.present))
        m_delivery.sendToUser(other, ev::kChatParticipantLeft,
                              QJsonObject{{"session_id", id}, {"user_id", userId}});
    if (s.present.isEmpty())
        m_sessions.remove(id);
}

// Ends the chat for both people, whoever closed it. The id and the list are copied first because
// `s` is gone once the entry is removed.
void ChatHub::closeDirect(Session &s) {
    const QString id = s.id;
    const QStringList present = s.present;
    m_sessions.remove(id);
    for (const QString &u : present)
        m_delivery.sendToUser(u, ev::kChatSessionClosed, QJsonObject{{"session_id", id}});
}

void ChatHub::typing(const QString &userId, const QJsonValue &payload) {
    Session *s = presentSession(userId, payload);
    // A payload that is no object yields an undefined value here, which fails the isBool() test.
    const QJsonValue isTyping = payload.toObject().value(QStringLiteral("is_typing"));
    if (!s || !isTyping.isBool())
        return ignored(ev::kChatTyping, "not in that session or no is_typing");
    const QJsonObject out{{"session_id", s->id}, {"user_id", userId}, {"is_typing", isTyping}};
    for (const QString &other : std::as_const(s->present)) {
        if (other != userId)
            m_delivery.sendToUser(other, ev::kChatTypingChanged, out);
    }
}

void ChatHub::message(const QString &userId, const QJsonValue &payload) {
    Session *s = presentSession(userId, payload);
    if (!s)
        return ignored(ev::kChatMessage, "not in that session");
    const auto body = chatBody(payload.toObject().value(QStringLiteral("body")));
    if (!body)
        return ignored(ev::kChatMessage, "body empty or too long");
    // The counter is shared by all sessions, so ids within one chat can have gaps: m7 here, m8 in
    // another chat, m9 here.
    const QJsonObject msg{
        {"message_id", QStringLiteral("m%1").arg(++m_messageCounter)},
        {"session_id", s->id},
        {"from_user_id", userId},
        {"body", *body},
        {"created_at", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
    s->history.append(msg);
    // The oldest messages go first: with a length of 50, the 51st message pushes out the first. At
    // 0 nothing is kept, yet the message is still delivered.
    while (s->history.size() > m_settings.historyLength)
        s->history.removeFirst();
    // The sender is included, and learns the id and time given to the message this way.
    for (const QString &u : std::as_const(s->present))
        m_delivery.sendToUser(u, ev::kChatMessageReceived, msg);
}

// Closing ends a direct chat for both, but a group chat only for the one who closes it.
void ChatHub::close(const QString &userId, const QJsonValue &payload) {
    Session *s = presentSession(userId, payload);
    if (!s)
        return ignored(ev::kChatClose, "not in that session");
    if (s->kind == QLatin1String("direct"))
        closeDirect(*s);
    else
        leave(*s, userId);
}

// Ends what depended on the user being online. Ids are gathered before anything is ended, because
// endRequest(), closeDirect() and leave() erase from the maps being walked. In a group chat that
// goes on, the user stays a participant and can rejoin later.
void ChatHub::onOffline(const QString &userId) {
    QStringList ids;
    for (const Request &r : std::as_const(m_requests)) {
        if (r.from == userId || r.to == userId)
            ids.append(r.id);
    }
    for (const QString &id : std::as_const(ids))
        endRequest(id, true);
    QStringList sessions;
    for (const Session &s : std::as_const(m_sessions)) {
        if (s.present.contains(userId))
            sessions.append(s.id);
    }
    for (const QString &id : std::as_const(sessions)) {
        // Looked up again by id, so a session that has gone in the meantime is passed over.
        const auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            continue;
        if (it->kind == QLatin1String("direct"))
            closeDirect(*it);
        else
            leave(*it, userId);
    }
}

} // namespace devserver::sio
