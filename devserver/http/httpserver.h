#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace devserver {

struct HttpRequest {
    QByteArray method;    // upper case: "GET", "POST", ...
    QString path;         // decoded path
    QStringList segments; // decoded, non-empty path segments
    QUrlQuery query;      // percent-decoding is done by the caller of queryValue()
    QByteArray body;
    QHostAddress remote;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QHash<QString, QString> params;               // captures of ":name" route segments

    QByteArray header(const QByteArray &name) const;
    // The fully decoded value of a query item, or nullopt when absent.
    std::optional<QString> queryValue(const QString &name) const;
    // "Authorization: Bearer X" → X (empty when absent or not a bearer).
    QByteArray bearer() const;
};

struct HttpReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static HttpReply json(int status, const QJsonValue &value);
    static HttpReply noContent();
    static HttpReply redirect(const QString &location);
    void setHeader(const QByteArray &name, const QByteArray &value);
};

using HttpHandler = std::function<HttpReply(const HttpRequest &)>;
// Decides about a WebSocket upgrade request: nullopt accepts it, a reply refuses it.
using UpgradeCheck = std::function<std::optional<HttpReply>(const HttpRequest &)>;
using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;

// A small routing HTTP server. Routes are "/a/:name/b" patterns tried in
// registration order; every reply is written at once. WebSocket upgrades are
// accepted for paths registered with addWebSocket(): the request is answered by
// writing nothing, which makes Qt hand the connection to its WebSocket server.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit HttpServer(QObject *parent = nullptr);

    void route(const QByteArray &method, const QString &pattern, HttpHandler handler);
    void addWebSocket(const QString &path, UpgradeCheck check, WebSocketHandler handler);
    // Replies for paths that no route matches.
    void setFallback(HttpHandler handler) { m_fallback = std::move(handler); }

    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList pattern;
        HttpHandler handler;
    };
    struct Socket {
        QString path;
        UpgradeCheck check;
        WebSocketHandler handler;
    };
    void onNewWebSocket();
    HttpReply dispatch(HttpRequest &request) const;

    QList<Route> m_routes;
    QList<Socket> m_sockets;
    HttpHandler m_fallback;
};

HttpRequest toHttpRequest(const QHttpServerRequest &request);

} // namespace devserver
