/*
 * Connects the avatar store, the page's event bus and one PresenceConnection. setAccessToken
 * drives the life cycle: it tears down the old connection, then opens one for the new token. Store
 * changes refresh m_state and the cached snapshots whether or not there is a connection, and each
 * successful connection announces those caches. Group changes and emit requests from the page go
 * out through the same connection, and server events come back as page events.
 */
#include "ui/presence/presencesocketlayer.h"

#include "core/avatar/avatarstore.h"
#include "core/logcategories.h"
#include "ui/presence/presencerules.h"

namespace nookling::ui {

namespace {
const QString kTag = QStringLiteral("[PresenceSocketLayer] ");
} // namespace

// Members are initialised in the order the class declares them: m_state has to precede the two
// snapshots built from it, and m_scheduler the timer that uses it. Reordering the declarations
// would break this.
PresenceSocketLayer::PresenceSocketLayer(AvatarStore &store, PageEvents &events,
                                         ConnectionFactory factory, QObject *parent,
                                         Scheduler *scheduler)
    : QObject(parent), m_store(store), m_events(events), m_factory(std::move(factory)),
      m_state(store.state()), m_presence(presenceSnapshot(m_state)),
      m_avatar(avatarSnapshot(m_state)), m_scheduler(scheduler), m_refreshTimer(*m_scheduler) {
    connect(&m_store, &AvatarStore::stateChanged, this, &PresenceSocketLayer::onStateChanged);
}

PresenceSocketLayer::~PresenceSocketLayer() {
    teardown();
}

void PresenceSocketLayer::setAccessToken(const QString &token) {
    if (token == m_token)
        return;
    // teardown() clears m_token, so the new token is stored only after it.
    teardown();
    m_token = token;
    if (!m_token.isEmpty())
        open();
}

void PresenceSocketLayer::open() {
    std::unique_ptr<PresenceConnection> client = m_factory ? m_factory(m_token) : nullptr;
    // The token stays stored when no client is made, so setting the same token again does nothing;
    // another attempt takes a different token, or an empty one in between.
    if (!client)
        return;
    // Ownership moves from the unique_ptr to this layer here, and teardown() ends it. The QPointer
    // itself deletes nothing.
    m_connection = client.release();
    connect(m_connection, &PresenceConnection::connected, this, &PresenceSocketLayer::onConnected);
    connect(m_connection, &PresenceConnection::connectError, this,
            &PresenceSocketLayer::onConnectError);
    connect(m_connection, &PresenceConnection::eventReceived, this,
            &PresenceSocketLayer::onServerEvent);
    m_groupsChanged = m_events.listen(kGroupsChangedEvent, [this](const QJsonValue &) {
        // All group changes share one timer, so several in quick succession lead to one refresh
        // after the last of them, not one each.
        m_refreshTimer.start(kGroupsRefreshDelayMs, [this] { refreshGroups(); });
    });
    m_socketEmit = m_events.listen(kSocketEmitEvent,
                                   [this](const QJsonValue &detail) { onSocketEmit(detail); });
    // Opened last, so that a signal sent while open() is still running finds the handlers and
    // subscriptions in place.
    m_connection->open();
}

void PresenceSocketLayer::teardown() {
    // A refresh still waiting belongs to the old session and must not run on the next connection.
    m_refreshTimer.stop();
    m_groupsChanged.reset();
    m_socketEmit.reset();
    m_token.clear();
    if (!m_connection)
        return;
    // The member is cleared and this layer's handlers are cut before the client is closed, so
    // nothing the client signals while closing can come back in here. Other receivers connected to
    // the client keep their connections.
    PresenceConnection *client = m_connection;
    m_connection = nullptr;
    disconnect(client, nullptr, this, nullptr);
    client->disconnectFromServer();
    client->deleteLater();
}

bool PresenceSocketLayer::isConnected() const {
    return m_connection && m_connection->isConnected();
}

void PresenceSocketLayer::onConnected(const QString &socketId) {
    qCInfo(log::lcPresence).noquote() << kTag + QStringLiteral("connected: ") + socketId;
    // The cached snapshot already says "offline" while the user appears offline, so a reconnection
    // does not reveal them.
    m_connection->emitEvent(kPresenceUpdate, m_presence);
    m_connection->emitEvent(kAvatarUpdate, m_avatar);
    // Last: a listener may tear this layer down.
    m_events.dispatch(kSocketConnectedEvent);
}

void PresenceSocketLayer::setAppearOffline(bool on) {
    if (m_appearOffline == on)
        return;
    m_appearOffline = on;
    // Rebuilt before the connection test, so a switch made while disconnected is announced by the
    // next connection.
    m_presence = presenceSnapshot(m_state, on);
    if (!isConnected())
        return;
    m_connection->emitEvent(kPresenceUpdate, m_presence);
    // What changed while hidden reaches friends now.
    if (!on)
        m_connection->emitEvent(kAvatarUpdate, m_avatar);
}

void PresenceSocketLayer::onConnectError(const QString &message) {
    qCCritical(log::lcPresence).noquote() << kTag + QStringLiteral("connect error: ") + message;
}

void PresenceSocketLayer::onServerEvent(const QString &name, const QJsonValue &payload) {
    // An event outside the table is neither logged nor dispatched. For a listed one without an
    // argument, listeners receive null instead of undefined.
    const std::optional<RelayedServerEvent> event = relayedServerEvent(name);
    if (!event)
        return;
    const QString line = kTag + event->logText + u' ' + payloadLogText(payload);
    if (event->level == RelayLogLevel::Info)
        qCInfo(log::lcPresence).noquote() << line;
    else if (event->level == RelayLogLevel::Warning)
        qCWarning(log::lcPresence).noquote() << line;
    // Last: a listener may tear this layer down.
    m_events.dispatch(windowEventName(name), payload.isUndefined() ? QJsonValue() : payload);
}

void PresenceSocketLayer::onStateChanged(const AvatarState &state) {
    // Copied before m_state is overwritten, since both comparisons need the old and the new
    // values.
    const AvatarState before = m_state;
    m_state = state;
    const bool presenceChanged = presenceFieldsChanged(before, state);
    const bool avatarChanged = avatarFieldsChanged(before, state);
    // m_appearOffline is passed on, so a new status text set while hidden still goes out with the
    // state "offline".
    if (presenceChanged)
        m_presence = presenceSnapshot(state, m_appearOffline);
    if (avatarChanged)
        m_avatar = avatarSnapshot(state);
    // While down nothing is sent: the next connection announces the values
    // of that moment.
    if (!isConnected())
        return;
    if (presenceChanged)
        m_connection->emitEvent(kPresenceUpdate, m_presence);
    // Sent even while appearing offline; setAppearOffline(false) sends the avatar once more for
    // friends who were not shown it.
    if (avatarChanged)
        m_connection->emitEvent(kAvatarUpdate, m_avatar);
}

void PresenceSocketLayer::onSocketEmit(const QJsonValue &detail) {
    const std::optional<SocketEmitRequest> request = socketEmitRequestFrom(detail);
    // An existing client is enough, connected or not; with no client at all the request is
    // dropped, not kept for a later one.
    if (!request || !m_connection)
        return;
    qCInfo(log::lcPresence).noquote() << kTag + QStringLiteral("socket emit: ") +
                                             request->eventName + u' ' +
                                             payloadLogText(request->payload);
    // Buffered by the client while it is not connected.
    m_connection->emitEvent(request->eventName, request->payload);
}

void PresenceSocketLayer::refreshGroups() {
    if (!m_connection)
        return;
    // Goes first: emits keep their order, so the server is asked to re-read the groups before it
    // gets the two snapshots again.
    m_connection->emitEvent(kGroupsRefresh, QJsonValue::Undefined);
    m_connection->emitEvent(kPresenceUpdate, m_presence);
    m_connection->emitEvent(kAvatarUpdate, m_avatar);
}

} // namespace nookling::ui
