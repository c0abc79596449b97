/*
 * Builds a page root in a window and drives it through sign-in inside the constructor, so a test
 * starts with the session answered. The page gets its services from fakes held as members, and its
 * presence connection shares the manual clock with them. Teardown runs in a fixed order, because
 * the page must go before the members it uses.
 */
#pragma once

// The whole signed-in page on stand-ins: a presence socket that never
// connects, friend members and groups that answer with a failure at once.

#include "core/localstore.h"
#include "core/pageevents.h"
#include "net/socketio/socketioclient.h"
#include "services/socketiopresenceconnection.h"
#include "support/manualscheduler.h"
#include "ui/friends/friendmemberssource.h"
#include "ui/groups/groupsclient.h"
#include "ui/page/authgate.h"
#include "ui/page/avatarsession.h"
#include "ui/scene/overlayscene.h"
#include "ui/scene/overlayscenehost.h"
#include "widget/signinfakes.h"

#include <QCoreApplication>
#include <QTemporaryDir>

namespace nookling::testing {

inline PresenceResult unavailable() {
    PresenceResult r;
    r.status = 503;
    r.error = QStringLiteral("service unavailable");
    return r;
}

struct FailingMembers : ui::friends::FriendMembersSource {
    ui::CancelCall visibleMembers(const QStringList &, Done done) override {
        done(unavailable());
        return {};
    }
};

struct FailingGroups : SilentGroupsClient {
    void listGroups(Done done) override { done(unavailable()); }
    void groupDetail(const QString &, Done done) override { done(unavailable()); }
};

struct SignedInPage {
    // Has to be declared before local, whose initializer asks it for a path. Members are destroyed
    // in reverse, so the directory also outlasts the store.
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("store.json"))};
    PageEvents events;
    FakeHostBridge host;
    FakeAuthBackend backend;
    FakeSyncClient sync;
    ManualScheduler clock;
    QWidget window;
    ui::AppRoot *root = nullptr;

    SignedInPage() {
        window.resize(1280, 720);
        ui::PageServices services{backend, sync, host, local, events, &clock};
        services.presenceSocket = [this](const QString &token) {
            net::socketio::ClientOptions options;
            options.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
            options.auth = QJsonObject{{QStringLiteral("token"), token}};
            return std::make_unique<services::SocketIoPresenceConnection>(options, &clock);
        };
        services.friendMembers = [] { return std::make_unique<FailingMembers>(); };
        services.groupsClient = [](std::function<bool()>) {
            return std::make_unique<FailingGroups>();
        };
        root = new ui::AppRoot(services, &window);
        root->resize(window.size());
        window.show();
        // Relies on the page having asked for a session by now; index 0 is that first request. The
        // answer carries user u1 and token t1.
        backend.getSessionCalls[0](makeSession(QStringLiteral("u1"), QStringLiteral("t1")),
                                   std::nullopt);
        // No row and no error: the user has nothing stored yet. answer() reaches just the reads
        // already recorded, so this has to follow the session.
        sync.answer(QStringLiteral("status"), std::nullopt);
        sync.answer(QStringLiteral("avatars"), std::nullopt);
    }
    ~SignedInPage() {
        // Sockets go with deleteLater, while the clock their timers use is here.
        delete root;
        // Carries out the pending deletions now, while the members still exist; left to a later
        // event loop, they would run after clock is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ui::AvatarSession *session() const { return root->gate()->avatarSession(); }
    ui::OverlayScene *scene() const { return session()->sceneHost()->scene(); }
};

} // namespace nookling::testing
