/*
 * Holds the chat rules without any widget, timer or socket. reduce() copies the state into a
 * Reducer, which offers the action to its groups in turn and returns the new state together with
 * the logs, the emits and a flag for a new notice; carrying these out is left to the caller.
 * pairKey() and sessionKey() decide which requests and sessions count as the same, which is how
 * duplicates and reopened chats are found. The rest are plain functions for the chat windows: what
 * a window shows, where it is placed, how its feed glides and what its composer may send.
 */
#include "ui/chat/chatstate.h"

#include "core/contract/pageeventnames.h"
#include "core/contract/socketevents.h"
#include "core/utf16.h"

#include <QHash>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace nookling::ui::chat {

using namespace nookling::contract;

namespace {

const QString kRequestId = QStringLiteral("request_id");
const QString kSessionId = QStringLiteral("session_id");
const QString kGroupId = QStringLiteral("group_id");
const QString kUserId = QStringLiteral("user_id");
const QString kKind = QStringLiteral("kind");
const QString kGroup = QStringLiteral("group");
const QString kDirect = QStringLiteral("direct");

// A missing or non-string value reads as an empty string, so two objects that both lack a field
// compare as equal in it.
QString text(const QJsonObject &o, const QString &key) {
    return o.value(key).toString();
}

QString personId(const QJsonValue &person) {
    return person.toObject().value(kUserId).toString();
}

// A missing list gives an empty result. An entry that is not an object becomes an empty one and
// still counts as a participant.
QList<QJsonObject> participants(const QJsonObject &session) {
    QList<QJsonObject> out;
    for (const QJsonValue &p : session.value(QStringLiteral("participants")).toArray())
        out << p.toObject();
    return out;
}

// Keeps the order of what remains.
template <typename Pred> void removeIf(QList<QJsonObject> &list, Pred pred) {
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

// Drops every request with the same id or pair key, then appends `request`.
void replaceRequest(QList<QJsonObject> &list, const QJsonObject &request) {
    // The pair key ignores direction: if "r1" from a to b is listed and "r2" from b to a arrives
    // in the same group, r1 goes and r2 is put at the end.
    const QString id = text(request, kRequestId);
    const QString key = requestPairKey(request);
    removeIf(list, [&](const QJsonObject &r) {
        return text(r, kRequestId) == id || requestPairKey(r) == key;
    });
    list << request;
}

// Good for a single run(), which moves the result out. It keeps only a reference to the context,
// which must therefore outlive it.
class Reducer {
public:
    // Works on a copy, so the caller's state stays as it was.
    Reducer(const ChatState &state, const ChatContext &context) : m_context(context) {
        m_out.state = state;
    }

    ChatOutcome run(const ChatAction &action);

private:
    // With its preference off, a notice changes nothing at all: one that is already up stays, and
    // no timer is asked for. Otherwise the new text replaces the old.
    void notice(NoticeKind kind, const QString &message) {
        if (!(kind == NoticeKind::Chat ? m_context.chatNotices : m_context.nudgeNotices))
            return;
        m_out.state.notice = message;
        m_out.noticeShown = true;
    }
    // Only collects the event; the caller sends it once the new state is in place.
    void emitEvent(const QString &name, QJsonObject payload) {
        m_out.emits << SocketEmit{name, std::move(payload)};
    }
    // The pointer leads into the session list, so it must not be used after a session was added or
    // removed.
    SessionState *session(const QString &id) {
        const int i = m_out.state.sessionIndex(id);
        return i < 0 ? nullptr : &m_out.state.sessions[i];
    }

    // Requests (starting chats, incoming and outgoing requests), session
    // events, nudge notices and the user's own answers: each returns false for
    // an action of another group.
    bool requestEvent(const ChatAction &action);
    bool sessionEvent(const ChatAction &action);
    bool nudgeEvent(const ChatAction &action);
    bool userAction(const ChatAction &action);
    void startDirectChat(const QJsonObject &d);
    void sessionStarted(const QJsonObject &record);

    ChatState &s() { return m_out.state; }

    const ChatContext &m_context;
    ChatOutcome m_out;
};

// Turns down what the state already shows to be a duplicate, else asks the service. It adds
// nothing to `pending` itself; that happens when RequestSent arrives.
void Reducer::startDirectChat(const QJsonObject &d) {
    if (!d.contains(kGroupId) || !d.contains(QStringLiteral("to_user_id")))
        return;
    const QString groupId = text(d, kGroupId);
    const QString to = text(d, QStringLiteral("to_user_id"));
    // Only direct chats of the same group count, so the same friend can still be asked from
    // another group.
    for (const SessionState &st : s().sessions) {
        if (text(st.session, kKind) != kDirect || text(st.session, kGroupId) != groupId)
            continue;
        for (const QJsonObject &p : participants(st.session)) {
            if (text(p, kUserId) == to) {
                notice(NoticeKind::Chat, QStringLiteral("Chat is already open."));
                return;
            }
        }
    }
    // Without the own id the pair key cannot be built, so this check is skipped and the request
    // goes out.
    if (!m_context.ownUserId.isEmpty()) {
        const QString key = pairKey(groupId, m_context.ownUserId, to);
        for (const QJsonObject &r : s().pending) {
            if (requestPairKey(r) == key) {
                notice(NoticeKind::Chat, QStringLiteral("Chat request is already pending."));
                return;
            }
        }
    }
    m_out.logs << LogLine{false, QStringLiteral("[ChatLayer] start direct chat:"), d};
    emitEvent(socketevent::kChatRequest, d);
}

// Clears the requests this session settles, then adds the session or updates the one it continues,
// keeping what is known about that one.
void Reducer::sessionStarted(const QJsonObject &record) {
    const QString id = text(record, kSessionId);
    const QString selfId = sessionSelfId(record, m_context.ownUserId);
    const QList<QJsonObject> people = participants(record);
    std::optional<QString> peerId;
    // The first participant other than the user counts as the peer; there is none if the user is
    // alone in the list.
    for (const QJsonObject &p : people) {
        if (text(p, kUserId) != selfId) {
            peerId = text(p, kUserId);
            break;
        }
    }
    const QString groupId = text(record, kGroupId);
    const QString kind = text(record, kKind);
    // A direct chat settles the requests between these two people in either direction, but leaves
    // those of other friends in the group alone.
    if (kind == kDirect && !selfId.isEmpty() && peerId) {
        const QString key = pairKey(groupId, selfId, *peerId);
        const auto sameKey = [&](const QJsonObject &r) { return requestPairKey(r) == key; };
        removeIf(s().incoming, sameKey);
        removeIf(s().pending, sameKey);
    } else {
        // For a group chat, every invite of that group is settled, whoever sent it. A direct
        // session with no known user or peer also lands here and clears by group and kind.
        const auto sameGroup = [&](const QJsonObject &r) {
            return text(r, kGroupId) == groupId && text(r, kKind) == kind;
        };
        removeIf(s().incoming, sameGroup);
        removeIf(s().pending, sameGroup);
    }

    // A session with the same key but another id is the same chat opened again, such as group "g1"
    // returning under a new session id.
    const QString key = sessionKey(record);
    int predecessor = -1;
    for (int i = 0; i < s().sessions.size(); ++i) {
        const SessionState &st = s().sessions[i];
        if (st.sessionId() != id && sessionKey(st.session) == key) {
            predecessor = i;
            break;
        }
    }
    // A session already listed under this id takes precedence over the predecessor as the source
    // of what is carried over.
    const int existing = s().sessionIndex(id);
    std::optional<SessionState> earlier;
    if (existing >= 0)
        earlier = s().sessions[existing];
    else if (predecessor >= 0)
        earlier = s().sessions[predecessor];

    QList<QJsonObject> messages;
    // An array in the record replaces the history, even if it is empty. Only when there is none
    // are the earlier messages kept.
    if (record.value(QStringLiteral("messages")).isArray()) {
        for (const QJsonValue &m : record.value(QStringLiteral("messages")).toArray())
            messages << m.toObject();
    } else if (earlier) {
        messages = earlier->messages;
    }

    SessionState next;
    if (earlier) {
        // Carries over who left and who is typing. The user is evidently back, so their own id no
        // longer counts as left.
        next = *earlier;
        next.leftUserIds.remove(selfId);
    }
    // Has to come after the copy above, which would otherwise overwrite the new record.
    next.session = record;
    next.messages = messages;

    // Removing an entry shifts those behind it, so the id is looked up again: with the predecessor
    // at 0 and the session at 1, it is now at 0. `earlier` is a copy and survives the removal. A
    // chat under a new id goes to the end of the list.
    if (predecessor >= 0)
        s().sessions.removeAt(predecessor);
    if (const int at = s().sessionIndex(id); at >= 0)
        s().sessions[at] = next;
    else
        s().sessions << next;
}

// Returns true for its own actions even when the detail is unusable, so that they are dropped here
// and not offered to the next group.
bool Reducer::requestEvent(const ChatAction &action) {
    using T = ChatAction::Type;
    const bool hasDetail = action.detail.isObject();
    const QJsonObject d = action.detail.toObject();
    switch (action.type) {
    case T::StartDirectChat:
        if (hasDetail)
            startDirectChat(d);
        break;
    case T::OpenGroupChat: {
        if (!hasDetail || !d.contains(kGroupId))
            break;
        // An open group session turns the request into a rejoin. The state stays as it is until
        // the service answers.
        const QString groupId = text(d, kGroupId);
        const bool open = std::any_of(s().sessions.cbegin(), s().sessions.cend(), [&](auto &st) {
            return text(st.session, kKind) == kGroup && text(st.session, kGroupId) == groupId;
        });
        emitEvent(open ? socketevent::kChatGroupRejoin : socketevent::kChatGroupRequest, d);
        break;
    }
    case T::RequestReceived:
        if (!hasDetail)
            break;
        m_out.logs << LogLine{false, QStringLiteral("[ChatLayer] request received:"), d};
        replaceRequest(s().incoming, d);
        break;
    case T::RequestSent: {
        if (!hasDetail)
            break;
        // The request becomes pending only now that it is confirmed as sent, replacing an older
        // one between the same people.
        replaceRequest(s().pending, d);
        const QString name = displayName(d.value(QStringLiteral("to")));
        notice(NoticeKind::Chat, text(d, kKind) == kGroup
                                     ? QStringLiteral("Group chat invite sent to %1.").arg(name)
                                     : QStringLiteral("Chat request sent to %1.").arg(name));
        break;
    }
    case T::RequestRejected:
        // Needs no usable detail: an absent reason gives the general failure text, and the log
        // keeps the detail as it came.
        m_out.logs << LogLine{true, QStringLiteral("[ChatLayer] request rejected:"), action.detail};
        notice(NoticeKind::Chat, requestRejectedText(text(d, QStringLiteral("reason"))));
        break;
    case T::AcceptRejected:
        // The user's Accept has already dropped the request, so there is normally nothing left to
        // remove. Without an id, just the notice is shown.
        if (d.contains(kRequestId)) {
            const QString id = text(d, kRequestId);
            removeIf(s().incoming, [&](const QJsonObject &r) { return text(r, kRequestId) == id; });
        }
        notice(NoticeKind::Chat, QStringLiteral("That chat request expired."));
        break;
    case T::Declined: {
        if (!hasDetail)
            break;
        const QString id = text(d, kRequestId);
        const auto sameId = [&](const QJsonObject &r) { return text(r, kRequestId) == id; };
        // The id may belong to a request in either direction, so both lists are searched.
        removeIf(s().incoming, sameId);
        removeIf(s().pending, sameId);
        const QString from = text(d, QStringLiteral("from_user_id"));
        // The notice depends on `from_user_id` being the user's own id; with that id unknown, the
        // request disappears silently.
        if (!m_context.ownUserId.isEmpty() && from == m_context.ownUserId)
            notice(NoticeKind::Chat, QStringLiteral("Chat request declined."));
        break;
    }
    default:
        return false;
    }
    return true;
}

// Updates one session found by its id. Events for a session that is not listed change nothing.
bool Reducer::sessionEvent(const ChatAction &action) {
    using T = ChatAction::Type;
    const bool hasDetail = action.detail.isObject();
    const QJsonObject d = action.detail.toObject();
    switch (action.type) {
    case T::SessionStarted:
        if (hasDetail)
            sessionStarted(d);
        break;
    case T::MessageReceived:
        if (SessionState *st = hasDetail ? session(text(d, kSessionId)) : nullptr) {
            st->messages << d;
            // A message ends its sender's typing, with no need for a separate typing event.
            st->typingUserIds.remove(text(d, QStringLiteral("from_user_id")));
        }
        break;
    case T::TypingChanged: {
        const QString user = text(d, kUserId);
        // The user's own typing is not recorded.
        if (!hasDetail || (!m_context.ownUserId.isEmpty() && user == m_context.ownUserId))
            break;
        if (SessionState *st = session(text(d, kSessionId))) {
            // A missing or non-boolean flag counts as not typing.
            if (d.value(QStringLiteral("is_typing")).toBool())
                st->typingUserIds.insert(user);
            else
                st->typingUserIds.remove(user);
        }
        break;
    }
    case T::ParticipantLeft:
        if (SessionState *st = hasDetail ? session(text(d, kSessionId)) : nullptr) {
            // The person stays in the participant list and is only marked as left, which
            // windowView() reads for the peer.
            st->leftUserIds.insert(text(d, kUserId));
            st->typingUserIds.remove(text(d, kUserId));
        }
        break;
    case T::ParticipantRejoined:
        if (SessionState *st = hasDetail ? session(text(d, kSessionId)) : nullptr) {
            st->leftUserIds.remove(text(d, kUserId));
            st->typingUserIds.remove(text(d, kUserId));
        }
        break;
    case T::SessionClosed:
        if (hasDetail) {
            // The user may have closed the chat already, in which case there is no session left to
            // remove.
            if (const int i = s().sessionIndex(text(d, kSessionId)); i >= 0)
                s().sessions.removeAt(i);
        }
        break;
    default:
        return false;
    }
    return true;
}

// Nudges touch nothing but the notice, under a preference of their own.
bool Reducer::nudgeEvent(const ChatAction &action) {
    using T = ChatAction::Type;
    const bool hasDetail = action.detail.isObject();
    const QJsonObject d = action.detail.toObject();
    switch (action.type) {
    case T::NudgeReceived:
        if (hasDetail)
            notice(
                NoticeKind::Nudge,
                QStringLiteral("%1 nudged you.").arg(displayName(d.value(QStringLiteral("from")))));
        break;
    case T::NudgeSent:
        if (hasDetail)
            notice(NoticeKind::Nudge,
                   QStringLiteral("Nudged %1.").arg(displayName(d.value(QStringLiteral("to")))));
        break;
    case T::NudgeRejected:
        if (hasDetail)
            notice(NoticeKind::Nudge, nudgeRejectedText(text(d, QStringLiteral("reason"))));
        break;
    default:
        return false;
    }
    return true;
}

// Here the detail is the bare request or session id, not an object as in the page events.
bool Reducer::userAction(const ChatAction &action) {
    using T = ChatAction::Type;
    switch (action.type) {
    case T::Accept:
    case T::Decline: {
        const QString id = action.detail.toString();
        const qsizetype before = s().incoming.size();
        removeIf(s().incoming, [&](const QJsonObject &r) { return text(r, kRequestId) == id; });
        // The shorter list shows that the request was still there. Only then is the answer sent,
        // so a repeated press emits nothing.
        if (s().incoming.size() != before)
            emitEvent(action.type == T::Accept ? socketevent::kChatAccept
                                               : socketevent::kChatDecline,
                      QJsonObject{{kRequestId, id}});
        break;
    }
    case T::Withdraw: {
        const QString id = action.detail.toString();
        const qsizetype before = s().pending.size();
        removeIf(s().pending, [&](const QJsonObject &r) { return text(r, kRequestId) == id; });
        // Same rule as above: a request that is no longer pending is not cancelled again.
        if (s().pending.size() != before)
            emitEvent(socketevent::kChatCancel, QJsonObject{{kRequestId, id}});
        break;
    }
    case T::Close: {
        const QString id = action.detail.toString();
        if (const int i = s().sessionIndex(id); i >= 0) {
            emitEvent(socketevent::kChatClose, QJsonObject{{kSessionId, id}});
            // The window can go at once, since the session is not kept until the service confirms.
            s().sessions.removeAt(i);
        }
        break;
    }
    case T::ClearNotice:
        // Leaves noticeShown unset, so clearing does not start another timer.
        s().notice.reset();
        break;
    default:
        return false;
    }
    return true;
}

ChatOutcome Reducer::run(const ChatAction &action) {
    // Each group of actions takes the ones it knows.
    if (!requestEvent(action) && !sessionEvent(action) && !nudgeEvent(action))
        userAction(action);
    // Moves the result out, which leaves this object empty.
    return std::move(m_out);
}

} // namespace

// A name that is missing or only spaces becomes "Friend", so the texts built from it are not left
// with a gap.
QString displayName(const QJsonValue &person) {
    const QString name =
        person.toObject().value(QStringLiteral("display_name")).toString().trimmed();
    return name.isEmpty() ? QStringLiteral("Friend") : name;
}

// Sorts the two ids, so (g1, b, a) and (g1, a, b) both give "g1:a:b".
QString pairKey(const QString &groupId, const QString &userA, const QString &userB) {
    const auto [lo, hi] = std::minmax(userA, userB);
    return groupId + u':' + lo + u':' + hi;
}

QString requestPairKey(const QJsonObject &request) {
    return pairKey(text(request, kGroupId), personId(request.value(QStringLiteral("from"))),
                   personId(request.value(QStringLiteral("to"))));
}

// A group has one key however its members change. Any other session is keyed by its sorted
// participants, for example "direct:g1:a:b".
QString sessionKey(const QJsonObject &session) {
    if (text(session, kKind) == kGroup)
        return QStringLiteral("group:") + text(session, kGroupId);
    QStringList ids;
    for (const QJsonObject &p : participants(session))
        ids << text(p, kUserId);
    std::sort(ids.begin(), ids.end());
    return QStringLiteral("direct:") + text(session, kGroupId) + u':' + ids.join(u':');
}

// The pointer is valid only until the session list changes.
const SessionState *ChatState::session(const QString &sessionId) const {
    const int i = sessionIndex(sessionId);
    return i < 0 ? nullptr : &sessions[i];
}

int ChatState::sessionIndex(const QString &sessionId) const {
    for (int i = 0; i < sessions.size(); ++i)
        if (sessions[i].sessionId() == sessionId)
            return i;
    return -1;
}

namespace {
// The one place that ties page events to actions. A new event needs a row here and a case in one
// of the Reducer's groups. Accept, Decline, Withdraw, Close and ClearNotice are absent because
// they do not come from page events.
const QList<std::pair<QString, ChatAction::Type>> &eventTable() {
    using T = ChatAction::Type;
    static const QList<std::pair<QString, ChatAction::Type>> table{
        {kStartDirectChatEvent, T::StartDirectChat},
        {kOpenGroupChatEvent, T::OpenGroupChat},
        {pageevent::kChatRequestReceived, T::RequestReceived},
        {pageevent::kChatRequestSent, T::RequestSent},
        {pageevent::kChatRequestRejected, T::RequestRejected},
        {pageevent::kChatAcceptRejected, T::AcceptRejected},
        {pageevent::kChatDeclined, T::Declined},
        {pageevent::kChatSessionStarted, T::SessionStarted},
        {pageevent::kChatMessageReceived, T::MessageReceived},
        {pageevent::kChatTypingChanged, T::TypingChanged},
        {pageevent::kChatParticipantLeft, T::ParticipantLeft},
        {pageevent::kChatParticipantRejoined, T::ParticipantRejoined},
        {pageevent::kChatSessionClosed, T::SessionClosed},
        {pageevent::kNudgeReceived, T::NudgeReceived},
        {pageevent::kNudgeSent, T::NudgeSent},
        {pageevent::kNudgeRejected, T::NudgeRejected},
    };
    return table;
}
} // namespace

std::optional<ChatAction::Type> actionForEvent(const QString &name) {
    for (const auto &[event, type] : eventTable())
        if (event == name)
            return type;
    return std::nullopt;
}

QStringList listenedEvents() {
    QStringList out;
    for (const auto &entry : eventTable())
        out << entry.first;
    return out;
}

// Depends on its arguments alone and leaves `state` untouched, so the caller decides when to adopt
// the result.
ChatOutcome reduce(const ChatState &state, const ChatAction &action, const ChatContext &context) {
    return Reducer(state, context).run(action);
}

// A reason that is not listed, or an empty one, falls back to the general text.
QString requestRejectedText(const QString &reason) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("already_in_chat"), QStringLiteral("Chat is already open.")},
        {QStringLiteral("offline"), QStringLiteral("That friend is offline.")},
        {QStringLiteral("group_chat_exists"),
         QStringLiteral("Group chat is already open. Rejoin it first.")},
        {QStringLiteral("no_group_chat"), QStringLiteral("No open group chat to rejoin.")},
        {QStringLiteral("no_available_group_members"),
         QStringLiteral("No online group members to invite.")},
    };
    return texts.value(reason, QStringLiteral("Chat request failed."));
}

QString nudgeRejectedText(const QString &reason) {
    static const QHash<QString, QString> texts{
        {QStringLiteral("cooldown"), QStringLiteral("Nudge cooldown is still active.")},
        {QStringLiteral("self_nudge"), QStringLiteral("You cannot nudge yourself.")},
        {QStringLiteral("offline"), QStringLiteral("That friend is offline.")},
    };
    return texts.value(reason, QStringLiteral("Nudge failed."));
}

// The session's own value wins whenever it is a string, even an empty one.
QString sessionSelfId(const QJsonObject &session, const QString &ownUserId) {
    const QJsonValue self = session.value(QStringLiteral("self_user_id"));
    return self.isString() ? self.toString() : ownUserId;
}

WindowView windowView(const SessionState &state, const QString &selfUserId) {
    WindowView v;
    v.group = text(state.session, kKind) == kGroup;
    const QList<QJsonObject> people = participants(state.session);
    for (const QJsonObject &p : people) {
        if (!v.self && text(p, kUserId) == selfUserId)
            v.self = p;
    }
    for (const QJsonObject &p : people) {
        // With no matching participant for the user, everyone counts as another person.
        if (!v.self || text(p, kUserId) != text(*v.self, kUserId))
            v.others << p;
    }
    // If the user is the only participant, the user stands in as the peer. Only a session without
    // participants has no peer, and later code has to check for that.
    if (!v.others.isEmpty())
        v.peer = v.others.first();
    else if (!people.isEmpty())
        v.peer = people.first();
    v.peerLeft = v.peer && state.leftUserIds.contains(text(*v.peer, kUserId));
    // Goes through the others only, so the user is not listed as typing in their own window.
    for (const QJsonObject &p : v.others)
        if (state.typingUserIds.contains(text(p, kUserId)))
            v.typingNames << displayName(p);
    if (v.group) {
        v.title = QStringLiteral("Group chat");
        // Counts all participants in the record, including the user and those marked as left.
        v.stageText =
            QStringLiteral("%1 in room \u00b7 reopen from group label").arg(people.size());
        // At most three others and then the user: of five participants, the first three others are
        // shown and the fourth is left out.
        v.groupSlots = v.others.mid(0, 3);
        if (v.self)
            v.groupSlots << *v.self;
    } else {
        // A null value has no name, so the title becomes "Friend".
        v.title = v.peer ? displayName(*v.peer) : displayName(QJsonValue());
        v.stageText =
            v.peerLeft ? QStringLiteral("%1 left.").arg(displayName(*v.peer)) : QStringLiteral(" ");
    }
    return v;
}

// No value means no typing row. A group names the people, as in "Ann, Bo ...", while a direct chat
// needs only the dots.
std::optional<QString> typingRowText(const WindowView &view) {
    if (view.typingNames.isEmpty())
        return std::nullopt;
    if (view.group)
        return view.typingNames.join(QStringLiteral(", ")) + QStringLiteral(" ...");
    return QStringLiteral("...");
}

// Each further window is placed 28 px more to the left and 24 px higher. In an area of 1200 x 800,
// index 0 gives (798, 300) and index 1 gives (770, 276). The lower bound of 16 keeps the top-left
// corner in view in small areas.
QPoint initialWindowPosition(QSize area, int offsetIndex) {
    return {std::max(16, area.width() - 402 - offsetIndex * 28),
            std::max(16, area.height() - 500 - offsetIndex * 24)};
}

// Shrinks to fit with 28 px to spare, but the minimum size is applied last and wins, even if the
// area is smaller.
QSize initialWindowSize(QSize area) {
    return {std::max(kMinWindowWidth, std::min(390, area.width() - 28)),
            std::max(kMinWindowHeight, std::min(460, area.height() - 28))};
}

QPoint draggedWindowPosition(QPoint start, QPoint moved, QSize area) {
    // The upper limit is raised to 0 first, for areas smaller than the strip kept in view: a width
    // of 100 gives -80, and x becomes 0.
    const auto clamp = [](int v, int hi) { return std::min(std::max(v, 0), std::max(0, hi)); };
    // Keeps 180 px to the right of the window's left edge and 56 px below its top inside the area,
    // so it can be grabbed again. In a width of 1000, x ends at 820.
    return {clamp(start.x() + moved.x(), area.width() - 180),
            clamp(start.y() + moved.y(), area.height() - 56)};
}

// Gives the uncovered part of `area` from 0 to 1, counting overlapping covers once. With an area
// of 100 x 100 and its left half covered, the cuts are at x = 0, 50 and 100, the hidden cell has
// 5000 px, and the result is 0.5.
double visibleShare(const QRect &area, const QList<QRect> &covers) {
    if (area.isEmpty())
        return 0;
    // The covers' edges cut the area into cells, each wholly hidden or not.
    QList<int> xs{area.left(), area.right() + 1};
    // QRect's right() and bottom() are the last pixel inside, so 1 is added to get the edge
    // itself.
    QList<int> ys{area.top(), area.bottom() + 1};
    QList<QRect> inside;
    for (const QRect &c : covers) {
        const QRect r = c.intersected(area);
        if (r.isEmpty())
            continue;
        inside << r;
        xs << r.left() << r.right() + 1;
        ys << r.top() << r.bottom() + 1;
    }
    // Shared edges are merged, so neighbouring cuts differ and each cell has an area.
    for (QList<int> *edges : {&xs, &ys}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    qint64 hidden = 0;
    for (qsizetype i = 0; i + 1 < xs.size(); ++i)
        for (qsizetype j = 0; j + 1 < ys.size(); ++j) {
            // No cover's edge runs through a cell, so its top-left pixel speaks for all of it.
            const QPoint cell(xs[i], ys[j]);
            if (std::any_of(inside.begin(), inside.end(),
                            [&](const QRect &r) { return r.contains(cell); }))
                hidden += qint64(xs[i + 1] - xs[i]) * (ys[j + 1] - ys[j]);
        }
    const qint64 all = qint64(area.width()) * area.height();
    return double(all - hidden) / double(all);
}

// Position of the glide after `elapsedMs`: fast at first, then slowing down. Reaching the full
// time gives exactly `to`.
int feedScrollPosition(int from, int to, qint64 elapsedMs) {
    if (elapsedMs >= kFeedScrollMs || from == to)
        return to;
    const double t = double(std::max<qint64>(elapsedMs, 0)) / kFeedScrollMs;
    // Halfway through the time, 1 - 0.5³ = 0.875 of the way is done: from 0 to 200 that is 175,
    // before the snap below.
    const double eased = 1.0 - std::pow(1.0 - t, 3);
    const int at = from + int(std::lround((to - from) * eased));
    // The last few pixels are skipped, which ends the glide before its time is up;
    // nextFeedScrollStepMs() takes reaching `to` as done.
    return std::abs(to - at) <= kFeedScrollSnapPx ? to : at;
}

// Returns the elapsed time, counted from the start of the glide and not from now, at which to move
// next; no value means it is finished.
std::optional<qint64> nextFeedScrollStepMs(int from, int to, qint64 elapsedMs) {
    if (elapsedMs >= kFeedScrollMs)
        return std::nullopt;
    // The new rows may not be laid out yet when the glide starts: until the
    // bottom moves, it looks again every frame.
    if (from == to)
        return std::min<qint64>(elapsedMs + kFeedScrollFrameMs, kFeedScrollMs);
    const int now = feedScrollPosition(from, to, elapsedMs);
    if (now == to)
        return std::nullopt;
    // Passes over frames that would move the feed by less than kFeedScrollMinStepPx. Towards the
    // end, where the glide slows down, the steps therefore come further apart.
    for (qint64 next = elapsedMs + kFeedScrollFrameMs; next < kFeedScrollMs;
         next += kFeedScrollFrameMs) {
        const int at = feedScrollPosition(from, to, next);
        if (at == to || std::abs(at - now) >= kFeedScrollMinStepPx)
            return next;
    }
    // No frame before the end moves far enough, so the last step falls on the end, where the
    // position is `to`.
    return kFeedScrollMs;
}

// Uses the same limit that messageEmit() checks.
QString composerText(const QString &edited) {
    return truncateUtf16(edited, kMessageLimit);
}

// Spaces alone do not count as typing, just as messageEmit() would not send them.
bool composerIsTyping(const QString &text) {
    return !text.trimmed().isEmpty();
}

SocketEmit typingEmit(const QString &sessionId, bool isTyping) {
    return {socketevent::kChatTyping,
            QJsonObject{{kSessionId, sessionId}, {QStringLiteral("is_typing"), isTyping}}};
}

// Trims first, so blanks at the ends do not count towards the limit. The size is in UTF-16 units,
// in which many emoji take two. No value means there is nothing to send.
std::optional<SocketEmit> messageEmit(const QString &sessionId, const QString &text) {
    const QString body = text.trimmed();
    if (body.isEmpty() || body.size() > kMessageLimit)
        return std::nullopt;
    return SocketEmit{socketevent::kChatMessage,
                      QJsonObject{{kSessionId, sessionId}, {QStringLiteral("body"), body}}};
}

} // namespace nookling::ui::chat
