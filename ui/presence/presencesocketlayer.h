#pragma once

#include "core/avatar/avatarstate.h"
#include "core/pageevents.h"
#include "core/scheduler.h"
#include "ui/presence/presenceconnection.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace nookling {
class AvatarStore;
}

namespace nookling::ui {

// Keeps the one realtime connection to the presence server for a signed-in
// session: announces presence and avatar on every successful connection and
// on relevant changes while connected, asks the server to re-read the user's
// groups after a quiet spell of group changes, sends what other layers ask
// for through nookling:socket-emit, turns the server's events into window
// events of the page, and tells the page after each connection (the first
// and every reconnection) so it can read again what it missed. Draws nothing.
class PresenceSocketLayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kGroupsRefreshDelayMs = 400;

    // Makes an unopened client whose handshake carries `token`.
    using ConnectionFactory =
        std::function<std::unique_ptr<PresenceConnection>(const QString &token)>;

    // The groups-refresh timer runs on `scheduler` (null: a real one).
    PresenceSocketLayer(AvatarStore &store, PageEvents &events, ConnectionFactory factory,
                        QObject *parent = nullptr, Scheduler *scheduler = nullptr);
    ~PresenceSocketLayer() override;

    // No token: no connection. A different token replaces the connection
    // (the old one is closed from this side); the same token changes nothing.
    void setAccessToken(const QString &token);

    // Appear offline: the presence announced says "offline" (sent at once
    // while connected); switching it off announces presence and avatar again.
    void setAppearOffline(bool on);
    bool appearOffline() const { return m_appearOffline; }
    // The current connection, if any.
    PresenceConnection *connection() const { return m_connection; }
    QJsonObject presence() const { return m_presence; }
    QJsonObject avatar() const { return m_avatar; }

private:
    void open();
    void teardown();
    void onConnected(const QString &socketId);
    void onConnectError(const QString &message);
    void onServerEvent(const QString &name, const QJsonValue &payload);
    void onStateChanged(const AvatarState &state);
    void onSocketEmit(const QJsonValue &detail);
    void refreshGroups();
    bool isConnected() const;

    AvatarStore &m_store;
    PageEvents &m_events;
    ConnectionFactory m_factory;
    QString m_token;
    // Owned; released with deleteLater, since teardown may run inside one
    // of its own signals (a relayed event whose listener signs out).
    QPointer<PresenceConnection> m_connection;
    PageEvents::Subscription m_groupsChanged;
    PageEvents::Subscription m_socketEmit;
    AvatarState m_state;
    QJsonObject m_presence;
    QJsonObject m_avatar;
    SchedulerRef m_scheduler;
    SchedulerTimer m_refreshTimer;
    bool m_appearOffline = false;
};

} // namespace nookling::ui
