#pragma once

#include "core/records/serviceresults.h"

#include <functional>

namespace nookling::ui::groups {

// The presence server calls the groups panel makes, so tests can stand in for
// the server. The panel never cancels them; it drops answers that arrive
// after it is gone.
class GroupsClient {
public:
    using Done = std::function<void(const PresenceResult &)>;

    virtual ~GroupsClient() = default;

    // Whether an access token is held: without one the panel makes no call.
    virtual bool hasSession() const = 0;

    virtual void listGroups(Done done) = 0;
    virtual void groupDetail(const QString &groupId, Done done) = 0;
    virtual void createGroup(const QString &name, const QString &displayName, Done done) = 0;
    virtual void renameGroup(const QString &groupId, const QString &name, Done done) = 0;
    virtual void createInvite(const QString &groupId, Done done) = 0;
    virtual void joinGroup(const QString &code, const QString &displayName, Done done) = 0;
    virtual void setNickname(const QString &groupId, const QString &displayName, Done done) = 0;
    virtual void leaveGroup(const QString &groupId, bool deleteGroupIfLastOwner, Done done) = 0;
};

} // namespace nookling::ui::groups
