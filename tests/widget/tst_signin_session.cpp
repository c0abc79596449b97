// The page's tree: what the gate shows for each status, the avatar session's
// load (late results dropped), and a token refresh that keeps the scene.

#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "ui/account/loginscreen.h"
#include "ui/groups/avatarsynclayer.h"
#include "ui/page/authgate.h"
#include "ui/page/avatarsession.h"
#include "ui/page/signedoutview.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/overlayscenehost.h"
#include "widget/signinfakes.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using namespace nookling::testing;

namespace {

// The page over fakes, with sign-in and load as separate steps so that a test can stop between
// them. window is declared after all the fakes and owns root as its child, so the page is taken
// down first, while what it uses still exists.
struct Rig {
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("store.json"))};
    PageEvents events;
    FakeHostBridge host;
    FakeAuthBackend backend;
    FakeSyncClient sync;
    ManualScheduler clock;
    QWidget window;
    AppRoot *root = nullptr;

    Rig() {
        window.resize(1280, 720);
        root = new AppRoot(PageServices{backend, sync, host, local, events, &clock}, &window);
        root->resize(window.size());
        window.show();
    }
    AuthGate *gate() const { return root->gate(); }
    AvatarSession *session() const { return gate()->avatarSession(); }
    // Stops before any row is answered, so the session is left loading until answerLoad is called.
    void signIn(const QString &user, const QString &token) {
        if (!backend.getSessionCalls.isEmpty() && backend.getSessionCalls[0]) {
            auto done = std::move(backend.getSessionCalls[0]);
            // Cleared before the callback runs, so a second signIn takes the other branch and does
            // not answer the same call twice.
            backend.getSessionCalls[0] = nullptr;
            done(makeSession(user, token), std::nullopt);
        } else {
            backend.announce(makeSession(user, token));
        }
    }
    // Answers both reads with no row, as for a user who has nothing stored; the load succeeds and
    // the defaults apply.
    void answerLoad() {
        sync.answer(QStringLiteral("status"), std::nullopt);
        sync.answer(QStringLiteral("avatars"), std::nullopt);
    }
};

} // namespace

class TestSigninSession : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void gateShowsWhatTheStatusSaysAndLogsEachDraw() {
        // Must come before the rig: the page logs its first status while it is being built.
        LogCapture logs;
        Rig rig;
        QCOMPARE(logs.matching(QStringLiteral("[AuthGate] status =")),
                 QStringList{QStringLiteral("[AuthGate] status = loading")});
        QVERIFY(!rig.gate()->signedOutView());
        QVERIFY(!rig.session());

        QSignalSpy region(rig.root, &AppRoot::drawnRegionChanged);
        // No session and no error means signed out. The callback is left in its slot, so the rest
        // of this test announces sessions directly; signIn would call it again.
        rig.backend.getSessionCalls[0](std::nullopt, std::nullopt);
        QVERIFY(rig.gate()->signedOutView());
        LoginScreen *login = rig.gate()->signedOutView()->loginScreen();
        QVERIFY(login->isVisible());
        QVERIFY(!region.isEmpty());
        // Each signal carries the region as its first argument; the last one is what is drawn now.
        QVERIFY(region.last().at(0).value<QRegion>().contains(QPoint(50, 50)));
        QVERIFY(!region.last().at(0).value<QRegion>().contains(QPoint(600, 600)));
        // The rounded corner is not drawn, the card's edges are.
        QVERIFY(!region.last().at(0).value<QRegion>().contains(QPoint(41, 41)));
        // A bounding rectangle takes no notice of the missing corners, so it still equals the
        // card's full geometry.
        QCOMPARE(region.last().at(0).value<QRegion>().boundingRect(), login->geometry());

        // The same status again: drawn (and logged) again, the card stays.
        rig.backend.announce(std::nullopt);
        QCOMPARE(rig.gate()->signedOutView()->loginScreen(), login);

        rig.backend.announce(makeSession("u1", "t1"));
        QVERIFY(!rig.gate()->signedOutView());
        QVERIFY(rig.session());
        AvatarSession *session = rig.session();
        // A token refresh for the same user draws the gate again; the session stays.
        rig.backend.announce(makeSession("u1", "t2"));
        QCOMPARE(rig.session(), session);
        // Five draws and five lines: one for loading, then one for each of the four answers or
        // announcements, even where the status did not change.
        QCOMPARE(logs.matching(QStringLiteral("[AuthGate] status =")),
                 (QStringList{QStringLiteral("[AuthGate] status = loading"),
                              QStringLiteral("[AuthGate] status = signed_out"),
                              QStringLiteral("[AuthGate] status = signed_out"),
                              QStringLiteral("[AuthGate] status = signed_in"),
                              QStringLiteral("[AuthGate] status = signed_in")}));
    }

    void sessionShowsNothingUntilLoadedThenTheScene() {
        Rig rig;
        QSignalSpy mounted(rig.root, &AppRoot::sceneMounted);
        rig.signIn("u1", "t1");
        QVERIFY(rig.session());
        // The session object exists as soon as the user is known, but the scene waits for both
        // reads.
        QVERIFY(!rig.session()->sceneHost());
        QCOMPARE(rig.sync.reads.size(), 2);
        rig.answerLoad();
        QVERIFY(rig.session()->sceneHost());
        QCOMPARE(mounted.size(), 1);
        QVERIFY(rig.session()->syncLayer());
        // With no stored row the text is the default one, not an empty string; a failed load
        // differs (see failedLoadStartsFromTheDefaults).
        QCOMPARE(rig.session()->store()->state().statusText, QStringLiteral("What's up?"));
        QVERIFY(rig.sync.liveFeed());
        QCOMPARE(rig.sync.liveFeed()->name, QStringLiteral("avatar-sync:u1"));
    }

    void tokenRefreshForTheSameUserKeepsTheScene() {
        LogCapture logs;
        Rig rig;
        rig.signIn("u1", "t1");
        rig.answerLoad();
        QPointer<OverlaySceneHost> scene = rig.session()->sceneHost();
        AvatarStore *store = rig.session()->store();
        // The pointer goes from (120, 120) to (320, 220). The place reached is read back rather
        // than worked out, since only its survival matters here.
        scene->drag().pointerDown(QPointF(120, 120));
        scene->drag().pointerMove(QPointF(320, 220));
        scene->drag().pointerUp(QPointF(320, 220));
        const QPointF moved = scene->drag().pos();
        QVERIFY(moved != QPointF(100, 100));
        // An open editor is one more piece of state that a rebuilt scene or store would lose.
        store->dispatch(actions::OpenEditor{});
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs);
        QCOMPARE(rig.sync.pushes.size(), 1);
        // Answered now, so the layer knows what the server holds and a push after the refresh
        // could only come from lost records.
        rig.sync.pushes[0]->done(PresenceResult{true, 200, true, QJsonObject{}, {}});
        const int gateLines = logs.matching(QStringLiteral("[AuthGate]")).size();

        rig.backend.announce(makeSession("u1", "t2"));
        QVERIFY(scene);
        QCOMPARE(rig.session()->sceneHost(), scene.data());
        QCOMPARE(rig.session()->store(), store);
        QCOMPARE(scene->drag().pos(), moved);
        QVERIFY(store->state().isEditing);
        QCOMPARE(rig.sync.reads.size(), 2); // no reload
        QCOMPARE(rig.sync.feeds.size(), 2); // the feed was subscribed again
        // Drawn again (one more line), but the same scene.
        QCOMPARE(logs.matching(QStringLiteral("[AuthGate]")).size(), gateLines + 1);
        QCOMPARE(logs.matching(QStringLiteral("[AuthGate]")).last(),
                 QStringLiteral("[AuthGate] status = signed_in"));
        rig.clock.advance(1000);
        QCOMPARE(rig.sync.pushes.size(), 1); // records kept: nothing pushed again
    }

    void anotherUserStartsOver() {
        Rig rig;
        rig.signIn("u1", "t1");
        rig.answerLoad();
        QPointer<OverlaySceneHost> scene = rig.session()->sceneHost();
        // A different user id, so nothing is kept: the old scene is gone when announce returns,
        // and the new one has to wait for its own rows.
        rig.backend.announce(makeSession("u2", "t9"));
        QVERIFY(!scene);
        QVERIFY(!rig.session()->sceneHost());
        QCOMPARE(rig.sync.reads.size(), 4);
        // Reads 0 and 1 were u1's, so index 2 is the first made for the new user.
        QCOMPARE(rig.sync.reads[2]->eq.first().second, QStringLiteral("u2"));
        rig.answerLoad();
        QVERIFY(rig.session()->sceneHost());
        QCOMPARE(rig.sync.liveFeed()->name, QStringLiteral("avatar-sync:u2"));
    }

    void signingOutWhileLoadingShowsTheLoginAndDropsTheLateResult() {
        Rig rig;
        rig.signIn("u1", "t1");
        QCOMPARE(rig.sync.reads.size(), 2);
        // Keep the callbacks: a late answer must still be harmless.
        auto statusDone = rig.sync.reads[0]->done;
        auto avatarDone = rig.sync.reads[1]->done;
        rig.backend.announce(std::nullopt);
        QVERIFY(rig.gate()->signedOutView());
        QVERIFY(rig.sync.reads[0]->cancelled);
        // Called in spite of the cancel, as a reply already on its way might be; the gate must
        // stay signed out and no feed may be opened.
        statusDone(RowResult{});
        avatarDone(RowResult{});
        QVERIFY(rig.gate()->signedOutView());
        QVERIFY(!rig.session());
        QVERIFY(rig.sync.feeds.isEmpty());
    }

    void failedLoadStartsFromTheDefaults() {
        LogCapture logs;
        Rig rig;
        rig.signIn("u1", "t1");
        // The avatar row is answered first so that the failing status read is the one that
        // completes the load.
        rig.sync.answer(QStringLiteral("avatars"), std::nullopt);
        rig.sync.answer(QStringLiteral("status"), std::nullopt,
                        ServiceError{500, {}, QStringLiteral("db down")});
        QVERIFY(rig.session()->sceneHost());
        const AvatarState &s = rig.session()->store()->state();
        // A failed read leaves the text empty, while a successful read with no row gives "What's
        // up?".
        QCOMPARE(s.statusText, QString());
        QCOMPARE(s.motionState, QStringLiteral("idle"));
        QVERIFY(
            logs.contains(QStringLiteral("[AvatarSession] failed to load avatar state: db down")));
        // With nothing known of the server, the empty status is pushed.
        rig.clock.advance(AvatarSyncLayer::kPushDelayMs);
        QCOMPARE(rig.sync.pushes.size(), 1);
        QCOMPARE(rig.sync.pushes[0]->body.value(QStringLiteral("message")).toString(), QString());
    }

    void signOutRemovesTheWholeSignedInTree() {
        Rig rig;
        rig.signIn("u1", "t1");
        rig.answerLoad();
        QPointer<OverlaySceneHost> scene = rig.session()->sceneHost();
        QPointer<AvatarSyncLayer> layer = rig.session()->syncLayer();
        // Taken while the layer is alive, so that removed can be read after the layer is gone.
        auto feed = rig.sync.liveFeed();
        rig.backend.announce(std::nullopt);
        QVERIFY(!scene);
        QVERIFY(!layer);
        QVERIFY(feed->removed);
        QVERIFY(rig.gate()->signedOutView());
    }
};

QTEST_MAIN(TestSigninSession)
#include "tst_signin_session.moc"
