// The signed-in page's account panels and socket: the settings panel opened
// from the tray at its default place or beside the editor, closed by its own
// button, and account deletion that ends the session; the presence socket
// follows the session's token and goes with the scene.

#include "core/localstore.h"
#include "core/pageevents.h"
#include "net/socketio/socketioclient.h"
#include "services/socketiopresenceconnection.h"
#include "support/manualscheduler.h"
#include "support/presenceclient.h"
#include "ui/page/authgate.h"
#include "ui/page/avatarsession.h"
#include "ui/page/signedinpanels.h"
#include "ui/panels/settingspanel.h"
#include "ui/presence/presencesocketlayer.h"
#include "ui/scene/overlayscene.h"
#include "ui/scene/overlayscenehost.h"
#include "widget/signinfakes.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using namespace nookling::testing;

namespace {

// Counts list loads and whether it was told of a session; answers nothing.
struct CountingGroupsClient : SilentGroupsClient {
    // Must be set before the client is used: hasSession calls it unchecked, and an empty
    // std::function throws.
    std::function<bool()> session;
    int *lists = nullptr;
    bool hasSession() const override { return session(); }
    // The callback is dropped, so a load never finishes; the tests count requests and never see
    // groups arrive.
    void listGroups(Done) override { ++*lists; }
};

// A whole page over fakes. Members are built in the order they are declared and destroyed in
// reverse, so dir comes before the store kept inside it, and the fakes and the clock, which the
// page uses, come before the window.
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
    QStringList socketTokens;                   // one per connection made
    QList<std::function<void(bool)>> deletions; // DELETE /me calls in flight
    int groupLists = 0;

    explicit Rig(QSize size = QSize(1280, 720)) {
        window.resize(size);
        PageServices services{backend, sync, host, local, events, &clock};
        // Called by the page for each new connection; the token is noted before the client is
        // made, so socketTokens is a history and old entries stay after a refresh.
        services.presenceSocket = [this](const QString &token) {
            socketTokens << token;
            net::socketio::ClientOptions options;
            options.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
            options.auth = QJsonObject{{QStringLiteral("token"), token}};
            return std::make_unique<services::SocketIoPresenceConnection>(options, &clock);
        };
        // The answer is kept back, so a test can look at the page between the request and the
        // server's reply, then give the reply itself.
        services.deleteAccount = [this](std::function<void(bool)> done) { deletions << done; };
        services.groupsClient = [this](std::function<bool()> hasSession) {
            auto client = std::make_unique<CountingGroupsClient>();
            client->session = std::move(hasSession);
            client->lists = &groupLists;
            return client;
        };
        root = new AppRoot(services, &window);
        root->resize(window.size());
        window.show();
    }
    // Deleting root here takes it off window's list of children, so window does not delete it a
    // second time when the members go.
    ~Rig() {
        // Sockets are let go with deleteLater: they must go while the clock
        // their timers run on is still here.
        delete root;
        // No event loop runs at this point, so the deferred deletions have to be delivered by
        // hand; nullptr means for every receiver.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    AvatarSession *session() const { return root->gate()->avatarSession(); }
    // scene() and panel() follow pointers without a check, so they may be called only after signIn
    // has mounted the scene.
    OverlayScene *scene() const { return session()->sceneHost()->scene(); }
    panels::SettingsPanel *panel() const { return session()->panels()->settingsPanel(); }
    // The first sign-in answers the page's opening getSession call; later ones find that slot
    // empty and come in as an announcement from the backend. Both rows are then answered as
    // absent, which lets the scene mount before this returns.
    void signIn(const QString &user, const QString &token) {
        if (!backend.getSessionCalls.isEmpty() && backend.getSessionCalls[0]) {
            auto done = std::move(backend.getSessionCalls[0]);
            backend.getSessionCalls[0] = nullptr;
            done(makeSession(user, token), std::nullopt);
        } else {
            backend.announce(makeSession(user, token));
        }
        sync.answer(QStringLiteral("status"), std::nullopt);
        sync.answer(QStringLiteral("avatars"), std::nullopt);
    }
};

} // namespace

class TestSigninPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void settingsPanelPlace_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("fromEditor");
        QTest::addColumn<QPoint>("expected");
        // 1935 - 640 = 1295. By the same sum 500 would give -140, off the window, and 20 is
        // expected instead.
        QTest::newRow("tray, wide window") << 1935 << false << QPoint(1295, 76);
        QTest::newRow("tray, narrow window") << 500 << false << QPoint(20, 76);
        QTest::newRow("beside the editor") << 1280 << true << QPoint(432, 140);
    }
    void settingsPanelPlace() {
        QFETCH(int, windowWidth);
        QFETCH(bool, fromEditor);
        QFETCH(QPoint, expected);
        Rig rig(QSize(windowWidth, 900));
        rig.signIn("u1", "t1");
        QVERIFY(!rig.panel());
        if (fromEditor)
            rig.scene()->toggleSettings(expected);
        else
            emit rig.host.hostEvent(hostevents::kTrayOpenSettings, QJsonValue());
        QVERIFY(rig.panel());
        QVERIFY(rig.panel()->isVisible());
        QCOMPARE(rig.panel()->parentWidget(), rig.scene());
        // pos() is relative to the parent, so the check above makes this a place in the scene.
        QCOMPARE(rig.panel()->pos(), expected);
        // Drawn above the editor, counted in what the scene draws.
        QVERIFY(rig.scene()->paintedRegion().contains(expected + QPoint(20, 20)));
    }

    void closeButtonClosesThePanel() {
        Rig rig;
        rig.signIn("u1", "t1");
        emit rig.host.hostEvent(hostevents::kTrayOpenSettings, QJsonValue());
        QPointer<panels::SettingsPanel> panel = rig.panel();
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        // The scene's state changes during the click, but the panel object goes later, so its end
        // is waited for with the event loop running.
        QVERIFY(!rig.scene()->isSettingsOpen());
        QTRY_VERIFY(!panel);
        // At 1280 wide the panel's corner is at (640, 76), so this point lay 20 pixels inside it.
        QVERIFY(!rig.scene()->paintedRegion().contains(QPoint(660, 96)));
        // Opening again starts afresh.
        emit rig.host.hostEvent(hostevents::kTrayOpenSettings, QJsonValue());
        QVERIFY(rig.panel());
        QCOMPARE(rig.panel()->deletionState(), panels::DeletionState::Idle);
    }

    void accountDeletionEndsTheSession() {
        Rig rig;
        rig.signIn("u1", "t1");
        emit rig.host.hostEvent(hostevents::kTrayOpenSettings, QJsonValue());
        QPointer<panels::SettingsPanel> panel = rig.panel();
        QPointer<OverlaySceneHost> scene = rig.session()->sceneHost();
        // Deletion is asked for and then confirmed; after both clicks exactly one request is
        // waiting.
        QTest::mouseClick(panel->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(panel->confirmButton(), Qt::LeftButton);
        QCOMPARE(rig.deletions.size(), 1);
        QVERIFY(rig.backend.signOutCalls.isEmpty()); // not before the server said yes
        rig.deletions.takeFirst()(true);
        QCOMPARE(rig.backend.signOutCalls.size(), 1);
        rig.backend.signOutCalls.takeFirst()(std::nullopt);
        rig.backend.announce(std::nullopt);
        // Plain checks with no waiting: scene and panel must be gone by the time announce returns.
        QVERIFY(!scene);
        QVERIFY(!panel);
        QVERIFY(rig.root->gate()->signedOutView());
    }

    void groupsPanelBesideTheEditorFollowsTheToken() {
        Rig rig;
        rig.signIn("u1", "t1");
        rig.scene()->setGroupsOpen(true);
        QPointer<groups::GroupsPanel> panel = rig.session()->panels()->groupsPanel();
        QVERIFY(panel);
        QCOMPARE(panel->parentWidget(), rig.scene());
        QCOMPARE(panel->pos(), QPoint(rig.scene()->groupsPanelInitialX(), 100));
        QCOMPARE(rig.groupLists, 1);

        rig.backend.announce(makeSession("u1", "t2")); // new token: loads again
        QCOMPARE(rig.groupLists, 2);
        rig.backend.announce(makeSession("u1", "t2")); // same token: nothing
        QCOMPARE(rig.groupLists, 2);

        rig.scene()->setGroupsOpen(false);
        QTRY_VERIFY(!panel);
    }

    void presenceSocketFollowsTheToken() {
        Rig rig;
        rig.signIn("u1", "t1");
        QVERIFY(rig.session()->presenceSocket());
        QCOMPARE(rig.socketTokens, QStringList{"t1"});
        QPointer<net::socketio::SocketIoClient> first =
            socketIoClientOf(*rig.session()->presenceSocket());
        // Checked so that the test of the old client below means something: a null pointer here
        // would let it pass at once.
        QVERIFY(first && first->isActive());

        rig.backend.announce(makeSession("u1", "t2")); // a refresh: same user, new token
        QCOMPARE(rig.socketTokens, (QStringList{"t1", "t2"}));
        // The old client may already be deleted or still be waiting for deletion; either will do
        // as long as it is no longer active.
        QVERIFY(!first || !first->isActive());
        QPointer<PresenceSocketLayer> layer = rig.session()->presenceSocket();

        rig.backend.announce(std::nullopt); // signed out: the socket goes with the scene
        QVERIFY(!layer);
        QCOMPARE(rig.socketTokens.size(), 2);
    }
};

QTEST_MAIN(TestSigninPanels)
#include "tst_signin_panels.moc"
