#pragma once

#include <QList>
#include <QString>

// The Socket.IO events between the app and the presence server, named once
// for both sides: the client and the development server include this header,
// so a name changed here changes on both ends, and a constant taken away
// stops both from compiling.
namespace nookling::contract::socketevent {

// Client to server.
inline const QString kPresenceUpdate = QStringLiteral("presence:update");
inline const QString kAvatarUpdate = QStringLiteral("avatar:update");
inline const QString kGroupsRefresh = QStringLiteral("groups:refresh");
inline const QString kChatRequest = QStringLiteral("chat:request");
inline const QString kChatGroupRequest = QStringLiteral("chat:group:request");
inline const QString kChatGroupRejoin = QStringLiteral("chat:group:rejoin");
inline const QString kChatAccept = QStringLiteral("chat:accept");
inline const QString kChatDecline = QStringLiteral("chat:decline");
inline const QString kChatCancel = QStringLiteral("chat:cancel");
inline const QString kChatTyping = QStringLiteral("chat:typing");
inline const QString kChatMessage = QStringLiteral("chat:message");
inline const QString kChatClose = QStringLiteral("chat:close");
inline const QString kNudgeSend = QStringLiteral("nudge:send");

// Server to client.
inline const QString kPresenceChanged = QStringLiteral("presence:changed");
inline const QString kAvatarChanged = QStringLiteral("avatar:changed");
inline const QString kChatRequestReceived = QStringLiteral("chat:request:received");
inline const QString kChatRequestSent = QStringLiteral("chat:request:sent");
inline const QString kChatRequestRejected = QStringLiteral("chat:request:rejected");
inline const QString kChatAcceptRejected = QStringLiteral("chat:accept:rejected");
inline const QString kChatDeclined = QStringLiteral("chat:declined");
inline const QString kChatSessionStarted = QStringLiteral("chat:session:started");
inline const QString kChatMessageReceived = QStringLiteral("chat:message:received");
inline const QString kChatTypingChanged = QStringLiteral("chat:typing:changed");
inline const QString kChatParticipantLeft = QStringLiteral("chat:participant:left");
inline const QString kChatParticipantRejoined = QStringLiteral("chat:participant:rejoined");
inline const QString kChatSessionClosed = QStringLiteral("chat:session:closed");
inline const QString kNudgeReceived = QStringLiteral("nudge:received");
inline const QString kNudgeSent = QStringLiteral("nudge:sent");
inline const QString kNudgeRejected = QStringLiteral("nudge:rejected");
// {group_id}: a group's name, members or nicknames changed over HTTP.
inline const QString kGroupUpdated = QStringLiteral("group:updated");

// Every event a client may send, and every event the server sends. A new
// event joins its list here; the tests walk these lists.
inline const QList<QString> &clientEvents() {
    static const QList<QString> events = {
        kPresenceUpdate,  kAvatarUpdate, kGroupsRefresh, kChatRequest, kChatGroupRequest,
        kChatGroupRejoin, kChatAccept,   kChatDecline,   kChatCancel,  kChatTyping,
        kChatMessage,     kChatClose,    kNudgeSend};
    return events;
}

inline const QList<QString> &serverEvents() {
    static const QList<QString> events = {
        kPresenceChanged,     kAvatarChanged,      kChatRequestReceived, kChatRequestSent,
        kChatRequestRejected, kChatAcceptRejected, kChatDeclined,        kChatSessionStarted,
        kChatMessageReceived, kChatTypingChanged,  kChatParticipantLeft, kChatParticipantRejoined,
        kChatSessionClosed,   kNudgeReceived,      kNudgeSent,           kNudgeRejected,
        kGroupUpdated};
    return events;
}

} // namespace nookling::contract::socketevent
