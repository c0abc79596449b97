#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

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
// Takes a socket whose WebSocket handshake is answered, with the bytes that
// came after the handshake.
using DirectWebSocketHandler = std::function<void(QTcpSocket *socket, const QByteArray &pending)>;

// Wraps the handling of every routed request: gets the request and a call
// that runs its handler, returns the reply to send.
using RequestWrapper =
    std::function<HttpReply(const HttpRequest &, const std::function<HttpReply()> &handle)>;

// How much one HTTP client may make the server hold, and for how long.
struct HttpLimits {
    // From the first byte of a request (or the connection's start) until its
    // head and body are in.
    int requestTimeoutMs = 20000;
    // How long a keep-alive connection may wait for its next request.
    int idleTimeoutMs = 60000;
    qsizetype maxHeadBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
    // Open HTTP connections (not counting upgraded WebSockets); 0: derived from
    // the process's descriptor limit. At the limit a new connection replaces
    // the oldest one that is not sending a request, else the one whose request
    // has been arriving the longest, once that is longer than `slowRequestMs`
    // (a real client sends its request at once; one that trickles it in must
    // not hold its place against everyone else). With no wait at all, a new
    // client always gets in: waiting in the listen queue behind a crowd that
    // keeps reconnecting would hold it up for as long as the crowd likes.
    int maxConnections = 0;
    int slowRequestMs = 0;
    // Answers queued for a client that does not read them: past this, its
    // next requests wait (unread, so the kernel's buffers push back on it)
    // until it has taken half of them.
    qint64 maxQueuedReplyBytes = 256 * 1024;
};

// A small routing HTTP/1.1 server. Routes are "/a/:name/b" patterns tried in
// registration order; every reply is written at once. The request reader is
// our own so that limits apply before anything is buffered: the body's length
// is judged from the head, a request must arrive whole within a deadline and
// keep-alive connections end when idle. WebSocket upgrades for paths
// registered with addWebSocket() are handed, unread, to a QWebSocketServer;
// for paths registered with addDirectWebSocket() the handshake is answered
// here and the socket handed on (to a WebSocketConnection).
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Returns the port listened on, or 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);

    void route(const QByteArray &method, const QString &pattern, HttpHandler handler);
    void addWebSocket(const QString &path, UpgradeCheck check, WebSocketHandler handler);
    void addDirectWebSocket(const QString &path, UpgradeCheck check,
                            DirectWebSocketHandler handler);

    // Every routed request's handler runs through `wrapper` (one at most).
    void setRequestWrapper(RequestWrapper wrapper) { m_wrapper = std::move(wrapper); }

    const HttpLimits &limits() const { return m_limits; }
    int openConnections() const { return int(m_connections.size()); }

    static constexpr qsizetype kMaxBodyBytes = 64 * 1024;
    // At most this much is read and thrown away after a refusal.
    static constexpr qint64 kMaxDrainBytes = 1024 * 1024;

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
        DirectWebSocketHandler direct; // set instead of `handler`
    };
    struct Connection;

    void onNewConnection();
    void onReadyRead(Connection *c);
    // Handles the request at the front of the socket's buffer when it is
    // whole; returns false when more bytes are needed or the connection ended.
    bool handleOne(Connection *c);
    void handleRequest(Connection *c, HttpRequest &request, bool keepAlive);
    void refuse(Connection *c, int status, const QString &message);
    void closeAfterWrite(Connection *c);
    void drain(Connection *c);
    // Stops serving `c` (its socket is left alone); frees it later.
    void takeConnection(Connection *c);
    void release(Connection *c);
    void resumeAcceptingIfRoom();
    static bool waiting(const Connection &c);
    bool evictOne();
    void onNewWebSocket();
    // Answers the upgrade of a direct WebSocket and hands the socket on.
    bool upgrade(Connection *c, const HttpRequest &request, qsizetype headEnd, bool http10);
    void upgradeDirect(Connection *c, const Socket &s, const HttpRequest &request,
                       qsizetype headEnd, bool http10);
    HttpReply dispatch(HttpRequest &request) const;

    // While paused at the cap: look again once a request may have become slow.
    QTimer m_recheck;
    HttpLimits m_limits;
    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_ws = nullptr;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Connection>> m_retired;
    QList<Route> m_routes;
    QList<Socket> m_sockets;
    RequestWrapper m_wrapper;
};

} // namespace devserver
