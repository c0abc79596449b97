/*
 * Gives every accepted socket a Connection record, kept in order of arrival and not removed on
 * close, so a test can still inspect a connection that has gone. The text handler set up in
 * accept() decodes each frame in two layers, Engine.IO outside and Socket.IO inside, then answers
 * a CONNECT or notes what came in the record. Tests read the records through at() and last() and
 * talk back through push(). All of it runs on the event loop of the server's thread, so a test has
 * to let that loop run before anything new shows up.
 */
#pragma once

// A scripted Socket.IO 5 server in the test process (WebSocket transport
// only): it records what every connection sends, answers CONNECT (or refuses
// it), pushes events and drops connections on demand.

#include "net/socketio/codec.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace nookling::testing {

class FakeSocketIoServer : public QObject {
public:
    struct Event {
        QString name;
        QJsonValue payload; // undefined when the event had no argument
        // Only the first argument is kept as the payload; this count tells when there were more.
        int argCount = 0;
    };
    struct Connection {
        QPointer<QWebSocket> socket;
        QJsonObject auth; // the CONNECT payload
        QString socketId;
        // Stays true after the socket closes, so joinedCount() counts the joins so far, not the
        // clients present.
        bool joined = false;
        bool clientDisconnected = false; // sent a Socket.IO DISCONNECT
        bool closed = false;
        QList<Event> events;
        QStringList names() const {
            QStringList out;
            for (const Event &e : events)
                out << e.name;
            return out;
        }
    };

    // Answer every CONNECT with this refusal message instead of joining.
    QString refuseWith;

    FakeSocketIoServer() {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *ws = m_server.nextPendingConnection())
                accept(ws);
        });
    }

    // A free loopback port, or `port` again after stop().
    bool listen(quint16 port = 0) {
        // While m_port is 0 the system picks a port. It is remembered, so a later listen() without
        // an argument takes it again and baseUrl() stays valid for a client that reconnects.
        return m_server.listen(QHostAddress::LocalHost, port ? port : m_port) &&
               (m_port = m_server.serverPort()) != 0;
    }
    // Stops listening and drops every connection, as a server that goes away.
    void stop() {
        // close() only ends the listening; sockets already accepted have to be aborted one by one,
        // which skips the closing handshake.
        m_server.close();
        for (const auto &c : m_connections)
            if (c->socket)
                c->socket->abort();
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

    int count() const { return static_cast<int>(m_connections.size()); }
    int joinedCount() const {
        int n = 0;
        for (const auto &c : m_connections)
            n += c->joined ? 1 : 0;
        return n;
    }
    Connection &at(int i) { return *m_connections.at(i); }
    // Needs at least one connection, and so does push().
    Connection &last() { return *m_connections.last(); }

    // An event to the latest connection; undefined sends no argument.
    void push(const QString &name, const QJsonValue &payload = QJsonValue::Undefined) {
        last().socket->sendTextMessage(
            net::socketio::encodeMessageFrame(net::socketio::makeEventPacket(name, payload)));
    }

private:
    void accept(QWebSocket *ws) {
        using namespace net::socketio;
        ws->setParent(this);
        auto conn = std::make_shared<Connection>();
        conn->socket = ws;
        m_connections << conn;
        // Counted after the append, so ids start at 1 while at() starts at 0: at(0) is sio-1 on
        // engine-1.
        const int index = count();
        connect(ws, &QWebSocket::disconnected, this, [conn] { conn->closed = true; });
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, conn, ws, index](const QString &frame) {
                    const auto engine = decodeEnginePacket(frame);
                    if (!engine || engine->type != EnginePacketType::Message)
                        return;
                    const auto packet = decodePacket(engine->data);
                    if (!packet)
                        return;
                    if (packet->type == PacketType::Connect) {
                        conn->auth = packet->data.toObject();
                        Packet reply;
                        // Read at each CONNECT, so a test can refuse one attempt and let the next
                        // one in.
                        if (!refuseWith.isEmpty()) {
                            reply.type = PacketType::ConnectError;
                            reply.data = QJsonObject{{QStringLiteral("message"), refuseWith}};
                        } else {
                            conn->socketId = QStringLiteral("sio-%1").arg(index);
                            conn->joined = true;
                            reply.type = PacketType::Connect;
                            reply.data = QJsonObject{{QStringLiteral("sid"), conn->socketId}};
                        }
                        ws->sendTextMessage(encodeMessageFrame(reply));
                    } else if (packet->type == PacketType::Disconnect) {
                        conn->clientDisconnected = true;
                    } else if (const auto event = eventFromPacket(*packet)) {
                        conn->events.append({event->name,
                                             event->args.isEmpty()
                                                 ? QJsonValue(QJsonValue::Undefined)
                                                 : event->args.first(),
                                             static_cast<int>(event->args.size())});
                    }
                });
        // The server speaks first in Engine.IO: a client sends its CONNECT after this open packet,
        // and the handlers above are in place by then.
        const OpenInfo open{QStringLiteral("engine-%1").arg(index), {}, 25000, 20000, 1000000};
        ws->sendTextMessage(encodeEnginePacket({EnginePacketType::Open, encodeOpenPayload(open)}));
    }

    QWebSocketServer m_server{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
    quint16 m_port = 0;
    // Shared with the lambdas in accept(). The list holds pointers, so a reference from at() stays
    // good when later connections make it grow.
    QList<std::shared_ptr<Connection>> m_connections;
};

} // namespace nookling::testing
