#pragma once

#include "core/scheduler.h"
#include "net/socketio/backoff.h"
#include "net/socketio/codec.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace nookling::net {
class WebSocketClient;
}

namespace nookling::net::socketio {

struct ClientOptions {
    // Base URL of the server (http or https, no path); the endpoint is
    // "/socket.io/" below it, spoken over ws or wss.
    QUrl serverUrl;
    // Sent with every CONNECT. Holds credentials: never logged.
    QJsonObject auth;
    BackoffPolicy reconnect;
    // Covers the WebSocket handshake and the Engine.IO open packet.
    int openTimeoutMs = 20000;
    // Random numbers in [0, 1) for the backoff; the global generator if empty.
    std::function<double()> random;
};

// "ws(s)://host/socket.io/?EIO=4&transport=websocket" for a server base URL.
QUrl engineIoUrl(const QUrl &serverUrl);

// Socket.IO 5 client on the main namespace over a WebSocket-only Engine.IO 4
// connection. It answers the server's pings, notices a silent server,
// reconnects with backoff after transport failures (without limit), and
// keeps emits made while not connected until the next successful CONNECT.
// A refused handshake (CONNECT_ERROR) stops it for good, as does a
// disconnect from either side. Acknowledgements are not supported.
class SocketIoClient : public QObject {
    Q_OBJECT
public:
    enum class State {
        Idle,               // not opened yet
        Opening,            // WebSocket handshake, waiting for the open packet
        Handshaking,        // CONNECT sent, waiting for the answer
        Connected,          // CONNECT answered; emits go straight out
        WaitingToReconnect, // a backoff timer runs
        Stopped,            // refused, or disconnected by either side
    };
    Q_ENUM(State)

    // The open timeout, the heartbeat watchdog and the backoff run on
    // `scheduler` (null: a real one of its own); its clock also tells when a
    // heartbeat deadline has passed while the watchdog has not fired yet.
    explicit SocketIoClient(ClientOptions options, QObject *parent = nullptr,
                            Scheduler *scheduler = nullptr);
    // Tears down as disconnectFromServer() does, without signals.
    ~SocketIoClient() override;

    // Starts connecting (again, after Stopped). No-op while active.
    void open();

    // Sends the Socket.IO DISCONNECT if connected, closes the WebSocket,
    // stops reconnecting and drops the emits still buffered.
    void disconnectFromServer();

    // Emits `name` with one argument, or none when `payload` is undefined.
    // Written at once while connected, otherwise buffered in order. Returns
    // false only for names Socket.IO reserves.
    bool emitEvent(const QString &name, const QJsonValue &payload = QJsonValue::Undefined);

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    // True while connected or trying to be.
    bool isActive() const { return m_state != State::Idle && m_state != State::Stopped; }
    // The Socket.IO socket id of the current connection, empty when none.
    QString socketId() const { return m_socketId; }
    int bufferedCount() const { return static_cast<int>(m_sendBuffer.size()); }

signals:
    // After the buffered emits have been written.
    void connected(const QString &socketId);
    // A failed attempt ("websocket error", "timeout") while still retrying, or
    // the server's refusal with its message and data, after which isActive()
    // is false.
    void connectError(const QString &message, const QJsonValue &data);
    // A lost connection: "transport close", "transport error", "ping timeout",
    // "parse error" (all retried), "io server disconnect", "io client disconnect".
    void disconnected(const QString &reason);
    // An event from the server with its first argument (undefined if none).
    void eventReceived(const QString &name, const QJsonValue &payload);
    // A reconnection attempt starts; counts from 1 since the last open.
    void reconnectAttempt(int attempt);

private:
    void startTransport();
    void onTextMessage(const QString &frame);
    void onEngineOpen(const QString &payload);
    void onSocketIoPacket(const Packet &packet);
    void onTransportError(int error);
    void onTransportClosed();
    // Ends the Engine.IO connection for `reason` and schedules a reconnection.
    void transportLost(const QString &reason);
    void scheduleReconnect();
    void armHeartbeat();
    bool heartbeatExpired() const;
    void sendFrame(const QString &frame);
    // Stops listening to the socket and lets it close on its own time.
    void releaseSocket(bool graceful);
    void stopTimers();

    ClientOptions m_options;
    QUrl m_url;
    State m_state = State::Idle;
    WebSocketClient *m_socket = nullptr;
    QString m_socketId;
    QList<QString> m_sendBuffer; // encoded frames
    int m_attempts = 0;
    bool m_skipReconnect = false;
    int m_heartbeatMs = 0;
    qint64 m_heartbeatDeadline = 0;
    SchedulerRef m_scheduler;
    SchedulerTimer m_openTimer;
    SchedulerTimer m_heartbeatTimer;
    SchedulerTimer m_reconnectTimer;
};

} // namespace nookling::net::socketio
