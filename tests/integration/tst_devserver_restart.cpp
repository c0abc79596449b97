// Data survives a kill -9 of the devserver: sessions, groups, rows and
// unopened sign-in links; the database stays intact.
#include "integration/devserverharness.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace devtest;

class TestDevserverRestart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void killNineKeepsData() {
        QTemporaryDir dir;
        auto server = std::make_unique<DevServer>();
        QVERIFY(server->start(dir.path(), {"--link-interval", "0"}));
        auto http = std::make_unique<Http>(server->baseUrl());
        const Session a = signIn(*http, "durable@example.com");
        const Session b = signIn(*http, "mate@example.com");
        const QString g =
            http->api("POST", "/groups", QJsonObject{{"name", "Durable"}}, a.accessToken)
                .object()["id"]
                .toString();
        const QString code =
            http->api("POST", "/groups/" + g + "/invites", QJsonObject{}, a.accessToken)
                .object()["invite"]["code"]
                .toString();
        QCOMPARE(
            http->api("POST", "/groups/join", QJsonObject{{"code", code}}, b.accessToken).status,
            200);
        // a burst of writes; the last answered one must be what survives
        QString lastAt;
        for (int i = 0; i < 40; ++i) {
            const Reply r = http->api(
                "POST", "/status",
                QJsonObject{{"message", QString("n%1").arg(i)}, {"mood", "smile"}}, a.accessToken);
            QCOMPARE(r.status, 200);
            lastAt = r.object()["updated_at"].toString();
        }
        // a link asked for but not opened yet
        QCOMPARE(http->supa("POST", "/auth/v1/otp",
                            QJsonDocument(QJsonObject{{"email", "later@example.com"}}).toJson())
                     .status,
                 200);
        const QString pendingLink = lastLink(*http, "later@example.com");
        QVERIFY(!pendingLink.isEmpty());

        server->kill(); // SIGKILL, no chance to tidy up
        http.reset();
        server = std::make_unique<DevServer>();
        QVERIFY(server->start(dir.path(), {"--link-interval", "0"}));
        http = std::make_unique<Http>(server->baseUrl());

        // the same tokens still work
        const Reply groups = http->api("GET", "/groups", QJsonValue(), a.accessToken);
        QCOMPARE(groups.status, 200);
        QCOMPARE(groups.array().size(), 1);
        QCOMPARE(groups.array()[0]["member_count"].toInt(), 2);
        QCOMPARE(groups.array()[0]["id"].toString(), g);
        const Reply status =
            http->supa("GET", "/rest/v1/status?select=message,updated_at&user_id=eq." + a.userId,
                       {}, a.accessToken);
        QCOMPARE(status.array().size(), 1);
        QCOMPARE(status.array()[0]["message"].toString(), QString("n39"));
        QCOMPARE(status.array()[0]["updated_at"].toString(), lastAt);
        // stamps keep growing after the restart
        const Reply next = http->api(
            "POST", "/status", QJsonObject{{"message", "after"}, {"mood", "smile"}}, a.accessToken);
        QVERIFY(next.object()["updated_at"].toString() > lastAt);
        // refresh tokens and the invite survive
        QCOMPARE(
            http->supa(
                    "POST", "/auth/v1/token?grant_type=refresh_token",
                    QJsonDocument(QJsonObject{{"refresh_token", QString(b.refreshToken)}}).toJson())
                .status,
            200);
        const Reply detail = http->api("GET", "/groups/" + g, QJsonValue(), b.accessToken);
        QCOMPARE(detail.object()["active_invite"]["code"].toString(), code);
        // the mailbox is memory only, but the unopened link still signs in once
        QVERIFY(lastLink(*http, "later@example.com").isEmpty());
        QString link = pendingLink;
        link.replace(QUrl(link).authority(), QUrl(server->baseUrl()).authority());
        const Reply v = http->send("GET", link);
        QVERIFY2(v.header("Location").contains("access_token="), v.header("Location"));

        server->terminate();
        if (pgtest::enabled()) {
            // everything was in PostgreSQL: no SQLite file was made
            QVERIFY(!QFileInfo::exists(dir.filePath("devserver.sqlite3")));
            return;
        }
        // the database file is intact
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "check");
            db.setDatabaseName(dir.filePath("devserver.sqlite3"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("PRAGMA integrity_check"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
        }
        QSqlDatabase::removeDatabase("check");
    }
};

QTEST_GUILESS_MAIN(TestDevserverRestart)
#include "tst_devserver_restart.moc"
