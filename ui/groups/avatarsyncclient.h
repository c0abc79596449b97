#pragma once

#include "core/records/changefeed.h"
#include "core/records/serviceresults.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace nookling::ui {

// Cancels a call in flight: its callback never runs afterwards. Empty when
// there is nothing to cancel.
using CancelCall = std::function<void()>;

// A live change-feed subscription; destroying it removes the channel.
class FeedSubscription {
public:
    virtual ~FeedSubscription() = default;
};

// What the status and avatar sync needs from the two services, so tests can
// stand in for them.
class AvatarSyncClient {
public:
    using RowDone = std::function<void(const RowResult &)>;
    using ChangeHandler = std::function<void(const PostgresChange &)>;
    using StatusHandler = std::function<void(SubscribeStatus, const QString &error)>;
    using Done = std::function<void(const PresenceResult &)>;

    virtual ~AvatarSyncClient() = default;

    virtual CancelCall readRow(const QString &table, const QString &select, const EqFilters &eq,
                               RowDone done) = 0;
    // Opens channel `name` with `bindings` (each change goes to `onChange`)
    // and subscribes.
    virtual std::unique_ptr<FeedSubscription> subscribe(const QString &name,
                                                        const QList<PostgresBinding> &bindings,
                                                        ChangeHandler onChange,
                                                        StatusHandler onStatus) = 0;
    virtual CancelCall postStatus(const QString &message, const QString &mood, Done done) = 0;
    virtual CancelCall putAvatar(const QString &hairId, const QString &weaponId,
                                 const QJsonObject &layerVisibility, Done done) = 0;
};

} // namespace nookling::ui
