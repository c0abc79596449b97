/*
 * Keeps Phoenix channels joined over one WebSocket and hands database changes to their listeners.
 * subscribe() marks a channel as wanted and leads to join(), which opens the socket if needed,
 * obtains a token and sends the join; the reply then makes the channel Joined or failed. Incoming
 * text is decoded and routed by topic to handleChannelMessage(). Lost sockets and failed joins are
 * retried on timers with growing delays as long as a channel is wanted. Callbacks can remove
 * channels in the middle of a loop, so loops that call out work on copies and check ownership
 * again.
 */
#include "net/supabase/realtimeclient.h"

#include "core/logging.h"

#include <QJsonDocument>
#include <QPointer>

namespace nookling::net {

QString subscribeStatusName(SubscribeStatus status) {
    switch (status) {
    case SubscribeStatus::Subscribed:
        return QStringLiteral("SUBSCRIBED");
    case SubscribeStatus::ChannelError:
        return QStringLiteral("CHANNEL_ERROR");
    case SubscribeStatus::TimedOut:
        return QStringLiteral("TIMED_OUT");
    case SubscribeStatus::Closed:
        return QStringLiteral("CLOSED");
    }
    return {};
}

// The timers run on the client's scheduler, so the client has to have set that up before it makes
// a channel.
RealtimeChannel::RealtimeChannel(RealtimeClient *client, QString name)
    : QObject(client), m_client(client), m_name(std::move(name)), m_joinTimer(*client->m_scheduler),
      m_rejoinTimer(*client->m_scheduler) {}

RealtimeChannel *RealtimeChannel::onPostgresChanges(const PostgresBinding &binding,
                                                    ChangeHandler handler) {
    // The copy starts with id -1, which bindingAccepts() refuses, until a join reply assigns the
    // server's id. Bindings and handlers are parallel lists: the handler at index i belongs to the
    // binding at index i.
    PostgresBinding b = binding;
    b.id = -1;
    m_bindings.append(b);
    m_handlers.append(std::move(handler));
    return this;
}

// On a channel that is already wanted this only replaces the status handler. After a close by the
// server or a binding mismatch the channel is no longer wanted, so calling it again starts a new
// join.
void RealtimeChannel::subscribe(StatusHandler handler) {
    m_status = std::move(handler);
    if (m_wanted)
        return;
    m_wanted = true;
    m_client->join(this);
}

void RealtimeChannel::report(SubscribeStatus status, const QString &error) {
    if (m_status)
        m_status(status, error);
}

// The timers are built from m_scheduler, so it has to stay declared before them in the class.
RealtimeClient::RealtimeClient(SupabaseConfig config, RealtimeOptions options, QObject *parent,
                               Scheduler *scheduler)
    : QObject(parent), m_config(std::move(config)), m_options(options), m_scheduler(scheduler),
      m_heartbeatTimer(*m_scheduler), m_reconnectTimer(*m_scheduler),
      m_disconnectTimer(*m_scheduler) {
    connect(&m_socket, &WebSocketClient::stateChanged, this, &RealtimeClient::onStateChanged);
    connect(&m_socket, &WebSocketClient::textMessageReceived, this, &RealtimeClient::onText);
}

RealtimeClient::~RealtimeClient() {
    m_channels.clear();
    // Channels (also those removed, awaiting deletion) hold timers on the
    // scheduler, which goes before QObject would delete them.
    qDeleteAll(findChildren<RealtimeChannel *>(Qt::FindDirectChildrenOnly));
    // Disconnected before abort(), so that a state change does not reach onDisconnected() during
    // destruction.
    disconnect(&m_socket, nullptr, this, nullptr);
    m_socket.abort();
}

bool RealtimeClient::isConnected() const {
    return m_connected;
}

RealtimeChannel *RealtimeClient::channel(const QString &name) {
    auto *ch = new RealtimeChannel(this, name);
    m_channels.append(ch);
    // Calls off the idle close that removing the last channel may have started.
    m_disconnectTimer.stop();
    return ch;
}

// Null and channels no longer in the list are ignored, so removing the same one twice before its
// deletion does nothing the second time.
void RealtimeClient::removeChannel(RealtimeChannel *channel) {
    if (!channel || !owns(channel))
        return;
    m_channels.removeAll(channel);
    channel->m_wanted = false;
    channel->m_status = nullptr;
    channel->m_joinTimer.stop();
    channel->m_rejoinTimer.stop();
    if (m_connected && (channel->m_state == RealtimeChannel::State::Joined ||
                        channel->m_state == RealtimeChannel::State::Joining))
        push({channel->m_joinRef, makeRef(), channel->topic(), QStringLiteral("phx_leave"), {}});
    channel->m_state = RealtimeChannel::State::Closed;
    // Deletion is deferred because the removal may come from one of this channel's own callbacks,
    // which is still on the stack.
    channel->deleteLater();
    // With no channels left there is nothing to reconnect for. The socket stays open for a while,
    // 50 seconds by default, so that a channel made in that time can reuse it.
    if (m_channels.isEmpty()) {
        m_reconnectTimer.stop();
        m_disconnectTimer.start(m_options.disconnectWhenEmptyMs, [this] {
            if (m_channels.isEmpty())
                m_socket.close();
        });
    }
}

// An empty token is remembered but not pushed, so joined channels keep the one they have.
void RealtimeClient::setAuth(const QString &accessToken) {
    m_token = accessToken;
    if (!m_connected || m_token.isEmpty())
        return;
    for (RealtimeChannel *ch : std::as_const(m_channels)) {
        // The channel's own copy records what was last sent for it, so the same token is not sent
        // twice.
        if (ch->m_state == RealtimeChannel::State::Joined && ch->m_token != m_token) {
            ch->m_token = m_token;
            push({ch->m_joinRef, makeRef(), ch->topic(), QStringLiteral("access_token"),
                  QJsonObject{{QStringLiteral("access_token"), m_token}}});
        }
    }
}

// Does nothing unless the socket is fully unconnected and at least one channel is wanted, so calls
// made while a connection is being opened are harmless.
void RealtimeClient::ensureConnected() {
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    bool wanted = false;
    for (RealtimeChannel *ch : std::as_const(m_channels))
        wanted = wanted || ch->m_wanted;
    if (!wanted)
        return;
    m_reconnectTimer.stop();
    m_socket.open(realtimeSocketUrl(m_config.url, m_config.key, m_options.vsn));
}

void RealtimeClient::onStateChanged(QAbstractSocket::SocketState state) {
    if (state == QAbstractSocket::ConnectedState)
        onConnected();
    else if (state == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

void RealtimeClient::onConnected() {
    m_connected = true;
    // A connection that succeeds resets the backoff: the next loss waits 1000 ms again.
    m_reconnectAttempt = 0;
    // A reference left from the old connection would make the first heartbeat on this one look
    // unanswered.
    m_pendingHeartbeat.clear();
    armHeartbeat();
    log::info(QStringLiteral("[Realtime] connected"));
    QPointer<RealtimeClient> self(this);
    emit connectionChanged(true);
    if (!self)
        return;
    // Joining can call out for a token, and that code may change the list; hence the copy and the
    // owns() test.
    const auto channels = m_channels;
    for (RealtimeChannel *ch : channels) {
        if (owns(ch) && ch->m_wanted && ch->m_state != RealtimeChannel::State::Joined)
            join(ch);
    }
}

void RealtimeClient::onDisconnected() {
    // Tells a lost connection from an attempt that never succeeded. Only the first emits
    // connectionChanged(false), and the reason text differs.
    const bool wasConnected = m_connected;
    m_connected = false;
    m_heartbeatTimer.stop();
    m_pendingHeartbeat.clear();
    const QString reason = wasConnected
                               ? QStringLiteral("socket closed: %1").arg(int(m_socket.closeCode()))
                               : QStringLiteral("socket error: %1").arg(m_socket.errorString());
    bool wanted = false;
    QPointer<RealtimeClient> self(this);
    const auto channels = m_channels;
    for (RealtimeChannel *ch : channels) {
        if (!self) // deleted by a status callback
            return;
        if (!owns(ch) || !ch->m_wanted)
            continue;
        wanted = true;
        ch->m_joinTimer.stop();
        ch->m_rejoinTimer.stop(); // re-joined as soon as the socket is back
        // Channels already in Errored are not reported again, so repeated failed attempts give one
        // status and not one per try.
        if (ch->m_state == RealtimeChannel::State::Joined ||
            ch->m_state == RealtimeChannel::State::Joining) {
            ch->m_state = RealtimeChannel::State::Errored;
            ch->report(SubscribeStatus::ChannelError, reason);
        }
    }
    if (!self)
        return;
    if (wasConnected)
        emit connectionChanged(false);
    if (!self)
        return;
    if (wanted) {
        // The delay uses the count before it is raised: 1000, 2000, 5000, then 10000 ms for each
        // further failure.
        const qint64 delay = realtimeBackoffMs(m_reconnectAttempt++);
        log::warning(QStringLiteral("[Realtime] %1; reconnecting in %2 ms").arg(reason).arg(delay));
        m_reconnectTimer.start(delay, [this] { ensureConnected(); });
    }
}

// One counter serves joins, heartbeats and other pushes, so within this client a reference
// identifies a single message. The first is "1".
QString RealtimeClient::makeRef() {
    return QString::number(++m_ref);
}

void RealtimeClient::push(const PhoenixMessage &message) {
    m_socket.sendTextMessage(encodePhoenixMessage(message, m_options.vsn));
}

void RealtimeClient::armHeartbeat() {
    m_heartbeatTimer.start(m_options.heartbeatMs, [this] {
        // Armed first: a dead connection found here stops it again.
        armHeartbeat();
        sendHeartbeat();
    });
}

// Each beat checks the answer to the one before. At the default 25 s, a beat sent at 25 s and left
// unanswered is noticed at 50 s.
void RealtimeClient::sendHeartbeat() {
    if (!m_connected)
        return;
    if (!m_pendingHeartbeat.isEmpty()) {
        // The previous heartbeat went unanswered: the connection is dead.
        log::warning(QStringLiteral("[Realtime] heartbeat timeout"));
        // The disconnect that follows goes through onDisconnected(), which marks the channels and
        // plans the reconnect.
        m_socket.abort();
        return;
    }
    m_pendingHeartbeat = makeRef();
    // The null join reference shows that the message belongs to no channel; onText() catches the
    // reply by the "phoenix" topic.
    push({QString(),
          m_pendingHeartbeat,
          QStringLiteral("phoenix"),
          QStringLiteral("heartbeat"),
          {}});
}

void RealtimeClient::join(RealtimeChannel *ch) {
    ch->m_rejoinTimer.stop();
    // The join is not lost: onConnected() joins every wanted channel that is not Joined.
    if (!m_connected) {
        ch->m_state = RealtimeChannel::State::Errored;
        ensureConnected();
        return;
    }
    if (m_tokenAccess.current) {
        // The token may be refreshed first (due by the wall clock), so the
        // join goes out when it is here, unless the attempt was overtaken.
        ch->m_joinRef = makeRef();
        ch->m_state = RealtimeChannel::State::Joining;
        QPointer<RealtimeClient> self(this);
        QPointer<RealtimeChannel> guard(ch);
        // Identifies this attempt. A newer join() or sendJoin() changes m_joinRef and a disconnect
        // changes the state, so a late or repeated answer is dropped. The join timeout starts only
        // in sendJoin(), so the wait for the token does not count towards it.
        const QString attempt = ch->m_joinRef;
        m_tokenAccess.current([self, guard, attempt](const QString &token) {
            if (!self || !guard || !self->owns(guard) || !self->m_connected ||
                guard->m_joinRef != attempt || guard->m_state != RealtimeChannel::State::Joining)
                return;
            // An empty answer keeps the last known token.
            if (!token.isEmpty())
                self->m_token = token;
            self->sendJoin(guard);
        });
        return;
    }
    if (m_tokenSource) {
        const QString current = m_tokenSource();
        if (!current.isEmpty())
            m_token = current;
    }
    sendJoin(ch);
}

void RealtimeClient::sendJoin(RealtimeChannel *ch) {
    // Replaces the provisional reference that join() set while waiting for a token.
    ch->m_joinRef = makeRef();
    ch->m_token = m_token;
    ch->m_state = RealtimeChannel::State::Joining;
    // Ids belong to one join. Clearing them keeps old ids from matching until the new reply has
    // been checked.
    for (PostgresBinding &b : ch->m_bindings)
        b.id = -1;
    // Reference and join reference are the same here, which is why the reply is recognised by
    // comparing its ref with m_joinRef.
    push({ch->m_joinRef, ch->m_joinRef, ch->topic(), QStringLiteral("phx_join"),
          realtimeJoinPayload(ch->m_bindings, m_token)});
    ch->m_joinTimer.start(m_options.joinTimeoutMs, [this, ch] { onJoinTimeout(ch); });
}

// With rejoin set, a new join is planned after a backoff counted per channel. Without it the
// channel stops being wanted and stays down until subscribe() is called again.
void RealtimeClient::channelFailed(RealtimeChannel *ch, SubscribeStatus status,
                                   const QString &error, bool rejoin) {
    ch->m_joinTimer.stop();
    ch->m_state = RealtimeChannel::State::Errored;
    if (rejoin) {
        const qint64 delay = realtimeBackoffMs(ch->m_rejoinAttempt++);
        ch->m_rejoinTimer.start(delay, [this, ch] {
            if (ch->m_wanted && ch->m_state == RealtimeChannel::State::Errored)
                join(ch);
        });
    } else {
        ch->m_wanted = false;
    }
    // Reported last, when state and timers are settled, since the handler may remove the channel
    // or subscribe again.
    ch->report(status, error);
}

void RealtimeClient::onJoinTimeout(RealtimeChannel *ch) {
    if (!owns(ch) || ch->m_state != RealtimeChannel::State::Joining)
        return;
    // Tells the server to drop a join it may still be working on. A late reply is ignored because
    // the state is no longer Joining.
    if (m_connected)
        push({ch->m_joinRef, makeRef(), ch->topic(), QStringLiteral("phx_leave"), {}});
    channelFailed(ch, SubscribeStatus::TimedOut, {}, true);
}

void RealtimeClient::onJoinReply(RealtimeChannel *ch, const QJsonObject &payload) {
    ch->m_joinTimer.stop();
    const QJsonObject response = payload.value(QLatin1String("response")).toObject();
    // The error text joins the response's values in key order, with values that are not strings
    // wrapped in an array: {"code":7,"reason":"denied"} gives "[7], denied".
    if (payload.value(QLatin1String("status")).toString() != QLatin1String("ok")) {
        QStringList parts;
        for (auto it = response.begin(); it != response.end(); ++it)
            parts << (it->isString()
                          ? it->toString()
                          : QString::fromUtf8(
                                QJsonDocument(QJsonArray{*it}).toJson(QJsonDocument::Compact)));
        channelFailed(ch, SubscribeStatus::ChannelError, parts.join(QStringLiteral(", ")), true);
        return;
    }
    // A reply without this key skips the check and leaves the binding ids at -1.
    if (response.contains(QLatin1String("postgres_changes")) &&
        !matchJoinReply(ch->m_bindings,
                        response.value(QLatin1String("postgres_changes")).toArray())) {
        if (m_connected)
            push({ch->m_joinRef, makeRef(), ch->topic(), QStringLiteral("phx_leave"), {}});
        // Not retried, because the next join would send the same bindings.
        channelFailed(ch, SubscribeStatus::ChannelError,
                      QStringLiteral("mismatch between server and client bindings for postgres "
                                     "changes"),
                      false);
        return;
    }
    ch->m_state = RealtimeChannel::State::Joined;
    // Only a complete join resets the channel's backoff; an open socket alone does not.
    ch->m_rejoinAttempt = 0;
    ch->report(SubscribeStatus::Subscribed, {});
}

void RealtimeClient::onText(const QString &text) {
    const std::optional<PhoenixMessage> message = decodePhoenixMessage(text);
    if (!message)
        return;
    if (message->topic == QLatin1String("phoenix")) {
        // Only the answer to the latest heartbeat counts; other replies on this topic are ignored.
        if (message->event == QLatin1String("phx_reply") && message->ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    QPointer<RealtimeClient> self(this);
    // channel() does not refuse a name already in use, so several channels can share a topic and
    // the loop goes on after a match.
    const auto channels = m_channels;
    for (RealtimeChannel *ch : channels) {
        if (!self) // deleted by a callback
            return;
        if (owns(ch) && ch->topic() == message->topic)
            handleChannelMessage(ch, *message);
    }
}

void RealtimeClient::handleChannelMessage(RealtimeChannel *ch, const PhoenixMessage &m) {
    if (m.event == QLatin1String("phx_reply")) {
        // Only the reply to the current join matters. Replies to token pushes and leaves carry
        // other references and end here.
        if (ch->m_state == RealtimeChannel::State::Joining && m.ref == ch->m_joinRef)
            onJoinReply(ch, m.payload);
        return;
    }
    // A message of an earlier join of this topic.
    if (!m.joinRef.isNull() && m.joinRef != ch->m_joinRef)
        return;
    if (m.event == QLatin1String("postgres_changes")) {
        if (ch->m_state != RealtimeChannel::State::Joined)
            return;
        const std::optional<PostgresChange> change = parsePostgresChange(m.payload);
        if (!change)
            return;
        QPointer<RealtimeChannel> guard(ch);
        QPointer<RealtimeClient> self(this);
        // Copied because a handler may add listeners or remove the channel while the loop runs.
        // After a removal the remaining handlers are skipped.
        const auto bindings = ch->m_bindings;
        const auto handlers = ch->m_handlers;
        for (int i = 0; i < bindings.size(); ++i) {
            if (!self || !guard || !owns(ch))
                return;
            if (bindingAccepts(bindings.at(i), *change) && handlers.at(i))
                handlers.at(i)(*change);
        }
    } else if (m.event == QLatin1String("phx_error")) {
        // In any other state the error is ignored, so one failure neither reports twice nor raises
        // the backoff twice.
        if (ch->m_state == RealtimeChannel::State::Joined ||
            ch->m_state == RealtimeChannel::State::Joining)
            channelFailed(ch, SubscribeStatus::ChannelError,
                          m.payload.value(QLatin1String("reason")).toString(), true);
    } else if (m.event == QLatin1String("phx_close")) {
        // A close that names another join is stale; one without a reference is taken as meant for
        // this join.
        if (!m.ref.isNull() && m.ref != ch->m_joinRef)
            return;
        ch->m_joinTimer.stop();
        ch->m_rejoinTimer.stop();
        ch->m_state = RealtimeChannel::State::Closed;
        // A close by the server is final: neither the rejoin timer nor a reconnect brings the
        // channel back.
        ch->m_wanted = false;
        ch->report(SubscribeStatus::Closed, {});
    } else if (m.event == QLatin1String("system")) {
        // Only logged; the channel's state does not change.
        if (m.payload.value(QLatin1String("status")).toString() == QLatin1String("error"))
            log::warning(
                QStringLiteral("[Realtime] %1: %2")
                    .arg(ch->name(), m.payload.value(QLatin1String("message")).toString()));
    }
}

} // namespace nookling::net
