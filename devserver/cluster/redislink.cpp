/*
 * Keeps two non-blocking hiredis connections and one blocking one to the same Redis. start() opens
 * the non-blocking pair; Watch's socket notifiers then drive hiredis, which calls back into
 * onConnected, the reply handlers and onGone. A lost connection clears its pointer and ready flag
 * and arms the timer that runs reconnect. The channel set outlives connections, so subscriptions
 * made while Redis is away are sent once it returns. query() stands apart: it connects on first
 * use and blocks the calling thread.
 */
#include "devserver/cluster/redislink.h"

#include "core/logcategories.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <memory>
#include <vector>

#include <sys/ioctl.h>

namespace devserver {

namespace {

constexpr int kRetryMs = 500;

// Copies the reply, so the caller can free it straight afterwards. A type without a case here, nil
// among them, stays at the default Nil.
RedisReply convert(const redisReply *r) {
    RedisReply out;
    switch (r->type) {
    case REDIS_REPLY_INTEGER:
        out.type = RedisReply::Type::Integer;
        out.integer = r->integer;
        break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
        out.type = RedisReply::Type::Text;
        out.text = QByteArray(r->str, static_cast<qsizetype>(r->len));
        break;
    case REDIS_REPLY_ERROR:
        out.type = RedisReply::Type::Error;
        out.text = QByteArray(r->str, static_cast<qsizetype>(r->len));
        break;
    case REDIS_REPLY_ARRAY:
        out.type = RedisReply::Type::Array;
        // Elements that are not strings are skipped, not kept as blanks: a nil followed by "b"
        // comes out as one element, so positions may differ from those in the reply.
        for (size_t i = 0; i < r->elements; ++i)
            if (r->element[i]->type == REDIS_REPLY_STRING)
                out.elements.append(
                    QByteArray(r->element[i]->str, static_cast<qsizetype>(r->element[i]->len)));
        break;
    default:
        break;
    }
    return out;
}

// hiredis wants the arguments as C arrays.
struct Argv {
    // Borrows the bytes of args without copying, so the list must outlive this object. Separate
    // lengths let an argument hold zero bytes.
    explicit Argv(const QList<QByteArray> &args) {
        for (const QByteArray &a : args) {
            pointers.push_back(a.constData());
            lengths.push_back(static_cast<size_t>(a.size()));
        }
    }
    int count() const { return static_cast<int>(pointers.size()); }
    const char **data() { return pointers.data(); }
    std::vector<const char *> pointers;
    std::vector<size_t> lengths;
};

} // namespace

// The read and write notifiers of one async connection, on whatever event
// dispatcher the thread runs (the server's epoll one included): hiredis
// switches them on and off through its event hooks.
struct RedisLink::Watch {
    redisAsyncContext *context = nullptr;
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
    // False once hiredis has freed the context.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The handler captures the context and a shared copy of the alive flag, not the watch, because
    // handling an event may delete the watch while the handler still runs.
    static QSocketNotifier *make(Watch *w, QSocketNotifier::Type type) {
        auto *n = new QSocketNotifier(w->context->c.fd, type);
        redisAsyncContext *ac = w->context;
        QObject::connect(n, &QSocketNotifier::activated, n, [ac, type, alive = w->alive] {
            if (type == QSocketNotifier::Write)
                return redisAsyncHandleWrite(ac);
            // hiredis reads 16 KiB at a time: under a stream of messages, one
            // read per turn of the loop falls behind. Read what is there.
            for (int i = 0; i < 256 && *alive; ++i) {
                // At most 256 reads a turn, 4 MiB at 16 KiB each, so the loop still gets to its
                // other work.
                redisAsyncHandleRead(ac);
                int pending = 0;
                // The flag comes first: the read just done may have freed ac. A failed ioctl or no
                // waiting bytes ends the loop; later data wakes the notifier again.
                if (!*alive || ::ioctl(ac->c.fd, FIONREAD, &pending) != 0 || pending <= 0)
                    break;
            }
        });
        return n;
    }
    static void addRead(void *p) {
        auto *w = static_cast<Watch *>(p);
        if (!w->read)
            w->read = make(w, QSocketNotifier::Read);
        w->read->setEnabled(true);
    }
    static void delRead(void *p) {
        if (auto *w = static_cast<Watch *>(p); w->read)
            w->read->setEnabled(false);
    }
    static void addWrite(void *p) {
        auto *w = static_cast<Watch *>(p);
        if (!w->write)
            w->write = make(w, QSocketNotifier::Write);
        w->write->setEnabled(true);
    }
    static void delWrite(void *p) {
        if (auto *w = static_cast<Watch *>(p); w->write)
            w->write->setEnabled(false);
    }
    // The context is being freed (maybe from inside a notifier's handler);
    // hiredis runs its disconnect callback after this.
    static void cleanup(void *p) {
        auto *w = static_cast<Watch *>(p);
        *w->alive = false;
        w->context->ev.data = nullptr;
        for (QSocketNotifier *n : {w->read, w->write}) {
            if (n) {
                n->setEnabled(false);
                // Not deleted at once, because one of these may be the sender of the signal now
                // being handled.
                n->deleteLater();
            }
        }
        delete w;
    }
};

RedisLink::RedisLink(RedisEndpoint endpoint, QByteArray password, QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_password(std::move(password)) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &RedisLink::reconnect);
}

RedisLink::~RedisLink() {
    m_retry.stop();
    for (redisAsyncContext *c : {m_command, m_subscriber}) {
        if (c) {
            // Freeing a context can run its callbacks; with the field cleared they find no link
            // and leave this half-destroyed object alone.
            c->data = nullptr;
            redisAsyncFree(c);
        }
    }
    if (m_blocking)
        redisFree(m_blocking);
}

void RedisLink::start() {
    reconnect();
}

redisAsyncContext *RedisLink::connectAsync(bool subscriber) {
    const QByteArray host = m_endpoint.host.toUtf8();
    redisAsyncContext *ac = redisAsyncConnect(host.constData(), m_endpoint.port);
    if (!ac)
        return nullptr;
    if (ac->err) {
        redisAsyncFree(ac);
        return nullptr;
    }
    // The link rides in the context's own field: the watch is gone before
    // hiredis calls the disconnect callback.
    ac->data = this;
    // The hooks must be in place before the connect callback is set: hiredis asks for a write
    // event then, and learns from the socket turning writable that the connection is up.
    auto *w = new Watch{ac};
    ac->ev.data = w;
    ac->ev.addRead = &Watch::addRead;
    ac->ev.delRead = &Watch::delRead;
    ac->ev.addWrite = &Watch::addWrite;
    ac->ev.delWrite = &Watch::delWrite;
    ac->ev.cleanup = &Watch::cleanup;
    redisAsyncSetConnectCallback(ac, [](const redisAsyncContext *c, int status) {
        if (auto *link = static_cast<RedisLink *>(c->data))
            link->onConnected(const_cast<redisAsyncContext *>(c), status == REDIS_OK);
    });
    redisAsyncSetDisconnectCallback(ac, [](const redisAsyncContext *c, int) {
        if (auto *link = static_cast<RedisLink *>(c->data))
            link->onGone(const_cast<redisAsyncContext *>(c));
    });
    // Queued now, sent first once the connection is up.
    if (!m_password.isEmpty())
        sendAsync(ac, {"AUTH", m_password}, false);
    // SELECT follows AUTH, since a server that wants a password refuses it otherwise. The
    // subscriber needs none: Redis channels are not divided by database.
    if (!subscriber)
        sendAsync(ac, {"SELECT", QByteArray::number(m_endpoint.db)}, false);
    return ac;
}

void RedisLink::reconnect() {
    if (!m_command && (m_command = connectAsync(false)) == nullptr)
        m_retry.start();
    if (!m_subscriber && (m_subscriber = connectAsync(true)) == nullptr)
        m_retry.start();
}

void RedisLink::onConnected(redisAsyncContext *context, bool ok) {
    if (!ok) {
        // hiredis frees the context after this returns.
        onGone(context);
        return;
    }
    if (context == m_command)
        m_commandReady = true;
    if (context == m_subscriber) {
        m_subscriberReady = true;
        if (!m_channels.isEmpty()) {
            QList<QByteArray> args{"SUBSCRIBE"};
            args += m_channels.values();
            sendAsync(m_subscriber, args, true);
        }
    }
    // Whichever connection comes up second passes this test. If only one had dropped, the other's
    // flag is still set and one return is enough.
    if (m_commandReady && m_subscriberReady && !m_wasUp) {
        m_wasUp = true;
        qCInfo(nookling::log::lcDevserver).noquote()
            << QStringLiteral("[devserver] connected to Redis at %1:%2")
                   .arg(m_endpoint.host)
                   .arg(m_endpoint.port);
        emit connected();
    }
}

void RedisLink::onGone(redisAsyncContext *context) {
    if (context == m_command) {
        m_command = nullptr;
        m_commandReady = false;
    } else if (context == m_subscriber) {
        m_subscriber = nullptr;
        m_subscriberReady = false;
    }
    // When both connections drop, the first clears m_wasUp, so lost is emitted once per outage,
    // and not for attempts that fail before connected was emitted.
    if (m_wasUp) {
        m_wasUp = false;
        qCWarning(nookling::log::lcDevserver).noquote()
            << QStringLiteral("[devserver] lost Redis at %1:%2; trying again every %3 ms")
                   .arg(m_endpoint.host)
                   .arg(m_endpoint.port)
                   .arg(kRetryMs);
        emit lost();
    }
    // Reconnecting waits for the timer, as hiredis is still busy with the old context while this
    // runs.
    m_retry.start();
}

void RedisLink::sendAsync(redisAsyncContext *context, const QList<QByteArray> &args,
                          bool subscriber) {
    // hiredis copies the command into its output buffer before returning, so the borrowed
    // arguments need to last only for this call.
    Argv argv(args);
    redisAsyncCommandArgv(context, subscriber ? &RedisLink::onSubscriberReply : &RedisLink::onReply,
                          this, argv.count(), argv.data(), argv.lengths.data());
}

void RedisLink::onReply(redisAsyncContext *, void *reply, void *) {
    const auto *r = static_cast<redisReply *>(reply);
    if (r && r->type == REDIS_REPLY_ERROR)
        qCWarning(nookling::log::lcDevserver).noquote()
            << QStringLiteral("[devserver] Redis refused a command: %1")
                   .arg(QString::fromUtf8(r->str, static_cast<qsizetype>(r->len)).left(200));
}

void RedisLink::onSubscriberReply(redisAsyncContext *context, void *reply, void *) {
    const auto *r = static_cast<redisReply *>(reply);
    auto *link = static_cast<RedisLink *>(context->data);
    // A delivery is an array of kind, channel and payload. Other shapes go to onReply, as does the
    // null reply hiredis passes when the connection closes.
    if (!r || !link || r->type != REDIS_REPLY_ARRAY || r->elements != 3)
        return onReply(context, reply, nullptr);
    const redisReply *kind = r->element[0];
    // Confirmations of SUBSCRIBE and UNSUBSCRIBE have three elements too, with a count in last
    // place; they stop here.
    if (kind->type != REDIS_REPLY_STRING || qstrcmp(kind->str, "message") != 0)
        return;
    const redisReply *channel = r->element[1];
    const redisReply *payload = r->element[2];
    emit link->message(QByteArray(channel->str, static_cast<qsizetype>(channel->len)),
                       QByteArray(payload->str, static_cast<qsizetype>(payload->len)));
}

void RedisLink::command(const QList<QByteArray> &args) {
    // Dropped without notice while the connection is down: unlike subscriptions, commands are not
    // kept for later.
    if (m_command && m_commandReady)
        sendAsync(m_command, args, false);
}

void RedisLink::subscribe(const QByteArray &channel) {
    if (m_channels.contains(channel))
        return;
    m_channels.insert(channel);
    if (m_subscriber && m_subscriberReady)
        sendAsync(m_subscriber, {"SUBSCRIBE", channel}, true);
}

void RedisLink::unsubscribe(const QByteArray &channel) {
    if (!m_channels.remove(channel))
        return;
    if (m_subscriber && m_subscriberReady)
        sendAsync(m_subscriber, {"UNSUBSCRIBE", channel}, true);
}

bool RedisLink::ensureBlocking() {
    if (m_blocking)
        return true;
    // While Redis is away, a question costs no connect attempt more often
    // than the async connections make theirs.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now < m_blockingRetryAt)
        return false;
    // Set before the attempt, so a failing one counts: a try at 1000 ms that times out at 1300
    // leaves further questions unanswered, without waiting, until 1500.
    m_blockingRetryAt = now + kRetryMs;
    const QByteArray host = m_endpoint.host.toUtf8();
    const timeval connectTimeout{0, 300000};
    redisContext *c = redisConnectWithTimeout(host.constData(), m_endpoint.port, connectTimeout);
    if (!c || c->err) {
        if (c)
            redisFree(c);
        return false;
    }
    const timeval timeout{0, 500000};
    redisSetTimeout(c, timeout);
    m_blocking = c;
    const QByteArray db = QByteArray::number(m_endpoint.db);
    // query() calls back into this method, which returns true at once because m_blocking is
    // already set. If the exchange breaks, query() clears m_blocking again.
    if ((!m_password.isEmpty() && !query({"AUTH", m_password})) || !query({"SELECT", db}))
        return false;
    return m_blocking != nullptr;
}

std::optional<RedisReply> RedisLink::query(const QList<QByteArray> &args) {
    if (!ensureBlocking())
        return std::nullopt;
    Argv argv(args);
    auto *r = static_cast<redisReply *>(
        redisCommandArgv(m_blocking, argv.count(), argv.data(), argv.lengths.data()));
    // No reply means a broken connection or a timeout. Even after a timeout the connection is
    // dropped, as a late answer would otherwise be taken for that of the next question.
    if (!r) {
        redisFree(m_blocking);
        m_blocking = nullptr;
        return std::nullopt;
    }
    RedisReply out = convert(r);
    freeReplyObject(r);
    return out;
}

} // namespace devserver
