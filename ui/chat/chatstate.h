#pragma once

#include "core/contract/pageeventnames.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace nookling::ui::chat {

// Window events the chat layer listens to.
inline const QString &kStartDirectChatEvent = contract::pageevent::kStartDirectChat;
inline const QString &kOpenGroupChatEvent = contract::pageevent::kOpenGroupChat;

// Composer limit in UTF-16 code units.
constexpr int kMessageLimit = 200;
// How long a notice stays, and how long after the last keystroke the composer
// says it stopped typing.
constexpr int kNoticeMs = 2600;
constexpr int kTypingStopMs = 900;

// A person's name as shown: the trimmed display_name, or "Friend".
QString displayName(const QJsonValue &person);

// group_id, then the two user ids (from, to) sorted and joined by ':'. A
// request from A to B and one from B to A in the same group share it.
QString pairKey(const QString &groupId, const QString &userA, const QString &userB);
QString requestPairKey(const QJsonObject &request);
// "group:<group_id>" or "direct:<group_id>:<sorted participant ids>".
QString sessionKey(const QJsonObject &session);

// One open chat. The records are kept as received, extra fields included.
struct SessionState {
    QJsonObject session;
    QList<QJsonObject> messages;
    QSet<QString> typingUserIds;
    QSet<QString> leftUserIds;

    QString sessionId() const { return session.value(QStringLiteral("session_id")).toString(); }
    bool operator==(const SessionState &) const = default;
};

enum class NoticeKind { Chat, Nudge };

struct ChatState {
    QList<QJsonObject> incoming;  // requests addressed to the user, oldest first
    QList<QJsonObject> pending;   // own requests the server confirmed, oldest first
    QList<SessionState> sessions; // in insertion order; session ids are unique
    std::optional<QString> notice;

    const SessionState *session(const QString &sessionId) const;
    int sessionIndex(const QString &sessionId) const;
    bool operator==(const ChatState &) const = default;
};

// Everything that can change the state: the bus events by their detail, the
// user's operations on toasts and windows, and the notice timer.
struct ChatAction {
    enum class Type {
        StartDirectChat,
        OpenGroupChat,
        RequestReceived,
        RequestSent,
        RequestRejected,
        AcceptRejected,
        Declined,
        SessionStarted,
        MessageReceived,
        TypingChanged,
        ParticipantLeft,
        ParticipantRejoined,
        SessionClosed,
        NudgeReceived,
        NudgeSent,
        NudgeRejected,
        // User operations; the detail is the request or the session id as text.
        Accept,
        Decline, // also the dismissal of an incoming request
        Withdraw,
        Close,
        // The notice timer ran out: whatever notice is up goes.
        ClearNotice,
    };
    Type type;
    QJsonValue detail;
};

// The action that the window event `name` stands for, if the layer hears it.
std::optional<ChatAction::Type> actionForEvent(const QString &name);
// Every window event the layer listens to.
QStringList listenedEvents();

struct ChatContext {
    QString ownUserId; // empty while unknown
    bool chatNotices = true;
    bool nudgeNotices = true;
};

struct SocketEmit {
    QString eventName;
    QJsonObject payload;
    bool operator==(const SocketEmit &) const = default;
};

struct LogLine {
    bool warning = false;
    QString text; // with the tag, without the payload
    QJsonValue payload;
};

struct ChatOutcome {
    ChatState state;
    QList<SocketEmit> emits;
    QList<LogLine> logs;
    // Set when a notice went up: the caller starts its timer.
    bool noticeShown = false;
};

ChatOutcome reduce(const ChatState &state, const ChatAction &action, const ChatContext &context);

// The chat notice for a refused request's reason (also for none).
QString requestRejectedText(const QString &reason);
// The nudge notice for a refused nudge's reason.
QString nudgeRejectedText(const QString &reason);

// --- what a chat window derives from its session ---

struct WindowView {
    bool group = false;
    std::optional<QJsonObject> self;
    QList<QJsonObject> others;
    std::optional<QJsonObject> peer;
    bool peerLeft = false;
    QStringList typingNames;
    QString title;
    QString stageText;
    QList<QJsonObject> groupSlots; // at most four: three others, then self
};

WindowView windowView(const SessionState &state, const QString &selfUserId);
// The session's self id: self_user_id, or the own id when absent.
QString sessionSelfId(const QJsonObject &session, const QString &ownUserId);
// The typing row's text, or none when nobody else types.
std::optional<QString> typingRowText(const WindowView &view);

// Top-left corner of a new window in an area of `area`.
QPoint initialWindowPosition(QSize area, int offsetIndex);
QSize initialWindowSize(QSize area);
// A dragged window's corner: the start plus the distance moved, clamped so
// the title bar stays reachable.
QPoint draggedWindowPosition(QPoint start, QPoint moved, QSize area);
// The feed's smooth scroll: where it stands `elapsedMs` into a glide from
// `from` to `to` (easing out, so it starts fast and settles).
constexpr int kFeedScrollMs = 200;
constexpr int kFeedScrollFrameMs = 16;
// Within this many pixels of its end the glide stands at the end.
constexpr int kFeedScrollSnapPx = 1;
// The least a step moves the feed, but for the last one.
constexpr int kFeedScrollMinStepPx = 2;
int feedScrollPosition(int from, int to, qint64 elapsedMs);
// When the glide's next step is due (from its start) after a step at
// `elapsedMs`; nullopt once the feed stands at `to` (a glide whose bottom
// has not moved yet keeps looking until its time is up). Steps keep the frame
// interval, but one that would move the feed by less than
// kFeedScrollMinStepPx waits for the next that does: the eased tail creeps a
// pixel at a time, and every step costs a repaint of the window.
std::optional<qint64> nextFeedScrollStepMs(int from, int to, qint64 elapsedMs);
// The share (0 to 1) of `area` that none of `covers` hides. A feed glides
// only while at least kGlideVisibleShare of it can be seen: a window mostly
// under another jumps to its bottom, as nobody watches it move.
double visibleShare(const QRect &area, const QList<QRect> &covers);
constexpr double kGlideVisibleShare = 0.5;
constexpr int kMinWindowWidth = 320;
constexpr int kMinWindowHeight = 340;

// The composer's text after an edit: cut to the limit.
QString composerText(const QString &edited);
// What an edit of the composer says about typing.
SocketEmit typingEmit(const QString &sessionId, bool isTyping);
bool composerIsTyping(const QString &text);
// The message to send for the composer's text, or none (blank or too long).
std::optional<SocketEmit> messageEmit(const QString &sessionId, const QString &text);

} // namespace nookling::ui::chat
