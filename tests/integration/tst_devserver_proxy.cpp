// nookling-server behind a reverse proxy, as the real process: only a
// trusted proxy's X-Forwarded-For names the client, and that client is what
// /dev/* (loopback only) and the per-address caps judge; links carry the
// public URL.
#include "devserverharness.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <vector>

using namespace devtest;

namespace {

// A non-loopback address of this machine, to be a remote peer from.
QHostAddress externalAddress() {
    // Takes the first IPv4 address that is neither loopback nor link-local. With none, the null
    // QHostAddress makes the caller skip its external rows instead of failing them.
    const auto all = QNetworkInterface::allAddresses();
    for (const QHostAddress &a : all)
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback() && !a.isLinkLocal())
            return a;
    return {};
}

// One GET from `from`, with the given X-Forwarded-For fields; the status.
int statusFrom(const QHostAddress &from, const QUrl &server, const QByteArray &target,
               const QList<QByteArray> &forwardedFor) {
    // A plain socket is used because the source address has to be chosen and the header may have
    // to appear more than once. A negative result means no request was sent: -1 when the bind
    // failed, -2 when the connection did.
    QTcpSocket s;
    if (!s.bind(from))
        return -1;
    s.connectToHost(server.host(), quint16(server.port()));
    if (!s.waitForConnected(3000))
        return -2;
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Each list item becomes a header field of its own, so {"a, b"} sends one field with two
    // entries and {"a", "b"} sends two fields. The rows below rely on that difference.
    for (const QByteArray &v : forwardedFor)
        head += "X-Forwarded-For: " + v + "\r\n";
    s.write(head + "\r\n");
    QByteArray in;
    QElapsedTimer t;
    t.start();
    // Only the status line matters, so reading stops at the first CRLF and the body is left alone.
    while (!in.contains("\r\n") && t.elapsed() < 5000 && s.waitForReadyRead(200))
        in += s.readAll();
    in += s.readAll();
    // "HTTP/1.1 " is nine characters long, so from "HTTP/1.1 404 Not Found" this takes "404". An
    // answer that does not begin that way gives 0, which no row expects.
    return in.startsWith("HTTP/1.1 ") ? in.mid(9, 3).toInt() : 0;
}

} // namespace

// Every test that needs a running server starts its own in a fresh temporary directory, because
// the proxy options are fixed at start and differ from row to row.
class TestDevserverProxy : public QObject {
    Q_OBJECT

private slots:
    // Keeps paths this process asks QStandardPaths for in Qt's test locations, away from the
    // user's own settings and data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // /dev/mailbox answers a loopback client only: through a trusted proxy
    // that is the client it forwarded, never the proxy itself.
    void devEndpointsJudgeTheForwardedClient_data() {
        QTest::addColumn<bool>("external");   // listen on and send from a non-loopback address
        QTest::addColumn<QString>("trusted"); // --trusted-proxy ("": none; "ext": the address)
        QTest::addColumn<QString>("from");    // the peer ("ext": the external address)
        QTest::addColumn<QList<QByteArray>>("xff");
        QTest::addColumn<int>("status");
        using L = QList<QByteArray>;
        QTest::newRow("untrusted loopback peer: its header is ignored")
            << false << "127.0.0.2"
            << "127.0.0.1" << L{"203.0.113.9"} << 200;
        QTest::newRow("proxy forwards a remote client") << false << "127.0.0.2"
                                                        << "127.0.0.2" << L{"203.0.113.9"} << 404;
        QTest::newRow("remote client's own loopback entry before the proxy's")
            << false << "127.0.0.2"
            << "127.0.0.2" << L{"127.0.0.1, 203.0.113.9"} << 404;
        QTest::newRow("a second field after the client's")
            << false << "127.0.0.2"
            << "127.0.0.2" << L{"127.0.0.1", "203.0.113.9"} << 404;
        // The proxy is itself on loopback, so falling back to the peer address when the header is
        // absent would let every such request in. It must be 404 instead.
        QTest::newRow("proxy names nobody") << false << "127.0.0.2"
                                            << "127.0.0.2" << L{} << 404;
        QTest::newRow("proxy's entry malformed") << false << "127.0.0.2"
                                                 << "127.0.0.2" << L{"127.0.0.1:80"} << 404;
        QTest::newRow("proxy forwards a local client") << false << "127.0.0.2"
                                                       << "127.0.0.2" << L{"127.0.0.1"} << 200;
        // Without a trusted proxy the header of a remote peer carries no weight, so the external
        // address is judged and refused.
        QTest::newRow("remote untrusted peer spoofs loopback") << true << ""
                                                               << "ext" << L{"127.0.0.1"} << 404;
        QTest::newRow("remote trusted proxy forwards a local client")
            << true << "ext"
            << "ext" << L{"127.0.0.1"} << 200;
    }

    void devEndpointsJudgeTheForwardedClient() {
        QFETCH(bool, external);
        QFETCH(QString, trusted);
        QFETCH(QString, from);
        QFETCH(QList<QByteArray>, xff);
        QFETCH(int, status);
        // Looked up on each row, but only the rows marked external depend on it; the others run on
        // machines without a network too.
        const QHostAddress ext = externalAddress();
        if (external && ext.isNull())
            QSKIP("this machine has no non-loopback IPv4 address");
        QStringList args;
        // Port 0 lets the system pick a free port, so the request below takes its address from
        // baseUrl() and not from these arguments.
        if (external)
            args << "--listen" << ext.toString() + ":0"
                 << "--allow-non-loopback";
        if (!trusted.isEmpty())
            args << "--trusted-proxy" << (trusted == "ext" ? ext.toString() : trusted);
        QTemporaryDir dir;
        DevServer server;
        QVERIFY(server.start(dir.path(), args));
        const QHostAddress peer = from == "ext" ? ext : QHostAddress(from);
        QCOMPARE(statusFrom(peer, QUrl(server.baseUrl()), "/dev/mailbox?email=a@example.com", xff),
                 status);
    }

    // The anonymous Realtime sockets and the Socket.IO connections waiting
    // to join are capped per address: behind one proxy, per forwarded
    // client, so a crowd behind the proxy displaces only its own sockets.
    void perAddressCapsCountTheForwardedClient_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("cap");
        QTest::newRow("Realtime anonymous")
            << QStringLiteral("/realtime/v1/websocket?vsn=2.0.0&apikey=") + kApiKey << 16;
        QTest::newRow("Socket.IO not joined")
            << QStringLiteral("/socket.io/?EIO=4&transport=websocket") << 128;
    }

    void perAddressCapsCountTheForwardedClient() {
        QFETCH(QString, path);
        QFETCH(int, cap);
        QTemporaryDir dir;
        DevServer server;
        // All sockets of this test come from 127.0.0.1. Trusting it makes the forwarded address
        // the only thing that tells the two clients apart.
        QVERIFY(server.start(dir.path(), {"--trusted-proxy", "127.0.0.1"}));
        QString url = server.baseUrl() + path;
        url.replace("http://", "ws://");
        std::vector<std::unique_ptr<QWebSocket>> first, second;
        // Opens one socket as the given client and waits until it is up. Waiting each time fixes
        // the order of arrival, which makes first.front() the oldest. The spy exists before
        // open(), so the signal cannot be missed.
        const auto openFrom = [&](std::vector<std::unique_ptr<QWebSocket>> &into,
                                  const QByteArray &client) {
            into.push_back(std::make_unique<QWebSocket>());
            QSignalSpy up(into.back().get(), &QWebSocket::connected);
            QNetworkRequest request{QUrl(url)};
            request.setRawHeader("X-Forwarded-For", client);
            into.back()->open(request);
            return up.wait(5000);
        };
        const auto openCount = [](const std::vector<std::unique_ptr<QWebSocket>> &sockets) {
            return std::count_if(sockets.begin(), sockets.end(), [](const auto &w) {
                return w->state() == QAbstractSocket::ConnectedState;
            });
        };
        // Both clients fill their cap exactly, for Realtime 16 + 16 = 32 sockets from one peer
        // address. Were the peer counted instead, the second round would push out the first.
        for (int i = 0; i < cap; ++i)
            QVERIFY(openFrom(first, "203.0.113.1"));
        for (int i = 0; i < cap; ++i)
            QVERIFY(openFrom(second, "203.0.113.2"));
        // Runs the event loop for a moment so that a close sent by the server would show in the
        // counts; without it a wrongly displaced socket could still look connected.
        QTest::qWait(200);
        QCOMPARE(openCount(first), cap);
        QCOMPARE(openCount(second), cap);
        // One more from the first client takes the place of its own oldest.
        QVERIFY(openFrom(first, "203.0.113.1"));
        // The list now holds cap + 1 sockets of the first client, of which the oldest must close.
        // The close arrives some time after the new connection, hence the retry.
        QTRY_COMPARE_WITH_TIMEOUT(first.front()->state(), QAbstractSocket::UnconnectedState, 3000);
        QCOMPARE(openCount(first), cap);
        QCOMPARE(openCount(second), cap);
    }

    // Sign-in links name the public URL, not the address listened on.
    void linksUseThePublicUrl_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("prefix");
        // The option ends in a slash and the path begins with one; the expected prefix has a
        // single slash between host and path.
        QTest::newRow("public URL") << QStringList{"--public-url", "https://nook.example.org/"}
                                    << "https://nook.example.org/auth/v1/verify?token=";
        QTest::newRow("under a path") << QStringList{"--public-url", "https://example.org/nookling"}
                                      << "https://example.org/nookling/auth/v1/verify?token=";
        QTest::newRow("none: the listening address")
            << QStringList{} << "LISTEN/auth/v1/verify?token=";
    }

    void linksUseThePublicUrl() {
        QFETCH(QStringList, args);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        DevServer server;
        QVERIFY(server.start(dir.path(), args));
        Http http(server.baseUrl());
        const Reply otp = http.supa("POST", "/auth/v1/otp", R"({"email":"p@example.com"})");
        QCOMPARE(otp.status, 200);
        const QString link = lastLink(http, "p@example.com");
        // The port is known only once the server runs, so the data row carries the word LISTEN and
        // it is filled in here. The other rows do not contain it and stay as they are.
        prefix.replace("LISTEN", server.baseUrl());
        QVERIFY2(link.startsWith(prefix), qPrintable(link));
    }

    // What the options refuse.
    void badProxyOptionsAreRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("a name") << QStringList{"--trusted-proxy", "proxy.example.org"};
        // The first item is valid and the second is not, since an IPv4 prefix has at most 32 bits.
        // One bad item must refuse the whole list.
        QTest::newRow("a bad item in a list")
            << QStringList{"--trusted-proxy", "127.0.0.1,10.0.0.0/99"};
        QTest::newRow("public URL without scheme")
            << QStringList{"--public-url", "nook.example.org"};
        QTest::newRow("public URL with a query")
            << QStringList{"--public-url", "https://nook.example.org/?a=b"};
        QTest::newRow("public URL ftp") << QStringList{"--public-url", "ftp://nook.example.org"};
    }

    void badProxyOptionsAreRefused() {
        QFETCH(QStringList, args);
        QProcess p;
        // The process is run directly because it is expected to exit and never to listen.
        p.start(serverBinary(), QStringList{"--listen", "127.0.0.1:0", "--data",
                                            QDir::tempPath() + "/nookling-proxy-never"} +
                                    args);
        // A server that accepted the option would keep running, so this wait would time out and
        // fail the row.
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 2);
        // The first argument is the option's name, for example "--trusted-proxy". The message must
        // contain it, so an exit with code 2 for some other reason does not pass.
        QVERIFY(p.readAllStandardError().contains(args.first().toUtf8()));
    }
};

// The guiless main creates a QCoreApplication: sockets and signal spies get their event loop, and
// no display is needed.
QTEST_GUILESS_MAIN(TestDevserverProxy)
#include "tst_devserver_proxy.moc"
