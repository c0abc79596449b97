#include "devserver/http/httpserver.h"

#include "core/logging.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>

namespace devserver {

namespace {

QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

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
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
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

HttpRequest toHttpRequest(const QHttpServerRequest &request) {
    HttpRequest r;
    r.method = methodName(request.method());
    const QUrl url = request.url();
    r.segments = splitPath(url.path(QUrl::FullyEncoded));
    r.path = u'/' + r.segments.join(u'/');
    r.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    r.body = request.body();
    r.remote = request.remoteAddress();
    const auto hs = request.headers();
    for (const auto &[k, v] : hs)
        r.headers.append(qMakePair(k.toLower(), v));
    return r;
}

HttpServer::HttpServer(QObject *parent) : QAbstractHttpServer(parent) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpServer::onNewWebSocket);
}

void HttpServer::route(const QByteArray &method, const QString &pattern, HttpHandler handler) {
    m_routes.append({method, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler)});
}

void HttpServer::addWebSocket(const QString &path, UpgradeCheck check, WebSocketHandler handler) {
    m_sockets.append({path, std::move(check), std::move(handler)});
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
    if (m_fallback)
        return m_fallback(request);
    return HttpReply::json(404, QJsonObject{{"error", "Not found."}});
}

bool HttpServer::handleRequest(const QHttpServerRequest &raw, QTcpSocket *socket) {
    HttpRequest request = toHttpRequest(raw);
    if (raw.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        for (const Socket &s : std::as_const(m_sockets)) {
            if (s.path != request.path)
                continue;
            if (auto refusal = s.check(request)) {
                // A refused upgrade ends the connection: the client is not
                // going to send a second request on it.
                refusal->setHeader("Connection", "close");
                writeReply(socket, *refusal);
                socket->disconnectFromHost();
                return true;
            }
            // Events are small and go out one by one: without this, a second
            // frame to the same peer waits for the delayed ACK of the first.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            return true; // writing nothing lets Qt upgrade the connection
        }
    }
    if (request.body.size() > kMaxBodyBytes) {
        writeReply(socket,
                   HttpReply::json(413, QJsonObject{{"error", "Request body is too large."}}));
        return true;
    }
    const HttpReply reply = dispatch(request);
    // Path only: queries can hold link tokens and codes.
    nookling::log::info(QStringLiteral("[devserver] %1 %2 -> %3")
                            .arg(QString::fromLatin1(request.method), request.path)
                            .arg(reply.status));
    writeReply(socket, reply);
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket) {
    writeReply(socket, HttpReply::json(404, QJsonObject{{"error", "Not found."}}));
}

void HttpServer::onNewWebSocket() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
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
