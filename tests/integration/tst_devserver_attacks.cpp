// One client misbehaving must not slow or lock out the rest: each test runs
// an attacker (tests/integration/attacker.py, its own process) against a real
// devserver while a well-behaved client measures its own answers, and wants
// their 99th percentile under 50 ms.
#include "devserverharness.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <algorithm>
#include <functional>
#include <optional>

using namespace devtest;

namespace {

constexpr qint64 kBystanderP99Ms = 50;

// A request on a new connection each time (the costliest case at a
// connection cap); the milliseconds until its whole status line, or -1.
qint64 timedRequest(const QUrl &base, const QByteArray &request) {
    QElapsedTimer t;
    t.start();
    QTcpSocket s;
    s.connectToHost(base.host(), quint16(base.port()));
    if (!s.waitForConnected(5000))
        return -1;
    s.write(request);
    QByteArray in;
    while (!in.contains("\r\n") && t.elapsed() < 5000) {
        if (!s.waitForReadyRead(int(5000 - t.elapsed())))
            break;
        in += s.readAll();
    }
    return in.startsWith("HTTP/1.1 ") ? t.elapsed() : -1;
}

// The resident size of a process, in MB, from /proc.
qint64 residentMb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return -1;
}

// A WebSocket conversation, timed: `path` and `query` on the server, `onOpen`
// once connected, and `onText` for each message until it says how it ended
// (true: joined). Milliseconds until then, or -1.
using TextStep = std::function<std::optional<bool>(QWebSocket &, const QString &)>;
qint64 timedExchange(const QUrl &base, const QString &path, const QString &query,
                     const std::function<void(QWebSocket &)> &onOpen, const TextStep &onText) {
    QElapsedTimer t;
    t.start();
    QWebSocket ws;
    QUrl url(base);
    url.setScheme(QStringLiteral("ws"));
    url.setPath(path);
    url.setQuery(query);
    bool joined = false;
    QEventLoop loop;
    QObject::connect(&ws, &QWebSocket::connected, &loop, [&] { onOpen(ws); });
    QObject::connect(&ws, &QWebSocket::textMessageReceived, &loop, [&](const QString &frame) {
        if (const std::optional<bool> ended = onText(ws, frame)) {
            joined = *ended;
            loop.quit();
        }
    });
    QObject::connect(&ws, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    ws.open(url);
    loop.exec();
    return joined ? t.elapsed() : -1;
}

// A Socket.IO client opens and joins the main namespace with `token`.
qint64 timedJoin(const QUrl &base, const QByteArray &token) {
    return timedExchange(
        base, QStringLiteral("/socket.io/"), QStringLiteral("EIO=4&transport=websocket"),
        [](QWebSocket &) {},
        [&](QWebSocket &ws, const QString &frame) -> std::optional<bool> {
            if (frame.startsWith(u'0'))
                ws.sendTextMessage(
                    QStringLiteral("40{\"token\":\"%1\"}").arg(QLatin1String(token)));
            else if (frame.startsWith(QLatin1String("40")))
                return true;
            return std::nullopt;
        });
}

// A Realtime client opens a socket and joins a channel with `token`.
qint64 timedRealtimeJoin(const QUrl &base, const QByteArray &token) {
    const QJsonObject join{{"topic", "realtime:bystander"},
                           {"event", "phx_join"},
                           {"ref", "1"},
                           {"payload", QJsonObject{{"access_token", QString::fromLatin1(token)},
                                                   {"config", QJsonObject{}}}}};
    return timedExchange(
        base, QStringLiteral("/realtime/v1/websocket"),
        QStringLiteral("apikey=%1&vsn=1.0.0").arg(QLatin1String(kApiKey)),
        [&](QWebSocket &ws) {
            ws.sendTextMessage(
                QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
        },
        [](QWebSocket &, const QString &frame) -> std::optional<bool> {
            const QJsonObject m = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (m.value("event").toString() != QLatin1String("phx_reply"))
                return std::nullopt;
            return m["payload"]["status"].toString() == QLatin1String("ok");
        });
}

qint64 p99(QList<qint64> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.at(qsizetype((samples.size() - 1) * 0.99));
}

} // namespace

class TestDevserverAttacks : public QObject {
    Q_OBJECT

    QProcess m_attacker;

    bool startAttacker(const QUrl &base, const QStringList &args) {
        m_attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_attacker.start(QStringLiteral("python3"),
                         QStringList{QStringLiteral(NOOKLING_ATTACKER), args.first(), base.host(),
                                     QString::number(base.port())} +
                             args.mid(1));
        return m_attacker.waitForStarted(5000) && m_attacker.waitForReadyRead(5000);
    }
    void stopAttacker() {
        if (m_attacker.state() == QProcess::NotRunning)
            return;
        m_attacker.kill();
        m_attacker.waitForFinished(5000);
    }

    // `rounds` requests of the bystander: all answered, p99 under the bound.
    // `rounds` timed tries of a well-behaved client (`tryOnce` gives the
    // milliseconds or -1): every one succeeds, their p99 under the bound.
    void bystanderKeepsUp(const std::function<qint64()> &tryOnce, int rounds, const char *attack,
                          int pauseMs = 0) {
        QList<qint64> times;
        for (int i = 0; i < rounds; ++i) {
            const qint64 ms = tryOnce();
            QVERIFY2(ms >= 0, qPrintable(QStringLiteral("try %1 got no answer").arg(i)));
            times.append(ms);
            if (pauseMs)
                QTest::qWait(pauseMs);
        }
        const qint64 worst = p99(times);
        qInfo("%s: bystander p99 %lld ms over %d tries", attack, worst, rounds);
        QVERIFY2(worst < kBystanderP99Ms, qPrintable(QString::number(worst)));
    }
    void bystanderKeepsUp(const QUrl &base, const QByteArray &request, int rounds,
                          const char *attack) {
        bystanderKeepsUp([&] { return timedRequest(base, request); }, rounds, attack, 20);
    }

private slots:
    // The servers started here log no info lines: this test reads none, and
    // a full pipe would stall a server for reasons of its own.
    void initTestCase() { qputenv("QT_LOGGING_RULES", "nookling.*.info=false"); }
    void cleanup() { stopAttacker(); }

    // Half-sent request heads at the connection cap: each new client takes
    // the place of the one that has trickled the longest.
    void slowloris() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--max-connections", "64"}));
        const QUrl base(s.baseUrl());
        QVERIFY(startAttacker(base, {"slowloris", "64", "20"}));
        QTest::qWait(1500); // the crowd fills the cap and ages past a second
        bystanderKeepsUp(base, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 100,
                         "slowloris");
        stopAttacker();
        s.kill();
    }

    // Pipelined requests from a client that never reads its answers: what
    // waits for it is bounded, its further requests wait unread, and the
    // server neither grows nor slows for others.
    void pipelinerThatNeverReads() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        // A mailbox of a few links: an answer many times the request's size.
        Http http(s.baseUrl());
        for (int i = 0; i < 10; ++i)
            QCOMPARE(http.supa("POST", "/auth/v1/otp", R"({"email":"box@example.com"})").status,
                     200);
        const qint64 before = residentMb(s.pid());
        QVERIFY(before > 0);
        QVERIFY(
            startAttacker(base, {"pipeline", "/dev/mailbox?email=box%40example.com", "8", "20"}));
        QTest::qWait(2000); // the attacker has sent what the kernel takes
        bystanderKeepsUp(base, "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 100,
                         "pipelined requests, never read");
        const qint64 after = residentMb(s.pid());
        qInfo("pipelined requests: server RSS %lld MB before, %lld MB during", before, after);
        QVERIFY2(after - before < 32, qPrintable(QString::number(after - before)));
        stopAttacker();
        s.kill();
    }

    // Engine.IO upgrades that never join: at the cap of unjoined sockets (in
    // all and per address) a new one takes the oldest one's place, so a
    // client that joins at once always gets in.
    void upgradesThatNeverJoin() {
        QTemporaryDir dir;
        DevServer s;
        s.setOpenFileLimit(512); // so that the crowd would run it out
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session user = signIn(http, "joiner@example.com");
        QVERIFY(!user.accessToken.isEmpty());
        QVERIFY(startAttacker(
            base, {"silent-upgrades", "/socket.io/?EIO=4&transport=websocket", "1500", "30"}));
        QTest::qWait(6000); // the crowd is in (it would take every descriptor by now)
        bystanderKeepsUp([&] { return timedJoin(base, user.accessToken); }, 30,
                         "silent upgrades (joins)");
        stopAttacker();
        s.kill();
    }

    // A client that never reads but sends a pong every half second: a pong
    // counts only once our ping has left for it, so when its unread answers
    // back up, the ping waits here, the pongs are ignored and it goes at the
    // ping timeout instead of holding on until megabytes have piled up.
    void blindPongsKeepNothingAlive() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0", "--ping-interval-ms", "500",
                                     "--ping-timeout-ms", "1000"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session idle = signIn(http, "nonreader@example.com");
        const Session busy = signIn(http, "talker@example.com");
        const QString g =
            http.api("POST", "/groups", QJsonObject{{"name", "Pair"}}, idle.accessToken)
                .object()
                .value("id")
                .toString();
        const QString code =
            http.api("POST", "/groups/" + g + "/invites", QJsonObject{}, idle.accessToken)
                .object()["invite"]["code"]
                .toString();
        QCOMPARE(
            http.api("POST", "/groups/join", QJsonObject{{"code", code}}, busy.accessToken).status,
            200);
        QVERIFY(startAttacker(base, {"blind-pong", QString::fromLatin1(idle.accessToken), "40"}));
        // The talker's presence flips go to the non-reader, 50 a second.
        QWebSocket talker;
        QUrl url(base);
        url.setScheme(QStringLiteral("ws"));
        url.setPath(QStringLiteral("/socket.io/"));
        url.setQuery(QStringLiteral("EIO=4&transport=websocket"));
        connect(&talker, &QWebSocket::textMessageReceived, &talker, [&](const QString &frame) {
            if (frame.startsWith(u'0'))
                talker.sendTextMessage(
                    QStringLiteral("40{\"token\":\"%1\"}").arg(QLatin1String(busy.accessToken)));
            else if (frame == QLatin1String("2"))
                talker.sendTextMessage(QStringLiteral("3"));
        });
        talker.open(url);
        QTimer flips;
        int n = 0;
        connect(&flips, &QTimer::timeout, &talker, [&] {
            const char *state = (n++ % 2) ? "online" : "afk";
            talker.sendTextMessage(
                QStringLiteral("42[\"presence:update\",{\"state\":\"%1\"}]").arg(state));
        });
        flips.start(20);
        QElapsedTimer t;
        t.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_attacker.state() == QProcess::NotRunning, 45000);
        const QByteArray said = m_attacker.readAllStandardOutput().trimmed().split('\n').last();
        qInfo("blind pongs: the non-reader was %s (%lld ms)", said.constData(), t.elapsed());
        QVERIFY2(said.startsWith("closed"), said.constData());
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        s.kill();
    }

    // Anonymous Realtime sockets (the shared publishable key alone) from one
    // address: they take one another's places, never a user's.
    void anonymousRealtimeCrowd() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session user = signIn(http, "watcher@example.com");
        QVERIFY(!user.accessToken.isEmpty());
        QVERIFY(startAttacker(
            base, {"silent-upgrades",
                   QStringLiteral("/realtime/v1/websocket?apikey=%1&vsn=1.0.0").arg(kApiKey), "300",
                   "30"}));
        QTest::qWait(2000);
        bystanderKeepsUp([&] { return timedRealtimeJoin(base, user.accessToken); }, 30,
                         "anonymous Realtime crowd (joins)");
        stopAttacker();
        s.kill();
    }

    // Floods over Socket.IO from one user's sockets: small events that each
    // read the database, 1 MB frames, and CONNECTs with a made-up token. Each
    // frame is paid for (per socket and per user, by its size) before it is
    // parsed, and a socket refused three CONNECTs is closed.
    void socketIoFloods_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("sockets");
        QTest::newRow("small events from 8 sockets") << "events" << 8;
        QTest::newRow("1 MB frames from 4 sockets") << "big" << 4;
        QTest::newRow("bad-token CONNECTs from 8 sockets") << "bad-connect" << 8;
    }
    void socketIoFloods() {
        QFETCH(QString, kind);
        QFETCH(int, sockets);
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session flooder = signIn(http, "flooder@example.com");
        const Session other = signIn(http, "other@example.com");
        QVERIFY(!flooder.accessToken.isEmpty() && !other.accessToken.isEmpty());
        QVERIFY(startAttacker(base, {"sio-flood", kind, QString::fromLatin1(flooder.accessToken),
                                     QString::number(sockets), "30"}));
        QTest::qWait(1500);
        bystanderKeepsUp(base,
                         "GET /groups HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             other.accessToken + "\r\n\r\n",
                         100, qPrintable(QTest::currentDataTag()));
        stopAttacker();
        s.kill();
    }

    // phx_join floods with a user's token from that user's sockets: each
    // message is paid for before it is parsed, a join ten times over, so the
    // floods are dropped cheaply and another user joins as quickly as ever.
    void realtimeJoinFlood() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session flooder = signIn(http, "joiner-flood@example.com");
        const Session other = signIn(http, "calm@example.com");
        QVERIFY(startAttacker(base, {"realtime-joins", QString::fromLatin1(kApiKey),
                                     QString::fromLatin1(flooder.accessToken), "8", "30"}));
        QTest::qWait(1500);
        bystanderKeepsUp([&] { return timedRealtimeJoin(base, other.accessToken); }, 30,
                         "phx_join flood (joins)");
        stopAttacker();
        s.kill();
    }

    // Pipelined POST /status on four connections: each change is written to
    // disk before its answer, so a user's changes are limited before their
    // bodies are read, and the rest get 429.
    void statusWriteFlood() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        const QUrl base(s.baseUrl());
        Http http(s.baseUrl());
        const Session flooder = signIn(http, "writer@example.com");
        const Session other = signIn(http, "reader@example.com");
        QVERIFY(startAttacker(base,
                              {"post-flood", QString::fromLatin1(flooder.accessToken), "4", "30"}));
        QTest::qWait(1500);
        bystanderKeepsUp(base,
                         "GET /groups HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                             other.accessToken + "\r\n\r\n",
                         100, "pipelined POST /status on 4 connections");
        // The flooder's own next change is told to wait; another user's is not.
        const Reply mine =
            http.api("POST", "/status", QJsonObject{{"message", "mine"}, {"mood", "neutral"}},
                     flooder.accessToken);
        QCOMPARE(mine.status, 429);
        QVERIFY(mine.header("Retry-After").toInt() >= 1);
        QCOMPARE(http.api("POST", "/status", QJsonObject{{"message", "x"}, {"mood", "neutral"}},
                          other.accessToken)
                     .status,
                 200);
        stopAttacker();
        s.kill();
    }
};

QTEST_GUILESS_MAIN(TestDevserverAttacks)
#include "tst_devserver_attacks.moc"
