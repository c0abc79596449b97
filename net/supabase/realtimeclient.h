#pragma once

#include "core/scheduler.h"
#include "net/supabase/realtimeprotocol.h"
#include "net/supabase/supabaseauth.h"
#include "net/supabase/tokenaccess.h"
#include "net/websocket/websocketclient.h"

#include <QList>
#include <QObject>

#include <functional>

namespace nookling::net {

struct RealtimeOptions {
    RealtimeVsn vsn = RealtimeVsn::V2;
    int heartbeatMs = 25'000;
    int joinTimeoutMs = 10'000;
    // How long the socket stays open once the last channel is removed.
    int disconnectWhenEmptyMs = 50'000;
};

class RealtimeClient;

// A channel ("realtime:<name>") with its `postgres_changes` listeners. Made and
// owned by RealtimeClient; RealtimeClient::removeChannel() ends it.
class RealtimeChannel : public QObject {
    Q_OBJECT
public:
    using ChangeHandler = std::function<void(const PostgresChange &)>;
    // `error` is empty when the status carries none.
    using StatusHandler = std::function<void(SubscribeStatus, const QString &error)>;
    enum class State { Closed, Joining, Joined, Leaving, Errored };

    // Add listeners before subscribe().
    RealtimeChannel *onPostgresChanges(const PostgresBinding &binding, ChangeHandler handler);
    void subscribe(StatusHandler handler = {});

    QString name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    State state() const { return m_state; }

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *client, QString name);
    void report(SubscribeStatus status, const QString &error);

    RealtimeClient *m_client;
    QString m_name;
    QList<PostgresBinding> m_bindings;
    QList<ChangeHandler> m_handlers;
    StatusHandler m_status;
    State m_state = State::Closed;
    bool m_wanted = false; // subscribed and not removed: keep it joined
    QString m_joinRef;
    QString m_token; // the token the server holds for this channel
    SchedulerTimer m_joinTimer;
    SchedulerTimer m_rejoinTimer;
    int m_rejoinAttempt = 0;
};

// One Realtime WebSocket for the whole program: heartbeats, reconnect with
// backoff, re-join of the channels, the access token pushed to every joined
// channel when it changes.
class RealtimeClient : public QObject {
    Q_OBJECT
public:
    // Heartbeats, join timeouts and backoff run on `scheduler` (null: a real
    // one of its own).
    RealtimeClient(SupabaseConfig config, RealtimeOptions options = {}, QObject *parent = nullptr,
                   Scheduler *scheduler = nullptr);
    ~RealtimeClient() override;

    RealtimeChannel *channel(const QString &name);
    // Leaves the channel and deletes it; its callbacks are never called again.
    // Callbacks may remove channels; to drop the client itself from one, use
    // deleteLater().
    void removeChannel(RealtimeChannel *channel);
    QList<RealtimeChannel *> channels() const { return m_channels; }

    // The token sent with every join; pushed to joined channels on change.
    void setAuth(const QString &accessToken);
    // Where a join reads the current token (so a session restored without
    // any announcement is used too); optional.
    void setTokenSource(std::function<QString()> source) { m_tokenSource = std::move(source); }
    // Like setTokenSource(), but asked before every join and allowed to
    // answer later (after refreshing a token that is due); wins over it.
    void setTokenAccess(TokenAccess access) { m_tokenAccess = std::move(access); }
    bool isConnected() const;

signals:
    void connectionChanged(bool connected);

private:
    friend class RealtimeChannel;
    void ensureConnected();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onConnected();
    void onDisconnected();
    void onText(const QString &text);
    void armHeartbeat();
    void sendHeartbeat();
    QString makeRef();
    void push(const PhoenixMessage &message);

    void join(RealtimeChannel *channel);
    void sendJoin(RealtimeChannel *channel);
    void onJoinTimeout(RealtimeChannel *channel);
    void onJoinReply(RealtimeChannel *channel, const QJsonObject &payload);
    void channelFailed(RealtimeChannel *channel, SubscribeStatus status, const QString &error,
                       bool rejoin);
    void handleChannelMessage(RealtimeChannel *channel, const PhoenixMessage &message);
    bool owns(RealtimeChannel *channel) const { return m_channels.contains(channel); }

    SupabaseConfig m_config;
    RealtimeOptions m_options;
    SchedulerRef m_scheduler;
    SchedulerTimer m_heartbeatTimer;
    SchedulerTimer m_reconnectTimer;
    SchedulerTimer m_disconnectTimer;
    WebSocketClient m_socket;
    QString m_pendingHeartbeat;
    int m_reconnectAttempt = 0;
    quint64 m_ref = 0;
    QString m_token;
    std::function<QString()> m_tokenSource;
    TokenAccess m_tokenAccess;
    bool m_connected = false;
    QList<RealtimeChannel *> m_channels;
};

} // namespace nookling::net
