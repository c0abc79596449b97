#pragma once

#include "core/records/serviceresults.h"
#include "ui/groups/avatarsyncclient.h"

#include <QStringList>

#include <functional>

namespace nookling::ui::friends {

// Where the friend rows get their members, so tests can stand in for the
// presence server.
class FriendMembersSource {
public:
    using Done = std::function<void(const PresenceResult &)>;
    virtual ~FriendMembersSource() = default;
    // The members of `groupIds`; the returned call cancels the request (its
    // callback then never runs).
    virtual CancelCall visibleMembers(const QStringList &groupIds, Done done) = 0;
};

} // namespace nookling::ui::friends
