#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace nookling {
class HostBridge;
class Scheduler;
class LocalStore;
class PageEvents;
} // namespace nookling

namespace nookling::ui::groups {
class GroupsClient;
}
namespace nookling::ui::friends {
class FriendMembersSource;
}

namespace nookling::ui {

class AuthBackend;
class AvatarSyncClient;
class PresenceConnection;

// What the page's tree is built on; all outlive it.
struct PageServices {
    AuthBackend &auth;
    AvatarSyncClient &sync;
    HostBridge &host;
    LocalStore &localStore;
    PageEvents &events;
    Scheduler *scheduler = nullptr; // the page's timers; null: real ones
    // An unopened presence socket whose handshake carries the token; empty:
    // the signed-in scene runs without one.
    std::function<std::unique_ptr<PresenceConnection>(const QString &token)> presenceSocket;
    // Deletes the signed-in account on the presence server; reports once
    // whether it succeeded. Empty: deletion always fails.
    std::function<void(std::function<void(bool ok)>)> deleteAccount;
    // The groups panel's calls to the presence server, told whether a
    // session holds a token. Empty: the groups panel cannot be opened.
    std::function<std::unique_ptr<groups::GroupsClient>(std::function<bool()> hasSession)>
        groupsClient;
    // The members of the groups shown on the desktop. Empty: no friends layer.
    std::function<std::unique_ptr<friends::FriendMembersSource>()> friendMembers;
};

} // namespace nookling::ui
