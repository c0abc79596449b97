// The friend rows of real clients (socket layer, members source and rows)
// against a real devserver process: a mate who leaves a group, deletes the
// account or signs out stops standing online in the rows within two seconds,
// and after a server restart the rows show the mates' true state once both
// are back. The rows' timers are real; each socket's reconnection backoff runs
// on a stepped clock of its own, so the test says who comes back first.
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "core/settings/notificationpreferences.h"
#include "integration/devserverharness.h"
#include "net/presence/presenceapi.h"
#include "net/socketio/socketioclient.h"
#include "services/presencememberssource.h"
#include "services/socketiopresenceconnection.h"
#include "support/manualscheduler.h"
#include "support/presenceclient.h"
#include "ui/friends/friendavatarslayer.h"
#include "ui/friends/friendmemberssource.h"
#include "ui/friends/nudgeplayer.h"
#include "ui/presence/presencesocketlayer.h"
#include "ui/scene/avatardragcontroller.h"
#include "ui/scene/friendlists.h"

#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

#include <list>

using namespace devtest;
using namespace nookling;
using namespace nookling::ui;
using namespace nookling::ui::friends;
using nookling::net::socketio::SocketIoClient;
using nookling::testing::ManualScheduler;
using nookling::testing::socketIoClientOf;

namespace {

constexpr int kConnectMs = 15000;
// How soon the rows must follow a mate's departure or return.
constexpr int kFollowMs = 2000;

class NoFeed : public AvatarSyncClient {
    CancelCall readRow(const QString &, const QString &, const nookling::EqFilters &,
                       RowDone) override {
        return {};
    }
    std::unique_ptr<FeedSubscription> subscribe(const QString &,
                                                const QList<nookling::PostgresBinding> &,
                                                ChangeHandler, StatusHandler) override {
        return nullptr;
    }
    CancelCall postStatus(const QString &, const QString &, Done) override { return {}; }
    CancelCall putAvatar(const QString &, const QString &, const QJsonObject &, Done) override {
        return {};
    }
};

class NoTone : public NudgeTonePlayer {
    void play() override {}
};

// One signed-in program's presence half: the avatar store, the page bus, the
// socket layer and, when groups are shown, the friend rows.
struct Program {
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("local.json"))};
    AvatarStore store{AvatarInit{}, local};
    FriendLists lists{local};
    SettingsProvider settings{local};
    PageEvents events;
    ManualScheduler &netClock;
    QNetworkAccessManager nam;
    std::unique_ptr<net::PresenceApi> api;
    std::unique_ptr<services::PresenceMembersSource> source;
    NoFeed feed;
    NoTone tone;
    QWidget root;
    AvatarDragController cat{[this] { return QSizeF(root.size()); }};
    std::unique_ptr<PresenceSocketLayer> socket;
    std::unique_ptr<FriendAvatarsLayer> rows;

    // `netClock` outlives the program: a closed client goes with deleteLater.
    Program(ManualScheduler &clock, const QString &baseUrl, const Session &session,
            const QStringList &shown = {})
        : netClock(clock) {
        const QString token = QString::fromUtf8(session.accessToken);
        socket = std::make_unique<PresenceSocketLayer>(
            store, events, services::presenceConnectionFactory(QUrl(baseUrl), &netClock));
        if (shown.isEmpty())
            return;
        api = std::make_unique<net::PresenceApi>(baseUrl, &nam, [token] { return token; });
        source = std::make_unique<services::PresenceMembersSource>(*api);
        lists.setVisibleGroupIds(shown);
        root.resize(1200, 800);
        FriendAvatarsLayer::Options options;
        options.tone = &tone;
        rows = std::make_unique<FriendAvatarsLayer>(*source, lists, events, feed, settings, cat,
                                                    token, &root, options);
    }
    bool connectWith(const Session &session) {
        socket->setAccessToken(QString::fromUtf8(session.accessToken));
        return QTest::qWaitFor([&] { return isConnected(); }, kConnectMs);
    }
    bool isConnected() const { return socket->connection() && socket->connection()->isConnected(); }
    // Steps the backoff until the socket is back; a refused attempt only
    // schedules the next.
    bool reconnect() {
        return QTest::qWaitFor(
            [&] {
                if (socketIoClientOf(*socket)->state() == SocketIoClient::State::WaitingToReconnect)
                    netClock.advance(5000);
                return isConnected();
            },
            kConnectMs);
    }
    void signOut() { socket->setAccessToken(QString()); }
    // The presence the rows show for the membership; "gone" when it is not there.
    QString shown(const QString &group, const QString &userId) const {
        for (const FriendRecord &m : rows->members())
            if (m.value("group_id").toString() == group && m.value("user_id").toString() == userId)
                return m.value("presence").toString();
        return QStringLiteral("gone");
    }
};

} // namespace

class TestFriendsPresence : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<Http> m_http;
    Session m_ann, m_bob;
    // The programs' reconnection clocks, one each; outlive every client.
    std::list<ManualScheduler> m_clocks;

    ManualScheduler &newClock() { return m_clocks.emplace_back(); }
    QString baseUrl() const { return m_server->baseUrl(); }

    bool startServer(const QString &listen = QStringLiteral("127.0.0.1:0")) {
        m_server = std::make_unique<DevServer>();
        if (!m_server->start(m_dir.path(), {"--link-interval", "0", "--listen", listen}))
            return false;
        m_http = std::make_unique<Http>(m_server->baseUrl());
        return true;
    }
    QString groupOf(const Session &owner, const QString &name, const QList<Session> &members) {
        const QString id =
            m_http->api("POST", "/groups", QJsonObject{{"name", name}}, owner.accessToken)
                .object()["id"]
                .toString();
        const QString code =
            m_http->api("POST", "/groups/" + id + "/invites", QJsonObject{}, owner.accessToken)
                .object()["invite"]["code"]
                .toString();
        for (const Session &m : members)
            if (m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, m.accessToken)
                    .status != 200)
                return {};
        return id;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(startServer());
        m_ann = signIn(*m_http, "ann@example.com");
        m_bob = signIn(*m_http, "bob@example.com");
        QVERIFY(!m_ann.userId.isEmpty() && !m_bob.userId.isEmpty());
    }
    void init() {
        if (m_server->process()->state() != QProcess::Running)
            QVERIFY(startServer());
    }
    void cleanupTestCase() {
        if (m_server)
            m_server->kill();
    }

    // Cid shares two shown groups with Ann and is online in both; then Cid
    // leaves one of them, deletes the account, or signs out.
    void goneMatesLeaveTheRows_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("inDen"); // what Ann's rows show after it
        QTest::addColumn<QString>("inAttic");
        QTest::newRow("leaves a group") << "leave"
                                        << "gone"
                                        << "online";
        QTest::newRow("leaves a group, then signs out") << "leave+signout"
                                                        << "gone"
                                                        << "offline";
        QTest::newRow("deletes the account") << "delete"
                                             << "gone"
                                             << "gone";
        QTest::newRow("signs out") << "signout"
                                   << "offline"
                                   << "offline";
    }
    void goneMatesLeaveTheRows() {
        QFETCH(QString, action);
        QFETCH(QString, inDen);
        QFETCH(QString, inAttic);
        const Session cid = signIn(*m_http, QStringLiteral("cid-%1@example.com")
                                                .arg(QTest::currentDataTag())
                                                .replace(u' ', u'-')
                                                .remove(u','));
        QVERIFY(!cid.userId.isEmpty());
        const QString den = groupOf(m_ann, "Den", {cid});
        const QString attic = groupOf(m_ann, "Attic", {cid});
        QVERIFY(!den.isEmpty() && !attic.isEmpty());

        Program ann(newClock(), baseUrl(), m_ann, {den, attic});
        QVERIFY(ann.connectWith(m_ann));
        Program cidProgram(newClock(), baseUrl(), cid);
        QVERIFY(cidProgram.connectWith(cid));
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(den, cid.userId), QStringLiteral("online"), kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(attic, cid.userId), QStringLiteral("online"),
                                  kConnectMs);

        if (action.startsWith(QLatin1String("leave"))) {
            QCOMPARE(m_http
                         ->api("DELETE", "/groups/" + den + "/members/me",
                               QJsonObject{{"deleteGroupIfLastOwner", false}}, cid.accessToken)
                         .status,
                     204);
            QTRY_COMPARE_WITH_TIMEOUT(ann.shown(den, cid.userId), QStringLiteral("gone"),
                                      kFollowMs);
        }
        if (action == QLatin1String("delete")) {
            QCOMPARE(m_http->api("DELETE", "/me", {}, cid.accessToken).status, 204);
            cidProgram.signOut(); // what the settings panel does next
        }
        if (action.endsWith(QLatin1String("signout")))
            cidProgram.signOut();
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(den, cid.userId), inDen, kFollowMs);
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(attic, cid.userId), inAttic, kFollowMs);
        // And it stays so: no later answer brings the old state back.
        QTest::qWait(600);
        QCOMPARE(ann.shown(den, cid.userId), inDen);
        QCOMPARE(ann.shown(attic, cid.userId), inAttic);
    }

    // Bob's rows load before either socket is up; Ann's announcement comes
    // before Bob's socket joins. Once Bob is connected his rows still show
    // her as she is.
    void firstConnectionShowsTrueState() {
        const QString den = groupOf(m_ann, "Porch", {m_bob});
        QVERIFY(!den.isEmpty());
        Program bob(newClock(), baseUrl(), m_bob, {den});
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(den, m_ann.userId), QStringLiteral("offline"),
                                  kConnectMs);
        Program ann(newClock(), baseUrl(), m_ann);
        QVERIFY(ann.connectWith(m_ann));
        QVERIFY(bob.connectWith(m_bob));
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(den, m_ann.userId), QStringLiteral("online"),
                                  kFollowMs);
    }

    // The server goes away while Ann and Bob see each other; while it is
    // down Ann goes away from her keyboard. Ann's program is back first, so
    // her announcement reaches no one; then Bob's comes back and must show
    // her as she is, whether the server was killed or stopped.
    void restartShowsTrueState_data() {
        QTest::addColumn<bool>("graceful");
        QTest::newRow("killed") << false;
        QTest::newRow("stopped") << true;
    }
    void restartShowsTrueState() {
        QFETCH(bool, graceful);
        const QString den = groupOf(m_ann, graceful ? "Den stopped" : "Den killed", {m_bob});
        QVERIFY(!den.isEmpty());
        // Ann first, so Bob's first load already finds her online.
        Program ann(newClock(), baseUrl(), m_ann, {den});
        QVERIFY(ann.connectWith(m_ann));
        Program bob(newClock(), baseUrl(), m_bob, {den});
        QVERIFY(bob.connectWith(m_bob));
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(den, m_ann.userId), QStringLiteral("online"),
                                  kConnectMs);
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(den, m_bob.userId), QStringLiteral("online"),
                                  kConnectMs);

        const QString listen = QStringLiteral("127.0.0.1:%1").arg(QUrl(baseUrl()).port());
        if (graceful)
            QCOMPARE(m_server->terminate(), 0);
        else
            m_server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!ann.isConnected() && !bob.isConnected(), kConnectMs);
        ann.store.dispatch(actions::SetAfk{true});
        QVERIFY(startServer(listen));

        QVERIFY(ann.reconnect());
        // The server knows Ann as she announced herself on reconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_http->api("GET", "/groups/visible-members?groupIds=" + den, {}, m_bob.accessToken)
                .body.contains(R"("presence":"afk")"),
            kConnectMs);
        QVERIFY(bob.reconnect());
        QTRY_COMPARE_WITH_TIMEOUT(bob.shown(den, m_ann.userId), QStringLiteral("afk"), kFollowMs);
        QTRY_COMPARE_WITH_TIMEOUT(ann.shown(den, m_bob.userId), QStringLiteral("online"),
                                  kFollowMs);
    }
};

QTEST_MAIN(TestFriendsPresence)
#include "tst_friends_presence.moc"
