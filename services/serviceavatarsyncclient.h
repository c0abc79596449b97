/*
 * Declares the adapter between the avatar sync and its two backends. It keeps no state of its own
 * beyond references to them, so calls do not depend on one another.
 */
#pragma once

#include "net/presence/presenceapi.h"
#include "net/supabase/realtimeprotocol.h"
#include "net/supabase/supabaserest.h"
#include "ui/groups/avatarsyncclient.h"

namespace nookling::net {
// A forward declaration is enough for the reference held below; the .cpp includes the full type.
class SupabaseClient;
}

namespace nookling::services {

// The status and avatar sync on the real services: the Supabase client's
// REST and Realtime, and the presence server.
class ServiceAvatarSyncClient : public ui::AvatarSyncClient {
public:
    ServiceAvatarSyncClient(net::SupabaseClient &supabase, net::PresenceApi &presence);

    ui::CancelCall readRow(const QString &table, const QString &select, const net::EqFilters &eq,
                           RowDone done) override;
    // The caller owns the result and must keep it for as long as changes are wanted, since
    // destroying it removes the channel.
    std::unique_ptr<ui::FeedSubscription> subscribe(const QString &name,
                                                    const QList<net::PostgresBinding> &bindings,
                                                    ChangeHandler onChange,
                                                    StatusHandler onStatus) override;
    ui::CancelCall postStatus(const QString &message, const QString &mood, Done done) override;
    ui::CancelCall putAvatar(const QString &hairId, const QString &weaponId,
                             const QJsonObject &layerVisibility, Done done) override;

private:
    // Neither service is owned; both must outlive this object.
    net::SupabaseClient &m_supabase;
    net::PresenceApi &m_presence;
};

} // namespace nookling::services
