#pragma once

#include "devserver/cluster/redisurl.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <optional>

struct redisAsyncContext;
struct redisContext;

namespace devserver {

// A Redis answer, as much of it as the cluster reads.
struct RedisReply {
    enum class Type { Nil, Integer, Text, Array, Error } type = Type::Nil;
    long long integer = 0;
    QByteArray text; // status, string or error text
    QList<QByteArray> elements;
};

// Three connections to one Redis: commands whose answer nobody waits for
// (publishes, registrations) go out on one, without blocking the loop;
// subscriptions on another, whose messages arrive as `message`; and short
// questions whose answer decides what to do next (a loopback round trip)
// on a blocking third. Lost connections are made again every half second;
// the subscriptions are renewed by themselves, then `connected` says so.
class RedisLink : public QObject {
    Q_OBJECT
public:
    RedisLink(RedisEndpoint endpoint, QByteArray password, QObject *parent = nullptr);
    ~RedisLink() override;

    void start();
    bool isUp() const { return m_commandReady && m_subscriberReady; }
    void command(const QList<QByteArray> &args);
    // Nullopt when Redis does not answer within the timeout.
    std::optional<RedisReply> query(const QList<QByteArray> &args);
    void subscribe(const QByteArray &channel);
    void unsubscribe(const QByteArray &channel);

signals:
    void message(const QByteArray &channel, const QByteArray &payload);
    // Both connections are (again) up and every subscription is in place.
    void connected();
    void lost();

private:
    struct Watch;
    redisAsyncContext *connectAsync(bool subscriber);
    void reconnect();
    void onConnected(redisAsyncContext *context, bool ok);
    void onGone(redisAsyncContext *context);
    void sendAsync(redisAsyncContext *context, const QList<QByteArray> &args, bool subscriber);
    static void onReply(redisAsyncContext *context, void *reply, void *self);
    static void onSubscriberReply(redisAsyncContext *context, void *reply, void *self);
    bool ensureBlocking();

    RedisEndpoint m_endpoint;
    QByteArray m_password;
    redisAsyncContext *m_command = nullptr;
    redisAsyncContext *m_subscriber = nullptr;
    bool m_commandReady = false;
    bool m_subscriberReady = false;
    redisContext *m_blocking = nullptr;
    qint64 m_blockingRetryAt = 0;
    QSet<QByteArray> m_channels;
    QTimer m_retry;
    bool m_wasUp = false;
};

} // namespace devserver
