#pragma once

#include "net/presence/presenceapi.h"
#include "ui/friends/friendmemberssource.h"

namespace nookling::services {

// The friend rows' members from the presence server's
// GET /groups/visible-members.
class PresenceMembersSource : public ui::friends::FriendMembersSource {
public:
    explicit PresenceMembersSource(net::PresenceApi &api) : m_api(api) {}
    ui::CancelCall visibleMembers(const QStringList &groupIds, Done done) override;

private:
    net::PresenceApi &m_api;
};

} // namespace nookling::services
