#pragma once

#include "net/socketio/socketioclient.h"
#include "services/socketiopresenceconnection.h"
#include "ui/presence/presencesocketlayer.h"

namespace nookling::testing {

// The Socket.IO client under a presence layer's current connection, for the
// state the layer itself never reads; null without a connection or when the
// connection is not a Socket.IO one.
inline net::socketio::SocketIoClient *socketIoClientOf(const ui::PresenceSocketLayer &layer) {
    auto *connection = qobject_cast<services::SocketIoPresenceConnection *>(layer.connection());
    return connection ? &connection->client() : nullptr;
}

} // namespace nookling::testing
