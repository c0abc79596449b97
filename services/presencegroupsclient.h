/*
 * Declares the adapter that lets the groups panel work against its own interface while the
 * presence API does the requests. Whether somebody is signed in comes from a function given at
 * construction, which keeps this class independent of the authentication code.
 */
#pragma once

#include "net/presence/presenceapi.h"
#include "ui/groups/groupsclient.h"

#include <functional>

namespace nookling::services {

// The groups panel's calls on the real server, through the presence client.
class PresenceGroupsClient : public ui::groups::GroupsClient {
public:
    PresenceGroupsClient(net::PresenceApi &api, std::function<bool()> hasSession);

    bool hasSession() const override;
    void listGroups(Done done) override;
    void groupDetail(const QString &groupId, Done done) override;
    void createGroup(const QString &name, const QString &displayName, Done done) override;
    void renameGroup(const QString &groupId, const QString &name, Done done) override;
    void createInvite(const QString &groupId, Done done) override;
    void joinGroup(const QString &code, const QString &displayName, Done done) override;
    void setNickname(const QString &groupId, const QString &displayName, Done done) override;
    void leaveGroup(const QString &groupId, bool deleteGroupIfLastOwner, Done done) override;

private:
    // Not owned.
    net::PresenceApi &m_api;
    // May be empty; hasSession() then returns false.
    std::function<bool()> m_hasSession;
};

} // namespace nookling::services
