// The devserver's HTTP reader in process: the connection cap, and that a
// refused request never reaches its route.
#include "devserver/http/httpserver.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace devserver;

namespace {

// Reads one answer's status line, running the event loop meanwhile.
int readStatus(QTcpSocket &s, int ms = 3000) {
    QByteArray in;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        in += s.readAll();
        // The blank line ends the head. In "HTTP/1.1 413 ..." the status is the three characters
        // from offset 9; a body is neither awaited nor checked.
        if (in.contains("\r\n\r\n"))
            return in.mid(9, 3).toInt();
        // The server lives in this same thread, so the wait has to run the event loop; a blocking
        // socket wait would keep the server from ever answering.
        QTest::qWait(10);
    }
    // No answer has status 0, so a timeout fails the caller's comparison.
    return 0;
}

} // namespace

// Each test row builds its own HttpServer on a free loopback port and talks to it through plain
// sockets, which can send what an HTTP library would refuse to. Handlers count their calls in
// local variables, so a test sees both the answer and whether the request got through. Server and
// clients share one event loop, so every wait for an answer must keep it running.
class TestDevserverHttp : public QObject {
    Q_OBJECT

private slots:
    // Test mode points the standard paths at test locations, away from the user's own data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedBodiesNeverReachTheirRoute_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("calls");
        QTest::newRow("fits") << QByteArray("POST /r HTTP/1.1\r\nContent-Length: 4\r\n\r\n1234")
                              << 200 << 1;
        // The limit is set to 100 below, so 101 is the first length refused. No body follows: the
        // 413 has to come from the head alone.
        QTest::newRow("too long by one")
            << QByteArray("POST /r HTTP/1.1\r\nContent-Length: 101\r\n\r\n") << 413 << 0;
        QTest::newRow("negative") << QByteArray("POST /r HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                  << 400 << 0;
        // Four bytes do follow, so a lenient number parser would read +4 as 4 and serve the
        // request.
        QTest::newRow("with a sign")
            << QByteArray("POST /r HTTP/1.1\r\nContent-Length: +4\r\n\r\n1234") << 400 << 0;
        QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0\r\n\r\n") << 400 << 0;
        QTest::newRow("folded header")
            << QByteArray("GET /r HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n") << 400 << 0;
    }
    void refusedBodiesNeverReachTheirRoute() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QFETCH(int, calls);
        HttpLimits limits;
        limits.maxBodyBytes = 100;
        HttpServer server(limits);
        int called = 0;
        const auto handler = [&](const HttpRequest &r) {
            ++called;
            return HttpReply::json(200, QJsonObject{{"got", QString::fromLatin1(r.body)}});
        };
        // Rows use GET as well as POST on this path. With both routed, a request that slips
        // through is counted instead of ending in a missing route.
        server.route("POST", "/r", handler);
        server.route("GET", "/r", handler);
        // Port 0 lets the system choose a free one; listen returns the port it got, and 0 counts
        // as failure.
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        s.write(request);
        QCOMPARE(readStatus(s), status);
        QCOMPARE(called, calls);
    }

    // At the cap a new connection replaces the oldest silent one, else the
    // one whose request has trickled in for longer than the slow-request
    // limit (half-sent heads must not lock everyone out); while every request
    // is arriving in good time, it waits for one of them to end.
    void connectionCap_data() {
        QTest::addColumn<QByteArray>("crowdSends");
        QTest::addColumn<int>("crowdAgeMs");
        QTest::addColumn<bool>("servedAtOnce");
        const QByteArray halfHead("GET /r HTTP/1.1\r\nHost");
        QTest::newRow("silent crowd") << QByteArray() << 50 << true;
        // 300 ms is past the slow-request limit of 200 ms, so the oldest of the crowd may be
        // replaced at once.
        QTest::newRow("half-sent heads, slow") << halfHead << 300 << true;
        // At 20 ms nobody is slow yet; the newcomer has to wait about 180 ms more.
        QTest::newRow("half-sent heads, just begun") << halfHead << 20 << false;
    }
    void connectionCap() {
        QFETCH(QByteArray, crowdSends);
        QFETCH(int, crowdAgeMs);
        QFETCH(bool, servedAtOnce);
        HttpLimits limits;
        limits.maxConnections = 2;
        // The request timeout lies far above the slow limit, so the elapsed time tells a replaced
        // connection from one that merely timed out.
        limits.requestTimeoutMs = 1500;
        limits.slowRequestMs = 200;
        HttpServer server(limits);
        server.route("GET", "/r", [](const HttpRequest &) { return HttpReply::noContent(); });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QTcpSocket first, second, late;
        for (QTcpSocket *s : {&first, &second}) {
            s->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(s->waitForConnected(3000));
            s->write(crowdSends);
            // Waiting for the count after each connect fixes the order of arrival: first is the
            // oldest for certain. For the silent crowd the write above sends nothing.
            QTRY_COMPARE(server.openConnections(), s == &first ? 1 : 2);
        }
        QTest::qWait(crowdAgeMs); // let the crowd's bytes arrive, and age
        QElapsedTimer t;
        t.start();
        late.connectToHost(QHostAddress::LocalHost, port);
        // This succeeds even at the cap, since the kernel completes the connection before the
        // server accepts it. Only the 204 below proves service.
        QVERIFY(late.waitForConnected(3000));
        late.write("GET /r HTTP/1.1\r\n\r\n");
        QCOMPARE(readStatus(late, 5000), 204);
        if (servedAtOnce) {
            // 150 ms is below the slow limit, so an answer this early cannot come from waiting for
            // a connection to turn slow.
            QVERIFY2(t.elapsed() < 150, qPrintable(QString::number(t.elapsed())));
            QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState); // the oldest
            QCOMPARE(second.state(), QAbstractSocket::ConnectedState);
        } else {
            // Served once a crowd member became slow and could be replaced,
            // well before the crowd's requests time out.
            QVERIFY2(t.elapsed() >= 150 && t.elapsed() < 1000,
                     qPrintable(QString::number(t.elapsed())));
        }
        QVERIFY(server.openConnections() <= 2);
    }

    // A WebSocket upgrade answered here: only a well-formed version 13
    // handshake reaches the handler, with what followed the request's head.
    void directWebSocketHandshake_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("version");
        const QByteArray v11 = "HTTP/1.1";
        const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        // Upgrade is the second item of the Connection list, so the header must be searched by
        // token and not compared as a whole.
        const QByteArray good = "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" + key +
                                "Sec-WebSocket-Version: 13\r\n";
        QTest::newRow("good") << good << 101 << v11;
        QTest::newRow("HTTP/1.0") << good << 400 << QByteArray("HTTP/1.0");
        QTest::newRow("no upgrade token in Connection")
            << "Upgrade: websocket\r\nConnection: keep-alive\r\n" + key +
                   "Sec-WebSocket-Version: 13\r\n"
            << 400 << v11;
        QTest::newRow("version 8") << "Upgrade: websocket\r\nConnection: Upgrade\r\n" + key +
                                          "Sec-WebSocket-Version: 8\r\n"
                                   << 400 << v11;
        // A key must decode to 16 bytes; eight base64 characters with one pad give only five.
        QTest::newRow("short key") << QByteArray("Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                                 "Sec-WebSocket-Key: c2hvcnQ=\r\n"
                                                 "Sec-WebSocket-Version: 13\r\n")
                                   << 400 << v11;
        QTest::newRow("refused by the check") << good + "X-Refuse: 1\r\n" << 403 << v11;
    }
    void directWebSocketHandshake() {
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QByteArray, version);
        HttpServer server;
        int handed = 0;
        QByteArray pending;
        // The first callback may refuse: a reply is sent as the answer, while nullopt lets the
        // handshake go on to the second, which receives the socket.
        server.addDirectWebSocket(
            "/ws",
            [](const HttpRequest &r) -> std::optional<HttpReply> {
                if (!r.header("x-refuse").isEmpty())
                    return HttpReply::json(403, QJsonObject{});
                return std::nullopt;
            },
            [&](QTcpSocket *socket, const QByteArray &rest, const QHostAddress &) {
                ++handed;
                pending = rest;
                socket->flush(); // the answer, then the socket is done with
                socket->disconnectFromHost();
            });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        // The extra bytes go out in the same write as the head, so the server may well read them
        // together. They belong to the WebSocket stream and must be handed on, not dropped.
        s.write("GET /ws " + version + "\r\nHost: x\r\n" + headers + "\r\nFIRST-FRAME");
        QByteArray in;
        // The macro repeats the whole expression, so each round appends what has arrived to the
        // same buffer.
        QTRY_VERIFY(in.append(s.readAll()).contains("\r\n\r\n"));
        QCOMPARE(in.mid(9, 3).toInt(), status);
        QCOMPARE(handed, status == 101 ? 1 : 0);
        if (status == 101) {
            // This value is derived from the key sent above; changing one means changing the
            // other.
            QVERIFY(in.contains("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
            QCOMPARE(pending, QByteArray("FIRST-FRAME"));
        } else {
            QTRY_COMPARE(s.state(), QAbstractSocket::UnconnectedState);
        }
    }
};

QTEST_GUILESS_MAIN(TestDevserverHttp)
#include "tst_devserver_http.moc"
