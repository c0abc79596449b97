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
        if (in.contains("\r\n\r\n"))
            return in.mid(9, 3).toInt();
        QTest::qWait(10);
    }
    return 0;
}

} // namespace

class TestDevserverHttp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void refusedBodiesNeverReachTheirRoute_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("calls");
        QTest::newRow("fits") << QByteArray("POST /r HTTP/1.1\r\nContent-Length: 4\r\n\r\n1234")
                              << 200 << 1;
        QTest::newRow("too long by one")
            << QByteArray("POST /r HTTP/1.1\r\nContent-Length: 101\r\n\r\n") << 413 << 0;
        QTest::newRow("negative") << QByteArray("POST /r HTTP/1.1\r\nContent-Length: -1\r\n\r\n")
                                  << 400 << 0;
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
        server.route("POST", "/r", handler);
        server.route("GET", "/r", handler);
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(s.waitForConnected(3000));
        s.write(request);
        QCOMPARE(readStatus(s), status);
        QCOMPARE(called, calls);
    }

    // Past the cap new connections wait in the backlog; they are served once
    // the silent ones are timed out.
    void connectionCapHoldsNewOnesBack() {
        HttpLimits limits;
        limits.maxConnections = 2;
        limits.requestTimeoutMs = 400;
        HttpServer server(limits);
        server.route("GET", "/r", [](const HttpRequest &) { return HttpReply::noContent(); });
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        QTcpSocket silent1, silent2, late;
        for (QTcpSocket *s : {&silent1, &silent2}) {
            s->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(s->waitForConnected(3000));
        }
        QTRY_COMPARE(server.openConnections(), 2);
        late.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(late.waitForConnected(3000)); // in the kernel's backlog
        late.write("GET /r HTTP/1.1\r\n\r\n");
        QTest::qWait(150);
        QCOMPARE(server.openConnections(), 2);
        QVERIFY(late.bytesAvailable() == 0);
        QElapsedTimer t;
        t.start();
        QCOMPARE(readStatus(late, 5000), 204);
        QVERIFY(t.elapsed() >= 100);
        QTRY_COMPARE(silent1.state(), QAbstractSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(TestDevserverHttp)
#include "tst_devserver_http.moc"
