#pragma once

namespace nookling {
class HostBridge;
class Scheduler;
class LocalStore;
class PageEvents;
} // namespace nookling

namespace nookling::ui {

class AuthBackend;
class AvatarSyncClient;

// What the page's tree is built on; all outlive it.
struct PageServices {
    AuthBackend &auth;
    AvatarSyncClient &sync;
    HostBridge &host;
    LocalStore &localStore;
    PageEvents &events;
    Scheduler *scheduler = nullptr; // the page's timers; null: real ones
};

} // namespace nookling::ui
