#pragma once

#include "devserver/auth/authstore.h"
#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/http/ratelimit.h"
#include "devserver/presence/groups.h"
#include "devserver/presence/presenceregistry.h"
#include "devserver/rows/rowstore.h"

#include <functional>

namespace devserver {

// The presence server's HTTP interface: groups, invites, nicknames, visible
// members, status, avatar and account deletion. Errors are {"error": text}.
class PresenceApi {
public:
    PresenceApi(Database &db, AccessTokens &tokens, AuthStore &auth, GroupStore &groups,
                RowStore &rows, PresenceRegistry &presence, const Clock &clock);

    void registerRoutes(HttpServer &server);

    // Called with a group's id after its name, its members or a nickname in
    // it changed over HTTP, so the realtime side can tell the members.
    using GroupChanged = std::function<void(const QString &groupId)>;
    void setGroupChanged(GroupChanged changed) { m_groupChanged = std::move(changed); }

    static constexpr int kMaxGroupName = 40;
    static constexpr int kMaxDisplayName = 20;
    static constexpr int kMaxStatusMessage = 200;
    static constexpr int kMaxVisibleGroups = 16;

private:
    // What a handler gets once the prelude has passed: the signed-in caller,
    // the caller's group named in the path (group routes) and the JSON object
    // body (routes that read one).
    struct Call {
        const HttpRequest &request;
        const Identity &who;
        QString groupId;
        QJsonObject body;
    };
    enum class Body { None, Required, Optional /* read only when not blank */ };
    struct Prelude {
        bool ownGroup = false; // 404 unless {groupId} names a group of the caller
        Body body = Body::None;
    };
    using Handler = HttpReply (PresenceApi::*)(const Call &);
    // The one prelude of every route: the bearer token (401), then the group
    // (404), then the body (400).
    HttpHandler handle(Handler handler, Prelude prelude);
    HttpHandler handle(Handler handler); // the token only

    HttpReply listGroups(const Call &call);
    HttpReply groupDetail(const Call &call);
    HttpReply createGroup(const Call &call);
    HttpReply renameGroup(const Call &call);
    HttpReply createInvite(const Call &call);
    HttpReply joinGroup(const Call &call);
    // Invite codes are short: wrong ones are limited per user and, more
    // loosely (people may share an address), per address. Right ones are not
    // counted, so joining many groups is never held up.
    std::optional<HttpReply> refuseJoinGuesses(const Call &call) const;
    // Every change is written through to disk before it is answered: a user
    // may make 20 a second (bursts of 200), judged before the body is read.
    // Not per address: people behind one address must not hold each other up.
    std::optional<HttpReply> refuseWriteFlood(const HttpRequest &request, const QString &userId);
    void noteWrongCode(const Call &call);
    HttpReply setNickname(const Call &call);
    HttpReply leaveGroup(const Call &call);
    HttpReply visibleMembers(const Call &call);
    HttpReply postStatus(const Call &call);
    HttpReply putAvatar(const Call &call);
    HttpReply deleteMe(const Call &call);

    // The {groupId} segment when it names a group of the caller; else nullopt.
    std::optional<QString> ownGroup(const HttpRequest &request, const Identity &who);
    QString defaultNickname(const Identity &who) const;
    void groupChanged(const QString &groupId);

    Database &m_db;
    AccessTokens &m_tokens;
    AuthStore &m_auth;
    GroupStore &m_groups;
    RowStore &m_rows;
    PresenceRegistry &m_presence;
    const Clock &m_clock;
    RateLimiter m_wrongCodesByUser{1.0 / 6, 10};
    RateLimiter m_wrongCodesByAddress{1, 100};
    RateLimiter m_writesByUser{20, 200};
    GroupChanged m_groupChanged;
};

} // namespace devserver
