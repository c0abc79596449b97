/*
 * Adapts a Socket.IO client to the presence connection interface and provides the factory that
 * makes such connections. Client signals are wired up in the constructor, before open() can be
 * called, so none is missed.
 */
#include "services/socketiopresenceconnection.h"

namespace nookling::services {

using net::socketio::SocketIoClient;

SocketIoPresenceConnection::SocketIoPresenceConnection(net::socketio::ClientOptions options,
                                                       Scheduler *scheduler, QObject *parent)
    : ui::PresenceConnection(parent), m_client(std::move(options), nullptr, scheduler) {
    connect(&m_client, &SocketIoClient::connected, this, &PresenceConnection::connected);
    // Goes through a lambda to drop the second argument, which the presence signal does not carry.
    connect(&m_client, &SocketIoClient::connectError, this,
            [this](const QString &message, const QJsonValue &) { emit connectError(message); });
    connect(&m_client, &SocketIoClient::disconnected, this, &PresenceConnection::disconnected);
    connect(&m_client, &SocketIoClient::eventReceived, this, &PresenceConnection::eventReceived);
}

void SocketIoPresenceConnection::emitEvent(const QString &name, const QJsonValue &payload) {
    // Only names Socket.IO reserves are refused; the presence events are none.
    m_client.emitEvent(name, payload);
}

ui::PresenceSocketLayer::ConnectionFactory presenceConnectionFactory(const QUrl &serverUrl,
                                                                     Scheduler *scheduler) {
    // The URL is copied, but `scheduler` is a bare pointer: if not null, it must outlive the
    // factory and its connections.
    return [serverUrl, scheduler](const QString &token) -> std::unique_ptr<ui::PresenceConnection> {
        net::socketio::ClientOptions options;
        options.serverUrl = serverUrl;
        // The token is fixed per connection here; a renewed one takes another call of the factory.
        options.auth = QJsonObject{{QStringLiteral("token"), token}};
        return std::make_unique<SocketIoPresenceConnection>(std::move(options), scheduler);
    };
}

} // namespace nookling::services
