// The devserver's /socket.io/ endpoint as a real process: Engine.IO
// handshake and heartbeat, handshake refusals, offline only when the last
// connection goes, membership checks, and bad frames that cost only their
// own connection.
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace devtest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;

namespace {

// A Socket.IO client that keeps every event it receives.
class Peer : public QObject {
public:
    // Sets the client up without connecting it. The recorder is attached here, before open(), so
    // no event can arrive ahead of it.
    Peer(const QString &baseUrl, const QJsonObject &auth) {
        ClientOptions o;
        o.serverUrl = QUrl(baseUrl);
        o.auth = auth;
        client = std::make_unique<SocketIoClient>(o);
        connect(client.get(), &SocketIoClient::eventReceived, this,
                [this](const QString &name, const QJsonValue &payload) {
                    events.append({name, payload});
                });
    }
    // The spy exists before the client opens, so the signal cannot be missed. False means that no
    // connection came within five seconds, whether it was refused or just slow; tests that need
    // the reason watch connectError instead.
    bool open() {
        QSignalSpy spy(client.get(), &SocketIoClient::connected);
        client->open();
        return spy.wait(5000);
    }
    // Keeps the order of arrival, so first() and at(1) on the result are the first and second
    // event of that name since the peer was made.
    QList<QJsonValue> of(const QString &name) const {
        QList<QJsonValue> out;
        for (const auto &[n, p] : events)
            if (n == name)
                out.append(p);
        return out;
    }
    // Waits until `count` events named `name` have arrived.
    bool waitFor(const QString &name, int count = 1, int ms = 4000) {
        // Polls, with qWait running the event loop in which the recorder gets its events. The
        // count covers the peer's whole life, not the time since the call: after one
        // presence:changed, waiting for the next takes a count of 2.
        QElapsedTimer t;
        t.start();
        while (of(name).size() < count && t.elapsed() < ms)
            QTest::qWait(10);
        // Counts once more, so an event that came in during the last pause still makes it true.
        return of(name).size() >= count;
    }
    std::unique_ptr<SocketIoClient> client;
    QList<QPair<QString, QJsonValue>> events;
};

// The payload of the Socket.IO handshake. Peer hands it to the client, and the tests with raw
// sockets write it as JSON behind "40".
QJsonObject auth(const Session &s) {
    return QJsonObject{{"token", QString::fromUtf8(s.accessToken)}};
}

// Turns the server's HTTP base URL into the address of the WebSocket endpoint. The default query
// is the one the server accepts; upgradeRefused passes others.
QUrl wsUrl(const QString &base, const QString &query = "EIO=4&transport=websocket") {
    QUrl u(base + "/socket.io/?" + query);
    u.setScheme("ws");
    return u;
}

// A WebSocket client on a bare TCP socket that writes frames but reads
// nothing: what the server sends piles up on its side.
class NonReader {
public:
    // True means that the upgrade request was written, not that the server accepted it: the answer
    // is left unread like everything after it.
    bool open(const QString &baseUrl) {
        const QUrl url(baseUrl);
        // A small window, so the kernel holds little of what the server sends.
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        // Qt takes at most one byte out of the kernel and leaves the rest there. Once the kernel's
        // buffers are full, the server cannot send any more and has to keep its data itself.
        socket.setReadBufferSize(1);
        socket.connectToHost(url.host(), quint16(url.port()));
        if (!socket.waitForConnected(5000))
            return false;
        // The upgrade request is written by hand because QWebSocket would read what comes back.
        // Nothing checks the server's accept value, so a fixed key will do.
        socket.write(QStringLiteral("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
                                    "Host: %1:%2\r\nUpgrade: websocket\r\nConnection: "
                                    "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n")
                         .arg(url.host())
                         .arg(url.port())
                         .toLatin1());
        return socket.waitForBytesWritten(5000);
    }
    // One masked text frame (a zero mask: the payload goes as it is).
    void send(const QByteArray &text) {
        // 0x81 is a final frame of type text. RFC 6455 wants frames from a client masked, which
        // the 0x80 bit in the length byte announces. The text "3" becomes 0x81, 0x81, four zero
        // bytes and the character itself.
        QByteArray frame;
        frame.append(char(0x81));
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            // 126 announces a length of two bytes, high byte first, so 300 bytes give 0x01 and
            // 0x2c. The form ends at 65535 bytes; a longer text would need the eight-byte form,
            // which is not written here.
            frame.append(char(0x80 | 126));
            frame.append(char(text.size() >> 8));
            frame.append(char(text.size() & 0xff));
        }
        // Masking is an XOR with these four bytes, and zeros leave the payload unchanged.
        frame.append(QByteArray(4, '\0'));
        frame.append(text);
        socket.write(frame);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket socket;
};

} // namespace

class TestDevserverSocketIo : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // One server for most of the tests, so rows, sessions and members left by one test are there
    // for the next. It is declared after m_dir and therefore destroyed before its folder is
    // removed.
    DevServer m_server;
    std::unique_ptr<Http> m_http;
    // Ann and Bob are members of m_group and Olga is not. The tests rely on that, so one that
    // changes the members has to restore them or use an account of its own.
    Session m_a, m_b, m_outsider;
    QString m_group;

    // Used for both the ping interval and the pong timeout, in milliseconds. A silent client is
    // thus due to go after about 400 ms, and the waits in the tests are multiples of this value.
    static constexpr int kPingMs = 200;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(
            m_server.start(m_dir.path(), {"--link-interval", "0", "--ping-interval-ms",
                                          QString::number(kPingMs), "--ping-timeout-ms",
                                          QString::number(kPingMs), "--nudge-cooldown-ms", "0"}));
        m_http = std::make_unique<Http>(m_server.baseUrl());
        m_a = signIn(*m_http, "ann@example.com");
        m_b = signIn(*m_http, "bob@example.com");
        m_outsider = signIn(*m_http, "olga@example.com");
        // A sign-in that failed shows as an empty user id. Stopping here keeps every later test
        // from failing for a reason that has nothing to do with it.
        QVERIFY(!m_a.userId.isEmpty() && !m_b.userId.isEmpty() && !m_outsider.userId.isEmpty());
        // Ann makes the group and Bob joins with an invite code, the same way a user would. An id
        // or code that is missing from the answer becomes an empty text, and the join below then
        // fails the check of its status.
        m_group = m_http->api("POST", "/groups", QJsonObject{{"name", "Den"}}, m_a.accessToken)
                      .object()
                      .value("id")
                      .toString();
        const QString code =
            m_http->api("POST", "/groups/" + m_group + "/invites", QJsonObject{}, m_a.accessToken)
                .object()["invite"]
                .toObject()["code"]
                .toString();
        QCOMPARE(m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, m_b.accessToken)
                     .status,
                 200);
    }
    void cleanupTestCase() { m_server.kill(); }

    void pollingIsRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        // In Engine.IO's error codes 0 is an unknown transport and 3 a bad request. The second row
        // names the right transport but is sent as a plain GET without an upgrade.
        QTest::newRow("polling") << "EIO=4&transport=polling" << 0;
        QTest::newRow("websocket without upgrade") << "EIO=4&transport=websocket" << 3;
    }
    void pollingIsRefused() {
        QFETCH(QString, query);
        QFETCH(int, code);
        const Reply r = m_http->send("GET", "/socket.io/?" + query);
        QCOMPARE(r.status, 400);
        // The default of -1 matters: 0 is a code one row expects, and without the default an
        // answer with no code at all would read as 0.
        QCOMPARE(r.object().value("code").toInt(-1), code);
    }

    void upgradeRefused_data() {
        QTest::addColumn<QString>("query");
        QTest::newRow("Engine.IO 3") << "EIO=3&transport=websocket";
        QTest::newRow("no revision") << "transport=websocket";
        QTest::newRow("polling transport") << "EIO=4&transport=polling";
        QTest::newRow("session id of a polling handshake") << "EIO=4&transport=websocket&sid=abc";
    }
    void upgradeRefused() {
        QFETCH(QString, query);
        QWebSocket ws;
        QSignalSpy opened(&ws, &QWebSocket::connected);
        // QWebSocket has a getter and a signal that are both called error; qOverload picks the
        // signal.
        QSignalSpy failed(&ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        ws.open(wsUrl(m_server.baseUrl(), query));
        QVERIFY(failed.wait(5000));
        QCOMPARE(opened.size(), 0);
        // The control case: the same socket with the right query is accepted.
        QWebSocket good;
        QSignalSpy goodOpened(&good, &QWebSocket::connected);
        good.open(wsUrl(m_server.baseUrl()));
        QVERIFY(goodOpened.wait(5000));
        good.abort();
    }

    void openPacketAndHeartbeat_data() {
        QTest::addColumn<bool>("answerPings");
        QTest::newRow("answering client stays") << true;
        QTest::newRow("silent client is dropped") << false;
    }
    void openPacketAndHeartbeat() {
        QFETCH(bool, answerPings);
        QWebSocket ws;
        QStringList frames;
        // Connected before the socket opens, because the server speaks first. "2" is an Engine.IO
        // ping and "3" the pong that answers it; the silent row records the ping and sends
        // nothing.
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString &f) {
            frames.append(f);
            if (f == "2" && answerPings)
                ws.sendTextMessage("3");
        });
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        ws.open(wsUrl(m_server.baseUrl()));
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 5000);
        // The first frame must be the open packet: the digit 0, then a JSON object, which mid(1)
        // cuts out.
        QVERIFY(frames.first().startsWith('0'));
        const QJsonObject open = QJsonDocument::fromJson(frames.first().mid(1).toUtf8()).object();
        QCOMPARE(open["pingInterval"].toInt(), kPingMs);
        QCOMPARE(open["pingTimeout"].toInt(), kPingMs);
        // A connection that starts as a WebSocket has nothing left to upgrade to.
        QCOMPARE(open["upgrades"].toArray().size(), 0);
        QVERIFY(!open["sid"].toString().isEmpty());
        // Six intervals, 1200 ms, leave room for about five pings. Asking for three below allows
        // for a slow machine.
        QTest::qWait(kPingMs * 6);
        if (answerPings) {
            QVERIFY2(frames.count("2") >= 3, qPrintable(frames.join(' ')));
            QVERIFY(closed.isEmpty());
        } else {
            // One ping, no pong within the timeout: cut off.
            QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 3000);
            // No second ping follows an unanswered one.
            QCOMPARE(frames.count("2"), 1);
        }
        ws.abort();
    }

    void refusedHandshake_data() {
        QTest::addColumn<QJsonObject>("authPayload");
        QTest::addColumn<QString>("message");
        QTest::newRow("no token") << QJsonObject{} << "Missing access token.";
        // Three parts separated by dots, like a real token, so it is refused for what it holds and
        // not for being absent.
        QTest::newRow("not a token")
            << QJsonObject{{"token", "abc.def.ghi"}} << "Invalid access token.";
        // A token of the wrong JSON type is treated as no token, hence the message of the first
        // row.
        QTest::newRow("token not text") << QJsonObject{{"token", 12}} << "Missing access token.";
    }
    // A refusal reaches the client as connectError with the server's text. The client must also
    // have given up: were it still active it would go on trying with the same payload.
    void refusedHandshake() {
        QFETCH(QJsonObject, authPayload);
        QFETCH(QString, message);
        Peer p(m_server.baseUrl(), authPayload);
        QSignalSpy errors(p.client.get(), &SocketIoClient::connectError);
        QSignalSpy connected(p.client.get(), &SocketIoClient::connected);
        p.client->open();
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.first().at(0).toString(), message);
        QVERIFY(!p.client->isActive());
        QCOMPARE(connected.size(), 0);
    }

    // The token itself is still well formed and has not run out, but its session was ended over
    // HTTP. The separate message shows that the server looks up the session as well as checking
    // the token.
    void signedOutSessionIsRefused() {
        Session s = signIn(*m_http, "gone@example.com");
        QCOMPARE(m_http->supa("POST", "/auth/v1/logout?scope=global", {}, s.accessToken).status,
                 204);
        Peer p(m_server.baseUrl(), auth(s));
        QSignalSpy errors(p.client.get(), &SocketIoClient::connectError);
        p.client->open();
        QVERIFY(errors.wait(5000));
        QCOMPARE(errors.first().at(0).toString(), QString("Session has ended."));
    }

    // With the usual 25 s heartbeat, the end of a session still ends its
    // socket at once: sign-out and deletion tell the sockets directly, and a
    // token that runs out is caught by the next heartbeat tick.
    void sessionEndsSocketAtOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("signed out") << "logout";
        QTest::newRow("account deleted") << "delete";
        QTest::newRow("token expired") << "expire";
    }
    void sessionEndsSocketAtOnce() {
        QFETCH(QString, how);
        // A server of its own for each row. It runs without the short ping options, which would
        // hide a slow end, and stepping its clock does not touch the sessions the other tests
        // share.
        QTemporaryDir dir;
        DevServer server;
        // Tokens last 60 seconds, and the "expire" row moves the clock by 61000 ms, one second
        // past that.
        QVERIFY(server.start(dir.path(), {"--link-interval", "0", "--token-lifetime", "60"}));
        Http http(server.baseUrl());
        const Session s = signIn(http, "brief@example.com");
        Peer p(server.baseUrl(), auth(s));
        QVERIFY(p.open());
        QSignalSpy gone(p.client.get(), &SocketIoClient::disconnected);
        QElapsedTimer t;
        t.start();
        if (how == QLatin1String("logout"))
            QCOMPARE(http.supa("POST", "/auth/v1/logout?scope=global", {}, s.accessToken).status,
                     204);
        else if (how == QLatin1String("delete"))
            QCOMPARE(http.api("DELETE", "/me", QJsonValue(), s.accessToken).status, 204);
        else
            QCOMPARE(http.send("POST", "/dev/clock", R"({"advance_ms": 61000})").status, 200);
        // The HTTP call can run the event loop, so the disconnect may already have been recorded.
        // wait() looks only for a new signal and would then time out, hence the test for an empty
        // spy first.
        QVERIFY(!gone.isEmpty() || gone.wait(5000));
        // Far below the usual heartbeat, so an end noticed only after a full ping interval would
        // fail here.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        // Socket.IO's reason for a disconnect that the server asked for. A connection that merely
        // broke would carry another one.
        QCOMPARE(gone.first().at(0).toString(), QString("io server disconnect"));
        server.kill();
    }

    // Every way a session ends closes a socket that is already joined,
    // within a heartbeat, also after earlier heartbeats found it alive.
    void endedSessionEndsJoinedSocket_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // Tells whether the session that did not make the request ends too. Whether the acting one
        // ends follows from the path.
        QTest::addColumn<bool>("otherSessionEnds");
        QTest::newRow("global sign-out")
            << QByteArray("POST") << "/auth/v1/logout?scope=global" << 204 << true;
        QTest::newRow("local sign-out")
            << QByteArray("POST") << "/auth/v1/logout?scope=local" << 204 << false;
        QTest::newRow("others signed out")
            << QByteArray("POST") << "/auth/v1/logout?scope=others" << 204 << true;
        QTest::newRow("account deleted") << QByteArray("DELETE") << "/me" << 204 << true;
    }
    void endedSessionEndsJoinedSocket() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(bool, otherSessionEnds);
        // Gives each row a new account: leaving1, leaving2 and so on. Sessions that one row leaves
        // alive, or an account it deletes, do not reach the next.
        static int round = 0;
        const QString email = QStringLiteral("leaving%1@example.com").arg(++round);
        // Two sessions of one account: `acting` makes the request, `other`
        // shows which of them the request ends.
        Session acting = signIn(*m_http, email);
        Session other = signIn(*m_http, email);
        Peer a(m_server.baseUrl(), auth(acting));
        Peer o(m_server.baseUrl(), auth(other));
        QVERIFY(a.open() && o.open());
        QSignalSpy actingGone(a.client.get(), &SocketIoClient::disconnected);
        QSignalSpy otherGone(o.client.get(), &SocketIoClient::disconnected);
        // Three intervals with both sockets joined, so the sessions have been through heartbeats
        // before one of them is ended.
        QTest::qWait(kPingMs * 3);
        QCOMPARE(actingGone.size() + otherGone.size(), 0); // live sessions stay

        // scope=others is the one request that spares the session making it; for the other three
        // rows this is true.
        const bool actingEnds = !path.endsWith(QLatin1String("others"));
        // Deleting the account goes through the api helper and signing out through supa, both with
        // the acting session's token.
        const int got = method == "DELETE"
                            ? m_http->api(method, path, QJsonValue(), acting.accessToken).status
                            : m_http->supa(method, path, {}, acting.accessToken).status;
        QCOMPARE(got, status);
        // It comes within a heartbeat; the long deadline only covers a loaded
        // machine. The request spins the event loop, so the event may already
        // be in.
        QSignalSpy &ending = actingEnds ? actingGone : otherGone;
        QVERIFY(!ending.isEmpty() || ending.wait(15000));
        QCOMPARE(ending.first().at(0).toString(), QString("io server disconnect"));
        if (actingEnds && otherSessionEnds)
            QVERIFY(!otherGone.isEmpty() || otherGone.wait(15000));
        // Holds for two rows. After the local sign-out the other session stays, and after
        // scope=others the acting one does. In the remaining two rows both are gone and nobody is
        // left to watch.
        if (!(actingEnds && otherSessionEnds)) {
            // The session that was not ended stays through more heartbeats.
            QSignalSpy &staying = actingEnds ? otherGone : actingGone;
            QTest::qWait(kPingMs * 4);
            QCOMPARE(staying.size(), 0);
        }
    }

    void offlineOnlyWhenLastConnectionCloses() {
        Peer b(m_server.baseUrl(), auth(m_b));
        Peer a1(m_server.baseUrl(), auth(m_a));
        Peer a2(m_server.baseUrl(), auth(m_a));
        QVERIFY(b.open() && a1.open() && a2.open());
        // Ann has two connections, and the update from one of them gives Bob one event. That event
        // is the base for the counts that follow.
        a1.client->emitEvent("presence:update", QJsonObject{{"state", "afk"}});
        QVERIFY(b.waitFor("presence:changed"));
        QCOMPARE(b.of("presence:changed").first()["user"]["state"].toString(), QString("afk"));

        a1.client->disconnectFromServer();
        // Time for a wrong "offline" to arrive. Its absence cannot be waited for, so the test
        // pauses and then counts.
        QTest::qWait(400);
        QCOMPARE(b.of("presence:changed").size(), 1); // a2 still holds a connection
        // Asks over HTTP as Bob, which checks the server's answer independently of the events. If
        // Ann is not in the list the result is empty and matches neither state.
        auto presenceOfA = [&] {
            const QJsonArray members =
                m_http
                    ->api("GET", "/groups/visible-members?groupIds=" + m_group, {}, m_b.accessToken)
                    .object()["members"]
                    .toArray();
            for (const QJsonValue &m : members)
                if (m["user_id"].toString() == m_a.userId)
                    return m["presence"].toString();
            return QString();
        };
        QCOMPARE(presenceOfA(), QString("afk"));

        a2.client->disconnectFromServer();
        // Two in all: the "afk" from before and the "offline" now expected, which is why at(1) is
        // read next.
        QVERIFY(b.waitFor("presence:changed", 2));
        const QJsonObject last = b.of("presence:changed").at(1).toObject();
        QCOMPARE(last["group_id"].toString(), m_group);
        QCOMPARE(last["user"]["user_id"].toString(), m_a.userId);
        QCOMPARE(last["user"]["state"].toString(), QString("offline"));
        QCOMPARE(presenceOfA(), QString("offline"));
    }

    // Presence and avatar updates live in memory: the database stays as it
    // was, while visible members shows the live motion over the stored row.
    void presenceNeverWritesRows() {
        // This write has to come before the dump, so that the dump holds the stored row and any
        // later difference comes from the events.
        const Reply row =
            m_http->api("POST", "/status", QJsonObject{{"message", "stored"}, {"mood", "sad"}},
                        m_a.accessToken);
        QCOMPARE(row.status, 200);
        const QString before = dumpDatabase(m_dir.path());
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer b(m_server.baseUrl(), auth(m_b));
        QVERIFY(a.open() && b.open());
        // Two updates that differ in their motion. Bob must hear both, and the second, "sleep", is
        // the one that counts from here on.
        for (const char *motion : {"working", "sleep"})
            a.client->emitEvent("presence:update",
                                QJsonObject{{"state", "afk"},
                                            {"status", QJsonObject{{"message", "live"},
                                                                   {"mood", "neutral"},
                                                                   {"motion", motion},
                                                                   {"is_afk", true}}}});
        a.client->emitEvent(
            "avatar:update",
            QJsonObject{{"avatar", QJsonObject{{"slot_index", 0},
                                               {"hair_id", "shaggy"},
                                               {"weapon_id", "axe"},
                                               {"layer_visibility", QJsonObject{}}}}});
        QVERIFY(b.waitFor("presence:changed", 2));
        QVERIFY(b.waitFor("avatar:changed"));
        const QJsonObject changed = b.of("presence:changed").at(1).toObject();
        // The live update said "neutral" and the stored row says "sad". What mates receive is a
        // mixture: the mood comes from the row, the motion from the live update.
        QCOMPARE(changed["user"]["status"]["mood"].toString(), QString("sad"));
        QCOMPARE(changed["user"]["status"]["motion"].toString(), QString("sleep"));
        // Compares the whole database and not just the status table, so a row written anywhere
        // would show.
        QCOMPARE(dumpDatabase(m_dir.path()), before);

        const QJsonArray members =
            m_http->api("GET", "/groups/visible-members?groupIds=" + m_group, {}, m_b.accessToken)
                .object()["members"]
                .toArray();
        QJsonObject ann;
        for (const QJsonValue &m : members)
            if (m["user_id"].toString() == m_a.userId)
                ann = m.toObject();
        QCOMPARE(ann["presence"].toString(), QString("afk"));
        const QJsonObject status = ann["status"].toObject();
        // The member list mixes in the same way: motion and is_afk are live, while the message and
        // updated_at are those of the stored row. "live" as message, or a newer time, would mean
        // that the update had replaced the row.
        QCOMPARE(status["motion"].toString(), QString("sleep"));
        QCOMPARE(status["is_afk"].toBool(), true);
        QCOMPARE(status["message"].toString(), QString("stored"));
        QCOMPARE(status["updated_at"], row.object()["updated_at"]);
    }

    // Appearing offline: a connected user whose presence says "offline" is
    // offline to mates (one "offline", then nothing of its presence or avatar;
    // the member list shows the stored row, none of the live status) while it
    // still gets nudges and chat requests; showing again announces it.
    void appearOfflineIsKeptFromMates() {
        const Reply row =
            m_http->api("POST", "/status", QJsonObject{{"message", "stored"}, {"mood", "sad"}},
                        m_a.accessToken);
        QCOMPARE(row.status, 200);
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer b(m_server.baseUrl(), auth(m_b));
        QVERIFY(a.open() && b.open());
        // Builds a full update with a live status, also for the offline ones, so there is
        // something that must be held back.
        const auto presence = [](const char *state, const char *message) {
            return QJsonObject{{"state", state},
                               {"status", QJsonObject{{"message", message},
                                                      {"mood", "neutral"},
                                                      {"motion", "working"},
                                                      {"is_afk", false}}}};
        };
        a.client->emitEvent("presence:update", presence("online", "here"));
        QVERIFY(b.waitFor("presence:changed", 1));
        // Two hidden updates with different messages, then a change of avatar. Of these three Bob
        // may hear one event, the first "offline", which brings his count to 2.
        a.client->emitEvent("presence:update", presence("offline", "hidden"));
        a.client->emitEvent("presence:update", presence("offline", "still hidden"));
        a.client->emitEvent(
            "avatar:update",
            QJsonObject{{"avatar", QJsonObject{{"slot_index", 0},
                                               {"hair_id", "shaggy"},
                                               {"weapon_id", "axe"},
                                               {"layer_visibility", QJsonObject{}}}}});
        QVERIFY(b.waitFor("presence:changed", 2));
        const QJsonObject hidden = b.of("presence:changed").at(1).toObject();
        QCOMPARE(hidden["user"]["state"].toString(), QString("offline"));
        // The update carried the message "hidden"; an event that passed the status on would give
        // it away.
        QVERIFY(!hidden["user"].toObject().contains("status"));
        // Ann's entry as Bob sees it. It is an empty object when she is not listed, and then the
        // comparisons fail.
        const auto memberA = [&] {
            const QJsonArray members =
                m_http
                    ->api("GET", "/groups/visible-members?groupIds=" + m_group, {}, m_b.accessToken)
                    .object()["members"]
                    .toArray();
            for (const QJsonValue &m : members)
                if (m["user_id"].toString() == m_a.userId)
                    return m.toObject();
            return QJsonObject();
        };
        QCOMPARE(memberA()["presence"].toString(), QString("offline"));
        QCOMPARE(memberA()["status"].toObject(), row.object()); // no live motion over it

        // Still reachable: B's nudge and chat request arrive.
        b.client->emitEvent("nudge:send",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_a.userId}});
        QVERIFY(a.waitFor("nudge:received"));
        QVERIFY(b.waitFor("nudge:sent"));
        b.client->emitEvent("chat:request",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_a.userId}});
        QVERIFY(a.waitFor("chat:request:received"));
        const auto requestId = a.of("chat:request:received").first()["request_id"].toString();
        // Answers the request so that it is not left pending after this test.
        a.client->emitEvent("chat:decline", QJsonObject{{"request_id", requestId}});
        // Nothing else came from A while hidden: one offline, no avatar.
        QCOMPARE(b.of("presence:changed").size(), 2);
        QCOMPARE(b.of("avatar:changed").size(), 0);

        a.client->emitEvent("presence:update", presence("online", "back"));
        QVERIFY(b.waitFor("presence:changed", 3));
        // Third event in all, after "online" and the single "offline"; with its own message it
        // shows that the live status is passed on again.
        const QJsonObject back = b.of("presence:changed").at(2).toObject();
        QCOMPARE(back["user"]["state"].toString(), QString("online"));
        QCOMPARE(back["user"]["status"]["message"].toString(), QString("back"));
        QCOMPARE(memberA()["presence"].toString(), QString("online"));
        QCOMPARE(memberA()["status"].toObject()["motion"].toString(), QString("working"));
        a.client->emitEvent(
            "avatar:update",
            QJsonObject{{"avatar", QJsonObject{{"slot_index", 0},
                                               {"hair_id", "bob"},
                                               {"weapon_id", "axe"},
                                               {"layer_visibility", QJsonObject{}}}}});
        // The earlier avatar update was held back, so this is the first avatar event Bob gets and
        // the default count of 1 is right.
        QVERIFY(b.waitFor("avatar:changed"));
    }

    // Someone outside the group can neither reach its members nor hear them.
    void outsiderGetsNothing() {
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer o(m_server.baseUrl(), auth(m_outsider));
        QVERIFY(a.open() && o.open());
        // Olga uses the real ids of the group and of Ann. Nothing is wrong with these requests
        // except that she is not a member.
        o.client->emitEvent("chat:request",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_a.userId}});
        o.client->emitEvent("chat:group:request", QJsonObject{{"group_id", m_group}});
        o.client->emitEvent("chat:group:rejoin", QJsonObject{{"group_id", m_group}});
        o.client->emitEvent("nudge:send",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_a.userId}});
        // The request, the group request and the rejoin are all refused with the same event, hence
        // three. The nudge has a refusal of its own.
        QVERIFY(o.waitFor("chat:request:rejected", 3));
        QVERIFY(o.waitFor("nudge:rejected"));
        for (const QJsonValue &r : o.of("chat:request:rejected"))
            QCOMPARE(r["reason"].toString(), QString("not_allowed"));
        QCOMPARE(o.of("nudge:rejected").first()["reason"].toString(), QString("not_allowed"));
        // The other direction: Ann's update goes to her group while Olga is connected, and after
        // the pause Olga must have heard nothing of it.
        a.client->emitEvent("presence:update", QJsonObject{{"state", "online"}});
        QTest::qWait(300);
        QCOMPARE(o.of("presence:changed").size(), 0);
        QCOMPARE(a.of("chat:request:received").size(), 0);
        QCOMPARE(a.of("nudge:received").size(), 0);
    }

    // A request can be answered only by the one invited, withdrawn only by
    // the one who asked.
    void onlyTheInvitedCanAnswer() {
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer b(m_server.baseUrl(), auth(m_b));
        Peer o(m_server.baseUrl(), auth(m_outsider));
        QVERIFY(a.open() && b.open() && o.open());
        a.client->emitEvent("chat:request",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_b.userId}});
        QVERIFY(b.waitFor("chat:request:received"));
        const QJsonValue id = b.of("chat:request:received").first()["request_id"];
        // Olga tries all three answers with the true request id. Bob, who was invited, then tries
        // to cancel, and Ann, who asked, to accept. None of these five may have an effect.
        for (const char *event : {"chat:accept", "chat:decline", "chat:cancel"})
            o.client->emitEvent(event, QJsonObject{{"request_id", id}});
        b.client->emitEvent("chat:cancel", QJsonObject{{"request_id", id}});
        a.client->emitEvent("chat:accept", QJsonObject{{"request_id", id}});
        // Only a refused accept is waited for. The wrong declines and cancels are judged by what
        // does not happen: no chat:declined arrives, and the request can still be accepted below.
        QVERIFY(o.waitFor("chat:accept:rejected"));
        QVERIFY(a.waitFor("chat:accept:rejected"));
        QTest::qWait(200);
        QCOMPARE(a.of("chat:declined").size() + b.of("chat:declined").size(), 0);
        QCOMPARE(a.of("chat:session:started").size() + o.of("chat:session:started").size(), 0);
        // Succeeds only if the request outlived all the attempts before it.
        b.client->emitEvent("chat:accept", QJsonObject{{"request_id", id}});
        QVERIFY(a.waitFor("chat:session:started"));
        QVERIFY(b.waitFor("chat:session:started"));
        const QJsonObject session = b.of("chat:session:started").first().toObject();
        QCOMPARE(session["self_user_id"].toString(), m_b.userId);
        QCOMPARE(session["participants"].toArray().size(), 2);
        QTest::qWait(100);
        QCOMPARE(o.of("chat:session:started").size(), 0);
        // Ends the chat so that neither user carries a running session into the next test.
        a.client->emitEvent("chat:close", QJsonObject{{"session_id", session["session_id"]}});
        QVERIFY(b.waitFor("chat:session:closed"));
    }

    // A member who leaves the group over HTTP is out of its chats at once.
    void leaverHearsNoMore() {
        // An account made for this test, because it leaves the group; Ann and Bob must stay
        // members for the tests that follow.
        Session c = signIn(*m_http, "cid@example.com");
        const QString code =
            m_http->api("POST", "/groups/" + m_group + "/invites", QJsonObject{}, m_a.accessToken)
                .object()["invite"]
                .toObject()["code"]
                .toString();
        QCOMPARE(
            m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, c.accessToken).status,
            200);
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer pc(m_server.baseUrl(), auth(c));
        QVERIFY(a.open() && pc.open());
        a.client->emitEvent("chat:request",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", c.userId}});
        QVERIFY(pc.waitFor("chat:request:received"));
        pc.client->emitEvent(
            "chat:accept",
            QJsonObject{{"request_id", pc.of("chat:request:received").first()["request_id"]}});
        QVERIFY(a.waitFor("chat:session:started"));
        // Kept because both sides go on using this id after the departure.
        const QString sid = a.of("chat:session:started").first()["session_id"].toString();
        QCOMPARE(m_http
                     ->api("DELETE", "/groups/" + m_group + "/members/me",
                           QJsonObject{{"deleteGroupIfLastOwner", false}}, c.accessToken)
                     .status,
                 204);
        // One message from the member who stayed and one from the one who left, both naming the
        // old session. Neither may be delivered.
        a.client->emitEvent("chat:message", QJsonObject{{"session_id", sid}, {"body", "psst"}});
        pc.client->emitEvent("chat:message", QJsonObject{{"session_id", sid}, {"body", "hey"}});
        // The direct chat ends for both; no message goes anywhere.
        QVERIFY(a.waitFor("chat:session:closed"));
        QCOMPARE(a.of("chat:session:closed").first()["session_id"].toString(), sid);
        QTest::qWait(300);
        QCOMPARE(a.of("chat:message:received").size(), 0);
        QCOMPARE(pc.of("chat:message:received").size(), 0);
    }

    // A member who leaves a group over HTTP, connected or not, or deletes
    // the account is "offline" at once for the mates still in each group left
    // behind, one event per group; a group kept stays as it was.
    void departureSaysOfflineToMates_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("connected");
        QTest::newRow("leaves while connected") << "leave" << true;
        QTest::newRow("leaves while signed out") << "leave" << false;
        QTest::newRow("deletes the account") << "delete" << true;
    }
    void departureSaysOfflineToMates() {
        QFETCH(QString, action);
        QFETCH(bool, connected);
        // Makes the account's name from the row's name, with hyphens for the spaces, for example
        // "dee-leaves-while-connected". Each row thus has a user with no past in the groups.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
        Session d = signIn(*m_http, "dee-" + tag + "@example.com");
        QVERIFY(!d.userId.isEmpty());
        // A second group with Ann and the new user. In the "leave" rows it is the group kept and
        // must cause no event; when the account is deleted it is the second group left behind.
        const QString attic =
            m_http->api("POST", "/groups", QJsonObject{{"name", "Attic"}}, m_a.accessToken)
                .object()["id"]
                .toString();
        for (const QString &group : {m_group, attic}) {
            const QString code =
                m_http->api("POST", "/groups/" + group + "/invites", QJsonObject{}, m_a.accessToken)
                    .object()["invite"]["code"]
                    .toString();
            QCOMPARE(m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, d.accessToken)
                         .status,
                     200);
        }
        Peer a(m_server.baseUrl(), auth(m_a));
        // Made in every row but opened only where the row asks for it. An unopened peer records
        // nothing, so the last check holds for it as well.
        Peer pd(m_server.baseUrl(), auth(d));
        QVERIFY(a.open());
        if (connected)
            QVERIFY(pd.open());

        // The groups that must be reported, in the order expected: m_group alone for a departure,
        // m_group and then the attic for a deleted account. It gives both the number of events to
        // wait for and the list compared at the end.
        QStringList left{m_group};
        if (action == QLatin1String("leave")) {
            QCOMPARE(m_http
                         ->api("DELETE", "/groups/" + m_group + "/members/me",
                               QJsonObject{{"deleteGroupIfLastOwner", false}}, d.accessToken)
                         .status,
                     204);
        } else {
            QCOMPARE(m_http->api("DELETE", "/me", {}, d.accessToken).status, 204);
            left << attic;
        }
        QVERIFY(a.waitFor("presence:changed", int(left.size()), 2000));
        // An event too many would come shortly after the expected ones; without the pause the
        // exact comparison could run before it.
        QTest::qWait(300); // nothing more comes
        QStringList heard;
        for (const QJsonValue &e : a.of("presence:changed")) {
            QCOMPARE(e["user"]["user_id"].toString(), d.userId);
            QCOMPARE(e["user"]["state"].toString(), QStringLiteral("offline"));
            QVERIFY(!e["user"]["updated_at"].toString().isEmpty());
            heard << e["group_id"].toString();
        }
        // Compares order and number, so a group reported twice fails just like one that is
        // missing.
        QCOMPARE(heard, left);
        QCOMPARE(pd.of("presence:changed").size(), 0);
    }

    // A change of a group over HTTP reaches every member online as
    // group:updated with the group's id, the one who made it too; outsiders
    // and a member who left hear nothing.
    void groupChangesReachTheMembers_data() {
        QTest::addColumn<QString>("change");
        // Whether the fourth account, Dee, hears the change. It is false in the "leave" row, where
        // she is no longer a member when the news goes out.
        QTest::addColumn<bool>("actorHears");
        QTest::newRow("rename") << "rename" << true;
        QTest::newRow("nickname") << "nickname" << true;
        QTest::newRow("join") << "join" << true;
        QTest::newRow("leave") << "leave" << false;
    }
    void groupChangesReachTheMembers() {
        QFETCH(QString, change);
        QFETCH(bool, actorHears);
        Session d = signIn(*m_http, "dee@example.com");
        // Fetches a new invite as Ann and joins as Dee. It prepares three of the rows and is
        // itself the change in the "join" row, which is why it returns the status instead of
        // checking it.
        auto join = [&] {
            const QString code =
                m_http
                    ->api("POST", "/groups/" + m_group + "/invites", QJsonObject{}, m_a.accessToken)
                    .object()["invite"]
                    .toObject()["code"]
                    .toString();
            return m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, d.accessToken)
                .status;
        };
        // Done before any peer is open, so the group:updated of this preparation reaches no one
        // and does not disturb the counts of exactly one below.
        if (change != "join")
            QCOMPARE(join(), 200);
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer b(m_server.baseUrl(), auth(m_b));
        Peer pd(m_server.baseUrl(), auth(d));
        Peer outsider(m_server.baseUrl(), auth(m_outsider));
        QVERIFY(a.open() && b.open() && pd.open() && outsider.open());

        int status = 0;
        if (change == "rename")
            status = m_http
                         ->api("PATCH", "/groups/" + m_group, QJsonObject{{"name", "Den 2"}},
                               m_a.accessToken)
                         .status;
        else if (change == "nickname")
            status = m_http
                         ->api("PATCH", "/groups/" + m_group + "/members/me",
                               QJsonObject{{"displayName", "Dee"}}, d.accessToken)
                         .status;
        else if (change == "join")
            status = join();
        else
            status = m_http
                         ->api("DELETE", "/groups/" + m_group + "/members/me",
                               QJsonObject{{"deleteGroupIfLastOwner", false}}, d.accessToken)
                         .status;
        // One check for all the branches: some changes answer with a body and some without.
        QVERIFY2(status == 200 || status == 204, qPrintable(QString::number(status)));

        for (Peer *p : {&a, &b}) {
            QVERIFY(p->waitFor("group:updated"));
            QCOMPARE(p->of("group:updated").first()["group_id"].toString(), m_group);
        }
        if (actorHears)
            QVERIFY(pd.waitFor("group:updated"));
        // Lets a second or misdirected event arrive, since the checks below ask for exact numbers.
        QTest::qWait(200);
        QCOMPARE(pd.of("group:updated").size(), actorHears ? 1 : 0);
        QCOMPARE(a.of("group:updated").size(), 1);
        QVERIFY(outsider.of("group:updated").isEmpty());
        // The next row starts without the extra member.
        if (change != "leave")
            QCOMPARE(m_http
                         ->api("DELETE", "/groups/" + m_group + "/members/me",
                               QJsonObject{{"deleteGroupIfLastOwner", false}}, d.accessToken)
                         .status,
                     204);
    }

    // A joined socket that goes for any reason takes its user offline for
    // the group mates, and nothing else: the server lives on.
    void joinedSocketEndsCleanly_data() {
        // Each frame is sent on a joined socket. "42" starts an event, here with JSON that breaks
        // off; "2" is a ping, which in Engine.IO 4 is the server's to send; "41" leaves the
        // namespace.
        QTest::addColumn<QString>("frame"); // empty: stops answering pings
        QTest::newRow("engine parse error") << "x";
        QTest::newRow("socket.io parse error") << "42[\"presence:";
        QTest::newRow("client ping") << "2";
        QTest::newRow("unknown engine packet") << "6";
        QTest::newRow("ping timeout") << "";
        QTest::newRow("namespace disconnect") << "41";
    }
    void joinedSocketEndsCleanly() {
        QFETCH(QString, frame);
        Peer a(m_server.baseUrl(), auth(m_a));
        QVERIFY(a.open());
        // Several of b's sockets go at once, the last one taking b offline.
        std::vector<std::unique_ptr<QWebSocket>> sockets;
        // Shared by reference with the handlers of all three sockets, so clearing it once makes
        // all of them silent.
        bool answer = true;
        for (int i = 0; i < 3; ++i) {
            auto ws = std::make_unique<QWebSocket>();
            QWebSocket *w = ws.get();
            connect(w, &QWebSocket::textMessageReceived, w, [w, &answer](const QString &f) {
                if (f == "2" && answer)
                    w->sendTextMessage("3");
            });
            // Set up before the socket opens, because the server's open packet is the first thing
            // to arrive. It counts frames for this socket alone and goes with the loop's turn.
            QSignalSpy joined(w, &QWebSocket::textMessageReceived);
            w->open(wsUrl(m_server.baseUrl()));
            QVERIFY(joined.wait(5000));
            // "40" is an Engine.IO message holding a Socket.IO connect; the token follows as
            // compact JSON. This is what joins the socket as Bob.
            w->sendTextMessage(
                "40" + QString::fromUtf8(QJsonDocument(auth(m_b)).toJson(QJsonDocument::Compact)));
            QTRY_VERIFY_WITH_TIMEOUT(joined.size() >= 2, 3000);
            sockets.push_back(std::move(ws));
        }
        std::vector<std::unique_ptr<QSignalSpy>> closed;
        // Watches every socket before the frame goes out, so a close that comes quickly is not
        // missed.
        for (auto &ws : sockets)
            closed.push_back(std::make_unique<QSignalSpy>(ws.get(), &QWebSocket::disconnected));
        if (frame.isEmpty())
            answer = false;
        else
            for (auto &ws : sockets)
                ws->sendTextMessage(frame);
        // The deadline of five seconds also covers the ping timeout row, where nothing is sent and
        // the server first has to ping and then wait in vain.
        for (auto &spy : closed)
            QTRY_COMPARE_WITH_TIMEOUT(spy->size(), 1, 5000);
        QVERIFY(a.waitFor("presence:changed"));
        // Only the last of Bob's three sockets takes him offline, so the final event is the one to
        // read.
        const QJsonObject gone = a.of("presence:changed").last().toObject();
        QCOMPARE(gone["user"]["user_id"].toString(), m_b.userId);
        QCOMPARE(gone["user"]["state"].toString(), QString("offline"));
        QTest::qWait(100);
        // The server must have come through three sockets closing together, and the new connection
        // below shows that Bob's session is still good.
        QCOMPARE(m_server.process()->state(), QProcess::Running);
        Peer b(m_server.baseUrl(), auth(m_b));
        QVERIFY(b.open());
    }

    // Pongs nobody asked for neither stop the server's pings nor stand in
    // for the answer to one.
    void unaskedPongsDoNotReplacePings() {
        QWebSocket ws;
        QStringList frames;
        connect(&ws, &QWebSocket::textMessageReceived, &ws,
                [&](const QString &f) { frames.append(f); });
        QSignalSpy opened(&ws, &QWebSocket::connected);
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        ws.open(wsUrl(m_server.baseUrl()));
        QVERIFY(opened.wait(5000));
        QTimer pongs;
        // Runs every 25 ms, an eighth of the interval. When the last entry is a ping it answers
        // once and adds a marker, so on the next turn the ping no longer counts as open. On the
        // other turns it sends a pong nobody asked for, several for each ping.
        connect(&pongs, &QTimer::timeout, &ws, [&] {
            // Answers a ping only when one is out; unasked pongs otherwise.
            if (!frames.isEmpty() && frames.last() == "2") {
                frames.append("answered");
                ws.sendTextMessage("3");
            } else {
                ws.sendTextMessage("3");
            }
        });
        pongs.start(kPingMs / 8);
        QTest::qWait(kPingMs * 6);
        // In 1200 ms about five pings are due. If a stray pong put off the next ping, or counted
        // as its answer, there would be fewer than three or the socket would be closed.
        QVERIFY2(frames.count("2") >= 3, qPrintable(frames.join(' ')));
        QVERIFY(closed.isEmpty());
        pongs.stop();
        ws.abort();
    }

    // A client that never reads is cut off once what waits for it passes a
    // few megabytes; asking for replies does not let it grow the server.
    void nonReaderIsDropped() {
        NonReader r;
        QVERIFY(r.open(m_server.baseUrl()));
        // Each refusal of an unknown namespace sends back about a hundred bytes.
        const QByteArray ask = "40/" + QByteArray(60, 'n') + ",";
        QElapsedTimer t;
        t.start();
        int sent = 0;
        // Each round sends 500 requests, some 32000 bytes of payload, and calls forth about 50000
        // bytes of refusals. At that rate 3 MB pile up in about 60 rounds. The 30 seconds are the
        // limit if the server does not cut the connection.
        while (r.connected() && t.elapsed() < 30000) {
            for (int i = 0; i < 500; ++i)
                r.send(ask);
            sent += 500;
            // Blind pongs keep the heartbeat answered without reading a byte.
            r.send("3");
            // Writes out what is queued, so the requests do not merely pile up on this side. The
            // events processed next let the socket notice that the server has closed it, which
            // ends the loop.
            r.socket.waitForBytesWritten(100);
            QCoreApplication::processEvents();
        }
        QVERIFY2(!r.connected(), qPrintable(QString("still connected after %1 asks").arg(sent)));
        QVERIFY(t.elapsed() < 30000);
        QCOMPARE(m_server.process()->state(), QProcess::Running);
        const QString log = QString::fromUtf8(m_server.process()->readAllStandardError());
        // Dropped for its unsent pile, or at the ping timeout: its blind pongs
        // do not count once its buffer is full and our ping waits unread.
        QVERIFY2(log.contains("not reading") || log.contains("ping timeout"),
                 qPrintable(log.right(400)));
    }

    // Refusals repeat ids the client sent only up to a short length.
    void refusalsDoNotEchoLongInput_data() {
        // The name of the refusal differs between the rows, and `field` is both where the long
        // text goes in and where the answer is searched for it.
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("rejected");
        QTest::addColumn<QString>("field");
        QTest::newRow("nudge") << "nudge:send"
                               << "nudge:rejected"
                               << "group_id";
        QTest::newRow("direct chat") << "chat:request"
                                     << "chat:request:rejected"
                                     << "group_id";
    }
    void refusalsDoNotEchoLongInput() {
        QFETCH(QString, event);
        QFETCH(QString, rejected);
        QFETCH(QString, field);
        Peer a(m_server.baseUrl(), auth(m_a));
        QVERIFY(a.open());
        // 200000 letters, far beyond any real id, sent in place of the group's id.
        const QString huge(200000, u'g');
        a.client->emitEvent(event, QJsonObject{{field, huge}, {"to_user_id", m_b.userId}});
        QVERIFY(a.waitFor(rejected));
        const QString echoed = a.of(rejected).first()[field].toString();
        // An empty or missing field would pass the length check below, so it is ruled out first.
        QVERIFY(!echoed.isEmpty());
        QVERIFY2(echoed.size() <= 64, qPrintable(QString::number(echoed.size())));
    }

    // Events beyond a socket's budget are dropped; the socket stays and its
    // budget comes back with time.
    void eventFloodIsThrottled() {
        Peer a(m_server.baseUrl(), auth(m_a));
        Peer b(m_server.baseUrl(), auth(m_b));
        QVERIFY(a.open() && b.open());
        // Every update has its own message, so none can be dropped as a repeat of the one before.
        // What Bob does not hear was dropped for the budget.
        for (int i = 0; i < 1000; ++i)
            a.client->emitEvent(
                "presence:update",
                QJsonObject{{"state", "online"},
                            {"status", QJsonObject{{"message", QString::number(i)}}}});
        QTest::qWait(500);
        const int heard = int(b.of("presence:changed").size());
        // A range, because budget comes back while the flood is still being handled. The lower
        // bound shows that ordinary bursts get through, the upper one that most of the 1000 did
        // not.
        QVERIFY2(heard >= 150 && heard < 400, qPrintable(QString::number(heard)));
        QVERIFY(a.client->isActive());
        // Gives the budget time to grow again. The "afk" differs from all the updates before, so
        // finding it as the last event proves that this one was let through.
        QTest::qWait(300);
        a.client->emitEvent("presence:update", QJsonObject{{"state", "afk"}});
        QTRY_VERIFY_WITH_TIMEOUT(
            b.of("presence:changed").last()["user"]["state"].toString() == "afk", 3000);
    }

    // Bad frames close only the connection that sent them.
    void badFramesCostOnlyTheirConnection_data() {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<bool>("closes");
        QTest::newRow("not an engine packet") << QStringList{"x"} << true;
        // An event that would be fine after the handshake, sent before any connect.
        QTest::newRow("event before connect") << QStringList{"42[\"presence:update\",{}]"} << true;
        QTest::newRow("broken json after connect")
            << QStringList{"40{TOKEN}", "42[\"chat:"} << true;
        QTest::newRow("client ping") << QStringList{"2"} << true;
        // Well-formed packets with contents that make no sense: a text where an object belongs, an
        // event without a payload under an unknown name, a null and a number as id. They are
        // passed over and the socket stays.
        QTest::newRow("odd payloads only ignored")
            << QStringList{"40{TOKEN}", "42[\"chat:message\",\"x\"]", "42[\"nope\"]",
                           "42[\"nudge:send\",null]", "42[\"chat:typing\",{\"session_id\":5}]"}
            << false;
    }
    void badFramesCostOnlyTheirConnection() {
        QFETCH(QStringList, frames);
        QFETCH(bool, closes);
        Peer a(m_server.baseUrl(), auth(m_a));
        QVERIFY(a.open());
        QWebSocket ws;
        QStringList got;
        // Answers the pings, so in the closing rows a missed heartbeat is not what ends the
        // socket, and in the last row it can stay open.
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString &f) {
            got.append(f);
            if (f == "2")
                ws.sendTextMessage("3");
        });
        QSignalSpy opened(&ws, &QWebSocket::connected);
        QSignalSpy closed(&ws, &QWebSocket::disconnected);
        ws.open(wsUrl(m_server.baseUrl()));
        QVERIFY(opened.wait(5000));
        // Bob's token as the JSON object that follows "40" on the wire.
        const QString token =
            QString::fromUtf8(QJsonDocument(auth(m_b)).toJson(QJsonDocument::Compact));
        for (QString f : frames) {
            // {TOKEN} with its braces is the placeholder, and the JSON put in brings its own:
            // "40{TOKEN}" becomes "40" followed by the whole object.
            f.replace("{TOKEN}", token);
            ws.sendTextMessage(f);
            // After a connect the loop waits for the server's reply, which carries the new session
            // id, so the frames that follow meet a socket that has joined. There must be exactly
            // one such reply.
            if (f.startsWith("40"))
                QTRY_VERIFY_WITH_TIMEOUT(
                    got.filter(QRegularExpression("^40\\{\"sid\"")).size() == 1, 3000);
        }
        if (closes)
            QVERIFY(closed.wait(3000));
        else
            QVERIFY(!closed.wait(kPingMs * 4));
        // The other user carries on as before.
        Peer b(m_server.baseUrl(), auth(m_b));
        QVERIFY(b.open());
        a.client->emitEvent("nudge:send",
                            QJsonObject{{"group_id", m_group}, {"to_user_id", m_b.userId}});
        QVERIFY(b.waitFor("nudge:received"));
        QCOMPARE(m_server.process()->state(), QProcess::Running);
        ws.abort();
        QTest::qWait(50);
    }

    // A joined socket ends when its token expires. Last: it steps the
    // server's clock past every token's lifetime.
    void expiredTokenEndsJoinedSocket() {
        Session s = signIn(*m_http, "expiring@example.com");
        Peer p(m_server.baseUrl(), auth(s));
        QVERIFY(p.open());
        QSignalSpy gone(p.client.get(), &SocketIoClient::disconnected);
        // Three heartbeats with a token that is still good; an end before the clock is moved would
        // have another cause.
        QTest::qWait(kPingMs * 3);
        QCOMPARE(gone.size(), 0);
        // Moves the shared server's clock by an hour. Qt Test runs the slots in the order they are
        // declared, so one added below this would start with the tokens of m_a, m_b and m_outsider
        // expired.
        QCOMPARE(m_http->send("POST", "/dev/clock", R"({"advance_ms": 3600000})").status, 200);
        QVERIFY(!gone.isEmpty() || gone.wait(15000));
        QCOMPARE(gone.first().at(0).toString(), QString("io server disconnect"));
    }
};

// Needs an event loop for the sockets and timers but no display, so it runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestDevserverSocketIo)
#include "tst_devserver_socketio.moc"
