// PresenceSocketLayer against a real devserver process: what a friend in the
// same group hears, a token refresh, a server restart on the same port, and
// the groups refresh. The layer's client reconnects on a stepped clock, so a
// reconnection happens exactly when the test says.
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"
#include "core/pageevents.h"
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"
#include "services/socketiopresenceconnection.h"
#include "support/manualscheduler.h"
#include "support/presenceclient.h"
#include "ui/presence/presencerules.h"
#include "ui/presence/presencesocketlayer.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace devtest;
using namespace nookling;
using namespace nookling::ui;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;
using nookling::testing::ManualScheduler;
using nookling::testing::socketIoClientOf;

namespace {

constexpr int kWaitMs = 15000;

// A friend: a plain Socket.IO client that keeps every event it receives.
class Friend : public QObject {
public:
    struct Event {
        QString name;
        QJsonValue payload;
    };

    Friend(const QString &baseUrl, const Session &session) {
        ClientOptions o;
        o.serverUrl = QUrl(baseUrl);
        o.auth = QJsonObject{{"token", QString::fromUtf8(session.accessToken)}};
        client = std::make_unique<SocketIoClient>(o);
        connect(client.get(), &SocketIoClient::eventReceived, this,
                [this](const QString &name, const QJsonValue &payload) {
                    events.append({name, payload});
                });
    }
    bool open() {
        QSignalSpy spy(client.get(), &SocketIoClient::connected);
        client->open();
        return spy.wait(kWaitMs);
    }
    // Presence, avatar, nudge and chat request events about `userId`.
    QList<Event> from(const QString &userId) const {
        QList<Event> out;
        for (const Event &e : events) {
            const QJsonValue p = e.payload;
            const QString who = p["user"]["user_id"].isString()   ? p["user"]["user_id"].toString()
                                : p["from"]["user_id"].isString() ? p["from"]["user_id"].toString()
                                                                  : p["user_id"].toString();
            if (who == userId)
                out << e;
        }
        return out;
    }
    static QStringList names(const QList<Event> &events) {
        QStringList out;
        for (const Event &e : events)
            out << e.name;
        return out;
    }
    bool waitFor(const QString &userId, const QString &name, int count = 1) {
        return QTest::qWaitFor([&] { return names(from(userId)).count(name) >= count; }, kWaitMs);
    }

    std::unique_ptr<SocketIoClient> client;
    QList<Event> events;
};

// The signed-in user's side: store, bus and layer.
struct Rig {
    QTemporaryDir dir;
    LocalStore local{dir.filePath(QStringLiteral("local.json"))};
    AvatarStore store{AvatarInit{}, local};
    PageEvents events;
    QStringList tokensUsed;
    std::unique_ptr<PresenceSocketLayer> layer;

    Rig(const QString &baseUrl, Scheduler *netClock) {
        auto real = services::presenceConnectionFactory(QUrl(baseUrl), netClock);
        layer = std::make_unique<PresenceSocketLayer>(store, events,
                                                      [this, real](const QString &token) {
                                                          tokensUsed << token;
                                                          return real(token);
                                                      });
    }
    void socketEmit(const QString &name, const QJsonObject &payload) {
        events.dispatch(kSocketEmitEvent, QJsonObject{{"eventName", name}, {"payload", payload}});
    }
    bool connectWith(const QByteArray &token) {
        layer->setAccessToken(QString::fromUtf8(token));
        return layer->connection() &&
               QTest::qWaitFor([&] { return layer->connection()->isConnected(); }, kWaitMs);
    }
};

} // namespace

class TestPresenceSocket : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<DevServer> m_server;
    std::unique_ptr<Http> m_http;
    // Reconnection backoff of the layer's clients; outlives every client.
    ManualScheduler m_netClock;
    Session m_ann, m_bob, m_cid;
    QString m_group;

    QString baseUrl() const { return m_server->baseUrl(); }

    bool startServer(const QString &listen = QStringLiteral("127.0.0.1:0")) {
        m_server = std::make_unique<DevServer>();
        if (!m_server->start(m_dir.path(), {"--link-interval", "0", "--nudge-cooldown-ms", "0",
                                            "--listen", listen}))
            return false;
        m_http = std::make_unique<Http>(m_server->baseUrl());
        return true;
    }

    QString presenceOf(const Session &viewer, const QString &group, const QString &userId) {
        const QJsonArray members =
            m_http->api("GET", "/groups/visible-members?groupIds=" + group, {}, viewer.accessToken)
                .object()["members"]
                .toArray();
        for (const QJsonValue &m : members)
            if (m["user_id"].toString() == userId)
                return m["presence"].toString();
        return {};
    }

    QString inviteCode(const QString &group, const Session &owner) {
        return m_http
            ->api("POST", "/groups/" + group + "/invites", QJsonObject{}, owner.accessToken)
            .object()["invite"]["code"]
            .toString();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(startServer());
        m_ann = signIn(*m_http, "ann@example.com");
        m_bob = signIn(*m_http, "bob@example.com");
        m_cid = signIn(*m_http, "cid@example.com");
        QVERIFY(!m_ann.userId.isEmpty() && !m_bob.userId.isEmpty() && !m_cid.userId.isEmpty());
        m_group = m_http->api("POST", "/groups", QJsonObject{{"name", "Den"}}, m_ann.accessToken)
                      .object()["id"]
                      .toString();
        QVERIFY(!m_group.isEmpty());
        QCOMPARE(m_http
                     ->api("POST", "/groups/join",
                           QJsonObject{{"code", inviteCode(m_group, m_ann)}}, m_bob.accessToken)
                     .status,
                 200);
    }
    // A test that failed with the server down leaves the next one a server.
    void init() {
        if (m_server->process()->state() != QProcess::Running)
            QVERIFY(startServer());
    }
    // Every test starts with ann gone from the server, so no late "offline"
    // of the previous test reaches the next one's friend.
    void cleanup() {
        QTRY_COMPARE_WITH_TIMEOUT(presenceOf(m_bob, m_group, m_ann.userId),
                                  QStringLiteral("offline"), kWaitMs);
    }
    void cleanupTestCase() {
        if (m_server)
            m_server->kill();
    }

    // The connect-time announcement and later changes reach the friend as
    // presence:changed / avatar:changed with the snapshot's fields.
    void friendHearsAnnouncementsAndChanges() {
        Friend bob(baseUrl(), m_bob);
        QVERIFY(bob.open());
        Rig rig(baseUrl(), &m_netClock);
        rig.store.dispatch(actions::SetStatusText{QStringLiteral("tea time")});
        QVERIFY(rig.connectWith(m_ann.accessToken));
        QVERIFY(bob.waitFor(m_ann.userId, "avatar:changed"));
        QCOMPARE(Friend::names(bob.from(m_ann.userId)),
                 QStringList({"presence:changed", "avatar:changed"}));
        const QJsonValue presence = bob.from(m_ann.userId)[0].payload;
        QCOMPARE(presence["group_id"].toString(), m_group);
        QCOMPARE(presence["user"]["state"].toString(), QStringLiteral("online"));
        QCOMPARE(presence["user"]["status"]["message"].toString(), QStringLiteral("tea time"));
        QCOMPARE(presence["user"]["status"]["motion"].toString(), QStringLiteral("idle"));
        QCOMPARE(presence["user"]["status"]["is_afk"].toBool(true), false);
        const QJsonValue avatar = bob.from(m_ann.userId)[1].payload;
        QCOMPARE(avatar["group_id"].toString(), m_group);
        QCOMPARE(avatar["avatar"]["slot_index"].toInt(-1), 0);
        QCOMPARE(avatar["avatar"]["hair_id"].toString(), QStringLiteral("bob"));
        QCOMPARE(avatar["avatar"]["weapon_id"].toString(), QStringLiteral("sword"));

        rig.store.dispatch(actions::SetMotion{motion::kWorking});
        QVERIFY(bob.waitFor(m_ann.userId, "presence:changed", 2));
        QCOMPARE(bob.from(m_ann.userId)[2].payload["user"]["status"]["motion"].toString(),
                 QStringLiteral("working"));
        actions::ApplyEditorChanges edit;
        edit.statusText = QStringLiteral("tea time");
        edit.expression = QStringLiteral("smile");
        edit.hairId = QStringLiteral("shaggy");
        edit.weaponId = QStringLiteral("axe");
        edit.motionState = motion::kWorking;
        edit.layerVisibility.set(QStringLiteral("hat"), true);
        rig.store.dispatch(edit);
        QVERIFY(bob.waitFor(m_ann.userId, "avatar:changed", 2));
        const QJsonValue changed = bob.from(m_ann.userId).last().payload;
        QCOMPARE(changed["avatar"]["hair_id"].toString(), QStringLiteral("shaggy"));
        QCOMPARE(changed["avatar"]["weapon_id"].toString(), QStringLiteral("axe"));
        QCOMPARE(changed["avatar"]["layer_visibility"]["hat"].toBool(), true);
        // Only avatar fields changed in the edit: no third presence update.
        QCOMPARE(Friend::names(bob.from(m_ann.userId)).count("presence:changed"), 2);

        // The friend's reply comes back as a window event.
        QJsonValue heard;
        auto sub = rig.events.listen(QStringLiteral("nookling:nudge-received"),
                                     [&](const QJsonValue &d) { heard = d; });
        bob.client->emitEvent("nudge:send",
                              QJsonObject{{"group_id", m_group}, {"to_user_id", m_ann.userId}});
        QTRY_VERIFY_WITH_TIMEOUT(heard.isObject(), kWaitMs);
        QCOMPARE(heard["from"]["user_id"].toString(), m_bob.userId);
    }

    // While the server is away, going idle sends nothing and a requested
    // emit waits; when it is back on the same port the waiting emit goes
    // first, then the announcement, which carries "afk".
    void serverRestartAnnouncesAfk() {
        Rig rig(baseUrl(), &m_netClock);
        QVERIFY(rig.connectWith(m_ann.accessToken));
        SocketIoClient *client = socketIoClientOf(*rig.layer);
        const QString listen = QStringLiteral("127.0.0.1:%1").arg(QUrl(baseUrl()).port());

        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), SocketIoClient::State::WaitingToReconnect,
                                  kWaitMs);
        rig.store.dispatch(actions::SetAfk{true});
        QCOMPARE(client->bufferedCount(), 0);
        rig.socketEmit("nudge:send",
                       QJsonObject{{"group_id", m_group}, {"to_user_id", m_bob.userId}});
        QCOMPARE(client->bufferedCount(), 1);

        QVERIFY(startServer(listen));
        Friend bob(baseUrl(), m_bob);
        QVERIFY(bob.open());
        // However the backoff fell, this reaches it; a refused attempt only
        // schedules the next.
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (client->state() == SocketIoClient::State::WaitingToReconnect)
                    m_netClock.advance(5000);
                return client->isConnected();
            },
            kWaitMs));
        QVERIFY(bob.waitFor(m_ann.userId, "avatar:changed"));
        const QList<Friend::Event> heard = bob.from(m_ann.userId);
        QCOMPARE(Friend::names(heard),
                 QStringList({"nudge:received", "presence:changed", "avatar:changed"}));
        QCOMPARE(heard[1].payload["user"]["state"].toString(), QStringLiteral("afk"));
        QCOMPARE(heard[1].payload["user"]["status"]["is_afk"].toBool(), true);
        QCOMPARE(rig.tokensUsed.size(), 1); // the same client came back
    }

    // Three group changes in a row give one refresh: the server then knows
    // the group joined after connecting, and its member hears one update.
    void groupsRefreshOnceAfterBurst() {
        Rig rig(baseUrl(), &m_netClock);
        QVERIFY(rig.connectWith(m_ann.accessToken));
        const QString group =
            m_http->api("POST", "/groups", QJsonObject{{"name", "Attic"}}, m_cid.accessToken)
                .object()["id"]
                .toString();
        QVERIFY(!group.isEmpty());
        Friend cid(baseUrl(), m_cid);
        QVERIFY(cid.open());
        QCOMPARE(m_http
                     ->api("POST", "/groups/join", QJsonObject{{"code", inviteCode(group, m_cid)}},
                           m_ann.accessToken)
                     .status,
                 200);
        for (int i = 0; i < 3; ++i)
            rig.events.dispatch(kGroupsChangedEvent);
        QVERIFY(cid.waitFor(m_ann.userId, "avatar:changed"));
        // A nudge sent now arrives after anything a second refresh could
        // have sent.
        rig.socketEmit("nudge:send",
                       QJsonObject{{"group_id", group}, {"to_user_id", m_cid.userId}});
        QVERIFY(cid.waitFor(m_ann.userId, "nudge:received"));
        const QList<Friend::Event> heard = cid.from(m_ann.userId);
        QCOMPARE(Friend::names(heard),
                 QStringList({"presence:changed", "avatar:changed", "nudge:received"}));
        QCOMPARE(heard[0].payload["group_id"].toString(), group);
    }

    // A mate renames the group and takes another nickname there over HTTP:
    // the page of each member online hears nookling:group-updated with the
    // group's id, which the groups panel and the friends layer load again on.
    void groupChangesReachThePage() {
        Rig rig(baseUrl(), &m_netClock);
        QList<QJsonValue> heard;
        const auto sub = rig.events.listen(kGroupUpdatedEvent,
                                           [&](const QJsonValue &detail) { heard << detail; });
        QVERIFY(rig.connectWith(m_ann.accessToken));
        QCOMPARE(m_http
                     ->api("PATCH", "/groups/" + m_group, QJsonObject{{"name", "Den of two"}},
                           m_ann.accessToken)
                     .status,
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, kWaitMs);
        QCOMPARE(heard.first()["group_id"].toString(), m_group);
        QCOMPARE(m_http
                     ->api("PATCH", "/groups/" + m_group + "/members/me",
                           QJsonObject{{"displayName", "Bobby"}}, m_bob.accessToken)
                     .status,
                 204);
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, kWaitMs);
        QCOMPARE(heard.last()["group_id"].toString(), m_group);
    }

    // A refreshed session replaces the connection: the old socket goes (the
    // server may or may not have time to call the user offline) and the new
    // one, made with the new token, announces again. Last, as it steps the
    // server's clock.
    void tokenRefreshReconnects() {
        Friend bob(baseUrl(), m_bob);
        QVERIFY(bob.open());
        Rig rig(baseUrl(), &m_netClock);
        QVERIFY(rig.connectWith(m_ann.accessToken));
        QVERIFY(bob.waitFor(m_ann.userId, "avatar:changed"));
        const QString oldSocket = socketIoClientOf(*rig.layer)->socketId();

        // Tokens are stamped in whole seconds: a refresh in the same second
        // would give the very same token.
        QCOMPARE(m_http->send("POST", "/dev/clock", R"({"advance_ms": 2000})").status, 200);
        const Reply refreshed = m_http->supa(
            "POST", "/auth/v1/token?grant_type=refresh_token",
            QJsonDocument(QJsonObject{{"refresh_token", QString(m_ann.refreshToken)}}).toJson());
        QCOMPARE(refreshed.status, 200);
        const QByteArray newToken = refreshed.object()["access_token"].toString().toUtf8();
        QVERIFY(!newToken.isEmpty() && newToken != m_ann.accessToken);
        m_ann.accessToken = newToken;
        m_ann.refreshToken = refreshed.object()["refresh_token"].toString().toUtf8();

        QVERIFY(rig.connectWith(newToken));
        QCOMPARE(rig.tokensUsed.size(), 2);
        QCOMPARE(rig.tokensUsed.last(), QString::fromUtf8(newToken));
        QVERIFY(socketIoClientOf(*rig.layer)->socketId() != oldSocket);
        QVERIFY(bob.waitFor(m_ann.userId, "avatar:changed", 2));
        QStringList after = Friend::names(bob.from(m_ann.userId)).mid(2);
        const QList<Friend::Event> events = bob.from(m_ann.userId).mid(2);
        if (after.size() == 3) {
            QCOMPARE(after.first(), QStringLiteral("presence:changed"));
            QCOMPARE(events.first().payload["user"]["state"].toString(), QStringLiteral("offline"));
            after.removeFirst();
        }
        QCOMPARE(after, QStringList({"presence:changed", "avatar:changed"}));
        QCOMPARE(events[events.size() - 2].payload["user"]["state"].toString(),
                 QStringLiteral("online"));

        // "offline" comes only when a user's last socket closes: signing out
        // now proves the old socket did not linger.
        rig.layer->setAccessToken(QString());
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QList<Friend::Event> all = bob.from(m_ann.userId);
                return all.last().payload["user"]["state"].toString() == QLatin1String("offline");
            },
            kWaitMs));
    }
};

QTEST_GUILESS_MAIN(TestPresenceSocket)
#include "tst_presence_socket.moc"
