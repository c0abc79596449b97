/*
 * Joins two services behind the avatar sync interface: rows and change feeds come from Supabase,
 * while status and avatar writes go to the presence server. Each request returns a function that
 * cancels it, and each feed returns an object whose destruction ends it.
 */
#include "services/serviceavatarsyncclient.h"

#include "net/supabase/supabaseclient.h"

#include <QPointer>

namespace nookling::services {

using ui::CancelCall;
using ui::FeedSubscription;

namespace {

// The lambda holds its own copy of the handle, and is mutable because a captured copy is otherwise
// const.
CancelCall cancelOf(net::CallHandle handle) {
    return [handle]() mutable { handle.cancel(); };
}

// Ties a realtime channel to the lifetime of this object. The QPointers turn null if the client or
// the channel is deleted first, and the destructor then does nothing.
class ChannelSubscription : public FeedSubscription {
public:
    ChannelSubscription(net::RealtimeClient *client, net::RealtimeChannel *channel)
        : m_client(client), m_channel(channel) {}
    ~ChannelSubscription() override {
        if (m_client && m_channel)
            m_client->removeChannel(m_channel);
    }

private:
    QPointer<net::RealtimeClient> m_client;
    QPointer<net::RealtimeChannel> m_channel;
};

} // namespace

ServiceAvatarSyncClient::ServiceAvatarSyncClient(net::SupabaseClient &supabase,
                                                 net::PresenceApi &presence)
    : m_supabase(supabase), m_presence(presence) {}

CancelCall ServiceAvatarSyncClient::readRow(const QString &table, const QString &select,
                                            const net::EqFilters &eq, RowDone done) {
    return cancelOf(m_supabase.rest()->maybeSingle(table, select, eq, std::move(done)));
}

std::unique_ptr<FeedSubscription>
ServiceAvatarSyncClient::subscribe(const QString &name, const QList<net::PostgresBinding> &bindings,
                                   ChangeHandler onChange, StatusHandler onStatus) {
    net::RealtimeClient *realtime = m_supabase.realtime();
    net::RealtimeChannel *channel = realtime->channel(name);
    // Handlers are registered before subscribe(), so that they are in place when the channel
    // joins. `onChange` is copied for each binding, while `onStatus` is used once and moved.
    for (const net::PostgresBinding &binding : bindings)
        channel->onPostgresChanges(binding, onChange);
    channel->subscribe(std::move(onStatus));
    return std::make_unique<ChannelSubscription>(realtime, channel);
}

CancelCall ServiceAvatarSyncClient::postStatus(const QString &message, const QString &mood,
                                               Done done) {
    return cancelOf(m_presence.postStatus(message, mood, std::move(done)));
}

CancelCall ServiceAvatarSyncClient::putAvatar(const QString &hairId, const QString &weaponId,
                                              const QJsonObject &layerVisibility, Done done) {
    return cancelOf(m_presence.putAvatar(hairId, weaponId, layerVisibility, std::move(done)));
}

} // namespace nookling::services
