#pragma once

#include "net/socketio/socketioclient.h"
#include "ui/presence/presenceconnection.h"
#include "ui/presence/presencesocketlayer.h"

#include <QUrl>

namespace nookling::services {

// The presence connection over the Socket.IO client: the calls go straight
// to it and its signals are passed on unchanged.
class SocketIoPresenceConnection : public ui::PresenceConnection {
    Q_OBJECT
public:
    // The client's open timeout, heartbeat and backoff run on `scheduler`
    // (null: a real one of its own).
    explicit SocketIoPresenceConnection(net::socketio::ClientOptions options,
                                        Scheduler *scheduler = nullptr, QObject *parent = nullptr);

    void open() override { m_client.open(); }
    void disconnectFromServer() override { m_client.disconnectFromServer(); }
    void emitEvent(const QString &name, const QJsonValue &payload) override;
    bool isConnected() const override { return m_client.isConnected(); }

    // The client itself, for what the presence layer does not need (its
    // state, socket id, reconnection attempts).
    net::socketio::SocketIoClient &client() { return m_client; }

private:
    net::socketio::SocketIoClient m_client;
};

// Connections to the presence server at `serverUrl` with the auth payload
// {token}; their reconnection and heartbeat timers run on `scheduler` (null:
// real ones of their own).
ui::PresenceSocketLayer::ConnectionFactory
presenceConnectionFactory(const QUrl &serverUrl, Scheduler *scheduler = nullptr);

} // namespace nookling::services
