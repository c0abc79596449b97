// nookling-server on PostgreSQL (run under tests/cluster/postgres.sh): the
// schema migrated once when nodes start at once, two nodes racing on the same
// rows, and the database going away and coming back under a running server.
#include "cluster/postgres.h"
#include "integration/devserverharness.h"

#include <QMap>
#include <QScopeGuard>
#include <QSqlError>
#include <QStandardPaths>
#include <QTest>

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
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        req.setRawHeader("apikey", kApiKey);
        req.setRawHeader("Authorization", "Bearer " + (c.bearer.isEmpty() ? kApiKey : c.bearer));
        replies.append(nam.sendCustomRequest(req, c.method, QJsonDocument(c.body).toJson()));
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
        DevServer server;
        QVERIFY(server.start(dir.path(), {"--link-interval", "0"}));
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
        const Reply groups = http.api("GET", "/groups", QJsonValue(), s.accessToken);
        QCOMPARE(groups.array().size(), 1);
        QCOMPARE(groups.array()[0]["id"].toString(), group);
        const Reply row =
            http.supa("GET", "/rest/v1/status?user_id=eq." + s.userId, {}, s.accessToken);
        QCOMPARE(row.array()[0]["message"].toString(), QString("after"));

        QCOMPARE(server.terminate(), 0);
        const QString log = QString::fromUtf8(server.process()->readAllStandardError());
        QCOMPARE(log.count("lost the connection to PostgreSQL"), 1);
        QCOMPARE(log.count("connected to PostgreSQL again"), 1);
    }
};

QTEST_GUILESS_MAIN(TestDevserverPostgres)
#include "tst_devserver_postgres.moc"
