// nookling-server on PostgreSQL (run under tests/cluster/postgres.sh): the
// schema migrated once when nodes start at once, two nodes racing on the same
// rows, and the database going away and coming back under a running server.
#include "cluster/postgres.h"
#include "integration/devserverharness.h"

#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QSqlError>
#include <QStandardPaths>
#include <QTest>
#include <QWebSocket>

using namespace devtest;

namespace {

// One HTTP call of a batch sent all at once.
struct Call {
    QString base;
    QByteArray method;
    QString path;
    QJsonObject body;
    QByteArray bearer; // empty: the publishable key, as Auth wants it
};

// Sends every call before waiting for any, so that two servers work on them
// at the same time. The replies, in order.
QList<Reply> together(const QList<Call> &calls) {
    QNetworkAccessManager nam;
    QList<QNetworkReply *> replies;
    for (const Call &c : calls) {
        QNetworkRequest req(QUrl(c.base + c.path));
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("apikey", kApiKey);
        req.setRawHeader("Authorization", "Bearer " + (c.bearer.isEmpty() ? kApiKey : c.bearer));
        replies.append(nam.sendCustomRequest(
            req, c.method, c.method == "GET" ? QByteArray() : QJsonDocument(c.body).toJson()));
    }
    QElapsedTimer t;
    t.start();
    auto allDone = [&] {
        return std::all_of(replies.begin(), replies.end(),
                           [](QNetworkReply *r) { return r->isFinished(); });
    };
    while (!allDone() && t.elapsed() < 30000)
        QTest::qWait(10);
    QList<Reply> out;
    for (QNetworkReply *r : replies) {
        Reply reply;
        if (r->isFinished()) {
            reply.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply.body = r->readAll();
            reply.headers = r->rawHeaderPairs();
        }
        out.append(reply);
        r->deleteLater();
    }
    return out;
}

QList<int> statuses(const QList<Reply> &replies) {
    QList<int> out;
    for (const Reply &r : replies)
        out.append(r.status);
    return out;
}

// Rows of one query on `url`, each row's columns joined with '|'.
QStringList rows(const QString &url, const QString &sql) {
    QStringList out;
    pgtest::withConnection(url, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            out.append(QStringLiteral("error: ") + q.lastError().text());
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < q.record().count(); ++i)
                cells.append(q.value(i).toString());
            out.append(cells.join(u'|'));
        }
    });
    return out;
}

// A Socket.IO CONNECT with `token` on a raw WebSocket: the packet the server
// answers it with ("40{...}" accepted, "44{...}" refused), or empty.
QString socketIoConnect(const QString &base, const QByteArray &token) {
    QWebSocket ws;
    QStringList received;
    QObject::connect(&ws, &QWebSocket::textMessageReceived,
                     [&](const QString &m) { received.append(m); });
    QString url = base + "/socket.io/?EIO=4&transport=websocket";
    url.replace("http://", "ws://");
    ws.open(QUrl(url));
    QElapsedTimer t;
    t.start();
    auto waitFor = [&](int count) {
        while (received.size() < count && t.elapsed() < 10000)
            QTest::qWait(10);
        return received.size() >= count;
    };
    if (!waitFor(1)) // the Engine.IO open packet
        return {};
    ws.sendTextMessage(
        "40" +
        QString::fromUtf8(
            QJsonDocument(QJsonObject{{"token", QString(token)}}).toJson(QJsonDocument::Compact)));
    return waitFor(2) ? received.at(1) : QString();
}

} // namespace

class TestDevserverPostgres : public QObject {
    Q_OBJECT

    // Two nodes on one database, sharing a data folder (its signing secret).
    struct Pair {
        QTemporaryDir dir;
        QString url;
        DevServer a, b;
        bool start(const QStringList &extra = {}) {
            url = pgtest::urlFor(dir.path());
            const QStringList args =
                QStringList{"--link-interval", "0", "--database-url", url} + extra;
            return a.start(dir.path(), args) && b.start(dir.path(), args);
        }
    };

    static QString newInvite(Http &http, const Session &owner, const QString &group) {
        return http.api("POST", "/groups/" + group + "/invites", QJsonObject{}, owner.accessToken)
            .object()["invite"]["code"]
            .toString();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(pgtest::enabled(), "run this test under tests/cluster/postgres.sh run");
        QVERIFY2(!serverBinary().isEmpty(), "NOOKLING_DEVSERVER is not set");
    }

    // Four nodes started at once on an empty database all come up, the
    // schema is made once, and what one node writes the others read.
    void nodesStartingAtOnceMigrateOnce() {
        QTemporaryDir dir;
        const QString url = pgtest::urlFor(dir.path());
        std::vector<std::unique_ptr<QProcess>> nodes;
        const auto stopNodes = qScopeGuard([&] {
            for (auto &p : nodes) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(5000);
            }
        });
        for (int i = 0; i < 4; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(serverBinary(),
                     {"--listen", "127.0.0.1:0", "--data", dir.filePath("n%1").arg(i),
                      "--link-interval", "0", "--database-url", url});
            nodes.push_back(std::move(p));
        }
        QStringList bases;
        for (auto &p : nodes) {
            QString line;
            QElapsedTimer t;
            t.start();
            while (!line.startsWith("listening on ") && t.elapsed() < 15000 &&
                   p->state() != QProcess::NotRunning)
                if (p->canReadLine() || p->waitForReadyRead(100))
                    line = QString::fromUtf8(p->readLine()).trimmed();
            QVERIFY2(line.startsWith("listening on "),
                     qPrintable(QString::fromUtf8(p->readAllStandardError())));
            bases.append(line.mid(13));
        }
        QCOMPARE(rows(url, "SELECT version FROM schema_migrations ORDER BY version"),
                 QStringList{"1"});
        QCOMPARE(rows(url, "SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                           "'public' AND table_name IN ('users', 'sessions', 'refresh_tokens', "
                           "'link_tokens', 'flow_codes', 'status', 'avatars', 'groups', "
                           "'memberships', 'invites')"),
                 QStringList{"10"});
        // a link asked for on one node signs in on another
        Http first(bases[0]), last(bases[3]);
        QCOMPARE(first.supa("POST", "/auth/v1/otp", R"({"email":"shared@example.com"})").status,
                 200);
        QString link = lastLink(first, "shared@example.com");
        link.replace(QUrl(bases[0]).authority(), QUrl(bases[3]).authority());
        const Session s = followLink(last, link, "shared@example.com");
        QVERIFY(!s.userId.isEmpty());
    }

    // A database migrated by a newer server is left alone, with a clear reason.
    void newerSchemaIsRefused() {
        QTemporaryDir dir;
        DevServer server;
        QVERIFY(server.start(dir.path()));
        QCOMPARE(server.terminate(), 0);
        const QString url = pgtest::urlFor(dir.path());
        QVERIFY(rows(url, "INSERT INTO schema_migrations VALUES (99, 'later')").isEmpty());
        QVERIFY(!server.start(dir.path()));
        server.process()->waitForFinished(5000);
        QCOMPARE(server.process()->exitCode(), 1);
        const QString err = QString::fromUtf8(server.process()->readAllStandardError());
        QVERIFY2(err.contains("schema is version 99, newer than this server knows (1)"),
                 qPrintable(err));
    }

    // A role that logs in with a password gets it from the file, never from
    // the command line.
    void passwordFromFile() {
        const QString base = pgtest::baseUrl();
        QVERIFY(rows(base, "CREATE ROLE app LOGIN PASSWORD 'p''w \"1'").isEmpty());
        QVERIFY(rows(base, "CREATE DATABASE appdb OWNER app").isEmpty());
        // password logins for that role only, ahead of the instance's trust rule
        QFile hba(QProcessEnvironment::systemEnvironment().value("NOOKLING_TEST_PG_DIR") +
                  "/data/pg_hba.conf");
        QVERIFY(hba.open(QIODevice::ReadOnly));
        const QByteArray rules = hba.readAll();
        hba.close();
        QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hba.write("host all app 127.0.0.1/32 scram-sha-256\n" + rules);
        hba.close();
        QCOMPARE(rows(base, "SELECT pg_reload_conf()"), QStringList{"true"});

        QTemporaryDir dir;
        QFile file(dir.filePath("pw"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("p'w \"1\n");
        file.close();
        // A secret file others may read is refused: this one is the owner's.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QString url =
            pgtest::withDatabase(QString(base).replace("nookling@", "app@"), "appdb");
        DevServer server;
        QVERIFY(!server.start(dir.filePath("d"), {"--database-url", url}));
        server.process()->waitForFinished(5000);
        const QString err = QString::fromUtf8(server.process()->readAllStandardError());
        QVERIFY2(err.contains("no password supplied"), qPrintable(err));
        QVERIFY(server.start(dir.filePath("d"),
                             {"--database-url", url, "--database-password-file", file.fileName()}));
        QCOMPARE(server.terminate(), 0);
    }

    // Two nodes making the same thing at the same moment: a new account for
    // one address, a join of one user, the last place in a group, a user's
    // status. Every call is answered (none 500), and the rows are as if the
    // calls had come one after the other.
    void nodesRacingOnTheSameRows() {
        Pair nodes;
        QVERIFY(nodes.start());
        const QString a = nodes.a.baseUrl(), b = nodes.b.baseUrl();
        Http http(a);

        QList<Call> signUps;
        for (int i = 0; i < 8; ++i)
            for (const QString &base : {a, b})
                signUps.append({base,
                                "POST",
                                "/auth/v1/otp",
                                QJsonObject{{"email", QString("new%1@example.com").arg(i)}},
                                {}});
        QCOMPARE(statuses(together(signUps)), QList<int>(signUps.size(), 200));
        QCOMPARE(rows(nodes.url, "SELECT count(*) FROM users WHERE email LIKE 'new%'"),
                 QStringList{"8"});
        // a new link for each (it replaces both of the above), opened on both
        // nodes at once: it signs in once
        QList<Call> opens;
        for (int i = 0; i < 8; ++i) {
            const QString email = QString("new%1@example.com").arg(i);
            QCOMPARE(http.supa("POST", "/auth/v1/otp",
                               QJsonDocument(QJsonObject{{"email", email}}).toJson())
                         .status,
                     200);
            const QString link = lastLink(http, email);
            const QString path = link.mid(link.indexOf("/auth/v1/verify"));
            opens.append({a, "GET", path, {}, {}});
            opens.append({b, "GET", path, {}, {}});
        }
        const QList<Reply> opened = together(opens);
        for (int i = 0; i < 8; ++i) {
            const int signedIn =
                int(opened[2 * i].header("Location").contains("access_token=")) +
                int(opened[2 * i + 1].header("Location").contains("access_token="));
            QCOMPARE(signedIn, 1);
        }

        // groups of two; for each, one user joins through both nodes at once,
        // then two others through one node each for the last place
        constexpr int kGroups = 12;
        QList<Session> people;
        for (int i = 0; i < kGroups * 5; ++i)
            people.append(signIn(http, QString("p%1@example.com").arg(i)));
        QStringList codes;
        for (int g = 0; g < kGroups; ++g) {
            const Session &owner = people[g * 5];
            const QString id =
                http.api("POST", "/groups", QJsonObject{{"name", QString("g%1").arg(g)}},
                         owner.accessToken)
                    .object()["id"]
                    .toString();
            codes.append(newInvite(http, owner, id));
            QCOMPARE(http.api("POST", "/groups/join", QJsonObject{{"code", codes[g]}},
                              people[g * 5 + 1].accessToken)
                         .status,
                     200);
        }
        QList<Call> joins;
        for (int g = 0; g < kGroups; ++g) {
            const QJsonObject body{{"code", codes[g]}};
            for (int who : {2, 2, 3, 4})
                joins.append({joins.size() % 2 ? b : a, "POST", "/groups/join", body,
                              people[g * 5 + who].accessToken});
        }
        const QList<int> joined = statuses(together(joins));
        for (int g = 0; g < kGroups; ++g) {
            QCOMPARE(joined.mid(g * 4, 2), QList<int>({200, 200}));
            const QList<int> last = joined.mid(g * 4 + 2, 2);
            QVERIFY2(last == QList<int>({200, 409}) || last == QList<int>({409, 200}),
                     qPrintable(QString("group %1: %2 %3").arg(g).arg(last[0]).arg(last[1])));
        }
        QCOMPARE(rows(nodes.url, "SELECT count(*) FROM memberships GROUP BY group_id HAVING "
                                 "count(*) <> 4"),
                 QStringList{});

        // one user's status from both nodes: every write answered, each with
        // a later stamp, the last one kept
        QList<Call> writes;
        for (int i = 0; i < 10; ++i)
            for (const QString &base : {a, b})
                writes.append(
                    {base, "POST", "/status",
                     QJsonObject{{"message", QString("m%1").arg(writes.size())}, {"mood", "smile"}},
                     people[0].accessToken});
        const QList<Reply> written = together(writes);
        QCOMPARE(statuses(written), QList<int>(writes.size(), 200));
        QMap<QString, QString> messageByStamp;
        for (const Reply &r : written)
            messageByStamp.insert(r.object()["updated_at"].toString(),
                                  r.object()["message"].toString());
        QCOMPARE(messageByStamp.size(), writes.size());
        QCOMPARE(rows(nodes.url, "SELECT updated_at, message FROM status"),
                 QStringList{messageByStamp.lastKey() + u'|' + messageByStamp.last()});

        // a new invite of one group from both nodes: one code stays
        const QString group = rows(nodes.url, "SELECT id FROM groups WHERE name = 'g0'").value(0);
        QList<Call> invites;
        for (int i = 0; i < 4; ++i)
            invites.append({i % 2 ? b : a, "POST", "/groups/" + group + "/invites", QJsonObject{},
                            people[0].accessToken});
        QCOMPARE(statuses(together(invites)), QList<int>(invites.size(), 200));
        QCOMPARE(rows(nodes.url, "SELECT count(*) FROM invites WHERE group_id = '" + group + "'"),
                 QStringList{"1"});
    }

    // PostgreSQL stopped under a running server: requests that need it get
    // 503 with a message, quickly, and the outage is logged once; once it is
    // back they succeed again, and nothing answered before is lost.
    void losingTheDatabase() {
        QTemporaryDir dir;
        // a second node has never seen the session: it must ask the database
        DevServer server, other;
        QVERIFY(server.start(dir.path(), {"--link-interval", "0"}));
        QVERIFY(other.start(dir.path(), {"--link-interval", "0"}));
        Http http(server.baseUrl());
        const Session s = signIn(http, "outage@example.com");
        QVERIFY(!s.userId.isEmpty());
        const QString group =
            http.api("POST", "/groups", QJsonObject{{"name", "kept"}}, s.accessToken)
                .object()["id"]
                .toString();
        QVERIFY(!group.isEmpty());
        QCOMPARE(http.api("POST", "/status", QJsonObject{{"message", "before"}, {"mood", "smile"}},
                          s.accessToken)
                     .status,
                 200);

        QVERIFY(pgtest::stop());
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer t;
            t.start();
            const Reply status =
                http.api("POST", "/status", QJsonObject{{"message", "during"}, {"mood", "smile"}},
                         s.accessToken);
            QCOMPARE(status.status, 503);
            QCOMPARE(status.object()["error"].toString(),
                     QString("The database is unavailable. Try again in a moment."));
            QCOMPARE(status.header("Retry-After"), QByteArray("1"));
            const Reply rest =
                http.supa("GET", "/rest/v1/status?user_id=eq." + s.userId, {}, s.accessToken);
            QCOMPARE(rest.status, 503);
            QCOMPARE(rest.object()["code"].toString(), QString("database_unavailable"));
            const Reply user = http.supa("GET", "/auth/v1/user", {}, s.accessToken);
            QCOMPARE(user.status, 503);
            QCOMPARE(user.object()["code"].toString(), QString("database_unavailable"));
            QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
        }
        // a new socket of a session this node cannot check is refused for
        // what it is, not as a signed-out session
        const QString refused = socketIoConnect(other.baseUrl(), s.accessToken);
        QVERIFY2(refused.startsWith("44") &&
                     refused.contains("\"code\":\"database_unavailable\"") &&
                     refused.contains("The database is unavailable. Try again in a moment."),
                 qPrintable(refused));
        // what needs no database still answers
        QCOMPARE(http.send("GET", "/dev/mailbox?email=outage@example.com").status, 200);
        QCOMPARE(server.process()->state(), QProcess::Running);

        QVERIFY(pgtest::start());
        int answer = 0;
        QElapsedTimer back;
        back.start();
        while (answer != 200 && back.elapsed() < 10000) {
            answer = http.api("POST", "/status", QJsonObject{{"message", "after"}, {"mood", "sad"}},
                              s.accessToken)
                         .status;
            if (answer != 200)
                QTest::qWait(100);
        }
        QCOMPARE(answer, 200);
        QVERIFY(socketIoConnect(other.baseUrl(), s.accessToken).startsWith("40"));
        const Reply groups = http.api("GET", "/groups", QJsonValue(), s.accessToken);
        QCOMPARE(groups.array().size(), 1);
        QCOMPARE(groups.array()[0]["id"].toString(), group);
        const Reply row =
            http.supa("GET", "/rest/v1/status?user_id=eq." + s.userId, {}, s.accessToken);
        QCOMPARE(row.array()[0]["message"].toString(), QString("after"));

        // restarted while the server had nothing to ask: the first request
        // after it finds the old connection closed and takes a new one
        QVERIFY(pgtest::stop());
        QVERIFY(pgtest::start());
        QCOMPARE(http.api("GET", "/groups", QJsonValue(), s.accessToken).status, 200);
        QCOMPARE(http.api("POST", "/status", QJsonObject{{"message", "later"}, {"mood", "sad"}},
                          s.accessToken)
                     .status,
                 200);

        QCOMPARE(server.terminate(), 0);
        const QString log = QString::fromUtf8(server.process()->readAllStandardError());
        QCOMPARE(log.count("lost the connection to PostgreSQL"), 1);
        QCOMPARE(log.count("connected to PostgreSQL again"), 1);
        QCOMPARE(log.count("PostgreSQL had closed the connection"), 1);
    }

    // The server's PostgreSQL process hangs (stopped, not gone: TCP sees
    // nothing wrong): the request waiting on it gets 503 after the bound,
    // and once the process runs again, requests succeed.
    void hungServerIsGivenUp() {
        QTemporaryDir dir;
        DevServer server;
        QVERIFY(server.start(dir.path(), {"--link-interval", "0"}));
        Http http(server.baseUrl());
        const Session s = signIn(http, "hung@example.com");
        QVERIFY(!s.userId.isEmpty());
        const QStringList backends =
            rows(pgtest::urlFor(dir.path()),
                 "SELECT pid FROM pg_stat_activity WHERE application_name = 'nookling-server' "
                 "AND datname = current_database()");
        QCOMPARE(backends.size(), 1);
        const pid_t backend = pid_t(backends[0].toInt());
        QVERIFY(::kill(backend, SIGSTOP) == 0);
        const auto resume = qScopeGuard([&] { ::kill(backend, SIGCONT); });
        QElapsedTimer t;
        t.start();
        const Reply stuck = http.api(
            "POST", "/status", QJsonObject{{"message", "stuck"}, {"mood", "sad"}}, s.accessToken);
        QCOMPARE(stuck.status, 503);
        QVERIFY2(t.elapsed() < 9500, qPrintable(QString::number(t.elapsed())));
        ::kill(backend, SIGCONT);
        int answer = 0;
        QElapsedTimer back;
        back.start();
        while (answer != 200 && back.elapsed() < 10000) {
            answer = http.api("POST", "/status", QJsonObject{{"message", "on"}, {"mood", "sad"}},
                              s.accessToken)
                         .status;
            if (answer != 200)
                QTest::qWait(100);
        }
        QCOMPARE(answer, 200);
        QCOMPARE(server.terminate(), 0);
        const QString log = QString::fromUtf8(server.process()->readAllStandardError());
        QVERIFY2(log.contains("PostgreSQL did not answer within 7000 ms"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestDevserverPostgres)
#include "tst_devserver_postgres.moc"
