/*
 * Accepts connections on a loopback port, gathers each socket's bytes in a buffer of its own and
 * cuts complete requests out of it. Each request is parsed, stored and passed to the handler, and
 * the answer goes back on the same connection, which stays open for the next one. It all runs from
 * socket signals, so the event loop has to spin for anything to be received or answered.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for client tests: records every request
// exactly as it arrived on the wire and answers through a handler. An answer
// can be held back (never sent) to test cancellation.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

namespace nookling::testing {

struct FakeRequest {
    QByteArray method;
    QByteArray target;                     // raw request target: path and query exactly as sent
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;

    QByteArray path() const { return target.split('?').first(); }
    // "/a?b=1&c=2" gives "b=1&c=2"; a target without '?' and one that ends in '?' both give an
    // empty result.
    QByteArray query() const {
        const int q = target.indexOf('?');
        return q < 0 ? QByteArray() : target.mid(q + 1);
    }
    // Names are stored in lower case, so the lookup lowers its argument too and callers may use
    // either case.
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct FakeResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool hold = false; // never answer
};

// Tests wait on it with QTRY_* (no signals, so no moc for this header).
class FakeHttpServer : public QObject {
public:
    using Handler = std::function<FakeResponse(const FakeRequest &)>;

    explicit FakeHttpServer(Handler handler = {}) : m_handler(std::move(handler)) {
        connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onConnection);
        // Port 0 lets the system pick a free port, which baseUrl() and port() then report.
        m_server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    }

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    QString baseUrl() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<FakeRequest> requests() const { return m_requests; }
    int connectionsClosedByClient() const { return m_closedByClient; }
    int connectionCount() const { return m_connections; }

private:
    void onConnection() {
        // One signal can stand for several waiting connections, so the queue is drained.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            // Shared by both lambdas below; the disconnect handler deletes it.
            auto *buffer = new QByteArray;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                buffer->append(socket->readAll());
                processBuffer(socket, *buffer);
            });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket, buffer] {
                // Nothing in this class closes a socket, so a disconnect is counted as the
                // client's.
                ++m_closedByClient;
                delete buffer;
                socket->deleteLater();
            });
        }
    }

    void processBuffer(QTcpSocket *socket, QByteArray &buffer) {
        // One read may hold several requests or part of one. Complete ones are handled in turn; an
        // incomplete rest stays in the buffer until more bytes arrive.
        for (;;) {
            const int headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Splitting at '\n' leaves a '\r' on the lines, which trimmed() takes off below.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            FakeRequest request;
            const QList<QByteArray> first = lines.first().trimmed().split(' ');
            if (first.size() >= 2) {
                request.method = first.at(0);
                request.target = first.at(1);
            }
            for (int i = 1; i < lines.size(); ++i) {
                const int colon = lines.at(i).indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                           lines.at(i).mid(colon + 1).trimmed());
            }
            // A missing length counts as 0. With the headers ending at 50 and a length of 10, the
            // request is complete at 50 + 4 + 10 = 64 bytes, the 4 being the blank-line separator.
            const int length = request.headers.value("content-length", "0").toInt();
            if (buffer.size() < headerEnd + 4 + length)
                return;
            request.body = buffer.mid(headerEnd + 4, length);
            buffer.remove(0, headerEnd + 4 + length);
            m_requests.append(request);
            const FakeResponse response = m_handler ? m_handler(request) : FakeResponse{};
            // A held request is already recorded; only the answer is left out, and the connection
            // stays open.
            if (response.hold)
                continue;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " X\r\n";
            if (!response.body.isEmpty())
                out += "Content-Type: " + response.contentType + "\r\n";
            // A 204 answer has no body, so it gets no length either. Other answers state one even
            // when it is 0, because on an open connection the client needs it to know where the
            // answer ends.
            if (response.status != 204)
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            out += "Connection: keep-alive\r\n\r\n";
            if (response.status != 204)
                out += response.body;
            socket->write(out);
        }
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<FakeRequest> m_requests;
    int m_closedByClient = 0;
    int m_connections = 0;
};

} // namespace nookling::testing
