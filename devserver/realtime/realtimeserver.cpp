/*
 * Serves Phoenix channels over WebSockets and pushes row changes to the channels that may see
 * them. A socket that passes the key check becomes a Connection; its text frames pay from a send
 * budget, are decoded, and then join, leave or refresh the token of a channel. A join turns the
 * wanted bindings into an index, which publish uses to find matches once the token's end, the
 * session and the user's read access have been checked. m_connections owns this state, and a raw
 * Connection pointer is valid only until drop.
 */
#include "devserver/realtime/realtimeserver.h"

#include "core/logcategories.h"

#include "devserver/auth/authapi.h"
#include "devserver/http/jsonbody.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QWebSocket>

#include <QSet>

#include <algorithm>

namespace devserver {

namespace {

const QString kPath = QStringLiteral("/realtime/v1/websocket");

// Binding ids are integers derived from the binding, as the reference does.
qint64 bindingId(const QString &event, const QString &schema, const QString &table,
                 const QString &filter) {
    // The newlines keep neighbouring fields from running together, so "a" + "bc" and "ab" + "c"
    // hash differently.
    const QByteArray h =
        QCryptographicHash::hash((event + u'\n' + schema + u'\n' + table + u'\n' + filter).toUtf8(),
                                 QCryptographicHash::Sha256);
    // The first four hash bytes are read big-endian and the top bit is cleared, which keeps the id
    // within 31 bits: ff 00 00 01 becomes 0x7f000001. Equal bindings get equal ids, on any
    // channel.
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<quint8>(h.at(i));
    return v & 0x7fffffff;
}

QJsonObject system(const QString &extension, const QString &status, const QString &message,
                   const QString &channel) {
    return QJsonObject{
        {"extension", extension}, {"status", status}, {"message", message}, {"channel", channel}};
}

QString indexKey(const QString &event, const QString &table) {
    return event + u'\n' + table;
}

} // namespace

// Files the binding in exactly one of three tables by its kind of filter. The index must be the
// position the binding has in the channel's list, because match reads the list through it.
void RealtimeServer::BindingIndex::add(const Binding &b, int index) {
    const QString key = indexKey(b.event, b.table);
    if (!b.filter) {
        unfiltered[key].append(index);
    } else if (b.filter->op == QLatin1String("eq")) {
        equal[key + u'\n' + b.filter->column + u'\n' + b.filter->value].append(index);
        // match has to know which columns of a row to look up. Each column is kept once per key,
        // however many values are bound on it; a repeat would only repeat the lookup.
        QStringList &columns = equalColumns[key];
        if (!columns.contains(b.filter->column))
            columns.append(b.filter->column);
    } else {
        other[key].append(index);
    }
}

QList<int> RealtimeServer::BindingIndex::match(const QList<Binding> &bindings, const QString &table,
                                               const QString &type, const QJsonObject &row) const {
    QList<int> out;
    // A binding may name any event or one, and any table or one, so four keys are tried. An INSERT
    // on status looks under "*\n", "*\nstatus", "INSERT\n" and "INSERT\nstatus".
    for (const QString &event : {QStringLiteral("*"), type}) {
        for (const QString &t : {QString(), table}) {
            const QString key = indexKey(event, t);
            out += unfiltered.value(key);
            for (const QString &column : equalColumns.value(key)) {
                const QJsonValue cell = row.value(column);
                if (cell.isNull() || cell.isUndefined())
                    continue; // eq never matches null
                // Filter values are stored as text, so the cell is turned into text before it can
                // form the same key.
                out += equal.value(key + u'\n' + column + u'\n' + cellText(cell));
            }
            for (int i : other.value(key)) {
                if (bindings.at(i).filter->matches(row))
                    out.append(i);
            }
        }
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first. It also puts
    // the result back in the order the client listed its bindings.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The services and options are kept by reference and must outlive this object.
RealtimeServer::RealtimeServer(const ServerOptions &options, AccessTokens &tokens, AuthStore &auth,
                               RowAccess &access, const Clock &clock, QObject *parent)
    : QObject(parent), m_options(options), m_tokens(tokens), m_auth(auth), m_access(access),
      m_clock(clock) {
    // Expiry timers count wall time; when the clock is stepped, measure again
    // so a token that is now past its end stops its channel at once.
    connect(&m_clock, &Clock::advanced, this, [this] {
        // armExpiry replaces a channel's timer but does not alter the channel table, so it may be
        // called while iterating.
        for (const auto &c : m_connections)
            for (const auto &channel : std::as_const(c->channels))
                armExpiry(c.get(), *channel);
    });
}

RealtimeServer::~RealtimeServer() {
    for (auto &c : m_connections) {
        // Disconnect before aborting: abort can emit disconnected, and drop would then erase from
        // m_connections in the middle of this loop.
        c->socket->disconnect(this);
        c->socket->abort();
    }
}

void RealtimeServer::registerOn(HttpServer &server) {
    // The first callback judges the handshake, where a reply refuses it and nullopt lets it
    // through; the second takes over the open socket.
    server.addWebSocket(
        kPath,
        [this](const HttpRequest &request) -> std::optional<HttpReply> {
            if (checkApiKey(request, m_options.publishableKey)) {
                const bool missing = request.header("apikey").isEmpty() &&
                                     !request.queryValue(QStringLiteral("apikey"));
                return errorReply(401, missing ? QStringLiteral("API key is missing")
                                               : QStringLiteral("Invalid API key"));
            }
            // A client that names no version is taken as 1.0.0. accept reads the same parameter
            // again and treats anything but 2.0.0 as V1, which agrees with this check.
            const QString vsn = request.queryValue(QStringLiteral("vsn")).value_or("1.0.0");
            if (vsn != QLatin1String("1.0.0") && vsn != QLatin1String("2.0.0"))
                return errorReply(400, QStringLiteral("Unsupported vsn"));
            return std::nullopt;
        },
        [this](std::unique_ptr<QWebSocket> socket, const QHostAddress &client) {
            accept(std::move(socket), client);
        });
}

// Handlers capture the raw Connection pointer. It stays the same when the unique_ptr moves into
// the list, and drop disconnects the socket before the Connection is destroyed.
void RealtimeServer::accept(std::unique_ptr<QWebSocket> socket, const QHostAddress &client) {
    auto c = std::make_unique<Connection>();
    Connection *conn = c.get();
    const QUrlQuery query(socket->requestUrl());
    conn->vsn = query.queryItemValue(QStringLiteral("vsn")) == QLatin1String("2.0.0") ? PhxVsn::V2
                                                                                      : PhxVsn::V1;
    conn->remote = client;
    conn->since.start();
    // Runs before the new connection is in the list, so the count leaves a place for it: with 16
    // anonymous sockets from this address the oldest goes, and the new one makes 16 again.
    makeRoomForAnonymous(conn->remote);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    connect(socket.get(), &QWebSocket::textMessageReceived, this,
            [this, conn](const QString &text) { onMessage(conn, text); });
    connect(socket.get(), &QWebSocket::disconnected, this, [this, conn] { drop(conn); });
    // Restarted by each text message in onMessage. When it runs out, closing the socket leads to
    // drop through the disconnected signal.
    conn->idle.setSingleShot(true);
    conn->idle.setInterval(kIdleTimeoutMs);
    connect(&conn->idle, &QTimer::timeout, this, [conn] { conn->socket->close(); });
    conn->idle.start();
    c->socket = std::move(socket);
    m_connections.push_back(std::move(c));
}

// A token bucket refilled by elapsed time and capped at the burst size. With 10 left and 100 ms
// gone by, 5 are added, so a message costing 6 leaves 9. A refused message takes nothing from the
// budget, but the refill is still recorded.
bool RealtimeServer::takeBudget(Connection *c, double cost) {
    const qint64 now = c->since.elapsed();
    c->budget = std::min(kMessageBurst,
                         c->budget + double(now - c->budgetAt) * kMessagesPerSecond / 1000.0);
    c->budgetAt = now;
    if (c->budget < cost) {
        // Logs once per run of refused messages; the next accepted one arms the warning again.
        if (!c->throttleLogged)
            qCWarning(nookling::log::lcDevserver).noquote()
                << QStringLiteral("[devserver] a Realtime socket sends too fast: messages dropped");
        c->throttleLogged = true;
        return false;
    }
    c->budget -= cost;
    c->throttleLogged = false;
    return true;
}

// True as well for a socket with no channels, so one that opens and never joins counts against the
// anonymous limits.
bool RealtimeServer::Connection::anonymous() const {
    return std::none_of(channels.begin(), channels.end(),
                        [](const auto &channel) { return !channel->userId.isEmpty(); });
}

// Works in two passes, first over the sockets from this address, then, with a null pointer, over
// all of them. What the first pass drops also lowers the count for the second.
void RealtimeServer::makeRoomForAnonymous(const QHostAddress &remote) {
    const auto oldestAnonymous = [this](const QHostAddress *from) -> Connection * {
        Connection *oldest = nullptr;
        for (const auto &c : m_connections) {
            if (c->anonymous() && (!from || c->remote.isEqual(*from)) &&
                (!oldest || c->since.elapsed() > oldest->since.elapsed()))
                oldest = c.get();
        }
        return oldest;
    };
    const auto count = [this](const QHostAddress *from) {
        return std::count_if(m_connections.begin(), m_connections.end(), [&](const auto &c) {
            return c->anonymous() && (!from || c->remote.isEqual(*from));
        });
    };
    for (const QHostAddress *from : {&remote, static_cast<const QHostAddress *>(nullptr)}) {
        const int cap = from ? kMaxAnonymousPerAddress : kMaxAnonymousSockets;
        // Each turn removes one connection from the list, so the count falls until it is below the
        // cap.
        while (count(from) >= cap) {
            Connection *oldest = oldestAnonymous(from);
            if (!oldest)
                break;
            oldest->socket->abort();
            // abort may already have run drop through the disconnected signal. The pointer is then
            // stale, but drop only compares it with the list, finds no entry and returns.
            drop(oldest);
        }
    }
}

// Ends a connection's life: the entry leaves the list first, and the Connection with its channels
// and their expiry timers is gone when this returns. Callers must not use the pointer afterwards.
// A second call for the same connection does nothing.
void RealtimeServer::drop(Connection *c) {
    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                 [c](const auto &p) { return p.get() == c; });
    if (it == m_connections.end())
        return;
    std::unique_ptr<Connection> owned = std::move(*it);
    m_connections.erase(it);
    owned->idle.stop();
    owned->channels.clear();
    owned->socket->disconnect(this);
    // The socket may be inside its own signal: delete it later.
    owned->socket.release()->deleteLater();
}

// Encodes in the layout this socket asked for when it connected. Once the connection is marked as
// dropping, later messages are discarded.
void RealtimeServer::send(Connection *c, const PhxMessage &m) {
    if (c->dropping)
        return;
    c->socket->sendTextMessage(QString::fromUtf8(encodePhx(m, c->vsn)));
    if (c->socket->bytesToWrite() <= kMaxUnsentBytes)
        return;
    // The client does not read what it is sent. Drop it, outside whatever
    // loop over the connections this send is part of.
    c->dropping = true;
    // The queued call runs from the event loop, where abort leads to drop and may erase the list
    // entry. The QPointer turns null if the socket has been deleted by then. Until it runs, the
    // dropping flag keeps send, onMessage and publish from doing further work for this client.
    QMetaObject::invokeMethod(
        this,
        [socket = QPointer<QWebSocket>(c->socket.get())] {
            if (socket)
                socket->abort();
        },
        Qt::QueuedConnection);
}

int RealtimeServer::socketsOfUser(const QString &userId, const Connection *except) const {
    int n = 0;
    for (const auto &c : m_connections) {
        if (c.get() == except)
            continue;
        for (const auto &channel : std::as_const(c->channels)) {
            if (channel->userId == userId) {
                ++n;
                // Counts sockets, not channels: a user with three channels on one socket adds one.
                break;
            }
        }
    }
    return n;
}

// Both refs are copied from the request, which lets the client pair the answer with it.
void RealtimeServer::reply(Connection *c, const PhxMessage &to, const QString &status,
                           const QJsonObject &response) {
    send(c, PhxMessage{to.joinRef, to.ref, to.topic, QStringLiteral("phx_reply"),
                       QJsonObject{{"status", status}, {"response", response}}});
}

void RealtimeServer::onMessage(Connection *c, const QString &text) {
    // Restarted before the budget check, so even a message that is then thrown away keeps the
    // socket open.
    c->idle.start();
    if (c->dropping)
        return;
    // A join is told apart before parsing by its event name; whatever a
    // frame claims, it pays at least for its size.
    const bool mayJoin = text.contains(QLatin1String("phx_join"));
    // A join frame of 131072 characters costs 1 + 2 + 5 = 8; a short heartbeat costs barely more
    // than 1.
    if (!takeBudget(c, 1 + double(text.size()) / 65536 + (mayJoin ? kJoinCost : 0)))
        return;
    auto m = decodePhx(text.toUtf8());
    if (!m)
        return; // malformed frames are ignored, as the reference does
    // Refs come back in replies: a client's refs are short counters.
    if (m->ref.toString().size() > kMaxRefChars || m->joinRef.toString().size() > kMaxRefChars)
        return;
    if (m->topic.size() > kMaxTopicChars) {
        // No such topic can be joined; answer with the topic cut short.
        m->topic.truncate(kMaxTopicChars);
        reply(c, *m, QStringLiteral("error"),
              QJsonObject{{"reason", m->event == QLatin1String("phx_join")
                                         ? QStringLiteral("Topic name is too long")
                                         : QStringLiteral("unmatched topic")}});
        return;
    }
    // This topic belongs to the socket itself and needs no join. Events on it other than a
    // heartbeat get no answer.
    if (m->topic == QLatin1String("phoenix")) {
        if (m->event == QLatin1String("heartbeat"))
            reply(c, *m, QStringLiteral("ok"), {});
        return;
    }
    if (m->event == QLatin1String("phx_join")) {
        join(c, *m);
        return;
    }
    const auto it = c->channels.find(m->topic);
    if (it == c->channels.end()) {
        reply(c, *m, QStringLiteral("error"), QJsonObject{{"reason", "unmatched topic"}});
        return;
    }
    if (m->event == QLatin1String("phx_leave")) {
        // The reply goes out before closeChannel sends phx_close. The empty error text means a
        // normal end, without a system message.
        reply(c, *m, QStringLiteral("ok"), {});
        closeChannel(c, m->topic, QString());
    } else if (m->event == QLatin1String("access_token")) {
        // May close the channel and so destroy it; the iterator must not be used after this call.
        // Other events on a joined topic are ignored.
        updateToken(c, **it, *m);
    }
}

// One wanted postgres_changes binding; the reason it is refused, if it is.
std::optional<QString> RealtimeServer::parseBinding(const QJsonValue &v, Binding &binding) {
    // A value that is not an object gives an empty one here, and the isObject test below refuses
    // it.
    const QJsonObject b = v.toObject();
    // The binding is echoed in the reply: keep what one may hold small.
    if (QJsonDocument(b).toJson(QJsonDocument::Compact).size() > kMaxBindingBytes)
        return QStringLiteral("too large");
    const QString event = b.value(QStringLiteral("event")).toString().toUpper();
    const QString schema = b.value(QStringLiteral("schema")).toString();
    const QString table = b.value(QStringLiteral("table")).toString();
    const QString filter = b.value(QStringLiteral("filter")).toString();
    if (!v.isObject() || !QStringList{"*", "INSERT", "UPDATE", "DELETE"}.contains(event))
        return QStringLiteral("event");
    if (schema != QLatin1String("public"))
        return QStringLiteral("unknown schema");
    // An empty table and "*" both mean any table; a named one is known if RowStore lists columns
    // for it. The name is cut to 64 characters in the error text.
    if (!table.isEmpty() && table != QLatin1String("*") && RowStore::columns(table).isEmpty())
        return QStringLiteral("unknown table %1").arg(table.left(64));
    // "*" is stored as an empty table because the index uses the empty name for any table. The id
    // is still made from the client's own spelling, so "*" and a missing table match the same rows
    // under different ids.
    binding = Binding{event, table == QLatin1String("*") ? QString() : table, std::nullopt,
                      bindingId(event, schema, table, filter)};
    if (!filter.isEmpty()) {
        // Only the first '=' splits the filter: "id=eq.7" gives the column "id" and the rest
        // "eq.7". A missing '=' (-1) or an empty column (0) is refused before parseFilter is
        // called, with the default error text.
        const int eq = filter.indexOf(u'=');
        QString error = QStringLiteral("filter needs a table");
        if (binding.table.isEmpty() || eq <= 0 ||
            !(binding.filter =
                  parseFilter(binding.table, filter.left(eq), filter.mid(eq + 1), &error)))
            return error;
    }
    return std::nullopt;
}

// Checks the topic, then the token, then the bindings, and builds the channel on the side. Nothing
// is stored on the connection until all have passed, so a failed rejoin leaves the earlier channel
// on that topic in place.
void RealtimeServer::join(Connection *c, const PhxMessage &m) {
    auto fail = [&](const QString &reason) {
        reply(c, m, QStringLiteral("error"), QJsonObject{{"reason", reason}});
    };
    if (!m.topic.startsWith(QLatin1String("realtime:")))
        return fail(QStringLiteral("unmatched topic"));
    // Skips the 9 characters of "realtime:", so "realtime:room" gives "room".
    const QString name = m.topic.mid(9);
    if (name.isEmpty())
        return fail(QStringLiteral("You must provide a topic name"));
    // Joining a topic again replaces an entry and adds none, so it is allowed even at the limit.
    if (!c->channels.contains(m.topic) && c->channels.size() >= kMaxChannels)
        return fail(QStringLiteral("ChannelRateLimitReached: Too many channels"));

    auto channel = std::make_shared<Channel>();
    channel->topic = m.topic;
    // Later pushes carry this ref. A client that sends no join_ref has the ref of its join message
    // used instead.
    channel->joinRef = m.joinRef.isString() ? m.joinRef : m.ref;

    QJsonValue tokenValue = m.payload.value(QStringLiteral("access_token"));
    if (!tokenValue.isString())
        tokenValue = m.payload.value(QStringLiteral("user_token"));
    const QByteArray token = tokenValue.toString().toUtf8();
    // The publishable key and "sb_" values are not user tokens. The join goes on without a user,
    // and publish skips such a channel.
    if (!token.isEmpty() && token != m_options.publishableKey.toUtf8() &&
        !token.startsWith("sb_")) {
        const TokenCheck check = m_tokens.verify(token);
        if (check.problem == TokenProblem::Expired)
            return fail(QStringLiteral("InvalidJWTToken: Token has expired %1 seconds ago")
                            .arg(check.expiredForSeconds));
        if (!check.identity)
            return fail(QStringLiteral("InvalidJWTToken: The token provided is not a valid JWT"));
        // This socket is left out of the count: with 7 others the join makes 8 and passes, with 8
        // others it is refused. A further channel on a socket the user already has is therefore
        // not counted twice.
        if (socketsOfUser(check.identity->userId, c) >= kMaxSocketsPerUser)
            return fail(QStringLiteral("ChannelRateLimitReached: Too many Realtime connections "
                                       "for this user"));
        channel->userId = check.identity->userId;
        channel->sessionId = check.identity->sessionId;
        channel->expiresAt = check.identity->expiresAt;
        channel->token = token;
    }

    const QJsonValue config = m.payload.value(QStringLiteral("config"));
    // A missing or wrongly typed config ends up as an empty array, which is a valid join without
    // bindings.
    const QJsonArray wanted = config.toObject().value(QStringLiteral("postgres_changes")).toArray();
    if (wanted.size() > kMaxBindings)
        return fail(QStringLiteral("ChannelRateLimitReached: Too many postgres_changes bindings "
                                   "(at most %1 per channel)")
                        .arg(kMaxBindings));
    QJsonArray echoed;
    for (const QJsonValue &v : wanted) {
        const QJsonObject b = v.toObject();
        Binding binding;
        if (const std::optional<QString> error = parseBinding(v, binding))
            return fail(QStringLiteral("Invalid postgres_changes binding: ") + *error);
        // The size before the append is the position the binding is about to take, so these two
        // lines must keep their order.
        channel->index.add(binding, int(channel->bindings.size()));
        channel->bindings.append(binding);
        QJsonObject echo = b;
        // The client gets its own object back with the id added; publish names the matched
        // bindings by these ids.
        echo.insert(QStringLiteral("id"), binding.id);
        echoed.append(echo);
    }

    // Joining a topic again replaces the old channel.
    c->channels.insert(m.topic, channel);
    armExpiry(c, *channel);
    reply(c, m, QStringLiteral("ok"), QJsonObject{{"postgres_changes", echoed}});
    if (!echoed.isEmpty())
        send(c, PhxMessage{channel->joinRef, QJsonValue(), m.topic, QStringLiteral("system"),
                           system(QStringLiteral("postgres_changes"), QStringLiteral("ok"),
                                  QStringLiteral("Subscribed to PostgreSQL"), name)});
}

// Starts the timer that closes a channel when its token ends, replacing any earlier one. A channel
// without a user has no token to expire and gets no timer.
void RealtimeServer::armExpiry(Connection *c, Channel &channel) {
    channel.expiry.reset();
    if (channel.userId.isEmpty())
        return;
    channel.expiry = std::make_unique<QTimer>();
    channel.expiry->setSingleShot(true);
    // Seconds and microseconds are both brought to milliseconds: an end at 1000 s with the clock
    // at 999500000 µs leaves 500 ms. A past end gives 0, which fires from the event loop and not
    // inside this call.
    const qint64 ms = std::max<qint64>(0, channel.expiresAt * 1000 - m_clock.nowMicros() / 1000);
    // A day is 86400000 ms, which fits the int that setInterval takes; a longer wait is made in
    // several rounds.
    channel.expiry->setInterval(static_cast<int>(std::min<qint64>(ms, 24LL * 3600 * 1000)));
    // The topic is copied and the channel looked up again on timeout, so the handler holds no
    // pointer to the channel. The timer belongs to the channel and goes away with it.
    const QString topic = channel.topic;
    connect(channel.expiry.get(), &QTimer::timeout, this, [this, c, topic] {
        const auto it = c->channels.find(topic);
        if (it == c->channels.end())
            return;
        if ((*it)->expiresAt * 1000000 > m_clock.nowMicros()) {
            armExpiry(c, **it); // the timer was capped; keep waiting
            return;
        }
        closeChannel(c, topic,
                     QStringLiteral("Token has expired %1 seconds ago")
                         .arg(m_clock.nowSeconds() - (*it)->expiresAt));
    });
    channel.expiry->start();
}

// Swaps the token of a joined channel while its bindings stay. A repeated token, an empty one or
// one that stands for no user is ignored, but one that fails the check closes the channel.
void RealtimeServer::updateToken(Connection *c, Channel &channel, const PhxMessage &m) {
    const QJsonValue v = m.payload.value(QStringLiteral("access_token"));
    const QByteArray token = v.toString().toUtf8();
    if (!v.isString() || token.isEmpty() || token == channel.token || token.startsWith("sb_") ||
        token == m_options.publishableKey.toUtf8())
        return;
    const TokenCheck check = m_tokens.verify(token);
    if (!check.identity) {
        closeChannel(
            c, channel.topic,
            check.problem == TokenProblem::Expired
                ? QStringLiteral("Token has expired %1 seconds ago").arg(check.expiredForSeconds)
                : QStringLiteral("The token provided is not a valid JWT"));
        return;
    }
    // The limit matters only when the channel changes user, as from anonymous to signed in. A
    // refresh for the same user adds no socket to the count.
    if (check.identity->userId != channel.userId &&
        socketsOfUser(check.identity->userId, c) >= kMaxSocketsPerUser) {
        closeChannel(c, channel.topic,
                     QStringLiteral("Too many Realtime connections for this user"));
        return;
    }
    channel.userId = check.identity->userId;
    channel.sessionId = check.identity->sessionId;
    channel.expiresAt = check.identity->expiresAt;
    channel.token = token;
    // The old timer still measures the old token's end, so it has to be replaced after expiresAt
    // changes.
    armExpiry(c, channel);
}

// Removes the channel, then tells the client: the system error first if there is one, then
// phx_close. The socket stays open. It changes the channel table, so it must not be called while
// iterating over that table.
void RealtimeServer::closeChannel(Connection *c, const QString &topic, const QString &systemError) {
    const auto it = c->channels.find(topic);
    if (it == c->channels.end())
        return;
    // Keeps the channel alive past the erase. The topic argument may refer to the channel's own
    // string, as it does from updateToken, and is still needed for the messages below.
    const std::shared_ptr<Channel> channel = *it;
    c->channels.erase(it);
    if (!systemError.isEmpty())
        send(c, PhxMessage{channel->joinRef, QJsonValue(), topic, QStringLiteral("system"),
                           system(QStringLiteral("system"), QStringLiteral("error"), systemError,
                                  topic.mid(9))});
    send(c, PhxMessage{channel->joinRef, channel->joinRef, topic, QStringLiteral("phx_close"),
                       QJsonObject{}});
}

// Sends one committed change to the matching channels. The data object is built once and shared by
// all messages; only the ids and the topic differ.
void RealtimeServer::publish(const RowChange &change) {
    QJsonArray columns;
    for (const auto &[name, type] : RowStore::columns(change.table))
        columns.append(QJsonObject{{"name", name}, {"type", type}});
    QJsonObject data{{"schema", "public"},
                     {"table", change.table},
                     {"commit_timestamp", formatCommitTimestamp(change.commitMicros)},
                     {"type", change.type},
                     {"columns", columns},
                     {"errors", QJsonValue()}};
    // An INSERT thus carries record, a DELETE old_record, and an UPDATE both.
    if (change.type != QLatin1String("DELETE"))
        data.insert(QStringLiteral("record"), change.record);
    if (change.type != QLatin1String("INSERT"))
        data.insert(QStringLiteral("old_record"), change.oldKeys);
    // A deleted row has only its old keys to filter on, so an eq filter on a column that is not
    // among them does not match.
    const QJsonObject &filterRow =
        change.type == QLatin1String("DELETE") ? change.oldKeys : change.record;

    // Answers are remembered for this one change, so a user or session with many channels is
    // looked up once. The next change asks again and sees new rights.
    QHash<QString, bool> mayRead;
    QHash<QString, bool> sessionLive;
    const qint64 now = m_clock.nowSeconds();
    for (const auto &c : m_connections) {
        if (c->dropping)
            continue;
        for (const auto &channel : std::as_const(c->channels)) {
            // The end is tested here too, so a channel gets no rows even if its expiry timer has
            // not fired yet.
            if (channel->userId.isEmpty() || channel->expiresAt <= now)
                continue;
            // A signed-out session reads nothing more, whatever its token says.
            auto live = sessionLive.find(channel->sessionId);
            if (live == sessionLive.end())
                live = sessionLive.insert(channel->sessionId,
                                          m_auth.sessionExists(channel->sessionId));
            if (!*live)
                continue;
            auto allowed = mayRead.find(channel->userId);
            if (allowed == mayRead.end())
                allowed = mayRead.insert(
                    channel->userId,
                    change.readers.contains(channel->userId) ||
                        m_access.mayRead(channel->userId, change.table, change.ownerId));
            if (!*allowed)
                continue;
            const QList<int> matched =
                channel->index.match(channel->bindings, change.table, change.type, filterRow);
            if (matched.isEmpty())
                continue;
            QJsonArray ids;
            // The same binding listed twice has two indexes but one id, and that id is sent once.
            QSet<qint64> seen;
            for (int i : matched) {
                const qint64 id = channel->bindings.at(i).id;
                if (!seen.contains(id)) {
                    seen.insert(id);
                    ids.append(id);
                }
            }
            // The message answers no request, so both refs are null. A channel gets one message
            // per change, however many of its bindings match.
            send(c.get(), PhxMessage{QJsonValue(), QJsonValue(), channel->topic,
                                     QStringLiteral("postgres_changes"),
                                     QJsonObject{{"ids", ids}, {"data", data}}});
        }
    }
}

void RealtimeServer::endStaleSessions() {
    QHash<QString, bool> live;
    for (const auto &c : m_connections) {
        // Topics are collected first because closeChannel erases from the table being walked.
        QStringList stale;
        for (const auto &channel : std::as_const(c->channels)) {
            if (channel->userId.isEmpty())
                continue;
            auto it = live.find(channel->sessionId);
            if (it == live.end())
                it = live.insert(channel->sessionId, m_auth.sessionExists(channel->sessionId));
            if (!*it)
                stale.append(channel->topic);
        }
        for (const QString &topic : std::as_const(stale))
            closeChannel(c.get(), topic, QStringLiteral("Session has ended"));
    }
}

} // namespace devserver
