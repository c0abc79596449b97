#pragma once

#include "devserver/presence/groups.h"
#include "devserver/socketio/delivery.h"
#include "devserver/socketio/rules.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace devserver::sio {

struct ChatSettings {
    int requestExpiryMs = 30000;
    int historyLength = 50;
    int maxPendingPerUser = 16;
};

// Chat requests and sessions. Requests wait for an answer until they expire;
// sessions live in memory while at least one participant is in them. Every
// step checks membership in the database: only members of the group
// concerned can ask, answer, join or hear anything.
class ChatHub : public QObject {
    Q_OBJECT
public:
    ChatHub(ChatSettings settings, Delivery &delivery, GroupStore &groups,
            QObject *parent = nullptr);

    // False when the event is not one of ours.
    bool handle(ConnectionId connection, const QString &userId, const QString &name,
                const QJsonValue &payload);
    static bool isChatEvent(const QString &name);
    // The user's last socket closed: its requests end and it leaves its chats.
    void onOffline(const QString &userId);

private:
    struct Request {
        QString id;
        QString kind; // "direct" or "group"
        QString groupId;
        QString from;
        QString to;
        QJsonObject json;
    };
    struct Session {
        QString id;
        QString kind;
        QString groupId;
        QStringList participants; // everyone who has been in it, in joining order
        QStringList present;      // those in it now
        QJsonArray history;
    };

    void request(ConnectionId c, const QString &userId, const QJsonValue &payload);
    void groupRequest(ConnectionId c, const QString &userId, const QJsonValue &payload);
    void rejoin(ConnectionId c, const QString &userId, const QJsonValue &payload);
    void accept(ConnectionId c, const QString &userId, const QJsonValue &payload);
    void decline(const QString &userId, const QJsonValue &payload);
    void cancel(const QString &userId, const QJsonValue &payload);
    void typing(const QString &userId, const QJsonValue &payload);
    void message(const QString &userId, const QJsonValue &payload);
    void close(const QString &userId, const QJsonValue &payload);

    void reject(ConnectionId c, const QString &reason, const QJsonObject &about);
    // Sends `to` a new request of `from`, or confirms the one already waiting.
    // False (and rejected on `c`) when `from` has too many waiting.
    bool offer(ConnectionId c, const QString &kind, const QString &groupId, const QString &from,
               const QString &to, const QJsonObject &about);
    Request &addRequest(const QString &kind, const QString &groupId, const QString &from,
                        const QString &to);
    // Sends `chat:declined` to both sides (or only the invited one) and forgets it.
    void endRequest(const QString &requestId, bool tellRequester);
    void dropRequestsOf(const QString &kind, const QString &groupId, const QString &a,
                        const QString &b);
    void expire();
    void armExpiry();

    Session *directSession(const QString &groupId, const QString &a, const QString &b);
    Session *groupSession(const QString &groupId);
    Session *presentSession(const QString &userId, const QJsonValue &payload);
    void startSession(Session &s, const QStringList &to);
    QJsonObject sessionJson(const Session &s, const QString &selfId);
    void join(Session &s, const QString &userId);
    void leave(Session &s, const QString &userId);
    void closeDirect(Session &s);
    int pendingFrom(const QString &userId) const;
    qint64 nowMs() const { return m_monotonic.elapsed(); }

    ChatSettings m_settings;
    Delivery &m_delivery;
    GroupStore &m_groups;
    QHash<QString, Request> m_requests;
    QHash<QString, Session> m_sessions;
    Deadlines m_deadlines;
    QTimer m_expiryTimer;
    QElapsedTimer m_monotonic;
    qint64 m_messageCounter = 0;
};

} // namespace devserver::sio
