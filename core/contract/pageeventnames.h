#pragma once

#include "core/contract/socketevents.h"

#include <QString>
#include <QStringView>

// The names on the in-page event bus (core/pageevents.h), named once for
// every layer that dispatches or listens.
namespace nookling::contract::pageevent {

// A server event reaches the page as "nookling:" plus its name with ':'
// turned into '-' ("chat:request:received" -> "nookling:chat-request-received").
inline QString relayedFrom(QStringView socketEvent) {
    QString name = socketEvent.toString();
    name.replace(u':', u'-');
    return QStringLiteral("nookling:") + name;
}

// The relayed server events, derived from the socket names so the two cannot
// drift apart.
inline const QString kPresenceChanged = relayedFrom(socketevent::kPresenceChanged);
inline const QString kAvatarChanged = relayedFrom(socketevent::kAvatarChanged);
inline const QString kChatRequestReceived = relayedFrom(socketevent::kChatRequestReceived);
inline const QString kChatRequestSent = relayedFrom(socketevent::kChatRequestSent);
inline const QString kChatRequestRejected = relayedFrom(socketevent::kChatRequestRejected);
inline const QString kChatAcceptRejected = relayedFrom(socketevent::kChatAcceptRejected);
inline const QString kChatDeclined = relayedFrom(socketevent::kChatDeclined);
inline const QString kChatSessionStarted = relayedFrom(socketevent::kChatSessionStarted);
inline const QString kChatMessageReceived = relayedFrom(socketevent::kChatMessageReceived);
inline const QString kChatTypingChanged = relayedFrom(socketevent::kChatTypingChanged);
inline const QString kChatParticipantLeft = relayedFrom(socketevent::kChatParticipantLeft);
inline const QString kChatParticipantRejoined = relayedFrom(socketevent::kChatParticipantRejoined);
inline const QString kChatSessionClosed = relayedFrom(socketevent::kChatSessionClosed);
inline const QString kNudgeReceived = relayedFrom(socketevent::kNudgeReceived);
inline const QString kNudgeSent = relayedFrom(socketevent::kNudgeSent);
inline const QString kNudgeRejected = relayedFrom(socketevent::kNudgeRejected);
inline const QString kGroupUpdated = relayedFrom(socketevent::kGroupUpdated);

// The page's own events.
// {eventName, payload?}: the presence socket sends it to the server.
inline const QString kSocketEmit = QStringLiteral("nookling:socket-emit");
// No detail: the presence socket has connected and announced the user again
// (the first time and after every reconnection).
inline const QString kSocketConnected = QStringLiteral("nookling:socket-connected");
// The user's groups or their members changed.
inline const QString kGroupsChanged = QStringLiteral("nookling:groups-changed");
// {group_id, to_user_id}: ask a friend for a direct chat.
inline const QString kStartDirectChat = QStringLiteral("nookling:start-direct-chat");
// {group_id}: open (or rejoin) a group's chat.
inline const QString kOpenGroupChat = QStringLiteral("nookling:open-group-chat");

} // namespace nookling::contract::pageevent
