#pragma once

#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/options.h"
#include "devserver/realtime/phoenix.h"
#include "devserver/rest/restapi.h"
#include "devserver/rows/rowstore.h"

#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QWebSocket;

namespace devserver {

// /realtime/v1/websocket: Phoenix channels with postgres_changes bindings on
// `status` and `avatars`. Every committed row change is pushed to the
// channels whose bindings match and whose user may read the row.
class RealtimeServer : public QObject {
    Q_OBJECT
public:
    RealtimeServer(const ServerOptions &options, AccessTokens &tokens, RowAccess &access,
                   const Clock &clock, QObject *parent = nullptr);
    ~RealtimeServer() override;

    void registerOn(HttpServer &server);

    static constexpr int kIdleTimeoutMs = 60000;
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    static constexpr int kMaxChannels = 100;

public slots:
    void publish(const devserver::RowChange &change);

private:
    struct Binding {
        QString event; // "*", "INSERT", "UPDATE", "DELETE"
        QString table; // empty: both tables
        std::optional<ColumnFilter> filter;
        qint64 id = 0;
    };
    struct Channel {
        QString topic;
        QJsonValue joinRef;
        QList<Binding> bindings;
        QString userId; // empty: anonymous, receives no rows
        qint64 expiresAt = 0;
        QByteArray token;
        std::unique_ptr<QTimer> expiry;
    };
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        PhxVsn vsn = PhxVsn::V1;
        QHash<QString, std::shared_ptr<Channel>> channels;
        QTimer idle;
    };

    void accept(std::unique_ptr<QWebSocket> socket);
    void onMessage(Connection *c, const QString &text);
    void join(Connection *c, const PhxMessage &m);
    void updateToken(Connection *c, Channel &channel, const PhxMessage &m);
    void closeChannel(Connection *c, const QString &topic, const QString &systemError);
    void armExpiry(Connection *c, Channel &channel);
    void send(Connection *c, const PhxMessage &m);
    void reply(Connection *c, const PhxMessage &to, const QString &status,
               const QJsonObject &response);
    void drop(Connection *c);

    const ServerOptions &m_options;
    AccessTokens &m_tokens;
    RowAccess &m_access;
    const Clock &m_clock;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace devserver
