#pragma once

#include "devserver/auth/authstore.h"
#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/options.h"
#include "devserver/realtime/phoenix.h"
#include "devserver/rest/restapi.h"
#include "devserver/rows/rowstore.h"

#include <QElapsedTimer>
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
    RealtimeServer(const ServerOptions &options, AccessTokens &tokens, AuthStore &auth,
                   RowAccess &access, const Clock &clock, QObject *parent = nullptr);
    ~RealtimeServer() override;

    void registerOn(HttpServer &server);

    static constexpr int kIdleTimeoutMs = 60000;
    static constexpr qint64 kMaxMessageBytes = 1024 * 1024;
    // What one client may make the server hold. The app joins one or two
    // channels with one or two bindings each.
    static constexpr int kMaxChannels = 20;             // per socket
    static constexpr int kMaxBindings = 32;             // per channel
    static constexpr qsizetype kMaxBindingBytes = 1024; // one binding as JSON
    // A socket opens with the publishable key alone, which everyone shares; it
    // counts for its user once a channel joins with the user's token (8 per
    // user). Until then it is anonymous: at most 256 of those, 16 from one
    // address, and past either a new one takes the place of the oldest, so
    // neither a crowd nor one busy address locks anyone out.
    static constexpr int kMaxAnonymousSockets = 256;
    static constexpr int kMaxAnonymousPerAddress = 16;
    static constexpr int kMaxSocketsPerUser = 8;
    // Messages a socket may send, paid before they are parsed: 50 a second
    // with bursts of 200, one more for every 64 KiB, and a join (a token
    // check and a subscription) costs 5.
    static constexpr double kMessagesPerSecond = 50;
    static constexpr double kMessageBurst = 200;
    static constexpr double kJoinCost = 5;
    // Topics and refs are echoed in replies; longer ones are cut or refused.
    static constexpr qsizetype kMaxTopicChars = 256;
    static constexpr qsizetype kMaxRefChars = 64;
    // A client that lets more than this pile up unsent is dropped.
    static constexpr qint64 kMaxUnsentBytes = 4 * 1024 * 1024;

public slots:
    void publish(const devserver::RowChange &change);
    // Ends the channels whose session was signed out or removed.
    void endStaleSessions();

private:
    struct Binding {
        QString event; // "*", "INSERT", "UPDATE", "DELETE"
        QString table; // empty: both tables
        std::optional<ColumnFilter> filter;
        qint64 id = 0;
    };
    // The channel's bindings by what a change must have to match them, so a
    // change is matched with a few lookups. Keys are "event\ntable" with "*"
    // for any event and "" for any table.
    struct BindingIndex {
        QHash<QString, QList<int>> unfiltered;
        // key + "\ncolumn\nvalue" for eq filters; the columns per key.
        QHash<QString, QList<int>> equal;
        QHash<QString, QStringList> equalColumns;
        // Other filters (neq), checked one by one.
        QHash<QString, QList<int>> other;
        void add(const Binding &b, int index);
        // Indexes of the matching bindings, ascending, without repeats.
        QList<int> match(const QList<Binding> &bindings, const QString &table, const QString &type,
                         const QJsonObject &row) const;
    };
    struct Channel {
        QString topic;
        QJsonValue joinRef;
        QList<Binding> bindings;
        BindingIndex index;
        QString userId; // empty: anonymous, receives no rows
        QString sessionId;
        qint64 expiresAt = 0;
        QByteArray token;
        std::unique_ptr<QTimer> expiry;
    };
    struct Connection {
        std::unique_ptr<QWebSocket> socket;
        PhxVsn vsn = PhxVsn::V1;
        QHash<QString, std::shared_ptr<Channel>> channels;
        QTimer idle;
        QHostAddress remote;
        QElapsedTimer since; // opened
        double budget = kMessageBurst;
        qint64 budgetAt = 0; // since.elapsed() when last filled
        bool throttleLogged = false;
        bool dropping = false; // over its unsent limit, closing
        bool anonymous() const;
    };

    void accept(std::unique_ptr<QWebSocket> socket, const QHostAddress &client);
    void onMessage(Connection *c, const QString &text);
    void join(Connection *c, const PhxMessage &m);
    static std::optional<QString> parseBinding(const QJsonValue &v, Binding &binding);
    void updateToken(Connection *c, Channel &channel, const PhxMessage &m);
    void closeChannel(Connection *c, const QString &topic, const QString &systemError);
    void armExpiry(Connection *c, Channel &channel);
    void send(Connection *c, const PhxMessage &m);
    void reply(Connection *c, const PhxMessage &to, const QString &status,
               const QJsonObject &response);
    void drop(Connection *c);
    void makeRoomForAnonymous(const QHostAddress &remote);
    bool takeBudget(Connection *c, double cost);
    // Sockets other than `except` with a channel of `userId`.
    int socketsOfUser(const QString &userId, const Connection *except) const;

    const ServerOptions &m_options;
    AccessTokens &m_tokens;
    AuthStore &m_auth;
    RowAccess &m_access;
    const Clock &m_clock;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

} // namespace devserver
