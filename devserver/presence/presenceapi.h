#pragma once

#include "devserver/auth/authstore.h"
#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/presence/groups.h"
#include "devserver/presence/presenceregistry.h"
#include "devserver/rows/rowstore.h"

namespace devserver {

// The presence server's HTTP interface: groups, invites, nicknames, visible
// members, status, avatar and account deletion. Errors are {"error": text}.
class PresenceApi {
public:
    PresenceApi(Database &db, AccessTokens &tokens, AuthStore &auth, GroupStore &groups,
                RowStore &rows, PresenceRegistry &presence);

    void registerRoutes(HttpServer &server);

    static constexpr int kMaxGroupName = 40;
    static constexpr int kMaxDisplayName = 20;
    static constexpr int kMaxStatusMessage = 200;
    static constexpr int kMaxVisibleGroups = 16;

private:
    using Handler = HttpReply (PresenceApi::*)(const HttpRequest &, const Identity &);
    HttpHandler authed(Handler handler);

    HttpReply listGroups(const HttpRequest &, const Identity &);
    HttpReply groupDetail(const HttpRequest &, const Identity &);
    HttpReply createGroup(const HttpRequest &, const Identity &);
    HttpReply renameGroup(const HttpRequest &, const Identity &);
    HttpReply createInvite(const HttpRequest &, const Identity &);
    HttpReply joinGroup(const HttpRequest &, const Identity &);
    HttpReply setNickname(const HttpRequest &, const Identity &);
    HttpReply leaveGroup(const HttpRequest &, const Identity &);
    HttpReply visibleMembers(const HttpRequest &, const Identity &);
    HttpReply postStatus(const HttpRequest &, const Identity &);
    HttpReply putAvatar(const HttpRequest &, const Identity &);
    HttpReply deleteMe(const HttpRequest &, const Identity &);

    // The {groupId} segment when it names a group of the caller; else nullopt.
    std::optional<QString> ownGroup(const HttpRequest &request, const Identity &who);
    QString defaultNickname(const Identity &who) const;

    Database &m_db;
    AccessTokens &m_tokens;
    AuthStore &m_auth;
    GroupStore &m_groups;
    RowStore &m_rows;
    PresenceRegistry &m_presence;
};

} // namespace devserver
