/*
 * Forwards the groups panel's calls to the presence API, one call for one call. The completion
 * callback is moved along, so results and errors reach the caller just as the API reports them.
 * Nothing is cached or checked here; in particular, the calls do not consult hasSession() first.
 */
#include "services/presencegroupsclient.h"

namespace nookling::services {

// Keeps a reference to `api`, which must outlive this object.
PresenceGroupsClient::PresenceGroupsClient(net::PresenceApi &api, std::function<bool()> hasSession)
    : m_api(api), m_hasSession(std::move(hasSession)) {}

bool PresenceGroupsClient::hasSession() const {
    // Asked anew at each call, so a sign-in or sign-out shows at once. An empty function counts as
    // no session.
    return m_hasSession && m_hasSession();
}

void PresenceGroupsClient::listGroups(Done done) {
    m_api.listGroups(std::move(done));
}

void PresenceGroupsClient::groupDetail(const QString &groupId, Done done) {
    m_api.groupDetail(groupId, std::move(done));
}

void PresenceGroupsClient::createGroup(const QString &name, const QString &displayName, Done done) {
    m_api.createGroup(name, displayName, std::move(done));
}

void PresenceGroupsClient::renameGroup(const QString &groupId, const QString &name, Done done) {
    m_api.renameGroup(groupId, name, std::move(done));
}

void PresenceGroupsClient::createInvite(const QString &groupId, Done done) {
    m_api.createInvite(groupId, std::move(done));
}

void PresenceGroupsClient::joinGroup(const QString &code, const QString &displayName, Done done) {
    m_api.joinGroup(code, displayName, std::move(done));
}

void PresenceGroupsClient::setNickname(const QString &groupId, const QString &displayName,
                                       Done done) {
    m_api.setNickname(groupId, displayName, std::move(done));
}

void PresenceGroupsClient::leaveGroup(const QString &groupId, bool deleteGroupIfLastOwner,
                                      Done done) {
    m_api.leaveGroup(groupId, deleteGroupIfLastOwner, std::move(done));
}

} // namespace nookling::services
