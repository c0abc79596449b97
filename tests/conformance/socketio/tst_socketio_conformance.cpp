// Our Socket.IO client against the reference `socket.io` server from npm,
// run by Node on a loopback port that the test picks.

#include "net/socketio/backoff.h"
#include "net/socketio/socketioclient.h"
#include "support/logcapture.h"
#include "support/recordingscheduler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/types.h>

using namespace nookling::net::socketio;

namespace {

quint16 pickPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// One run of tests/conformance/socketio/server.js. Collects its reports.
class NodePeer {
public:
    ~NodePeer() { kill(); }

    bool start(quint16 port, const QStringList &extra = {}) {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString dir = qEnvironmentVariable("NOOKLING_SOCKETIO_PEER_DIR");
        if (node.isEmpty() || dir.isEmpty() ||
            !QDir(dir).exists(QStringLiteral("node_modules/socket.io"))) {
            qWarning("node or the npm peer is missing (run scripts/npm-setup.sh)");
            return false;
        }
        m_reports.clear();
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(dir);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] {
            while (m_process->canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(m_process->readLine()).object();
                if (!o.isEmpty())
                    m_reports << o;
            }
        });
        QObject::connect(m_process.get(), &QProcess::readyReadStandardError,
                         [this] { m_stderr += m_process->readAllStandardError(); });
        m_process->start(
            node, QStringList{QStringLiteral("server.js"), QStringLiteral("--port=%1").arg(port)} +
                      extra);
        if (!m_process->waitForStarted(5000))
            return false;
        m_pid = m_process->processId();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) { // Node starts slowly on a loaded machine
            if (!of(QStringLiteral("listening")).isEmpty())
                return true;
            if (m_process->state() == QProcess::NotRunning)
                break;
            QTest::qWait(20);
        }
        qWarning("peer did not start: %s", m_stderr.constData());
        return false;
    }

    void send(const QJsonObject &command) {
        m_process->write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    void signal(int sig) {
        if (m_pid > 0)
            ::kill(static_cast<pid_t>(m_pid), sig);
    }

    // Kills the Node process by its id and waits until it is gone.
    void kill() {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            signal(SIGKILL);
            m_process->waitForFinished(5000);
        }
        m_process.reset();
        m_pid = 0;
    }

    QList<QJsonObject> of(const QString &ev) const {
        QList<QJsonObject> out;
        for (const QJsonObject &o : m_reports)
            if (o.value(QStringLiteral("ev")).toString() == ev)
                out << o;
        return out;
    }
    // Names and first arguments of the events one socket sent, in order.
    QList<QPair<QString, QJsonValue>> eventsOf(const QString &socketId) const {
        QList<QPair<QString, QJsonValue>> out;
        for (const QJsonObject &o : of(QStringLiteral("event")))
            if (o.value(QStringLiteral("id")).toString() == socketId)
                out << qMakePair(o.value(QStringLiteral("name")).toString(),
                                 o.value(QStringLiteral("args")).toArray().at(0));
        return out;
    }

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    QList<QJsonObject> m_reports;
    QByteArray m_stderr;
};

QJsonValue json(const QByteArray &text) {
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

} // namespace

class TestSocketIoConformance : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<nookling::testing::LogCapture> m_log;
    QStringList m_tokens;
    quint16 m_port = 0;

    ClientOptions options(const QString &token) {
        m_tokens << token;
        ClientOptions o;
        o.serverUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
        o.auth = QJsonObject{{QStringLiteral("token"), token}};
        return o;
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        m_port = pickPort();
        QVERIFY(m_port != 0);
        m_tokens.clear();
        m_log = std::make_unique<nookling::testing::LogCapture>();
    }

    // Whatever happened, no log line carries an auth token.
    void cleanup() {
        const QStringList lines = m_log->texts();
        m_log.reset();
        QVERIFY(!lines.isEmpty());
        for (const QString &line : lines)
            for (const QString &token : std::as_const(m_tokens))
                QVERIFY2(!line.contains(token), qPrintable(line));
    }

    void connectsWithAuth() {
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        SocketIoClient client(options(QStringLiteral("tok-9f3a-연결")));
        QSignalSpy connected(&client, &SocketIoClient::connected);
        client.open();
        QVERIFY(connected.wait(10000));

        QTRY_COMPARE(peer.of("connection").size(), 1);
        const QJsonObject handshake = peer.of("handshake").value(0);
        QCOMPARE(handshake.value("auth").toObject(),
                 QJsonObject({{"token", QStringLiteral("tok-9f3a-연결")}}));
        QCOMPARE(peer.of("connection").at(0).value("id").toString(), client.socketId());
        QCOMPARE(connected.at(0).at(0).toString(), client.socketId());
        const QString url = peer.of("engine-connection").value(0).value("url").toString();
        QVERIFY2(url.startsWith("/socket.io/?") && url.contains("EIO=4") &&
                     url.contains("transport=websocket"),
                 qPrintable(url));
        QVERIFY(client.isConnected());
        QVERIFY(client.isActive());
    }

    void eventsBothWays_data() {
        QTest::addColumn<QJsonValue>("payload");
        QTest::newRow("nested") << json(
            R"({"group_id":"g-1","user":{"user_id":"u-2","state":"afk",)"
            R"("status":{"message":"busy","mood":"neutral",)"
            R"("is_afk":true,"tags":[1,2.5,null,[false]]}}})");
        QTest::newRow("korean and emoji")
            << json(QStringLiteral(
                        R"({"body":"야! 오늘 점심 뭐 먹지? 🍜🐈","from":{"display_name":" 민지 "}})")
                        .toUtf8());
        QTest::newRow("array") << json(R"([{"a":[]},"x",-3])");
        QTest::newRow("string") << QJsonValue(QStringLiteral("line\nbreak \"q\" \\ ☃"));
        QTest::newRow("number") << QJsonValue(12.75);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
    }
    void eventsBothWays() {
        QFETCH(QJsonValue, payload);
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        SocketIoClient client(options(QStringLiteral("tok-events")));
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy received(&client, &SocketIoClient::eventReceived);
        client.open();
        QVERIFY(connected.wait(10000));

        // Client → server, and the server's echo back.
        QVERIFY(client.emitEvent(QStringLiteral("echo"), payload));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("echo:reply"));
        QCOMPARE(received.at(0).at(1).value<QJsonValue>(), payload);
        const auto events = peer.eventsOf(client.socketId());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).first, QStringLiteral("echo"));
        QCOMPARE(events.at(0).second, payload);

        // Server-initiated event.
        peer.send({{"cmd", "emit"}, {"name", "presence:changed"}, {"payload", payload}});
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("presence:changed"));
        QCOMPARE(received.at(1).at(1).value<QJsonValue>(), payload);
    }

    void eventWithoutArgument() {
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        SocketIoClient client(options(QStringLiteral("tok-noarg")));
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy received(&client, &SocketIoClient::eventReceived);
        client.open();
        QVERIFY(connected.wait(10000));
        client.emitEvent(QStringLiteral("groups:refresh"));
        QTRY_COMPARE(peer.of("event").size(), 1);
        QCOMPARE(peer.of("event").at(0).value("args").toArray().size(), 0);
        peer.send({{"cmd", "emit"}, {"name", "chat:session:closed"}});
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(received.at(0).at(1).value<QJsonValue>().isUndefined());
    }

    void refusedHandshakeIsFinal() {
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        ClientOptions o = options(QStringLiteral("refused-token"));
        // Fast retries, so a retry (which must not happen) would show at once.
        o.reconnect = {50, 200, 0};
        SocketIoClient client(o);
        QSignalSpy errors(&client, &SocketIoClient::connectError);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy attempts(&client, &SocketIoClient::reconnectAttempt);
        client.open();
        QVERIFY(errors.wait(10000));
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("not authorized"));
        QCOMPARE(errors.at(0).at(1).value<QJsonValue>(),
                 json(QStringLiteral(R"({"code":"E_AUTH","detail":"토큰 거부"})").toUtf8()));
        QVERIFY(!client.isActive());

        QTest::qWait(3000);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(connected.size(), 0);
        QCOMPARE(attempts.size(), 0);
        QCOMPARE(peer.of("handshake").size(), 1);
        QCOMPARE(peer.of("engine-connection").size(), 1);
        // Emits after the refusal go nowhere.
        client.emitEvent(QStringLiteral("chat:message"), QJsonObject{{"body", "x"}});
        QTest::qWait(100);
        QCOMPARE(peer.of("event").size(), 0);
    }

    // The server dies and comes back: the client retries on the backoff
    // schedule (seeded here), and what was emitted meanwhile reaches the new
    // server first, in order, before what the connected handler sends. The
    // delays the client asks for are checked exactly; real time only has to
    // keep each attempt from coming early.
    void serverRestart() {
        auto peer = std::make_unique<NodePeer>();
        QVERIFY(peer->start(m_port));
        ClientOptions o = options(QStringLiteral("tok-restart"));
        const QList<double> randoms = {0.25, 0.95, 0.05, 0.6, 0.6, 0.6, 0.6};
        int nextRandom = 0;
        o.random = [&] { return randoms.value(nextRandom++, 0.5); };
        nookling::testing::RecordingScheduler scheduler;
        SocketIoClient client(o, nullptr, &scheduler);

        QElapsedTimer clock;
        clock.start();
        QList<qint64> failedAt;  // disconnect, then each failed attempt
        QList<qint64> attemptAt; // each reconnection attempt
        std::optional<int> reconnectTimer;
        QStringList disconnectReasons;
        connect(&client, &SocketIoClient::disconnected, this, [&](const QString &reason) {
            disconnectReasons << reason;
            failedAt << clock.elapsed();
        });
        connect(&client, &SocketIoClient::connectError, this,
                [&](const QString &) { failedAt << clock.elapsed(); });
        connect(&client, &SocketIoClient::reconnectAttempt, this, [&](int) {
            attemptAt << clock.elapsed();
            reconnectTimer = scheduler.runningId();
        });
        int connectCount = 0;
        connect(&client, &SocketIoClient::connected, this, [&] {
            ++connectCount;
            client.emitEvent(QStringLiteral("announce"), connectCount);
        });
        client.open();
        QTRY_COMPARE_WITH_TIMEOUT(connectCount, 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(peer->of("event").size(), 1, 30000);

        peer->kill();
        QTRY_COMPARE_WITH_TIMEOUT(disconnectReasons.size(), 1, 30000);
        QCOMPARE(disconnectReasons.at(0), QStringLiteral("transport close"));
        for (int i = 1; i <= 3; ++i)
            client.emitEvent(QStringLiteral("early"), QJsonObject{{"n", i}, {"text", "대기 중"}});
        QCOMPARE(client.bufferedCount(), 3);

        // Two attempts against the closed port fail, then the server returns.
        // Under load the server may come back late, so further attempts are
        // allowed; they follow the same schedule.
        QTRY_VERIFY_WITH_TIMEOUT(failedAt.size() >= 3, 60000);
        peer = std::make_unique<NodePeer>();
        QVERIFY(peer->start(m_port));
        QTRY_COMPARE_WITH_TIMEOUT(connectCount, 2, 60000);
        QVERIFY(reconnectTimer);

        // Every delay the client asked for on its reconnection timer, exactly:
        // the seeded backoff, attempt by attempt.
        const auto starts = scheduler.startsOf(*reconnectTimer);
        QVERIFY2(starts.size() >= 3, qPrintable(QString::number(starts.size())));
        QCOMPARE(attemptAt.size(), starts.size());
        QCOMPARE(failedAt.size(), starts.size());
        // 1000 − 125 (0.25: even tenth, subtract), 2000 + 950 (0.95: odd, add),
        // 4000 − 100 (0.05: even, subtract).
        const QList<qint64> expected = {875, 2950, 3900};
        for (int k = 0; k < 3; ++k)
            QCOMPARE(starts.at(k).delayMs, expected.at(k));
        for (int k = 0; k < starts.size(); ++k) {
            QCOMPARE(starts.at(k).delayMs, backoffDelayMs(k, randoms.value(k, 0.5)));
            // In real time, no attempt comes before its delay (timer
            // resolution aside); how late it comes depends on the machine.
            QVERIFY(starts.at(k).ranAtMs);
            const qint64 slack = 5;
            const qint64 waited = *starts.at(k).ranAtMs - starts.at(k).startedAtMs;
            const qint64 gap = attemptAt.at(k) - failedAt.at(k);
            std::fprintf(stderr, "attempt %d: asked %lld ms, timer %lld ms, gap %lld ms\n", k + 1,
                         static_cast<long long>(starts.at(k).delayMs),
                         static_cast<long long>(waited), static_cast<long long>(gap));
            QVERIFY2(waited >= starts.at(k).delayMs - slack, qPrintable(QString::number(waited)));
            QVERIFY2(gap >= starts.at(k).delayMs - slack, qPrintable(QString::number(gap)));
        }

        QTRY_COMPARE(peer->eventsOf(client.socketId()).size(), 4);
        const auto events = peer->eventsOf(client.socketId());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(events.at(i).first, QStringLiteral("early"));
            QCOMPARE(events.at(i).second.toObject().value("n").toInt(), i + 1);
            QCOMPARE(events.at(i).second.toObject().value("text").toString(),
                     QStringLiteral("대기 중"));
        }
        QCOMPARE(events.at(3).first, QStringLiteral("announce"));
        QCOMPARE(events.at(3).second.toInt(), 2);
        QCOMPARE(client.bufferedCount(), 0);
        // The new server saw the same auth again.
        QCOMPARE(peer->of("handshake").value(0).value("auth").toObject().value("token").toString(),
                 QStringLiteral("tok-restart"));
    }

    // The client answers pings (the server keeps the connection) and notices
    // a server that stops sending them. Its watchdog asks for exactly the
    // ping interval plus the ping timeout; real time only has to keep the
    // detection from coming early. The ping timeout is generous so a loaded
    // machine does not drop a live connection.
    void silentServerDetected() {
        NodePeer peer;
        QVERIFY(peer.start(m_port, {QStringLiteral("--ping-interval=300"),
                                    QStringLiteral("--ping-timeout=1500")}));
        nookling::testing::RecordingScheduler scheduler;
        SocketIoClient client(options(QStringLiteral("tok-silent")), nullptr, &scheduler);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        std::optional<int> watchdog;
        QStringList reasons;
        connect(&client, &SocketIoClient::disconnected, this, [&](const QString &reason) {
            reasons << reason;
            watchdog = scheduler.runningId();
        });
        client.open();
        QVERIFY(connected.wait(30000));

        // Ten ping rounds: a client that did not answer would be dropped
        // 1.8 s after the first.
        QTest::qWait(3000);
        QCOMPARE(peer.of("disconnect").size(), 0);
        QCOMPARE(reasons.size(), 0);

        // Freeze the server: its socket stays open, but no more pings.
        peer.signal(SIGSTOP);
        QTRY_COMPARE_WITH_TIMEOUT(reasons.size(), 1, 30000);
        peer.signal(SIGCONT);
        QCOMPARE(reasons.at(0), QStringLiteral("ping timeout"));
        QVERIFY(watchdog);
        // Armed at the open packet and again at every ping, always for the
        // interval plus the timeout.
        const auto starts = scheduler.startsOf(*watchdog);
        QVERIFY2(starts.size() >= 3, qPrintable(QString::number(starts.size())));
        for (const auto &start : starts)
            QCOMPARE(start.delayMs, 300 + 1500);
        const auto &fired = starts.last();
        QVERIFY(fired.ranAtMs);
        std::fprintf(stderr, "watchdog fired %lld ms after the last ping\n",
                     static_cast<long long>(*fired.ranAtMs - fired.startedAtMs));
        QVERIFY(*fired.ranAtMs - fired.startedAtMs >= 1800 - 5);
        for (int i = 0; i + 1 < starts.size(); ++i)
            QVERIFY(!starts.at(i).ranAtMs); // each replaced by the next ping's
    }

    void clientDisconnect_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnectFromServer") << false;
        QTest::newRow("client destroyed") << true;
    }
    void clientDisconnect() {
        QFETCH(bool, destroy);
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        ClientOptions o = options(QStringLiteral("tok-bye"));
        o.reconnect = {50, 200, 0};
        auto client = std::make_unique<SocketIoClient>(o);
        QSignalSpy connected(client.get(), &SocketIoClient::connected);
        client->open();
        QVERIFY(connected.wait(10000));
        QSignalSpy disconnected(client.get(), &SocketIoClient::disconnected);
        if (destroy) {
            client.reset();
        } else {
            client->disconnectFromServer();
            QCOMPARE(disconnected.size(), 1);
            QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("io client disconnect"));
            QVERIFY(!client->isActive());
        }
        QTRY_COMPARE(peer.of("disconnect").size(), 1);
        QCOMPARE(peer.of("disconnect").at(0).value("reason").toString(),
                 QStringLiteral("client namespace disconnect"));
        // No reconnection follows.
        QTest::qWait(1000);
        QCOMPARE(peer.of("engine-connection").size(), 1);
        QCOMPARE(peer.of("handshake").size(), 1);
    }

    // A server-side disconnect ends the session for good, as it does for the
    // reference client.
    void serverDisconnect() {
        NodePeer peer;
        QVERIFY(peer.start(m_port));
        ClientOptions o = options(QStringLiteral("tok-kicked"));
        o.reconnect = {50, 200, 0};
        SocketIoClient client(o);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        client.open();
        QVERIFY(connected.wait(10000));
        peer.send({{"cmd", "server-disconnect"}});
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("io server disconnect"));
        QVERIFY(!client.isActive());
        QTest::qWait(1000);
        QCOMPARE(peer.of("engine-connection").size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSocketIoConformance)
#include "tst_socketio_conformance.moc"
