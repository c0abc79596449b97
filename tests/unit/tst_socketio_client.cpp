// SocketIoClient against a scripted in-process WebSocket server, for the
// cases the reference server cannot be made to produce (malformed frames,
// a stalled clock, a server that never answers).

#include "net/socketio/codec.h"
#include "net/socketio/socketioclient.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"

#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest>

#include <memory>

using namespace nookling::net::socketio;
using nookling::testing::ManualScheduler;

namespace {

// Put into the auth payload by optionsFor and searched for in the captured log by cleanup, so it
// has to be a string that no ordinary log line would contain.
const QString kToken = QStringLiteral("secret-token-5d1c");

// A scripted Engine.IO / Socket.IO peer built on the shared codec.
class FakeServer : public QObject {
public:
    // Record of one accepted WebSocket. The list in FakeServer and the message handler share it
    // through shared_ptr, so the frames stay readable after the socket has closed; the QPointer
    // turns null if the socket is deleted.
    struct Connection {
        QPointer<QWebSocket> socket;
        QUrl url;
        QStringList frames;
    };

    // Encoded when a client connects, so a test changes it before calling open() on the client.
    // The client's watchdog period is interval plus timeout, here 25000 + 20000 = 45000 ms.
    OpenInfo open{QStringLiteral("engine-sid"), {}, 25000, 20000, 1000000};
    // With false the peer accepts the WebSocket and stays quiet, which leaves the first frame to
    // the test.
    bool sendOpen = true;
    bool answerConnect = true;
    // Answer to CONNECT; empty means success with a fresh socket id.
    QString connectReply;

    FakeServer() {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *ws = m_server.nextPendingConnection()) {
                ws->setParent(this);
                auto conn = std::make_shared<Connection>();
                conn->socket = ws;
                conn->url = ws->requestUrl();
                m_connections << conn;
                // Taken after the append, so it counts from 1 while at() counts from 0: connection
                // at(0) answers with sid "sio-1", the first reconnection at(1) with "sio-2".
                const int index = static_cast<int>(m_connections.size());
                connect(ws, &QWebSocket::textMessageReceived, this,
                        [this, conn, ws, index](const QString &frame) {
                            // Frames are recorded before any answer goes out. The reply is sent
                            // for whatever begins with "40", the CONNECT, and answerConnect and
                            // connectReply are read at that moment, so a test can change them
                            // between two connections.
                            conn->frames << frame;
                            if (frame.startsWith(QLatin1String("40")) && answerConnect)
                                ws->sendTextMessage(
                                    connectReply.isEmpty()
                                        ? QStringLiteral("40{\"sid\":\"sio-%1\"}").arg(index)
                                        : connectReply);
                        });
                if (sendOpen)
                    ws->sendTextMessage(
                        encodeEnginePacket({EnginePacketType::Open, encodeOpenPayload(open)}));
            }
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl baseUrl() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    int count() const { return static_cast<int>(m_connections.size()); }
    // No range check here: a test first makes sure that the connection exists, or guards the
    // access with a count() > 0 condition, since QTRY_COMPARE evaluates its expression at once.
    Connection &at(int i) { return *m_connections.at(i); }
    Connection &last() { return *m_connections.last(); }
    // Goes to the newest connection, which after a reconnection is no longer at(0).
    void send(const QString &frame) { last().socket->sendTextMessage(frame); }
    // Frames after the CONNECT on connection i.
    QStringList eventsOn(int i) {
        // The "42" prefix leaves out CONNECT ("40"), DISCONNECT ("41") and pong ("3") frames, so
        // tests can compare the remaining events as one ordered list.
        QStringList out;
        for (const QString &f : at(i).frames)
            if (f.startsWith(QLatin1String("42")))
                out << f;
        return out;
    }

private:
    QWebSocketServer m_server{QStringLiteral("fake"), QWebSocketServer::NonSecureMode};
    QList<std::shared_ptr<Connection>> m_connections;
};

// Initial and maximum delay are both 20 ms and the random part is 0, so a reconnection is due
// exactly 20 ms after the loss. Tests rely on this when they advance the clock by 20.
ClientOptions optionsFor(const QUrl &url) {
    ClientOptions o;
    o.serverUrl = url;
    o.auth = QJsonObject{{QStringLiteral("token"), kToken}};
    o.reconnect = {20, 20, 0};
    return o;
}

} // namespace

// Connection tests run the real client over real sockets. Where a ManualScheduler is passed, the
// client's timers follow that clock, while network traffic still needs the Qt event loop. Hence
// the recurring order: wait for a signal or a frame, then move the clock, then check. Moving the
// clock before the traffic has arrived would test a different state.
class TestSocketIoClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<nookling::testing::LogCapture> m_log;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { m_log = std::make_unique<nookling::testing::LogCapture>(); }
    // The auth payload never reaches the log, whatever the test did.
    void cleanup() {
        // The lines are copied and the capture dropped before checking, because a failing QVERIFY2
        // returns from this function early and would leave the capture in place for longer.
        const QStringList lines = m_log->texts();
        m_log.reset();
        for (const QString &line : lines)
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    void defaults() {
        const ClientOptions o;
        QCOMPARE(o.openTimeoutMs, 20000);
        QCOMPARE(o.reconnect.initialDelayMs, 1000);
        QCOMPARE(o.reconnect.maxDelayMs, 5000);
        QCOMPARE(o.reconnect.randomizationFactor, 0.5);
    }

    // The scheme maps http to ws and https to wss. A base path is kept in front of /socket.io/,
    // and a trailing slash must not double up.
    void engineIoUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("http") << "http://127.0.0.1:54330"
                              << "ws://127.0.0.1:54330/socket.io/?EIO=4&transport=websocket";
        QTest::newRow("https") << "https://presence.example.com"
                               << "wss://presence.example.com/socket.io/?EIO=4&transport=websocket";
        QTest::newRow("trailing slash")
            << "https://presence.example.com/"
            << "wss://presence.example.com/socket.io/?EIO=4&transport=websocket";
        QTest::newRow("base path") << "http://h:1/api"
                                   << "ws://h:1/api/socket.io/?EIO=4&transport=websocket";
    }
    void engineIoUrl() {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        // The full qualification is needed: inside the class the plain name finds this test slot
        // instead of the free function.
        QCOMPARE(nookling::net::socketio::engineIoUrl(QUrl(base)).toString(), expected);
    }

    void handshakeAndPings() {
        FakeServer server;
        server.open.pingIntervalMs = 200;
        server.open.pingTimeoutMs = 200;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        QCOMPARE(client.state(), SocketIoClient::State::Idle);
        client.open();
        QVERIFY(connected.wait(5000));
        QCOMPARE(connected.at(0).at(0).toString(), QStringLiteral("sio-1"));
        QCOMPARE(client.socketId(), QStringLiteral("sio-1"));
        QCOMPARE(server.at(0).url.path(), QStringLiteral("/socket.io/"));
        QCOMPARE(server.at(0).url.query(), QStringLiteral("EIO=4&transport=websocket"));
        QCOMPARE(server.at(0).frames.value(0), QStringLiteral("40{\"token\":\"%1\"}").arg(kToken));

        // Pings 300 ms apart: each is answered, and each re-arms the 400 ms
        // watchdog, so the connection outlives several watchdog periods.
        for (int i = 1; i <= 6; ++i) {
            server.send(QStringLiteral("2"));
            // The pong proves that the ping has arrived before time moves. Counted from the open
            // packet, pings land at 0, 300 and so on up to 1500 ms, so the last deadline is 1500 +
            // 400 = 1900 while the loop ends at 1800; that leaves the 99 + 1 ms stepped below.
            QTRY_COMPARE(server.at(0).frames.count(QStringLiteral("3")), i);
            clock.advance(300);
        }
        QCOMPARE(disconnected.size(), 0);
        QCOMPARE(server.count(), 1);
        QVERIFY(!server.at(0).frames.contains(QStringLiteral("2")));
        // Then silence: the watchdog fires 400 ms after the last ping.
        clock.advance(99);
        QCOMPARE(disconnected.size(), 0);
        clock.advance(1);
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("ping timeout"));
    }

    void watchdogTiming() {
        FakeServer server;
        server.open.pingIntervalMs = 150;
        server.open.pingTimeoutMs = 100;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        QSignalSpy received(&client, &SocketIoClient::eventReceived);
        client.open();
        QVERIFY(connected.wait(5000));
        // Traffic other than pings does not keep a silent server alive: the
        // watchdog fires 250 ms (interval + timeout) after the open packet.
        server.send(QStringLiteral("42[\"x\",1]"));
        // Time must not move until the event has been handled, or the test would not show that it
        // left the deadline alone: 150 + 100 = 250 still counts from the open packet.
        QVERIFY(received.wait(5000));
        clock.advance(249);
        QCOMPARE(disconnected.size(), 0);
        clock.advance(1);
        QCOMPARE(disconnected.size(), 1);
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("ping timeout"));
    }

    // The first character is the Engine.IO packet type, and after a "4" the second is the
    // Socket.IO type. Frames that cannot be decoded end the connection with "parse error";
    // well-formed ones that have no use at this point, such as a second open or an
    // acknowledgement, are dropped and the connection stays up.
    void malformedFrames_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("reason"); // empty: ignored, connection kept
        QTest::newRow("empty frame") << ""
                                     << "parse error";
        QTest::newRow("unknown engine type") << "7hello"
                                             << "parse error";
        QTest::newRow("letter") << "x"
                                << "parse error";
        QTest::newRow("base64 frame") << "bAAE="
                                      << "parse error";
        QTest::newRow("empty message") << "4"
                                       << "parse error";
        QTest::newRow("event without payload") << "42"
                                               << "parse error";
        QTest::newRow("event empty array") << "42[]"
                                           << "parse error";
        QTest::newRow("reserved name") << "42[\"connect\"]"
                                       << "parse error";
        QTest::newRow("broken json") << "42[\"a\",{"
                                     << "parse error";
        // Input of 100000 open brackets has to end as an ordinary parse error; a decoder that
        // recursed once per bracket could run out of stack.
        QTest::newRow("deep nesting") << "42" + QString(100000, QLatin1Char('[')) << "parse error";
        QTest::newRow("engine close") << "1"
                                      << "transport close";
        QTest::newRow("second open") << "0{\"sid\":\"again\",\"pingInterval\":1,\"pingTimeout\":1}"
                                     << "";
        QTest::newRow("noop") << "6"
                              << "";
        QTest::newRow("pong") << "3"
                              << "";
        QTest::newRow("ack") << "43[]"
                             << "";
        QTest::newRow("other namespace") << "42/admin,[\"x\",1]"
                                         << "";
        // Announces one binary attachment that is not sent afterwards; the client must not hold
        // back the next text event to wait for it.
        QTest::newRow("binary event") << "451-[\"x\",{\"_placeholder\":true,\"num\":0}]"
                                      << "";
        QTest::newRow("late connect error") << "44{\"message\":\"late\"}"
                                            << "";
        QTest::newRow("second connect") << "40{\"sid\":\"other\"}"
                                        << "";
        QTest::newRow("event requesting ack") << "427[\"ask\",1]"
                                              << "";
    }
    void malformedFrames() {
        QFETCH(QString, frame);
        QFETCH(QString, reason);
        FakeServer server;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        QSignalSpy received(&client, &SocketIoClient::eventReceived);
        client.open();
        QVERIFY(connected.wait(5000));
        server.send(frame);
        if (reason.isEmpty()) {
            // Frames arrive in order: once "after" is in, `frame` was handled.
            server.send(QStringLiteral("42[\"after\",{\"ok\":true}]"));
            // Looks at the last event rather than the count, because the frame under test may be
            // an event of its own, as in the "event requesting ack" row.
            QTRY_VERIFY(!received.isEmpty() && received.last().at(0).toString() == "after");
            // A second open packet did not shorten the watchdog to 2 ms.
            clock.advance(1000);
            QCOMPARE(disconnected.size(), 0);
            QCOMPARE(client.socketId(), QStringLiteral("sio-1"));
            // Nothing answered an acknowledgement request.
            QVERIFY(std::none_of(server.at(0).frames.cbegin(), server.at(0).frames.cend(),
                                 [](const QString &f) { return f.startsWith("43"); }));
        } else {
            QVERIFY(disconnected.wait(5000));
            QCOMPARE(disconnected.at(0).at(0).toString(), reason);
            // ...and it comes back on its own, after the backoff.
            clock.advance(20);
            // The new connection needs the event loop, so it cannot finish before this wait begins
            // and the signal is not missed. The fake server numbers it 2, hence "sio-2".
            QVERIFY(connected.wait(5000));
            QCOMPARE(server.count(), 2);
            QCOMPARE(client.socketId(), QStringLiteral("sio-2"));
        }
    }

    void binaryFrameIgnored() {
        FakeServer server;
        QVERIFY(server.listen());
        SocketIoClient client(optionsFor(server.baseUrl()));
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        QSignalSpy received(&client, &SocketIoClient::eventReceived);
        client.open();
        QVERIFY(connected.wait(5000));
        // The explicit length keeps the zero byte: without it QByteArray would stop there and hold
        // one byte.
        server.last().socket->sendBinaryMessage(QByteArray("\x04\x00\xff", 3));
        server.send(QStringLiteral("42[\"after\"]"));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(disconnected.size(), 0);
    }

    void malformedOpenPacket_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("no sid") << "0{\"pingInterval\":1,\"pingTimeout\":1}";
        QTest::newRow("not json") << "0{";
        QTest::newRow("message before open") << "40{\"sid\":\"x\"}";
    }
    void malformedOpenPacket() {
        QFETCH(QString, frame);
        FakeServer server;
        server.sendOpen = false;
        QVERIFY(server.listen());
        SocketIoClient client(optionsFor(server.baseUrl()));
        QSignalSpy errors(&client, &SocketIoClient::connectError);
        QSignalSpy attempts(&client, &SocketIoClient::reconnectAttempt);
        client.open();
        QTRY_COMPARE(server.count(), 1);
        QTRY_VERIFY(server.last().socket->state() == QAbstractSocket::ConnectedState);
        server.send(frame);
        QVERIFY(errors.wait(2000));
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("parse error"));
        QVERIFY(client.isActive());
        // No manual clock here: the 20 ms backoff passes in real time. A bad open packet counts as
        // a failed attempt, not as a final refusal, so the client stays active.
        QVERIFY(attempts.wait(2000));
        // No CONNECT went to a server that never opened properly.
        QVERIFY(server.at(0).frames.isEmpty());
    }

    void openTimeout() {
        // Accepts TCP connections and never answers the WebSocket upgrade.
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> accepted;
        connect(&mute, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = mute.nextPendingConnection())
                accepted << s;
        });
        ClientOptions o =
            optionsFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort())));
        o.openTimeoutMs = 300;
        o.reconnect = {50, 50, 0};
        ManualScheduler clock;
        SocketIoClient client(o, nullptr, &clock);
        QSignalSpy errors(&client, &SocketIoClient::connectError);
        QSignalSpy attempts(&client, &SocketIoClient::reconnectAttempt);
        client.open();
        // Waiting for the TCP connection shows that the attempt got past connecting, so the
        // timeout below comes from the missing upgrade answer. The timer itself has been running
        // on the manual clock since open().
        QTRY_COMPARE(accepted.size(), 1);
        clock.advance(299);
        QCOMPARE(errors.size(), 0);
        clock.advance(1);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("timeout"));
        QVERIFY(client.isActive());
        // The next attempt follows on the schedule.
        clock.advance(49);
        QCOMPARE(attempts.size(), 0);
        clock.advance(1);
        QCOMPARE(attempts.size(), 1);
        QTRY_COMPARE(accepted.size(), 2);
    }

    void closedPortKeepsRetrying() {
        quint16 port = 0;
        {
            // Listening briefly and closing again yields a port number that was free a moment ago,
            // so connections to it are refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        ClientOptions o = optionsFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        // Starts at 40 ms and doubles: 40, 80, 160, and then 320 cut down to the 160 ms cap. With
        // no random part the steps can be checked to the millisecond.
        o.reconnect = {40, 160, 0};
        ManualScheduler clock;
        SocketIoClient client(o, nullptr, &clock);
        QStringList errors;
        QList<int> attemptNumbers;
        connect(&client, &SocketIoClient::connectError, this,
                [&](const QString &m) { errors << m; });
        connect(&client, &SocketIoClient::reconnectAttempt, this,
                [&](int n) { attemptNumbers << n; });
        client.open();
        // Each refusal waits out the next delay, doubling up to the cap.
        const QList<qint64> expected = {40, 80, 160, 160};
        for (int k = 0; k < 4; ++k) {
            // The refusal has to come in before the next delay is armed, so the clock stays put
            // until then. Stopping one millisecond short shows that the retry does not start
            // early.
            QTRY_COMPARE(errors.size(), k + 1);
            QCOMPARE(errors.last(), QStringLiteral("websocket error"));
            clock.advance(expected.at(k) - 1);
            QCOMPARE(attemptNumbers.size(), k);
            clock.advance(1);
            QCOMPARE(attemptNumbers.size(), k + 1);
        }
        // Five errors for four retries, since the first open() is an attempt that reconnectAttempt
        // does not count.
        QTRY_COMPARE(errors.size(), 5);
        QCOMPARE(attemptNumbers, QList<int>({1, 2, 3, 4}));
        QVERIFY(client.isActive());
        QVERIFY(!client.isConnected());
    }

    void refusalIsFinal_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("object with data")
            << "44{\"message\":\"not authorized\",\"data\":{\"code\":\"E_AUTH\"}}"
            << "not authorized" << QJsonValue(QJsonObject{{"code", "E_AUTH"}});
        // Absent data comes out as Undefined, which QJsonValue keeps distinct from Null, so a
        // handler can tell a missing field from an explicit null.
        QTest::newRow("object without data") << "44{\"message\":\"nope\"}"
                                             << "nope" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("legacy string") << "44\"old style\""
                                       << "old style" << QJsonValue(QJsonValue::Undefined);
    }
    void refusalIsFinal() {
        QFETCH(QString, reply);
        QFETCH(QString, message);
        QFETCH(QJsonValue, data);
        FakeServer server;
        server.connectReply = reply;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy errors(&client, &SocketIoClient::connectError);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        // Emitted before open() so there is something in the buffer; a refused client must not
        // flush it, which the eventsOn check near the end confirms.
        client.emitEvent(QStringLiteral("queued"));
        client.open();
        QVERIFY(errors.wait(3000));
        QCOMPARE(errors.at(0).at(0).toString(), message);
        QCOMPARE(errors.at(0).at(1).value<QJsonValue>(), data);
        // An answer of type "44" is the server's decision, not a network fault, and a retry would
        // send the same token again. The client stops instead of planning one.
        QVERIFY(!client.isActive());
        QCOMPARE(client.state(), SocketIoClient::State::Stopped);
        QCOMPARE(clock.pendingCount(), 0); // no reconnection planned
        clock.advance(300);                // fifteen backoff periods
        QCoreApplication::processEvents();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(connected.size(), 0);
        QCOMPARE(server.count(), 1);
        QVERIFY(server.eventsOn(0).isEmpty());
        // The client closed the WebSocket itself.
        QTRY_VERIFY(!server.at(0).socket ||
                    server.at(0).socket->state() != QAbstractSocket::ConnectedState);
    }

    void incompatibleConnectReplyRetries() {
        FakeServer server;
        // A CONNECT answer without a sid cannot be used, but it is not a refusal either, so it is
        // handled like a failed attempt and retried.
        server.connectReply = QStringLiteral("40");
        QVERIFY(server.listen());
        SocketIoClient client(optionsFor(server.baseUrl()));
        QSignalSpy errors(&client, &SocketIoClient::connectError);
        client.open();
        QVERIFY(errors.wait(3000));
        QVERIFY(client.isActive());
        QTRY_VERIFY(server.count() >= 2);
    }

    void serverDisconnectStops() {
        FakeServer server;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        client.open();
        QVERIFY(connected.wait(5000));
        // A DISCONNECT packet is deliberate, unlike a dropped socket: the client does not
        // reconnect, and the empty scheduler shows that the heartbeat watchdog is gone too.
        server.send(QStringLiteral("41"));
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("io server disconnect"));
        QVERIFY(!client.isActive());
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(300);
        QCoreApplication::processEvents();
        QCOMPARE(server.count(), 1);
        QCOMPARE(connected.size(), 1);
    }

    // Emits made while not connected go out, in order, right after the next
    // CONNECT answer and before anything the connected handlers send; they
    // survive a lost connection.
    void sendBufferOrder() {
        FakeServer server;
        QVERIFY(server.listen());
        SocketIoClient client(optionsFor(server.baseUrl()));
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        int connects = 0;
        // The handler emits from inside the connected signal, where "hello" would overtake "a" and
        // "b" if the buffer were flushed after the signal. Its argument is the running count of
        // connections, so the two "hello" frames differ.
        connect(&client, &SocketIoClient::connected, this, [&] {
            ++connects;
            client.emitEvent(QStringLiteral("hello"), connects);
        });
        client.emitEvent(QStringLiteral("a"));
        client.emitEvent(QStringLiteral("b"), QJsonObject{{"x", QStringLiteral("é")}});
        QCOMPARE(client.bufferedCount(), 2);
        client.open();
        QTRY_COMPARE(server.count() > 0 ? server.eventsOn(0).size() : 0, 3);
        QCOMPARE(server.eventsOn(0),
                 QStringList({"42[\"a\"]", QString::fromUtf8("42[\"b\",{\"x\":\"é\"}]"),
                              "42[\"hello\",1]"}));
        QCOMPARE(client.bufferedCount(), 0);
        // Written at once while connected.
        client.emitEvent(QStringLiteral("now"));
        QCOMPARE(client.bufferedCount(), 0);
        QTRY_COMPARE(server.eventsOn(0).size(), 4);

        server.at(0).socket->close();
        QVERIFY(disconnected.wait(2000));
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("transport close"));
        // Nothing between the wait above and the count below returns to the event loop, so the
        // client cannot reconnect in between and both emits are still in the buffer.
        client.emitEvent(QStringLiteral("c"), 3);
        // An explicit Null is written out as an argument, whereas "a" above, emitted without one,
        // becomes an array holding just the name.
        client.emitEvent(QStringLiteral("d"), QJsonValue::Null);
        QCOMPARE(client.bufferedCount(), 2);
        QTRY_COMPARE(connects, 2);
        QTRY_COMPARE(server.eventsOn(1).size(), 3);
        QCOMPARE(server.eventsOn(1),
                 QStringList({"42[\"c\",3]", "42[\"d\",null]", "42[\"hello\",2]"}));
        QCOMPARE(server.at(1).frames.value(0), QStringLiteral("40{\"token\":\"%1\"}").arg(kToken));
    }

    // A heartbeat deadline that passed while the watchdog timer was held up
    // (a stalled event loop) counts as disconnected: the emit is kept for the
    // next connection rather than written into a dead one.
    void staleDeadlineBuffersEmit() {
        FakeServer server;
        QVERIFY(server.listen());
        ManualScheduler clock;
        SocketIoClient client(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        QSignalSpy disconnected(&client, &SocketIoClient::disconnected);
        client.open();
        QVERIFY(connected.wait(5000));
        // stall() moves the time without letting the due timer run. At 45000 ms the deadline is
        // reached but not passed, so the emit is written; at 45001 ms it is late and the emit goes
        // into the buffer.
        clock.stall(25000 + 20000); // exactly at the deadline: still fine
        client.emitEvent(QStringLiteral("inTime"));
        QCOMPARE(client.bufferedCount(), 0);
        clock.stall(1);
        client.emitEvent(QStringLiteral("late"), 1);
        QCOMPARE(client.bufferedCount(), 1);
        // The wait succeeds on a signal that arrives from now on, so the disconnect is reported
        // from the event loop and not from inside emitEvent, whose caller would otherwise see the
        // state change under it.
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("ping timeout"));
        clock.advance(20); // the backoff
        QVERIFY(connected.wait(5000));
        QTRY_COMPARE(server.eventsOn(1).size(), 1);
        QCOMPARE(server.eventsOn(1).at(0), QStringLiteral("42[\"late\",1]"));
        QCOMPARE(server.eventsOn(0), QStringList({"42[\"inTime\"]"}));
    }

    void reservedNamesRefused() {
        SocketIoClient client(optionsFor(QUrl(QStringLiteral("http://127.0.0.1:1"))));
        for (const char *name : {"connect", "connect_error", "disconnect", "disconnecting",
                                 "newListener", "removeListener"})
            QVERIFY(!client.emitEvent(QString::fromLatin1(name), 1));
        QCOMPARE(client.bufferedCount(), 0);
        // Whole names are compared: "connected" merely starts like "connect" and is allowed.
        // open() is not called, so an accepted emit shows up in the buffer.
        QVERIFY(client.emitEvent(QStringLiteral("connected"), 1));
        QCOMPARE(client.bufferedCount(), 1);
    }

    void clientDisconnect_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnectFromServer") << false;
        QTest::newRow("destroyed") << true;
    }
    void clientDisconnect() {
        QFETCH(bool, destroy);
        FakeServer server;
        QVERIFY(server.listen());
        ManualScheduler clock;
        auto client =
            std::make_unique<SocketIoClient>(optionsFor(server.baseUrl()), nullptr, &clock);
        QSignalSpy connected(client.get(), &SocketIoClient::connected);
        QSignalSpy disconnected(client.get(), &SocketIoClient::disconnected);
        client->open();
        QVERIFY(connected.wait(5000));
        QSignalSpy closed(server.at(0).socket.data(), &QWebSocket::disconnected);
        if (destroy) {
            client.reset();
            QCOMPARE(disconnected.size(), 0); // no signals from a dying client
        } else {
            client->disconnectFromServer();
            QCOMPARE(disconnected.size(), 1);
            QCOMPARE(disconnected.at(0).at(0).toString(), QStringLiteral("io client disconnect"));
            QVERIFY(!client->isActive());
        }
        QVERIFY(closed.wait(3000));
        // Both ways of leaving send the DISCONNECT packet before the socket closes, so the server
        // learns that it was on purpose.
        QCOMPARE(server.at(0).frames.last(), QStringLiteral("41"));
        QCOMPARE(clock.pendingCount(), 0); // nothing left to reconnect
        clock.advance(1000);
        QCoreApplication::processEvents();
        QCOMPARE(server.count(), 1);
    }

    // Teardown drops what was still waiting to be sent.
    void disconnectDropsBuffer() {
        FakeServer server;
        // Holds the client between sending CONNECT and getting an answer: the socket is open, yet
        // emits still have to be buffered.
        server.answerConnect = false;
        QVERIFY(server.listen());
        SocketIoClient client(optionsFor(server.baseUrl()));
        client.open();
        QTRY_COMPARE(server.count() > 0 ? server.at(0).frames.size() : 0, 1);
        client.emitEvent(QStringLiteral("lost"));
        QCOMPARE(client.bufferedCount(), 1);
        client.disconnectFromServer();
        QCOMPARE(client.bufferedCount(), 0);
        // Not connected, so no DISCONNECT packet; the socket is closed.
        QCOMPARE(server.at(0).frames,
                 QStringList({QStringLiteral("40{\"token\":\"%1\"}").arg(kToken)}));

        server.answerConnect = true;
        QSignalSpy connected(&client, &SocketIoClient::connected);
        // disconnectFromServer() stops the client but does not use it up: it can buffer and open
        // again, and "lost" must not come back with the second connection.
        client.emitEvent(QStringLiteral("kept"));
        client.open();
        QVERIFY(connected.wait(5000));
        QTRY_COMPARE(server.eventsOn(1).size(), 1);
        QCOMPARE(server.eventsOn(1), QStringList({"42[\"kept\"]"}));
    }

    // A handler that deletes the client in the middle of any of its signals
    // is safe, and nothing of the client carries on afterwards.
    void deleteFromHandler_data() {
        QTest::addColumn<QString>("signal");
        QTest::newRow("connected") << "connected";
        QTest::newRow("eventReceived") << "eventReceived";
        QTest::newRow("disconnected") << "disconnected";
        QTest::newRow("reconnectAttempt") << "reconnectAttempt";
        QTest::newRow("connectError refused") << "connectError";
    }
    // Runs once per signal name, with a handler that deletes the client while that signal is being
    // emitted. A client that touched its members after the emit would then use freed memory.
    void deleteFromHandler() {
        QFETCH(QString, signal);
        FakeServer server;
        if (signal == "connectError")
            server.connectReply = QStringLiteral("44{\"message\":\"no\"}");
        QVERIFY(server.listen());
        ManualScheduler clock;
        // Has no parent, so the handler is what deletes it; the QPointer then reads null, which
        // the checks below use to see that it happened.
        QPointer<SocketIoClient> client =
            new SocketIoClient(optionsFor(server.baseUrl()), nullptr, &clock);
        const auto kill = [&] { delete client.data(); };
        if (signal == "connected")
            connect(client, &SocketIoClient::connected, this, kill);
        else if (signal == "eventReceived")
            connect(client, &SocketIoClient::eventReceived, this, kill);
        else if (signal == "disconnected")
            connect(client, &SocketIoClient::disconnected, this, kill);
        else if (signal == "reconnectAttempt")
            connect(client, &SocketIoClient::reconnectAttempt, this, kill);
        else
            connect(client, &SocketIoClient::connectError, this, kill);
        client->emitEvent(QStringLiteral("buffered"));
        client->open();
        QTRY_COMPARE(server.count(), 1);
        QTRY_VERIFY(server.at(0).frames.size() >= 1);
        // The "connected" and "connectError" rows delete the client during the handshake and need
        // no further frame; this gives them time to get there.
        QTest::qWait(50);
        // For the rows still alive, an event triggers eventReceived, while the undecodable "x"
        // causes a parse error, which leads to disconnected and, one 20 ms backoff later, to
        // reconnectAttempt. The wait that follows steps the clock by 20 ms at each poll while the
        // client exists; its comma expression yields false so that polling goes on.
        if (client)
            server.send(signal == "eventReceived" ? QStringLiteral("42[\"x\"]")
                                                  : QStringLiteral("x"));
        // The reconnection (for "reconnectAttempt") waits for the clock.
        QTRY_VERIFY(client.isNull() || (clock.advance(20), false));
        // Deleted before any reconnection could start, and its timers with it.
        QCOMPARE(clock.pendingCount(), 0);
        clock.advance(1000);
        QCoreApplication::processEvents();
        QCOMPARE(server.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSocketIoClient)
#include "tst_socketio_client.moc"
