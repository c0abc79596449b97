#include "devserver/http/httpserver.h"

#include "core/logcategories.h"
#include "devserver/http/websocketconnection.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace devserver {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return status < 400 ? "OK" : "Error";
    }
}

void writeReply(QTcpSocket *socket, const HttpReply &reply) {
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    out += reply.body;
    socket->write(out);
}

QStringList splitPath(const QString &encodedPath) {
    QStringList out;
    const auto parts = encodedPath.split(u'/', Qt::SkipEmptyParts);
    for (const QString &p : parts)
        out.append(QUrl::fromPercentEncoding(p.toUtf8()));
    return out;
}

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const {
    const QByteArray lower = name.toLower();
    for (const auto &[k, v] : headers) {
        if (k == lower)
            return v;
    }
    return {};
}

std::optional<QString> HttpRequest::queryValue(const QString &name) const {
    if (!query.hasQueryItem(name))
        return std::nullopt;
    // Form encoding: '+' is a space; everything else is percent-decoded once.
    QString raw = query.queryItemValue(name, QUrl::FullyEncoded);
    raw.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

QByteArray HttpRequest::bearer() const {
    const QByteArray value = header("authorization").trimmed();
    if (value.size() < 7 || value.left(7).toLower() != "bearer ")
        return {};
    return value.mid(7).trimmed();
}

HttpReply HttpReply::json(int status, const QJsonValue &value) {
    HttpReply r;
    r.status = status;
    r.headers.append(
        qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply HttpReply::noContent() {
    HttpReply r;
    r.status = 204;
    return r;
}

HttpReply HttpReply::redirect(const QString &location) {
    HttpReply r;
    r.status = 303;
    r.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return r;
}

void HttpReply::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append(qMakePair(name, value));
}

namespace {

// The head of one request: request line and header fields.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    bool http10 = false;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
};

bool isToken(const QByteArray &text) {
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
    });
}

// Parses the head (without its final empty line); nullopt for anything that
// is not a well-formed HTTP/1.x request head.
std::optional<RequestHead> parseHead(const QByteArray &text) {
    const QList<QByteArray> lines = text.split('\n');
    RequestHead head;
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            first = false;
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty())
                return std::nullopt;
            if (parts.at(2) == "HTTP/1.0")
                head.http10 = true;
            else if (parts.at(2) != "HTTP/1.1")
                return std::nullopt;
            head.method = parts.at(0);
            head.target = parts.at(1);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return std::nullopt; // also refuses obsolete line folding
        head.headers.append(qMakePair(line.left(colon).toLower(), line.mid(colon + 1).trimmed()));
    }
    return head;
}

QByteArray headValue(const RequestHead &head, const QByteArray &name, int *count = nullptr) {
    QByteArray value;
    int n = 0;
    for (const auto &[k, v] : head.headers) {
        if (k == name) {
            value = v;
            ++n;
        }
    }
    if (count)
        *count = n;
    return value;
}

bool hasToken(const QByteArray &list, const QByteArray &token) {
    const QList<QByteArray> items = list.split(',');
    return std::any_of(items.begin(), items.end(), [&](const QByteArray &item) {
        return item.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

int defaultMaxConnections() {
    // Leave room below the descriptor limit for WebSockets, the database and
    // the listening socket, so a flood of idle clients cannot take them all.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    return std::max(16, int(std::min<rlim_t>(limit.rlim_cur, 1 << 20) / 2));
}

// The body's size from the head, or the status and text of its refusal.
struct BodyLength {
    qint64 bytes = 0;
    int refusal = 0;
    QString reason;
};

BodyLength bodyLength(const RequestHead &head, qint64 maxBodyBytes) {
    int lengthFields = 0;
    const QByteArray lengthText = headValue(head, "content-length", &lengthFields);
    if (!headValue(head, "transfer-encoding").isEmpty())
        return {0, 411, QStringLiteral("Send the body with a Content-Length.")};
    if (lengthFields == 0)
        return {};
    qint64 length = 0;
    bool ok = lengthFields == 1 && !lengthText.isEmpty() &&
              std::all_of(lengthText.begin(), lengthText.end(),
                          [](char ch) { return ch >= '0' && ch <= '9'; });
    if (ok)
        length = lengthText.size() > 18 ? -1 : lengthText.toLongLong(&ok);
    if (!ok)
        return {0, 400, QStringLiteral("The Content-Length is malformed.")};
    if (length < 0 || length > maxBodyBytes)
        return {0, 413, QStringLiteral("Request body is too large.")};
    return {length, 0, {}};
}

} // namespace

struct HttpServer::Connection {
    QTcpSocket *socket = nullptr; // child of the TCP server
    QTimer deadline;
    bool inRequest = true;  // a new connection is there to send a request
    bool continued = false; // "100 Continue" sent for the current request
    bool closing = false;
    qint64 drained = 0;           // bytes thrown away while closing
    QElapsedTimer requestStarted; // since the current request's first byte
    bool backedUp = false;        // answers queued past the limit: requests wait
    bool resumePosted = false;    // more requests wait for the next turn
};

HttpServer::HttpServer(HttpLimits limits, QObject *parent)
    : QObject(parent), m_limits(limits), m_tcp(new QTcpServer(this)),
      m_ws(new QWebSocketServer(QStringLiteral("nookling-server"), QWebSocketServer::NonSecureMode,
                                this)) {
    if (m_limits.maxConnections <= 0)
        m_limits.maxConnections = defaultMaxConnections();
    connect(m_tcp, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    m_recheck.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, [this] {
        m_tcp->resumeAccepting();
        if (m_tcp->hasPendingConnections())
            onNewConnection();
    });
    // Accepting fails when descriptors run out; Qt then stops accepting for
    // good. Try again a little later instead of spinning or giving up.
    connect(m_tcp, &QTcpServer::acceptError, this, [this] {
        m_tcp->pauseAccepting();
        QTimer::singleShot(250, this, [this] { resumeAcceptingIfRoom(); });
    });
    connect(m_ws, &QWebSocketServer::newConnection, this, &HttpServer::onNewWebSocket);
}

HttpServer::~HttpServer() {
    for (auto &c : m_connections) {
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

quint16 HttpServer::listen(const QHostAddress &address, quint16 port) {
    if (!m_tcp->listen(address, port))
        return 0;
    return m_tcp->serverPort();
}

void HttpServer::route(const QByteArray &method, const QString &pattern, HttpHandler handler) {
    m_routes.append({method, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler)});
}

void HttpServer::addWebSocket(const QString &path, UpgradeCheck check, WebSocketHandler handler) {
    m_sockets.append({path, std::move(check), std::move(handler), {}});
}

void HttpServer::addDirectWebSocket(const QString &path, UpgradeCheck check,
                                    DirectWebSocketHandler handler) {
    m_sockets.append({path, std::move(check), {}, std::move(handler)});
}

HttpReply HttpServer::dispatch(HttpRequest &request) const {
    bool pathMatched = false;
    for (const Route &route : m_routes) {
        if (route.pattern.size() != request.segments.size())
            continue;
        QHash<QString, QString> params;
        bool match = true;
        for (qsizetype i = 0; i < route.pattern.size() && match; ++i) {
            const QString &p = route.pattern.at(i);
            if (p.startsWith(u':'))
                params.insert(p.mid(1), request.segments.at(i));
            else
                match = p == request.segments.at(i);
        }
        if (!match)
            continue;
        pathMatched = true;
        if (route.method != request.method)
            continue;
        request.params = params;
        return route.handler(request);
    }
    if (pathMatched)
        return HttpReply::json(405, QJsonObject{{"error", "Method not allowed."}});
    return HttpReply::json(404, QJsonObject{{"error", "Not found."}});
}

void HttpServer::onNewConnection() {
    while (m_tcp->hasPendingConnections()) {
        if (int(m_connections.size()) >= m_limits.maxConnections && !evictOne()) {
            // Every connection is busy with a request that is arriving in
            // good time: new ones wait (here and in the listen backlog) until
            // one ends, or until the oldest of them has become slow.
            m_tcp->pauseAccepting();
            if (!m_recheck.isActive())
                m_recheck.start(std::max(m_limits.slowRequestMs, 50));
            return;
        }
        QTcpSocket *socket = m_tcp->nextPendingConnection();
        if (!socket)
            continue;
        auto owned = std::make_unique<Connection>();
        Connection *c = owned.get();
        c->socket = socket;
        // Qt stops reading from the network while this much is unread, so a
        // client cannot make us buffer more than one request's worth.
        socket->setReadBufferSize(m_limits.maxHeadBytes + m_limits.maxBodyBytes + 4096);
        c->deadline.setSingleShot(true);
        c->deadline.setInterval(m_limits.requestTimeoutMs);
        connect(&c->deadline, &QTimer::timeout, this, [this, c] {
            if (c->closing) {
                c->socket->abort(); // the peer does not take its answer
                return;
            }
            if (c->inRequest && c->socket->bytesAvailable() > 0)
                refuse(c, 408, QStringLiteral("The request did not arrive in time."));
            else
                closeAfterWrite(c);
        });
        c->deadline.start();
        c->requestStarted.start();
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
            if (c->backedUp && c->socket->bytesToWrite() <= m_limits.maxQueuedReplyBytes / 2) {
                c->backedUp = false;
                onReadyRead(c);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { release(c); });
        m_connections.push_back(std::move(owned));
        if (socket->bytesAvailable() > 0)
            onReadyRead(c);
    }
}

bool HttpServer::waiting(const Connection &c) {
    return !c.closing && c.socket->bytesAvailable() == 0;
}

bool HttpServer::evictOne() {
    // The oldest connection that has sent nothing (yet, or since its last
    // answer) makes room: a crowd of silent clients cannot lock others out.
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [](const auto &c) { return waiting(*c); });
    if (it == m_connections.end()) {
        // Else the request that has been trickling in the longest, so a crowd
        // of half-sent heads cannot either.
        qint64 longest = m_limits.slowRequestMs - 1;
        for (auto i = m_connections.begin(); i != m_connections.end(); ++i) {
            if (!(*i)->closing && (*i)->requestStarted.elapsed() > longest) {
                longest = (*i)->requestStarted.elapsed();
                it = i;
            }
        }
        if (it == m_connections.end())
            return false;
    }
    Connection *c = it->get();
    c->socket->abort();
    release(c); // in case abort() did not report the disconnection
    return true;
}

void HttpServer::resumeAcceptingIfRoom() {
    if (int(m_connections.size()) >= m_limits.maxConnections)
        return;
    m_tcp->resumeAccepting();
    // Connections accepted before the pause may still be queued.
    if (m_tcp->hasPendingConnections())
        QMetaObject::invokeMethod(this, &HttpServer::onNewConnection, Qt::QueuedConnection);
}

void HttpServer::takeConnection(Connection *c) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [c](const auto &p) { return p.get() == c; });
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*it);
    m_connections.erase(it);
    owned->deadline.stop();
    owned->socket->disconnect(this);
    // This may run inside a signal of the connection's socket or timer: free
    // both once control is back in the event loop.
    m_retired.push_back(std::move(owned));
    if (m_retired.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { m_retired.clear(); }, Qt::QueuedConnection);
    resumeAcceptingIfRoom();
}

void HttpServer::release(Connection *c) {
    takeConnection(c);
    for (const auto &r : m_retired)
        if (r.get() == c)
            r->socket->deleteLater();
}

void HttpServer::closeAfterWrite(Connection *c) {
    if (c->closing)
        return;
    c->closing = true;
    // A lingering close: send the answer, then end our side and throw away
    // what the client still sends (a refused body, say) until it closes.
    // Closing at once would reset the connection, and a reset can destroy
    // the answer before the client reads it. The drain is bounded in time
    // and bytes.
    c->deadline.start(std::min(m_limits.requestTimeoutMs, 3000));
    QTcpSocket *socket = c->socket;
    auto endOurSide = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, this, endOurSide);
    endOurSide();
    drain(c);
}

void HttpServer::drain(Connection *c) {
    const qint64 n = c->socket->skip(c->socket->bytesAvailable());
    c->drained += std::max<qint64>(0, n);
    if (c->drained > kMaxDrainBytes)
        c->socket->abort();
}

void HttpServer::refuse(Connection *c, int status, const QString &message) {
    HttpReply reply = HttpReply::json(status, QJsonObject{{"error", message}});
    reply.setHeader("Connection", "close");
    writeReply(c->socket, reply);
    qCInfo(nookling::log::lcDevserver).noquote()
        << QStringLiteral("[devserver] refused a request -> %1").arg(status);
    closeAfterWrite(c);
}

void HttpServer::onReadyRead(Connection *c) {
    if (c->closing) {
        drain(c);
        return;
    }
    // One request a turn: a client that pipelines many takes its turn with
    // everyone else's (a new client's accept and first read come between)
    // instead of holding the server until its pile is done.
    if (c->closing || !handleOne(c))
        return;
    if (c->resumePosted)
        return;
    c->resumePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this, c] {
            const bool open = std::any_of(m_connections.begin(), m_connections.end(),
                                          [c](const auto &p) { return p.get() == c; });
            if (!open)
                return;
            c->resumePosted = false;
            onReadyRead(c);
        },
        Qt::QueuedConnection);
}

bool HttpServer::handleOne(Connection *c) {
    QTcpSocket *socket = c->socket;
    if (socket->bytesToWrite() > m_limits.maxQueuedReplyBytes) {
        c->backedUp = true;
        return false;
    }
    const qint64 available = socket->bytesAvailable();
    if (available <= 0)
        return false;
    if (!c->inRequest) {
        // The first bytes of the next request on a kept-alive connection.
        c->inRequest = true;
        c->requestStarted.start();
        c->deadline.start(m_limits.requestTimeoutMs);
    }
    // Most heads are short: look at a little first, at the limit only when
    // the end is not in it (a pipelined crowd must not cost a 16 KiB copy each).
    QByteArray peeked = socket->peek(std::min<qint64>(available, 2048));
    qsizetype headEnd = peeked.indexOf("\r\n\r\n");
    if (headEnd < 0 && available > peeked.size()) {
        peeked = socket->peek(std::min<qint64>(available, m_limits.maxHeadBytes + 4));
        headEnd = peeked.indexOf("\r\n\r\n");
    }
    if (headEnd < 0) {
        if (peeked.size() > m_limits.maxHeadBytes) {
            refuse(c, 431, QStringLiteral("The request head is too large."));
        } else if (peeked.startsWith("\r\n")) {
            socket->skip(2); // a stray line break between requests
            return true;
        }
        return false;
    }
    const auto head = parseHead(peeked.left(headEnd));
    headEnd += 4;
    if (!head) {
        refuse(c, 400, QStringLiteral("The request is malformed."));
        return false;
    }

    HttpRequest request;
    request.method = head->method;
    const QUrl url = QUrl::fromEncoded(head->target, QUrl::TolerantMode);
    if (!url.isValid() || !head->target.startsWith('/')) {
        refuse(c, 400, QStringLiteral("The request target is malformed."));
        return false;
    }
    request.segments = splitPath(url.path(QUrl::FullyEncoded));
    request.path = u'/' + request.segments.join(u'/');
    request.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    request.remote = socket->peerAddress();
    request.headers = head->headers;

    const QByteArray connection = headValue(*head, "connection");
    const bool keepAlive =
        head->http10 ? hasToken(connection, "keep-alive") : !hasToken(connection, "close");

    if (headValue(*head, "upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
        upgrade(c, request, headEnd, head->http10))
        return false;

    // The body's size is known from the head: refuse before reading any of it.
    const BodyLength body = bodyLength(*head, m_limits.maxBodyBytes);
    if (body.refusal) {
        refuse(c, body.refusal, body.reason);
        return false;
    }
    const qint64 length = body.bytes;
    if (available < headEnd + length) {
        if (length > 0 && !c->continued && hasToken(headValue(*head, "expect"), "100-continue")) {
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            c->continued = true;
        }
        return false;
    }
    c->continued = false;
    socket->skip(headEnd);
    request.body = socket->read(length);
    // Idle until the first byte of the next request.
    c->inRequest = false;
    c->deadline.start(m_limits.idleTimeoutMs);
    handleRequest(c, request, keepAlive);
    return !c->closing;
}

// A WebSocket upgrade on one of the socket paths: refused, or handed over.
// False when no socket lives at the path (the request is then served as HTTP).
bool HttpServer::upgrade(Connection *c, const HttpRequest &request, qsizetype headEnd,
                         bool http10) {
    QTcpSocket *socket = c->socket;
    for (const Socket &s : std::as_const(m_sockets)) {
        if (s.path != request.path)
            continue;
        if (auto refusal = s.check(request)) {
            // A refused upgrade ends the connection: the client is not
            // going to send a second request on it.
            refusal->setHeader("Connection", "close");
            writeReply(socket, *refusal);
            closeAfterWrite(c);
            return true;
        }
        if (s.direct) {
            upgradeDirect(c, s, request, headEnd, http10);
            return true;
        }
        // Hand the connection over with the handshake still unread; the
        // WebSocket side has its own handshake timeout and frame limits.
        takeConnection(c);
        socket->setReadBufferSize(0);
        // Events are small and go out one by one: without this, a second
        // frame to the same peer waits for the delayed ACK of the first.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // As QAbstractHttpServer does: the TCP socket goes when it closes
        // (the WebSocket holds it weakly).
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        m_ws->handleConnection(socket);
        Q_EMIT socket->readyRead();
        return true;
    }
    return false;
}

void HttpServer::handleRequest(Connection *c, HttpRequest &request, bool keepAlive) {
    HttpReply reply =
        m_wrapper ? m_wrapper(request, [&] { return dispatch(request); }) : dispatch(request);
    // Path only: queries can hold link tokens and codes.
    qCInfo(nookling::log::lcDevserver).noquote()
        << QStringLiteral("[devserver] %1 %2 -> %3")
               .arg(QString::fromLatin1(request.method.left(16)), request.path.left(200))
               .arg(reply.status);
    if (!keepAlive)
        reply.setHeader("Connection", "close");
    writeReply(c->socket, reply);
    if (!keepAlive)
        closeAfterWrite(c);
}

void HttpServer::upgradeDirect(Connection *c, const Socket &s, const HttpRequest &request,
                               qsizetype headEnd, bool http10) {
    QTcpSocket *socket = c->socket;
    const QByteArray key = request.header("sec-websocket-key").trimmed();
    const char *problem = nullptr;
    if (request.method != "GET" || http10)
        problem = "A WebSocket opens with GET over HTTP/1.1.";
    else if (!hasToken(request.header("connection"), "upgrade"))
        problem = "Connection: upgrade is missing.";
    else if (request.header("sec-websocket-version").trimmed() != "13")
        problem = "Only WebSocket version 13 is spoken.";
    else if (QByteArray::fromBase64(key).size() != 16)
        problem = "The Sec-WebSocket-Key is malformed.";
    if (problem) {
        HttpReply reply = HttpReply::json(400, QJsonObject{{"error", QLatin1String(problem)}});
        reply.setHeader("Sec-WebSocket-Version", "13");
        reply.setHeader("Connection", "close");
        writeReply(socket, reply);
        qCInfo(nookling::log::lcDevserver).noquote()
            << QStringLiteral("[devserver] refused a WebSocket upgrade -> 400");
        closeAfterWrite(c);
        return;
    }
    takeConnection(c);
    socket->skip(headEnd);
    const QByteArray pending = socket->readAll();
    // Events are small and go out one by one: without this, a second frame
    // to the same peer waits for the delayed ACK of the first.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                  WebSocketConnection::acceptKey(key) + "\r\n\r\n");
    s.direct(socket, pending);
}

void HttpServer::onNewWebSocket() {
    while (m_ws->hasPendingConnections()) {
        std::unique_ptr<QWebSocket> ws(m_ws->nextPendingConnection());
        if (!ws)
            continue;
        // Same normal form as HttpRequest::path ("/socket.io/" → "/socket.io").
        const QString path = u'/' + splitPath(ws->requestUrl().path(QUrl::FullyEncoded)).join(u'/');
        bool handled = false;
        for (const Socket &s : std::as_const(m_sockets)) {
            if (s.path == path) {
                s.handler(std::move(ws));
                handled = true;
                break;
            }
        }
        if (!handled && ws)
            ws->close();
    }
}

} // namespace devserver
