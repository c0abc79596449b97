#pragma once

#include "core/avatar/avatarstate.h"
#include "core/scheduler.h"
#include "ui/groups/avatarsyncclient.h"
#include "ui/groups/syncrules.h"

#include <QObject>

#include <memory>
#include <optional>

namespace nookling {
class AvatarStore;
}

namespace nookling::ui {

// Loads the user's `status` and `avatars` rows (both reads at once) and
// calls `done` with the load result or the error (the status read's first).
// The returned function cancels it; `done` then never runs.
CancelCall loadInitialAvatarState(AvatarSyncClient &client, const QString &userId,
                                  std::function<void(const std::optional<InitialAvatarLoad> &,
                                                     const std::optional<ServiceError> &)>
                                      done);

// Keeps the user's status and avatar in step with the server: pushes local
// changes after 500 ms of quiet (POST /status, PUT /avatar), follows the
// change feed of the user's own rows and drops the echo of its own writes.
// Draws nothing.
class AvatarSyncLayer : public QObject {
    Q_OBJECT
public:
    static constexpr int kPushDelayMs = 500;

    AvatarSyncLayer(AvatarStore &store, AvatarSyncClient &client, QString userId,
                    QString accessToken, std::optional<QString> initialStatusUpdatedAt,
                    std::optional<ServerStatus> initialServerStatus, QObject *parent = nullptr,
                    Scheduler *scheduler = nullptr);
    ~AvatarSyncLayer() override;

    // A new session record. The records are kept (a token refresh for the
    // same user pushes nothing again); the change feed is subscribed again
    // and pending pushes start over with the new token.
    void setSession(const QString &userId, const QString &accessToken);

    std::optional<ServerStatus> lastServerStatus() const { return m_lastServerStatus; }

    // While the user appears offline the status and avatar rows, which
    // friends read, are left as they were: changes wait, and go up (if they
    // still differ from what the server holds) once it is off.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

private:
    void subscribe();
    void onStateChanged(const AvatarState &state);
    void onChange(const PostgresChange &change);
    void onStatusRow(const PostgresChange &change);
    void onAvatarRow(const PostgresChange &change);
    void restartStatusPush();
    void restartAvatarPush();
    void pushStatus();
    void pushAvatar();

    AvatarStore &m_store;
    AvatarSyncClient &m_client;
    QString m_userId;
    QString m_token;
    AvatarState m_state;

    std::optional<QString> m_lastStatusTime;
    std::optional<ServerStatus> m_lastServerStatus;
    AvatarRecord m_lastPushedAvatar;

    std::unique_ptr<FeedSubscription> m_feed;
    SchedulerRef m_scheduler;
    SchedulerTimer m_statusTimer;
    SchedulerTimer m_avatarTimer;
    CancelCall m_statusCall;
    CancelCall m_avatarCall;
    bool m_held = false;
};

} // namespace nookling::ui
