// Three nodes of the server sharing one Redis and one database, behind
// HAProxy: what one user does on one node reaches its mates on the others
// exactly once, the shared rules (nudge cooldown, chat request expiry, ended
// sessions) hold across nodes, a node killed with SIGKILL takes its users
// offline within the bound and its clients come back through the balancer,
// and a restarted Redis is picked up again.
#include "cluster/engines.h"
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

using namespace devtest;
using namespace clustertest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;

namespace {

// Handed to each node as --node-ttl-ms, and the base of the time limits below: 1500 ms gives an
// offline bound of 1500 + 500 + 1000 = 3000 ms, and a limit of 1000 ms in the clean stop test.
constexpr int kNodeTtlMs = 1500;
// A dead node's key lapses after the ttl; the next beat of another node
// (a third of it later) takes its users offline.
constexpr int kOfflineBoundMs = kNodeTtlMs + kNodeTtlMs / 3 + 1000;

// A Socket.IO client that keeps every event it receives and, like the
// program, announces its presence after every CONNECT.
class Peer : public QObject {
public:
    // Sets the client up without connecting; open() does that, so the handlers are in place before
    // the first event can arrive. The reconnect delays of 100 to 300 ms keep a lost connection's
    // return well inside the waits of the tests.
    Peer(const QString &baseUrl, const Session &s, bool announce = false) {
        ClientOptions o;
        o.serverUrl = QUrl(baseUrl);
        o.auth = QJsonObject{{"token", QString::fromUtf8(s.accessToken)}};
        o.reconnect.initialDelayMs = 100;
        o.reconnect.maxDelayMs = 300;
        client = std::make_unique<SocketIoClient>(o);
        connect(client.get(), &SocketIoClient::eventReceived, this,
                [this](const QString &name, const QJsonValue &payload) {
                    events.append({name, payload});
                });
        // Tied to the connected signal rather than sent once from open(), so the presence goes out
        // again after a reconnect. The killed node test needs this to see its user online a second
        // time.
        if (announce)
            connect(client.get(), &SocketIoClient::connected, this, [this] {
                client->emitEvent("presence:update", QJsonObject{{"state", "online"}});
            });
    }
    // The spy exists before the client opens, and its wait runs the event loop for at most five
    // seconds; false means no connection was reported in that time.
    bool open() {
        QSignalSpy spy(client.get(), &SocketIoClient::connected);
        client->open();
        return spy.wait(5000);
    }
    // Returns payloads in order of arrival, over the whole life of the peer. Tests therefore
    // compare with a count taken earlier, or expect a running total that includes what former
    // tests caused.
    QList<QJsonValue> of(const QString &name) const {
        QList<QJsonValue> out;
        for (const auto &[n, p] : events)
            if (n == name)
                out.append(p);
        return out;
    }
    // The events named `name` whose `key` is `value`.
    QList<QJsonValue> matching(const QString &name,
                               const std::function<bool(const QJsonObject &)> &f) const {
        // A payload that is not a JSON object reaches the filter as an empty object, so filters
        // can read keys without checking the type first.
        QList<QJsonValue> out;
        for (const QJsonValue &p : of(name))
            if (f(p.toObject()))
                out.append(p);
        return out;
    }
    // The count is a total since the peer was made, not a number of new events: with one event
    // already kept, a count of 1 returns at once and a count of 2 waits for one more. It is also
    // only a lower bound, so tests that want exactly one copy pause and compare sizes afterwards.
    bool waitFor(const QString &name, int count = 1, int ms = 4000) {
        QElapsedTimer t;
        t.start();
        // qWait runs the event loop, which is what delivers socket data and fills the list; a
        // plain sleep here would wait out the time with nothing received.
        while (of(name).size() < count && t.elapsed() < ms)
            QTest::qWait(10);
        return of(name).size() >= count;
    }
    void emitEvent(const QString &name, const QJsonValue &payload = QJsonValue::Undefined) {
        client->emitEvent(name, payload);
    }
    std::unique_ptr<SocketIoClient> client;
    // Only ever appended to, so totals carry over from one test to the next for as long as the
    // same peer is kept.
    QList<QPair<QString, QJsonValue>> events;
};

// Waits until `done` holds or `ms` pass; false when it never did.
bool waitUntil(const std::function<bool()> &done, int ms) {
    // The condition is evaluated at least twice, even when it holds the first time, because the
    // return asks again. It must stay true once true, and any side effect in it, such as sending
    // an event or making a request, has to bear repeating.
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(20);
    return done();
}

// One inline Redis command; the reply as Redis wrote it.
QByteArray redisCommand(quint16 port, const QByteArray &command) {
    // Uses the plain text form of a command, ended by CR LF, so no client library is needed. The
    // reply keeps its protocol markers and line ends, which is enough for a substring search; an
    // empty result also stands for a failed connection.
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000))
        return {};
    s.write(command + "\r\n");
    s.waitForReadyRead(1000);
    // The first readable bytes may be only part of the reply; the short pause lets the rest come
    // in before everything is read.
    QTest::qWait(20);
    return s.readAll();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and these share nodes, peers,
// group and event lists. Several expected totals count events from earlier slots, so moving,
// adding or removing a test can change what a later one must expect.
class TestClusterNodes : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir and so destroyed before it: the engines' processes are stopped before
    // the folder they work in is removed.
    Engine m_redis;
    Engine m_haproxy;
    quint16 m_redisPort = 0;
    quint16 m_haproxyPort = 0;
    // Index i belongs to the node with the id n followed by i + 1, so m_nodes[0] is n1. The m_http
    // entry with the same index talks to that node directly, past the balancer.
    DevServer m_nodes[3];
    std::unique_ptr<Http> m_http[3];
    Session m_ann, m_bob, m_cat;
    QString m_group;
    std::unique_ptr<Peer> m_annPeer, m_bobPeer, m_catPeer;

    QString balancer() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_haproxyPort); }

    // All nodes get the same data folder, secret file and Redis; only the id differs. That makes
    // them one cluster, and calling this again for a killed node brings it back under its old id.
    // The shortened cooldown (3000 ms) and request expiry (1500 ms) are what the nudge and expiry
    // tests measure against.
    bool startNode(int i) {
        const QString data = m_dir.filePath(QStringLiteral("data"));
        return m_nodes[i].start(data, {"--link-interval", "0", "--nudge-cooldown-ms", "3000",
                                       "--chat-request-expiry-ms", "1500", "--ping-interval-ms",
                                       "500", "--ping-timeout-ms", "500", "--jwt-secret-file",
                                       m_dir.filePath("secret"), "--redis-url",
                                       QStringLiteral("redis://127.0.0.1:%1/0").arg(m_redisPort),
                                       "--node-id", QStringLiteral("n%1").arg(i + 1),
                                       "--node-ttl-ms", QString::number(kNodeTtlMs)});
    }

    // Group members' presence:changed about `userId` with `state`.
    static int presenceOf(const Peer &p, const QString &userId, const QString &state) {
        // Counts over everything the peer has received, so callers take the number before an
        // action and look for a rise after it.
        return static_cast<int>(p.matching("presence:changed", [&](const QJsonObject &o) {
                                     const QJsonObject u = o.value("user").toObject();
                                     return u.value("user_id").toString() == userId &&
                                            u.value("state").toString() == state;
                                 }).size());
    }

    // Ann creates the invite on node 1 and the user redeems it on the given node, so for any other
    // node the code has to be found through the shared database. Needs m_ann signed in and m_group
    // created. A failed comparison marks the test as failed but returns only from this helper, not
    // from its caller.
    void join(Session &s, int node) {
        const QString code =
            m_http[0]
                ->api("POST", "/groups/" + m_group + "/invites", QJsonObject{}, m_ann.accessToken)
                .object()["invite"]
                .toObject()["code"]
                .toString();
        QCOMPARE(m_http[node]
                     ->api("POST", "/groups/join", QJsonObject{{"code", code}}, s.accessToken)
                     .status,
                 200);
    }

private slots:
    // The order matters: the secret file and Redis must be there before the nodes start, the nodes
    // must be listening before HAProxy can be given their ports, and users and group must exist
    // before the peers connect.
    void initTestCase() {
        // Sends standard path lookups in this process to Qt's test locations, away from the user's
        // own settings and data.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir(m_dir.path()).mkpath("data") && QDir(m_dir.path()).mkpath("redis"));
        QFile secret(m_dir.filePath("secret"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        // 64 random bytes become 128 hex characters and a line end. The upper limit of bounded()
        // is exclusive, so each byte takes a value from 0 to 255.
        QByteArray bytes(64, '\0');
        for (char &b : bytes)
            b = char(QRandomGenerator::system()->bounded(256));
        secret.write(bytes.toHex() + '\n');
        // Closing writes out what is still buffered, so the nodes find the complete secret when
        // they read the file.
        secret.close();
        // The server takes no signing secret that others may read.
        QVERIFY(secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        m_redisPort = freePort();
        // A skip in initTestCase skips all tests of the class, so a machine without the engines
        // reports a skip instead of failures.
        if (!startRedis(m_redis, m_dir.filePath("redis"), m_redisPort))
            QSKIP("redis-server is not installed");
        for (int i = 0; i < 3; ++i) {
            // On failure the node's own output becomes the message, since the reason for a failed
            // start is to be found there.
            QVERIFY2(startNode(i), qPrintable(m_nodes[i].output().join('\n')));
            m_http[i] = std::make_unique<Http>(m_nodes[i].baseUrl());
        }
        // Picked after the nodes are up, so the kernel cannot hand out a port that one of them is
        // already listening on.
        m_haproxyPort = freePort();
        if (!startHaproxy(m_haproxy, m_dir.path(), m_haproxyPort,
                          {quint16(QUrl(m_nodes[0].baseUrl()).port()),
                           quint16(QUrl(m_nodes[1].baseUrl()).port()),
                           quint16(QUrl(m_nodes[2].baseUrl()).port())}))
            QSKIP("haproxy is not installed");
        // Each signs in on a different node; the shared secret makes every
        // token good on every node.
        m_ann = signIn(*m_http[0], "ann@example.com");
        m_bob = signIn(*m_http[1], "bob@example.com");
        m_cat = signIn(*m_http[2], "cat@example.com");
        QVERIFY(!m_ann.userId.isEmpty() && !m_bob.userId.isEmpty() && !m_cat.userId.isEmpty());
        m_group = m_http[0]
                      ->api("POST", "/groups", QJsonObject{{"name", "Den"}}, m_ann.accessToken)
                      .object()
                      .value("id")
                      .toString();
        QVERIFY(!m_group.isEmpty());
        // Bob redeems his invite on node 2 and cat on node 3, the nodes where they signed in and
        // where their peers connect below.
        join(m_bob, 1);
        join(m_cat, 2);
        // Ann on node 1 with bob's token from node 2 checked there, bob on
        // node 2, cat through the balancer.
        m_annPeer = std::make_unique<Peer>(m_nodes[0].baseUrl(), m_ann);
        m_bobPeer = std::make_unique<Peer>(m_nodes[1].baseUrl(), m_bob);
        // Connected straight to node 3, as the other two are to theirs, so each test knows which
        // node a user's events enter and leave by.
        m_catPeer = std::make_unique<Peer>(m_nodes[2].baseUrl(), m_cat);
        QVERIFY(m_annPeer->open() && m_bobPeer->open() && m_catPeer->open());
        QTest::qWait(200); // subscriptions in place
    }

    // Clients go first, so none of them tries to reconnect while the servers are being stopped;
    // Redis goes last because the nodes use it until they end.
    void cleanupTestCase() {
        m_annPeer.reset();
        m_bobPeer.reset();
        m_catPeer.reset();
        m_haproxy.stop();
        for (DevServer &n : m_nodes)
            n.kill();
        m_redis.stop();
    }

    // Ann's token was issued by node 1, so the requests to nodes 2 and 3 succeed only if those
    // accept a token they did not issue themselves.
    void tokensOfOneNodeWorkOnEvery() {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_http[i]->supa("GET", "/auth/v1/user", {}, m_ann.accessToken).status, 200);
    }

    // Each row names the event ann sends, its payload and the event her mates should hear; the
    // test body is the same for both.
    void presenceAndAvatarReachEveryNodeOnce_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("heard");
        QTest::newRow("presence") << "presence:update"
                                  << QJsonObject{{"state", "afk"},
                                                 {"status", QJsonObject{{"message", "away"}}}}
                                  << "presence:changed";
        QTest::newRow("avatar") << "avatar:update"
                                << QJsonObject{{"avatar",
                                                QJsonObject{{"slot_index", 0},
                                                            {"hair_id", "bob"},
                                                            {"weapon_id", "axe"},
                                                            {"layer_visibility",
                                                             QJsonObject{{"hat", true}}}}}}
                                << "avatar:changed";
    }
    void presenceAndAvatarReachEveryNodeOnce() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, heard);
        auto fromAnn = [&](const Peer &p) {
            return p
                .matching(heard,
                          [&](const QJsonObject &o) {
                              // The two announcements are shaped differently: presence:changed
                              // carries the id inside a user object, avatar:changed at the top
                              // level. Looking for the user key lets one filter serve both rows.
                              const QString who =
                                  o.contains("user")
                                      ? o.value("user").toObject().value("user_id").toString()
                                      : o.value("user_id").toString();
                              return who == m_ann.userId &&
                                     o.value("group_id").toString() == m_group;
                          })
                .size();
        };
        // The peers still hold events from earlier rows and tests, so one delivery is shown as a
        // rise by exactly one and not as a total of one.
        const auto bobBefore = fromAnn(*m_bobPeer), catBefore = fromAnn(*m_catPeer);
        const auto annBefore = m_annPeer->of(heard).size();
        m_annPeer->emitEvent(event, payload);
        QVERIFY(waitUntil(
            [&] { return fromAnn(*m_bobPeer) > bobBefore && fromAnn(*m_catPeer) > catBefore; },
            4000));
        QTest::qWait(300); // a second copy would be here by now
        QCOMPARE(fromAnn(*m_bobPeer), bobBefore + 1);
        QCOMPARE(fromAnn(*m_catPeer), catBefore + 1);
        // Ann's count takes in this event from anyone, so the check also relies on no other peer
        // announcing anything during the test.
        QCOMPARE(m_annPeer->of(heard).size(), annBefore); // nobody hears their own
    }

    // A member list asked on one node shows mates connected to the others as
    // they last announced themselves there.
    void memberListsShowMatesOnOtherNodes() {
        // The message text serves as a marker: no earlier announcement used it, so a member list
        // that contains it must reflect this very update.
        m_annPeer->emitEvent(
            "presence:update",
            QJsonObject{{"state", "afk"}, {"status", QJsonObject{{"message", "on node one"}}}});
        QJsonObject ann, cat;
        // Asks node 2 as bob, and leaves the rows last read in ann and cat for the checks below.
        // It reports true only once ann's marker text has arrived, so waitUntil can poll it.
        auto read = [&] {
            const Reply r = m_http[1]->api("GET", "/groups/visible-members?groupIds=" + m_group, {},
                                           m_bob.accessToken);
            for (const QJsonValue &m : r.object().value("members").toArray()) {
                if (m["user_id"].toString() == m_ann.userId)
                    ann = m.toObject();
                if (m["user_id"].toString() == m_cat.userId)
                    cat = m.toObject();
            }
            return ann.value("status")["message"].toString() == QLatin1String("on node one");
        };
        // Written to Redis a few times a second.
        QVERIFY(waitUntil(read, 3000));
        QCOMPARE(ann["presence"].toString(), QStringLiteral("afk"));
        QCOMPARE(ann.value("status")["message"].toString(), QStringLiteral("on node one"));
        // Cat's peer was made without announce and has sent no presence so far; being connected to
        // node 3 is enough for her to be listed as online.
        QCOMPARE(cat["presence"].toString(), QStringLiteral("online"));
    }

    // The change enters by HTTP on node 1, while the two listeners hold sockets on nodes 2 and 3,
    // so both events have to cross between nodes.
    void groupChangeReachesEveryNodeOnce() {
        const auto bobBefore = m_bobPeer->of("group:updated").size();
        const auto catBefore = m_catPeer->of("group:updated").size();
        QCOMPARE(m_http[0]
                     ->api("PATCH", "/groups/" + m_group, QJsonObject{{"name", "Burrow"}},
                           m_ann.accessToken)
                     .status,
                 200);
        QVERIFY(m_bobPeer->waitFor("group:updated", int(bobBefore) + 1));
        QVERIFY(m_catPeer->waitFor("group:updated", int(catBefore) + 1));
        // waitFor is satisfied by at least one event; the pause gives a duplicate time to arrive
        // before the exact counts are compared.
        QTest::qWait(300);
        QCOMPARE(m_bobPeer->of("group:updated").size(), bobBefore + 1);
        QCOMPARE(m_catPeer->of("group:updated").size(), catBefore + 1);
        // The new name is read on the other nodes too (their memory forgot the old).
        QCOMPARE(m_http[2]
                     ->api("GET", "/groups/" + m_group, {}, m_cat.accessToken)
                     .object()["group"]
                     .toObject()
                     .value("name")
                     .toString(),
                 QStringLiteral("Burrow"));
    }

    // Ann is on node 1 and bob on node 2, so every step of the chat crosses nodes. The totals of
    // exactly one further down hold only because no earlier test uses chat.
    void directChatAcrossNodes() {
        m_annPeer->emitEvent("chat:request",
                             QJsonObject{{"group_id", m_group}, {"to_user_id", m_bob.userId}});
        QVERIFY(m_bobPeer->waitFor("chat:request:received"));
        QVERIFY(m_annPeer->waitFor("chat:request:sent"));
        // The id is taken from the request as bob received it, because his node has to recognise
        // it when he accepts.
        const QString request =
            m_bobPeer->of("chat:request:received").last().toObject().value("request_id").toString();
        m_bobPeer->emitEvent("chat:accept", QJsonObject{{"request_id", request}});
        QVERIFY(m_annPeer->waitFor("chat:session:started"));
        QVERIFY(m_bobPeer->waitFor("chat:session:started"));
        const QString session =
            m_annPeer->of("chat:session:started").last().toObject().value("session_id").toString();
        m_bobPeer->emitEvent("chat:typing",
                             QJsonObject{{"session_id", session}, {"is_typing", true}});
        m_bobPeer->emitEvent("chat:message",
                             QJsonObject{{"session_id", session}, {"body", "hi ann"}});
        QVERIFY(m_annPeer->waitFor("chat:message:received"));
        QVERIFY(m_bobPeer->waitFor("chat:message:received"));
        QTest::qWait(300);
        // The typing sign is looked for on ann's side alone, while the message is expected once on
        // both: its sender gets a copy too.
        QCOMPARE(m_annPeer->of("chat:typing:changed").size(), 1);
        QCOMPARE(m_annPeer->of("chat:message:received").size(), 1);
        QCOMPARE(m_bobPeer->of("chat:message:received").size(), 1);
        QCOMPARE(m_bobPeer->of("chat:request:received").size(), 1);
        QCOMPARE(m_annPeer->of("chat:message:received").first()["body"].toString(),
                 QStringLiteral("hi ann"));
        m_annPeer->emitEvent("chat:close", QJsonObject{{"session_id", session}});
        QVERIFY(m_bobPeer->waitFor("chat:session:closed"));
    }

    // Takes one session through start, leave, rejoin and message with a member on each node. Bob's
    // total of two requests includes the one from the direct chat, while cat has had none before.
    void groupChatWithRejoinAcrossNodes() {
        m_annPeer->emitEvent("chat:group:request", QJsonObject{{"group_id", m_group}});
        QVERIFY(m_bobPeer->waitFor("chat:request:received", 2));
        QVERIFY(m_catPeer->waitFor("chat:request:received"));
        // Each peer answers with the id from its own latest request, so the loop makes no
        // assumption that both were sent the same one.
        for (Peer *p : {m_bobPeer.get(), m_catPeer.get()})
            p->emitEvent(
                "chat:accept",
                QJsonObject{
                    {"request_id",
                     p->of("chat:request:received").last().toObject().value("request_id")}});
        QVERIFY(m_catPeer->waitFor("chat:session:started"));
        // Ann still has the start event of the direct chat, so finding one proves nothing. Waiting
        // until the latest lists three participants makes sure that both acceptances have been
        // counted before anyone leaves.
        QVERIFY(waitUntil(
            [&] {
                const auto s = m_annPeer->of("chat:session:started");
                return !s.isEmpty() && s.last()["participants"].toArray().size() == 3;
            },
            4000));
        const QString session =
            m_catPeer->of("chat:session:started").last()["session_id"].toString();
        // Ann and bob stay in, which keeps the session alive for cat to return to; the message
        // after her rejoin is sent under the same session id.
        m_catPeer->emitEvent("chat:close", QJsonObject{{"session_id", session}});
        QVERIFY(m_annPeer->waitFor("chat:participant:left"));
        QVERIFY(m_bobPeer->waitFor("chat:participant:left"));
        m_catPeer->emitEvent("chat:group:rejoin", QJsonObject{{"group_id", m_group}});
        QVERIFY(m_annPeer->waitFor("chat:participant:rejoined"));
        QVERIFY(m_bobPeer->waitFor("chat:participant:rejoined"));
        // The total of two is the start she got after accepting plus the one that answers her
        // rejoin.
        QVERIFY(m_catPeer->waitFor("chat:session:started", 2));
        QTest::qWait(300);
        QCOMPARE(m_annPeer->of("chat:participant:left").size(), 1);
        QCOMPARE(m_bobPeer->of("chat:participant:rejoined").size(), 1);
        m_catPeer->emitEvent("chat:message",
                             QJsonObject{{"session_id", session}, {"body", "back"}});
        // Again a running total: the first message was the one in the direct chat, the second is
        // this one.
        QVERIFY(m_annPeer->waitFor("chat:message:received", 2));
        QVERIFY(m_bobPeer->waitFor("chat:message:received", 2));
        for (Peer *p : {m_annPeer.get(), m_bobPeer.get(), m_catPeer.get()})
            p->emitEvent("chat:close", QJsonObject{{"session_id", session}});
    }

    void nudgeOnceAndCooldownAcrossNodes() {
        m_annPeer->emitEvent("nudge:send",
                             QJsonObject{{"group_id", m_group}, {"to_user_id", m_cat.userId}});
        QVERIFY(m_catPeer->waitFor("nudge:received"));
        QVERIFY(m_annPeer->waitFor("nudge:sent"));
        // Ann again at once, from another node: the cooldown is one for all.
        Peer annElsewhere(m_nodes[1].baseUrl(), m_ann);
        // Connecting has to be quick, as the second nudge must reach its node within the 3000 ms
        // cooldown started by the first. It uses ann's same session, so only the node differs.
        QVERIFY(annElsewhere.open());
        annElsewhere.emitEvent("nudge:send",
                               QJsonObject{{"group_id", m_group}, {"to_user_id", m_cat.userId}});
        QVERIFY(annElsewhere.waitFor("nudge:rejected"));
        QCOMPARE(annElsewhere.of("nudge:rejected").first()["reason"].toString(),
                 QStringLiteral("cooldown"));
        QTest::qWait(300);
        // A total of one shows two things: the first nudge was not doubled on its way from node 1
        // to node 3, and the rejected one was not delivered after all.
        QCOMPARE(m_catPeer->of("nudge:received").size(), 1);
        QCOMPARE(m_catPeer->of("nudge:received").first()["from"].toObject()["user_id"].toString(),
                 m_ann.userId);
    }

    void chatRequestExpiresAcrossNodes() {
        const auto before = m_catPeer->of("chat:declined").size();
        m_bobPeer->emitEvent("chat:request",
                             QJsonObject{{"group_id", m_group}, {"to_user_id", m_cat.userId}});
        QVERIFY(m_catPeer->waitFor("chat:request:received",
                                   int(m_catPeer->of("chat:request:received").size()) + 0));
        QElapsedTimer t;
        t.start();
        QVERIFY(m_catPeer->waitFor("chat:declined", int(before) + 1, 5000));
        QVERIFY(m_bobPeer->waitFor("chat:declined"));
        // The timer starts only after the request was sent and the expiry is set to 1500 ms, so a
        // limit of 1000 ms leaves 500 ms of slack for the late start.
        QVERIFY2(t.elapsed() >= 1000, "expired before its time");
        const QString request = m_catPeer->of("chat:declined").last()["request_id"].toString();
        // The id comes from the decline notice itself. Accepting it now must be refused, since the
        // request has already lapsed.
        m_catPeer->emitEvent("chat:accept", QJsonObject{{"request_id", request}});
        QVERIFY(m_catPeer->waitFor("chat:accept:rejected"));
    }

    void signOutEndsSocketsOnEveryNode() {
        // A second sign-in gives ann a session of its own to end, which keeps m_ann valid for this
        // test's last check and for the tests that follow.
        const Session again = signIn(*m_http[0], "ann@example.com");
        Peer on2(m_nodes[1].baseUrl(), again), on3(m_nodes[2].baseUrl(), again);
        QVERIFY(on2.open() && on3.open());
        QSignalSpy gone2(on2.client.get(), &SocketIoClient::disconnected);
        QSignalSpy gone3(on3.client.get(), &SocketIoClient::disconnected);
        // The local scope ends only the session whose token is sent. The request goes to node 1,
        // while the sockets to be closed are on nodes 2 and 3.
        QCOMPARE(
            m_http[0]->supa("POST", "/auth/v1/logout?scope=local", {}, again.accessToken).status,
            204);
        // The wait notices only signals emitted while it runs. The second socket may close during
        // the wait for the first, so the count is checked before waiting in each case.
        QVERIFY(gone2.count() > 0 || gone2.wait(3000));
        QVERIFY(gone3.count() > 0 || gone3.wait(3000));
        // This is the reason Socket.IO gives when the server ends the connection on purpose; a
        // mere network loss would carry another one and would not prove the sign-out.
        QCOMPARE(gone2.first().first().toString(), QStringLiteral("io server disconnect"));
        // Ann's other session is untouched.
        QCOMPARE(m_http[2]->supa("GET", "/auth/v1/user", {}, m_ann.accessToken).status, 200);
    }

    // A write on node 1 reaches a Realtime subscriber on node 2, once.
    void realtimeChangesReachEveryNode() {
        QWebSocket socket;
        QList<QJsonObject> frames;
        connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &t) {
            frames.append(QJsonDocument::fromJson(t.toUtf8()).object());
        });
        QString url = m_nodes[1].baseUrl();
        url.replace("http://", "ws://");
        QSignalSpy opened(&socket, &QWebSocket::connected);
        socket.open(QUrl(url + "/realtime/v1/websocket?apikey=" + kApiKey + "&vsn=1.0.0"));
        QVERIFY(opened.wait(5000));
        // Asks for every kind of change to the avatars table, but only in rows that belong to ann.
        // The star matters because the test does not depend on whether her write inserts or
        // updates the row.
        const QJsonObject binding{{"event", "*"},
                                  {"schema", "public"},
                                  {"table", "avatars"},
                                  {"filter", "user_id=eq." + m_ann.userId}};
        // The join carries bob's token, so he is the one listening on node 2 for a change that ann
        // makes on node 1.
        const QJsonObject join{
            {"topic", "realtime:mates"},
            {"event", "phx_join"},
            {"ref", "1"},
            {"join_ref", "1"},
            {"payload",
             QJsonObject{{"config", QJsonObject{{"postgres_changes", QJsonArray{binding}}}},
                         {"access_token", QString::fromUtf8(m_bob.accessToken)}}}};
        socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        auto changes = [&] {
            return std::count_if(frames.begin(), frames.end(), [](const QJsonObject &f) {
                return f["event"].toString() == "postgres_changes";
            });
        };
        // The write must not happen before the join is confirmed, or the change could pass before
        // the subscription stands and the test would wait in vain.
        QVERIFY(waitUntil(
            [&] {
                return std::any_of(frames.begin(), frames.end(), [](const QJsonObject &f) {
                    return f["event"].toString() == "phx_reply" &&
                           f["payload"]["status"].toString() == "ok";
                });
            },
            4000));
        QJsonObject layers;
        for (const char *layer : {"pet", "body", "pants", "shirt", "shoes", "hair", "hat",
                                  "accessory", "weapon", "expression"})
            layers.insert(layer, true);
        QCOMPARE(m_http[0]
                     ->api("PUT", "/avatar",
                           QJsonObject{{"hairId", "shaggy"},
                                       {"weaponId", "sword"},
                                       {"layerVisibility", layers}},
                           m_ann.accessToken)
                     .status,
                 200);
        QVERIFY(waitUntil([&] { return changes() > 0; }, 4000));
        QTest::qWait(300);
        QCOMPARE(changes(), 1);
        const auto it = std::find_if(frames.begin(), frames.end(), [](const QJsonObject &f) {
            return f["event"].toString() == "postgres_changes";
        });
        // The iterator can be used without a check against the end, because the comparison with
        // one above returns from the test when no change frame is there.
        QCOMPARE(it->value("payload")["data"]["record"]["hair_id"].toString(),
                 QStringLiteral("shaggy"));
    }

    void killedNodeGoesOfflineAndClientsComeBack() {
        // Dan comes in through the balancer until he lands on node 1, where
        // ann is connected directly (her client cannot go elsewhere).
        Session dan = signIn(*m_http[0], "dan@example.com");
        join(dan, 0);
        m_annPeer->emitEvent("groups:refresh");
        m_bobPeer->emitEvent("groups:refresh");
        std::unique_ptr<Peer> danPeer;
        // The balancer hands out connections in turn, so six tries allow for two rounds over the
        // three nodes.
        for (int attempt = 0; attempt < 6 && !danPeer; ++attempt) {
            // Announcing is switched on here because, after the kill, nothing in the test sends
            // dan's presence again; his client has to do it when it reconnects.
            auto p = std::make_unique<Peer>(balancer(), dan, true);
            QVERIFY(p->open());
            QTest::qWait(100);
            // Which node the balancer chose is not visible to the client, so the test looks in
            // Redis for n1, the id startNode gives to the first node, under dan's user id.
            if (redisCommand(m_redisPort, "SMEMBERS nk0:u:" + dan.userId.toUtf8()).contains("n1"))
                danPeer = std::move(p);
            else
                QTest::qWait(200); // its departure is recorded before the next try
        }
        QVERIFY2(danPeer, "the balancer never chose node 1");
        // Writes answered before the kill, through the balancer.
        Http lb(balancer());
        // Each write waits for its answer before the next begins, so w5 is certainly the last one.
        // Reading it back after the kill shows that no answered write was lost.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(lb.api("POST", "/status",
                            QJsonObject{{"message", QString("w%1").arg(i)}, {"mood", "smile"}},
                            dan.accessToken)
                         .status,
                     200);
        // Made after the first connection, so any signal it records is a reconnect.
        QSignalSpy reconnected(danPeer->client.get(), &SocketIoClient::connected);
        // Counts from before the kill, so earlier offline and online events for the same users
        // cannot pass for the new ones.
        const int annOffline = presenceOf(*m_bobPeer, m_ann.userId, "offline");
        const int danOnline = presenceOf(*m_bobPeer, dan.userId, "online");
        QElapsedTimer t;
        t.start();
        m_nodes[0].kill();
        // Ann stays away: her mates on the other nodes see her offline within the bound.
        QVERIFY(
            waitUntil([&] { return presenceOf(*m_bobPeer, m_ann.userId, "offline") > annOffline; },
                      kOfflineBoundMs + 2000));
        // The wait above runs 2000 ms past the bound. A node that is merely late is thus still
        // timed and reported, and the check against the bound below then fails with a figure to
        // look at.
        const qint64 offlineAfter = t.elapsed();
        qInfo("dead node's user shown offline after %lld ms (bound %d ms)", offlineAfter,
              kOfflineBoundMs);
        QVERIFY(offlineAfter <= kOfflineBoundMs);
        // Bob and cat are on the two surviving nodes, so equal totals mean that neither node
        // announced ann's departure more often than the other.
        QCOMPARE(presenceOf(*m_catPeer, m_ann.userId, "offline"),
                 presenceOf(*m_bobPeer, m_ann.userId, "offline"));
        // Dan's client comes back through the balancer on another node and is
        // online to his mates again.
        QVERIFY(reconnected.count() > 0 || reconnected.wait(5000));
        QVERIFY(waitUntil([&] { return presenceOf(*m_bobPeer, dan.userId, "online") > danOnline; },
                          4000));
        qInfo("client online again after %lld ms", t.elapsed());
        // Every answered write is there.
        const Reply row = lb.supa("GET", "/rest/v1/status?select=message", {}, dan.accessToken);
        QCOMPARE(row.status, 200);
        QCOMPARE(row.array().first()["message"].toString(), QStringLiteral("w5"));
        // Node 1 comes back for what follows, ann with it.
        QVERIFY(startNode(0));
        // Made anew because the address is read from the node again after its restart.
        m_http[0] = std::make_unique<Http>(m_nodes[0].baseUrl());
        // A new peer starts with an empty event list, so totals expected of ann's peer after this
        // point begin at zero.
        m_annPeer = std::make_unique<Peer>(m_nodes[0].baseUrl(), m_ann);
        QVERIFY(m_annPeer->open());
    }

    void fanOutResumesAfterRedisRestarts() {
        m_redis.stop();
        QTest::qWait(300);
        // The same port is needed, since the nodes were given it in their --redis-url. Redis runs
        // with saving switched off and comes back empty, so the nodes have to write again whatever
        // they keep there.
        QVERIFY(startRedis(m_redis, m_dir.filePath("redis"), m_redisPort));
        QElapsedTimer back;
        back.start();
        // The nodes reconnect on their own (every half second) and subscribe again.
        const auto before = m_bobPeer->of("presence:changed").size();
        QVERIFY(waitUntil(
            [&] {
                // Sent anew on every check, because what is published while a node is not yet
                // subscribed is lost. The first announcement to get through ends the wait.
                m_annPeer->emitEvent("presence:update", QJsonObject{{"state", "online"}});
                QTest::qWait(200);
                return m_bobPeer->of("presence:changed").size() > before;
            },
            6000));
        qInfo("fan-out resumed %lld ms after Redis was back", back.elapsed());
        // Who is online is known again too: a nudge across nodes is delivered.
        const auto nudges = m_bobPeer->of("nudge:received").size();
        m_catPeer->emitEvent("nudge:send",
                             QJsonObject{{"group_id", m_group}, {"to_user_id", m_bob.userId}});
        QVERIFY(m_bobPeer->waitFor("nudge:received", int(nudges) + 1));
    }
    // A node stopped cleanly takes its users offline at the others' next
    // beat, well before its heartbeat key would have lapsed.
    void cleanlyStoppedNodeGoesOfflineAtOnce() {
        const int before = presenceOf(*m_catPeer, m_bob.userId, "offline");
        // Started before the node is told to stop, so the time measured includes its shutdown and
        // not just the wait for the other nodes' beat.
        QElapsedTimer t;
        t.start();
        // A result other than 0 counts as an unclean stop. Node 2 is not started again, which is
        // possible only because this is the last test.
        QCOMPARE(m_nodes[1].terminate(), 0);
        QVERIFY(waitUntil([&] { return presenceOf(*m_catPeer, m_bob.userId, "offline") > before; },
                          kOfflineBoundMs));
        // The limit below is 1500 * 2 / 3 = 1000 ms, two beats of 500 ms. A node that just
        // vanished would take longer as a rule, as its key must first lapse.
        qInfo("cleanly stopped node's user shown offline after %lld ms", t.elapsed());
        // The key would still be alive for most of its ttl.
        QVERIFY(t.elapsed() < kNodeTtlMs * 2 / 3);
    }
};

// Runs the tests with a core application and no GUI, so no display is needed; the sockets and
// timers still get the event loop they depend on.
QTEST_GUILESS_MAIN(TestClusterNodes)
#include "tst_cluster_nodes.moc"
