// What one HTTP client may make a real devserver hold: bodies are judged by
// their announced size, requests must arrive in time, idle connections end,
// and the /dev helpers answer loopback Host names only.
#include "integration/devserverharness.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

using namespace devtest;

namespace {

// A raw connection, for requests a well-behaved client would not send.
class RawClient {
public:
    explicit RawClient(const QString &baseUrl) {
        const QUrl url(baseUrl);
        m_socket.connectToHost(url.host(), quint16(url.port()));
    }
    bool waitConnected() { return m_socket.waitForConnected(3000); }
    void send(const QByteArray &bytes) {
        m_socket.write(bytes);
        m_socket.flush();
    }
    // Waits for a whole answer (head and Content-Length body); returns its
    // status, or 0 when none came within `ms`.
    int readStatus(int ms = 3000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            m_in += m_socket.readAll();
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QByteArray head = m_in.left(end);
                qsizetype length = 0;
                for (const QByteArray &line : head.split('\n'))
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                if (m_in.size() >= end + 4 + length) {
                    m_lastHead = head;
                    m_in.remove(0, end + 4 + length);
                    return head.mid(9, 3).toInt();
                }
            }
            if (m_socket.state() != QAbstractSocket::ConnectedState && !m_socket.bytesAvailable())
                return 0;
            m_socket.waitForReadyRead(50);
        }
        return 0;
    }
    // Whether the server ends the connection within `ms`.
    bool waitClosed(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                return true;
            m_socket.readAll();
            m_socket.waitForReadyRead(50);
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                return true;
        }
        return false;
    }
    QByteArray lastHead() const { return m_lastHead; }
    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_in;
    QByteArray m_lastHead;
};

QByteArray hostOf(const QString &baseUrl) {
    return QUrl(baseUrl).authority().toLatin1();
}

} // namespace

class TestDevserverLimits : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    DevServer m_server;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0", "--request-timeout-ms", "600",
                                              "--idle-timeout-ms", "900"}));
    }
    void cleanupTestCase() { m_server.kill(); }

    // Refused from the head alone: the body is never sent, yet the answer comes
    // at once and the connection ends.
    void bodyRefusedFromTheHead_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("status");
        QTest::newRow("1 GiB on POST /groups")
            << QByteArray("POST /groups HTTP/1.1\r\nContent-Type: application/json\r\n"
                          "Content-Length: 1073741824\r\n")
            << 413;
        QTest::newRow("one byte over 64 KiB")
            << QByteArray("POST /status HTTP/1.1\r\nContent-Length: 65537\r\n") << 413;
        QTest::newRow("a length past 64 bits")
            << QByteArray("POST /groups HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n")
            << 413;
        QTest::newRow("two lengths") << QByteArray("POST /groups HTTP/1.1\r\nContent-Length: 1\r\n"
                                                   "Content-Length: 2\r\n")
                                     << 400;
        QTest::newRow("chunked") << QByteArray(
                                        "POST /groups HTTP/1.1\r\nTransfer-Encoding: chunked\r\n")
                                 << 411;
        QTest::newRow("endless head")
            << QByteArray("GET /auth/v1/settings HTTP/1.1\r\nX-Pad: " + QByteArray(40000, 'a') +
                          "\r\n")
            << 431;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n") << 400;
    }
    void bodyRefusedFromTheHead() {
        QFETCH(QByteArray, head);
        QFETCH(int, status);
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        QElapsedTimer t;
        t.start();
        c.send(head + "Host: " + hostOf(m_server.baseUrl()) + "\r\n\r\n");
        QCOMPARE(c.readStatus(), status);
        QVERIFY(c.lastHead().toLower().contains("connection: close"));
        QVERIFY(c.waitClosed(3000));
        QVERIFY2(t.elapsed() < 500, "the refusal waited for the request deadline");
    }

    // A refused body that is sent anyway is thrown away, and the answer still
    // reaches the client.
    void refusalSurvivesABodySentAnyway() {
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        c.send("POST /groups HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" +
               QByteArray(200000, '{'));
        QCOMPARE(c.readStatus(), 413);
        QVERIFY(c.waitClosed(3000));
    }

    void keepAliveServesRequestsInTurn() {
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        const QByteArray get = "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n";
        // two at once (pipelined), then one more on the same connection
        c.send(get + "POST /groups HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
        QCOMPARE(c.readStatus(), 404);
        QCOMPARE(c.readStatus(), 401); // no account
        c.send(get);
        QCOMPARE(c.readStatus(), 404);
        QCOMPARE(c.socket().state(), QAbstractSocket::ConnectedState);
    }

    // The server runs with a 600 ms request deadline and a 900 ms idle one.
    void slowClientsAreCut_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("status"); // the answer before the close, 0: none
        QTest::addColumn<int>("minMs");
        QTest::newRow("silent") << QByteArray() << 0 << 400;
        QTest::newRow("half a head") << QByteArray("GET /nowhere HTTP/1.1\r\nHo") << 408 << 400;
        QTest::newRow("head without its body")
            << QByteArray("POST /groups HTTP/1.1\r\nContent-Length: 10\r\n\r\n{") << 408 << 400;
        QTest::newRow("idle after a request")
            << QByteArray("GET /nowhere HTTP/1.1\r\n\r\n") << 404 << 700;
    }
    void slowClientsAreCut() {
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        QFETCH(int, minMs);
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        QElapsedTimer t;
        t.start();
        if (!sent.isEmpty())
            c.send(sent);
        QCOMPARE(c.readStatus(5000), status);
        QVERIFY(c.waitClosed(5000));
        QVERIFY2(t.elapsed() >= minMs, qPrintable(QString::number(t.elapsed())));
    }

    // A request that trickles in but is whole before its deadline is served.
    void slowButInTimeIsServed() {
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        c.send("GET /nowhere HTTP/1.1\r\n");
        QTest::qWait(200);
        c.send("Host: x\r\n");
        QTest::qWait(200);
        c.send("\r\n");
        QCOMPARE(c.readStatus(), 404);
    }

    // Many silent connections neither lock others out nor stay for good.
    void silentCrowdDoesNotLockOut() {
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        const QUrl url(m_server.baseUrl());
        // One after the other: a burst would overflow the listen backlog, and
        // the kernel's retries would be measured instead of the server.
        for (int i = 0; i < 300; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(url.host(), quint16(url.port()));
            QVERIFY(crowd.back()->waitForConnected(3000));
        }
        Http http(m_server.baseUrl());
        QCOMPARE(http.send("GET", "/nowhere").status, 404);
        const auto open = [&] {
            return std::count_if(crowd.begin(), crowd.end(), [](const auto &s) {
                s->readAll();
                return s->state() != QAbstractSocket::UnconnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(open(), 0, 10000);
    }

    // A page on another site can resolve its own name to 127.0.0.1; the
    // mailbox must not answer it. The Host field must be one, and name a
    // loopback host with at most a numeric port: "localhost:80@evil" and a
    // second field behind a loopback one are somebody else's.
    void mailboxWantsALoopbackHost_data() {
        QTest::addColumn<QByteArray>("hostLines");
        QTest::addColumn<bool>("allowed");
        const auto h = [](const QByteArray &v) { return "Host: " + v + "\r\n"; };
        QTest::newRow("127.0.0.1 with port") << h(hostOf(m_server.baseUrl())) << true;
        QTest::newRow("127.0.0.1") << h("127.0.0.1") << true;
        QTest::newRow("localhost with port") << h("localhost:54330") << true;
        QTest::newRow("LOCALHOST") << h("LOCALHOST") << true;
        QTest::newRow("[::1] with port") << h("[::1]:54330") << true;
        QTest::newRow("[::1]") << h("[::1]") << true;
        QTest::newRow("rebinding name") << h("attacker.example:54330") << false;
        QTest::newRow("loopback-looking name") << h("127.0.0.1.nip.io") << false;
        QTest::newRow("localhost suffix") << h("localhost.attacker.example") << false;
        QTest::newRow("bracket junk") << h("[::1]x") << false;
        QTest::newRow("userinfo after the port") << h("localhost:80@evil") << false;
        QTest::newRow("name after the port") << h("127.0.0.1:80.evil.example") << false;
        QTest::newRow("empty port") << h("localhost:") << false;
        QTest::newRow("port out of range") << h("localhost:65536") << false;
        QTest::newRow("bracketed port junk") << h("[::1]:1x") << false;
        QTest::newRow("two fields, loopback first")
            << h("127.0.0.1") + h("attacker.example") << false;
        QTest::newRow("two loopback fields") << h("127.0.0.1") + h("localhost") << false;
        QTest::newRow("no host") << QByteArray() << false;
    }
    void mailboxWantsALoopbackHost() {
        QFETCH(QByteArray, hostLines);
        QFETCH(bool, allowed);
        RawClient c(m_server.baseUrl());
        QVERIFY(c.waitConnected());
        c.send("GET /dev/mailbox?email=a%40example.com HTTP/1.1\r\n" + hostLines + "\r\n");
        QCOMPARE(c.readStatus(), allowed ? 200 : 403);
    }
};

QTEST_GUILESS_MAIN(TestDevserverLimits)
#include "tst_devserver_limits.moc"
