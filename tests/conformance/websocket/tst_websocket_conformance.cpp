// Our WebSocket client against a server nobody here wrote: the `ws` package,
// run by Node on a loopback port the test picks. The same Node process also
// plays a scripted server that breaks the framing rules.
#include "net/websocket/websocketclient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/types.h>

using nookling::net::WebSocketClient;
using Error = WebSocketClient::Error;

namespace {

// Listening on port 0 makes the system choose a free port. The probe closes when the function
// returns, which lets the Node peer bind that number. Returns 0 when listening fails.
quint16 pickPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The payloads peer.js builds: ASCII letters, bytes, or "é漢🐈" repeated.
QByteArray payload(const QString &kind, qsizetype size) {
    // One repeat is 9 bytes (2 + 3 + 4), so size should be a multiple of 9: 27 gives three
    // repeats, while 30 would also give only 27 bytes.
    if (kind == QLatin1String("utf8"))
        return QStringLiteral("é漢🐈").toUtf8().repeated(size / 9);
    QByteArray b(size, Qt::Uninitialized);
    // Text cycles through a to z. Binary starts 3, 10, 17 and wraps at 256 (index 36 gives 255,
    // index 37 gives 6); as 7 is odd, 256 bytes in a row hold every byte value once, zero
    // included.
    for (qsizetype i = 0; i < size; ++i)
        b[i] = kind == QLatin1String("text") ? char('a' + i % 26) : char((i * 7 + 3) & 0xff);
    return b;
}

// tests/conformance/websocket/peer.js, killed by its PID at the end.
class NodePeer {
public:
    ~NodePeer() { kill(); }

    // Starts peer.js and returns true once it has reported that it listens. A false return may
    // leave a process behind in m_process, which kill() or the destructor then ends.
    bool start(quint16 port, const QStringList &extra) {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString dir = qEnvironmentVariable("NOOKLING_WEBSOCKET_PEER_DIR");
        if (node.isEmpty() || !QDir(dir).exists(QStringLiteral("node_modules/ws"))) {
            qWarning("node or the npm peer is missing (run scripts/npm-setup.sh)");
            return false;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setWorkingDirectory(dir);
        // Only stderr is passed through to the test's own output; stdout stays readable here
        // because it carries the reports.
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] {
            // The peer writes one JSON object per line. An unfinished line stays in the buffer
            // until the rest arrives, and a line that is not a JSON object parses to an empty one
            // and is dropped.
            while (m_process->canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(m_process->readLine()).object();
                if (!o.isEmpty())
                    m_reports << o;
            }
        });
        m_process->start(
            node,
            QStringList{QStringLiteral("peer.js"), QStringLiteral("--port=%1").arg(port)} + extra);
        if (!m_process->waitForStarted(5000))
            return false;
        m_pid = m_process->processId();
        QElapsedTimer t;
        t.start();
        // Waits up to a minute, but gives up at once if the peer exits, for instance because it
        // could not bind its port.
        while (t.elapsed() < 60000 && m_process->state() == QProcess::Running) {
            if (!of(QStringLiteral("listening"), {}).isEmpty())
                return true;
            // qWait() runs the event loop, without which the stdout handler above would not be
            // called and no report would ever show up.
            QTest::qWait(20);
        }
        return false;
    }

    // May be called repeatedly: the first call resets m_process, so the destructor finds nothing
    // to do after cleanupTestCase.
    void kill() {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
            // Waiting lets QProcess notice the exit before it is destroyed; destroying it while
            // running would print a warning and kill again.
            m_process->waitForFinished(5000);
        }
        m_process.reset();
    }

    // Reports of one kind, about the connection on `path` (any when empty).
    QList<QJsonObject> of(const QString &ev, const QString &path) const {
        // The result is a copy in order of arrival. Callers often take value(0), which yields an
        // empty object when there is no report yet, so a QTRY_ macro can keep polling without an
        // index out of range.
        QList<QJsonObject> out;
        for (const QJsonObject &o : m_reports)
            if (o.value(QLatin1String("ev")).toString() == ev &&
                (path.isEmpty() || o.value(QLatin1String("path")).toString() == path))
                out << o;
        return out;
    }
    // Drops the reports of earlier tests, so that counts such as "exactly one request" refer to
    // the current row alone.
    void forget() { m_reports.clear(); }

private:
    std::unique_ptr<QProcess> m_process;
    qint64 m_pid = 0;
    QList<QJsonObject> m_reports;
};

// A certificate for 127.0.0.1 signed by nobody, made with openssl in `dir`;
// false when there is no openssl.
bool makeCertificate(const QString &dir) {
    // A failed or timed-out openssl run also gives false, and the caller then goes on without TLS.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return false;
    QProcess p;
    p.setWorkingDirectory(dir);
    // -nodes leaves the key without a passphrase, which nobody could type in here. The
    // subjectAltName entry is needed because the client connects to an IP address, and the
    // certificate has to name it. The relative file names land in `dir`, the working directory.
    p.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                      "key.pem", "-out", "cert.pem"});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One client with spies on everything it reports.
struct Probe {
    explicit Probe(WebSocketClient::Options options = {})
        : client(options), connected(&client, &WebSocketClient::connected),
          disconnected(&client, &WebSocketClient::disconnected),
          errors(&client, &WebSocketClient::errorOccurred),
          texts(&client, &WebSocketClient::textMessageReceived),
          binaries(&client, &WebSocketClient::binaryMessageReceived),
          pongs(&client, &WebSocketClient::pongReceived) {}
    // Must stay declared before the spies: members are built in this order, and each spy connects
    // to the client in its constructor. The spies exist before open() is called, so they miss no
    // signal.
    WebSocketClient client;
    QSignalSpy connected, disconnected, errors, texts, binaries, pongs;
};

} // namespace

// Each test opens a client on a path that tells the Node peer how to behave: /ws/ paths are served
// by the `ws` package, /raw/ paths by the scripted server. The result is checked from both ends,
// through the spies of a Probe and through the reports the peer prints. One peer serves all tests,
// and init() clears its reports before each row. Reports come through a pipe, separately from the
// socket traffic, so many checks on them have to poll.
class TestWebSocketConformance : public QObject {
    Q_OBJECT

    NodePeer m_peer;
    quint16 m_port = 0;
    // Holds key.pem and cert.pem for the whole run: the peer is given both, and secure() loads the
    // certificate as an extra authority.
    QTemporaryDir m_tlsDir;
    quint16 m_tlsPort = 0; // 0: no openssl, no TLS cases

    QUrl url(const QString &pathAndQuery) const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
    }
    // Opens, and waits for the handshake.
    bool openOn(Probe &p, const QString &pathAndQuery) {
        // The spy's wait() runs the event loop, so messages that follow the handshake closely may
        // already be in the other spies when this returns.
        p.client.open(url(pathAndQuery));
        return p.connected.wait(10000);
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_port = pickPort();
        QVERIFY(m_port != 0);
        QStringList tls;
        // The port is set only when there is a certificate, so a nonzero m_tlsPort also means that
        // the peer was given its TLS options.
        if (makeCertificate(m_tlsDir.path())) {
            m_tlsPort = pickPort();
            tls << QStringLiteral("--tls-port=%1").arg(m_tlsPort)
                << QStringLiteral("--tls-key=") + m_tlsDir.filePath("key.pem")
                << QStringLiteral("--tls-cert=") + m_tlsDir.filePath("cert.pem");
        }
        QVERIFY(m_peer.start(m_port, tls));
    }
    void cleanupTestCase() { m_peer.kill(); }
    void init() { m_peer.forget(); }

    // The upgrade request as the server read it.
    void handshake() {
        Probe p;
        QVERIFY(openOn(p, QStringLiteral("/ws/echo?x=1")));
        // The client can be connected before the peer's report has come through the pipe, hence
        // the polling.
        QTRY_COMPARE(m_peer.of("request", {}).size(), 1);
        const QJsonObject r = m_peer.of("request", {}).at(0);
        QCOMPARE(r.value("host").toString(), QStringLiteral("127.0.0.1:%1").arg(m_port));
        QCOMPARE(r.value("version").toString(), QStringLiteral("13"));
        QCOMPARE(r.value("path").toString(), QStringLiteral("/ws/echo?x=1"));
        QCOMPARE(p.client.state(), QAbstractSocket::ConnectedState);
    }

    // What the server sends, in every length form and in fragments.
    void serverMessages_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("frags");
        QTest::addColumn<QString>("ping"); // sent between the first fragments
        // A payload length up to 125 fits in the 7-bit field, 126 to 65535 takes the 16-bit form,
        // and anything longer the 64-bit form. The rows sit on both sides of each limit.
        QTest::newRow("text") << "text" << 5 << 1 << "";
        QTest::newRow("empty text") << "text" << 0 << 1 << "";
        QTest::newRow("empty binary") << "binary" << 0 << 1 << "";
        QTest::newRow("125, 7-bit length") << "binary" << 125 << 1 << "";
        QTest::newRow("126, 16-bit length") << "binary" << 126 << 1 << "";
        QTest::newRow("65535, 16-bit length") << "text" << 65535 << 1 << "";
        QTest::newRow("65536, 64-bit length") << "binary" << 65536 << 1 << "";
        QTest::newRow("1 MiB + 3, 64-bit length") << "binary" << (1 << 20) + 3 << 1 << "";
        QTest::newRow("text in 3 fragments") << "text" << 3000 << 3 << "";
        // An even split gives 17500 bytes a fragment: each needs the 16-bit form although the
        // joined message is longer than 65535.
        QTest::newRow("binary in 4 fragments, 16-bit each") << "binary" << 70000 << 4 << "";
        // Characters end at bytes 2, 5, 9, 11, 14, 18 and so on, so an even cut near byte 7 falls
        // inside the cat. UTF-8 can be judged only across fragments, not within each one.
        QTest::newRow("utf-8 split inside characters") << "utf8" << 27 << 4 << "";
        QTest::newRow("utf-8 one byte a fragment") << "utf8" << 9 << 9 << "";
        QTest::newRow("ping between fragments") << "text" << 40 << 2 << "mid";
    }
    void serverMessages() {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(int, frags);
        QFETCH(QString, ping);
        Probe p;
        QString path =
            QStringLiteral("/ws/send?kind=%1&size=%2&frags=%3").arg(kind).arg(size).arg(frags);
        if (!ping.isEmpty())
            path += QStringLiteral("&ping=") + ping;
        QVERIFY(openOn(p, path));
        QSignalSpy &spy = kind == QLatin1String("binary") ? p.binaries : p.texts;
        // Polls the count instead of calling wait(), which notices only later signals: the message
        // may have arrived together with the handshake.
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        const QByteArray expected = payload(kind, size);
        if (kind == QLatin1String("binary"))
            QCOMPARE(spy.at(0).at(0).toByteArray(), expected);
        else
            QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8(expected));
        if (!ping.isEmpty()) // answered with the ping's payload
            QTRY_COMPARE(m_peer.of("pong", "send").value(0).value("payload").toString(), ping);
        // The message came once and through one signal only, not as both text and binary.
        QCOMPARE(p.texts.size() + p.binaries.size(), 1);
        p.client.close();
        QVERIFY(p.disconnected.wait(5000));
        QCOMPARE(p.errors.size(), 0);
        // close() was called without a code, and the server must see 1000, the normal closure.
        QTRY_COMPARE(m_peer.of("close", "send").value(0).value("code").toInt(), 1000);
    }

    // What the client sends reaches `ws` whole (it checks masking and UTF-8)
    // and comes back the same.
    void clientMessages_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("maxFrame");
        QTest::newRow("empty text") << "text" << 0 << 1024;
        QTest::newRow("125") << "binary" << 125 << 1024;
        QTest::newRow("126") << "binary" << 126 << 1024;
        // The frame limit of 1 MiB keeps this row and the next in a single frame, so the client
        // has to write the 16-bit and the 64-bit length itself.
        QTest::newRow("65535") << "text" << 65535 << (1 << 20);
        QTest::newRow("65536") << "binary" << 65536 << (1 << 20);
        // 1048576 / 65536 makes 16 full frames.
        QTest::newRow("1 MiB in 64 KiB fragments") << "binary" << (1 << 20) << 65536;
        // 900 bytes are 100 repeats of the 9-byte group. The first cut, after byte 7, falls inside
        // the 4-byte cat, so the client must split bytes and not characters.
        QTest::newRow("utf-8 in 7-byte fragments") << "utf8" << 900 << 7;
    }
    void clientMessages() {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(int, maxFrame);
        WebSocketClient::Options o;
        o.maxFrameBytes = maxFrame;
        Probe p(o);
        QVERIFY(openOn(p, QStringLiteral("/ws/echo")));
        const QByteArray data = payload(kind, size);
        const bool binary = kind == QLatin1String("binary");
        QVERIFY(binary ? p.client.sendBinaryMessage(data)
                       : p.client.sendTextMessage(QString::fromUtf8(data)));
        QSignalSpy &spy = binary ? p.binaries : p.texts;
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 10000);
        const QJsonObject seen = m_peer.of("message", "echo").value(0);
        QCOMPARE(seen.value("binary").toBool(), binary);
        QCOMPARE(seen.value("size").toInt(), size);
        // The peer hashes what it received. Comparing the echo alone would let a mistake in
        // sending be hidden by a matching one in receiving.
        QCOMPARE(seen.value("sha").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        if (binary)
            QCOMPARE(spy.at(0).at(0).toByteArray(), data);
        else
            QCOMPARE(spy.at(0).at(0).toString().toUtf8(), data);
        QVERIFY(m_peer.of("error", "echo").isEmpty());
    }

    // wss:// is checked against the system's CA store: a server it does not
    // vouch for is refused, unless its authority is added.
    void secure_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("authority added") << true;
        QTest::newRow("system store only") << false;
    }
    void secure() {
        QFETCH(bool, trusted);
        if (!m_tlsPort)
            QSKIP("no openssl to make a certificate with");
        WebSocketClient::Options o;
        // The certificate is self-signed, so it acts as its own authority once it is added here.
        if (trusted)
            o.extraCaCertificates = QSslCertificate::fromPath(m_tlsDir.filePath("cert.pem"));
        Probe p(o);
        p.client.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/ws/echo").arg(m_tlsPort)));
        if (!trusted) {
            // The refusal comes before any WebSocket handshake: connected is never emitted, the
            // client reports a single Connect error, and the socket error still tells that TLS was
            // the cause.
            QVERIFY(p.disconnected.wait(10000));
            QCOMPARE(p.connected.size(), 0);
            QCOMPARE(p.errors.size(), 1);
            QCOMPARE(p.errors.at(0).at(0).value<Error>(), Error::Connect);
            QCOMPARE(p.client.socketError(), QAbstractSocket::SslHandshakeFailedError);
            return;
        }
        QVERIFY(p.connected.wait(10000));
        QVERIFY(p.client.sendTextMessage(QStringLiteral("über TLS")));
        QVERIFY(p.texts.wait(5000));
        QCOMPARE(p.texts.at(0).at(0).toString(), QStringLiteral("über TLS"));
        QCOMPARE(m_peer.of("message", "echo").size(), 1);
    }

    void pings() {
        Probe p;
        QVERIFY(openOn(p, QStringLiteral("/ws/ping?payload=are%20you%20there")));
        // First direction: the server pings, and the client must answer by itself with the same
        // payload. The %20 in the query stands for a space.
        QTRY_COMPARE(m_peer.of("pong", "ping").value(0).value("payload").toString(),
                     QStringLiteral("are you there"));
        // Second direction: the client pings, and the payload comes back through pongReceived.
        QVERIFY(p.client.ping("abc"));
        QVERIFY(p.pongs.wait(5000));
        QCOMPARE(p.pongs.at(0).at(0).toByteArray(), QByteArray("abc"));
    }

    // The server closes; the client answers with the same code and ends
    // without an error.
    void serverCloses_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("normal") << "?code=1000" << 1000 << "";
        QTest::newRow("going away with reason") << "?code=1001&reason=restart" << 1001 << "restart";
        // The query is percent-encoded UTF-8: %C3%BC is ü and %F0%9F%90%88 is the cat.
        QTest::newRow("private code, non-ASCII reason")
            << "?code=4001&reason=bye%20%C3%BC%20%F0%9F%90%88" << 4001 << QStringLiteral("bye ü 🐈");
        // 1005 stands for a close frame without a code. It is only reported locally and must not
        // be sent, so the client's answer has to be without a code too.
        QTest::newRow("no code") << "" << 1005 << "";
    }
    void serverCloses() {
        QFETCH(QString, query);
        QFETCH(int, code);
        QFETCH(QString, reason);
        Probe p;
        // Does not use openOn(): the close may follow the handshake at once, and a disconnected
        // signal emitted during the wait for connected would be missed by a wait() begun
        // afterwards.
        p.client.open(url(QStringLiteral("/ws/close") + query));
        QVERIFY(p.disconnected.wait(10000));
        // The handshake was not waited for, but it must have succeeded exactly once before the
        // close.
        QCOMPARE(p.connected.size(), 1);
        QCOMPARE(p.errors.size(), 0);
        QCOMPARE(int(p.client.closeCode()), code);
        QCOMPARE(p.client.closeReason(), reason);
        QCOMPARE(p.client.state(), QAbstractSocket::UnconnectedState);
        // The echo `ws` received carries the code back (none: 1005).
        QTRY_COMPARE(m_peer.of("close", "close").value(0).value("code").toInt(), code);
    }

    void clientCloses() {
        Probe p;
        QVERIFY(openOn(p, QStringLiteral("/ws/echo")));
        p.client.close(4002, QStringLiteral("done ✓"));
        // The state changes inside close(), before the server has answered, and from then on
        // sending is refused with false.
        QCOMPARE(p.client.state(), QAbstractSocket::ClosingState);
        QVERIFY(!p.client.sendTextMessage(QStringLiteral("too late")));
        QVERIFY(p.disconnected.wait(5000));
        QCOMPARE(p.errors.size(), 0);
        QTRY_COMPARE(m_peer.of("close", "echo").size(), 1);
        const QJsonObject seen = m_peer.of("close", "echo").at(0);
        QCOMPARE(seen.value("code").toInt(), 4002);
        QCOMPARE(seen.value("reason").toString(), QStringLiteral("done ✓"));
        // Confirms from the server's side that the refused text was not sent after all.
        QVERIFY(m_peer.of("message", "echo").isEmpty());
    }

    // A server that never answers the close: the connection is cut after
    // the close timeout.
    void closeUnanswered() {
        WebSocketClient::Options o;
        // Far below the 5 s wait further down, so a client that ignored this option and waited
        // much longer would fail the test.
        o.closeTimeoutMs = 300;
        Probe p(o);
        QVERIFY(openOn(p, QStringLiteral("/raw/mute")));
        QElapsedTimer t;
        t.start();
        p.client.close(1000);
        QVERIFY(p.disconnected.wait(5000));
        // The lower bound shows that the client really waited for an answer. The 50 ms below the
        // timeout leave room for a timer that fires a little early.
        QVERIFY(t.elapsed() >= 250);
        QCOMPARE(p.errors.size(), 1);
        QCOMPARE(p.errors.at(0).at(0).value<Error>(), Error::Timeout);
        // The close frame did go out with its code; only the answer was missing.
        QTRY_COMPARE(m_peer.of("client-frame", "mute").value(0).value("code").toInt(), 1000);
        QTRY_COMPARE(m_peer.of("raw-end", "mute").size(), 1);
    }

    void serverDrops() {
        Probe p;
        p.client.open(url(QStringLiteral("/ws/drop")));
        QVERIFY(p.disconnected.wait(10000));
        QCOMPARE(p.errors.size(), 1);
        QCOMPARE(p.errors.at(0).at(0).value<Error>(), Error::Dropped);
        // 1006 means that the connection ended without a close frame. Like 1005, it exists only
        // locally and is not sent.
        QCOMPARE(int(p.client.closeCode()), 1006);
    }

    // A server that breaks the rules: the client fails the connection with
    // the right close code (seen by the server) and reports the error once.
    void badServers_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Error>("error");
        QTest::addColumn<int>("code"); // the client's close code; 0: no close frame
        // 1002 is a protocol error, 1007 is text that is not valid UTF-8, and 1009 is a message
        // too big to accept.
        QTest::newRow("masked server frame") << "masked" << Error::Protocol << 1002;
        QTest::newRow("reserved bit") << "rsv1" << Error::Protocol << 1002;
        QTest::newRow("opcode 3") << "opcode3" << Error::Protocol << 1002;
        // Control frames may carry at most 125 bytes and may not be fragmented, so this row is one
        // byte over.
        QTest::newRow("ping of 126 bytes") << "ping-126" << Error::Protocol << 1002;
        QTest::newRow("fragmented ping") << "fragmented-ping" << Error::Protocol << 1002;
        QTest::newRow("continuation of nothing") << "lone-continuation" << Error::Protocol << 1002;
        QTest::newRow("text inside fragments") << "text-in-fragments" << Error::Protocol << 1002;
        QTest::newRow("invalid utf-8") << "invalid-utf8" << Error::Protocol << 1007;
        QTest::newRow("invalid utf-8 across fragments")
            << "invalid-utf8-split" << Error::Protocol << 1007;
        QTest::newRow("over the size cap") << "oversize" << Error::Protocol << 1009;
        QTest::newRow("over the cap in fragments")
            << "oversize-fragments" << Error::Protocol << 1009;
        QTest::newRow("close of one byte") << "close-one-byte" << Error::Protocol << 1002;
        QTest::newRow("close code 1005 on the wire")
            << "close-code-1005" << Error::Protocol << 1002;
        // In this row and the two after it the upgrade never completes, so there is no WebSocket
        // connection on which a close frame could be sent.
        QTest::newRow("wrong Sec-WebSocket-Accept") << "bad-accept" << Error::Handshake << 0;
        QTest::newRow("403 instead of 101") << "non-101" << Error::Handshake << 0;
        QTest::newRow("no answer") << "silent" << Error::Timeout << 0;
    }
    void badServers() {
        QFETCH(QString, name);
        QFETCH(Error, error);
        QFETCH(int, code);
        WebSocketClient::Options o;
        // The cap for the two oversize rows; the other rows have to fail for their own reasons.
        o.maxMessageBytes = 4096;
        // Ends the "silent" row after half a second, well within the 10 s wait below.
        o.handshakeTimeoutMs = 500;
        Probe p(o);
        p.client.open(url(QStringLiteral("/raw/") + name));
        QVERIFY(p.disconnected.wait(10000));
        QCOMPARE(p.errors.size(), 1);
        QCOMPARE(p.errors.at(0).at(0).value<Error>(), error);
        QVERIFY(!p.client.errorString().isEmpty());
        // Protocol errors come from frames, which need a finished handshake, so connected was
        // emitted once. The Handshake and Timeout rows must fail without it.
        QCOMPARE(p.connected.size(), error == Error::Protocol ? 1 : 0);
        // Nothing of a broken message may reach the application, not even fragments that were
        // valid on their own.
        QCOMPARE(p.texts.size() + p.binaries.size(), 0);
        QCOMPARE(p.client.state(), QAbstractSocket::UnconnectedState);
        // Waits until the server has seen the connection end, so that the list of client frames
        // read next is complete.
        QTRY_COMPARE(m_peer.of("raw-end", name).size(), 1);
        const QList<QJsonObject> frames = m_peer.of("client-frame", name);
        if (code == 0) {
            QVERIFY(frames.isEmpty());
            return;
        }
        QCOMPARE(int(p.client.closeCode()), code);
        // The close frame (opcode 8) is all the client sent: it did not answer the bad frame in
        // any other way. It is masked, as every frame from a client must be.
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.at(0).value("opcode").toInt(), 8);
        QVERIFY(frames.at(0).value("masked").toBool());
        QCOMPARE(frames.at(0).value("code").toInt(), code);
    }
};

QTEST_GUILESS_MAIN(TestWebSocketConformance)
#include "tst_websocket_conformance.moc"
