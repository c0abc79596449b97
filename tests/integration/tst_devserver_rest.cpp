// PostgREST-style reads of `status` and `avatars` with the access rules:
// own status only; own avatar and those of people sharing a group.
#include "integration/devserverharness.h"

#include <QStandardPaths>
#include <QTest>
#include <QThread>

using namespace devtest;

namespace {
// Ten layer flags, sent unchanged with every avatar that write() stores. No test here reads them
// back, so their values affect no expected result.
const QJsonObject kLayers{
    {"pet", false}, {"body", true}, {"pants", true},      {"shirt", true},  {"shoes", true},
    {"hair", true}, {"hat", true},  {"accessory", false}, {"weapon", true}, {"expression", true}};
}

// The slots share one server and three signed-in sessions. initTestCase() stores one status and
// one avatar per person, and the slots after it only read from that server. Expected row counts
// rest on exactly this data, so another user, group or write in the setup can change them.
class TestDevserverRest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first and the directory outlives the server object
    // that was started on it.
    DevServer m_server;
    // A pointer because the client needs the base URL, which is asked for only once the server has
    // started.
    std::unique_ptr<Http> m_http;
    Session m_a, m_b, m_c;

    // The query is appended as it stands, so callers do any percent-encoding themselves. `who`
    // only supplies the bearer token; whose rows are wanted is decided by the filter in the query.
    Reply read(const QString &query, const Session &who) {
        return m_http->supa("GET", "/rest/v1/" + query, {}, who.accessToken);
    }
    // Stores one status and one avatar for `who`. A failed QCOMPARE leaves only this helper, not
    // the function that called it.
    void write(const Session &who, const QString &message, const QString &hair) {
        QCOMPARE(m_http
                     ->api("POST", "/status", QJsonObject{{"message", message}, {"mood", "smile"}},
                           who.accessToken)
                     .status,
                 200);
        QCOMPARE(m_http
                     ->api("PUT", "/avatar",
                           QJsonObject{{"hairId", hair},
                                       {"weaponId", "sword"},
                                       {"layerVisibility", kLayers}},
                           who.accessToken)
                     .status,
                 200);
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0"}));
        m_http = std::make_unique<Http>(m_server.baseUrl());
        m_a = signIn(*m_http, "ann@example.com");
        m_b = signIn(*m_http, "ben@example.com");
        m_c = signIn(*m_http, "cat@example.com");
        write(m_a, "from ann", "bob");
        // Ben's hair differs from the other two on purpose of the filters: Ann and Cat both have
        // "bob", so a leaked row from Cat would raise the hair_id counts below.
        write(m_b, "from ben", "shaggy");
        write(m_c, "from cat", "bob");
        // Ann and Ben share a group; Cat is alone.
        const QString g =
            m_http->api("POST", "/groups", QJsonObject{{"name", "AB"}}, m_a.accessToken)
                .object()["id"]
                .toString();
        const QString code =
            m_http->api("POST", "/groups/" + g + "/invites", QJsonObject{}, m_a.accessToken)
                .object()["invite"]["code"]
                .toString();
        // The group id and invite code are not checked on their own; this status is the check for
        // the whole chain. Without the join, the rows expecting one group mate's avatar would get
        // none.
        QCOMPARE(m_http->api("POST", "/groups/join", QJsonObject{{"code", code}}, m_b.accessToken)
                     .status,
                 200);
    }
    void cleanupTestCase() { m_server.kill(); }

    void ownStatusWithSelectAndEq() {
        // %2C is an encoded comma. unfilteredReadsShowOnlyAllowedRows() sends plain commas, so
        // both spellings of a column list are covered.
        const Reply r = read(
            "status?select=message%2Cmood%2Cmotion%2Cis_afk%2Cupdated_at&user_id=eq." + m_a.userId,
            m_a);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.array().size(), 1);
        const QJsonObject row = r.array()[0].toObject();
        QCOMPARE(row.keys().size(), 5); // exactly the selected columns
        QCOMPARE(row["message"].toString(), QString("from ann"));
        QCOMPARE(row["mood"].toString(), QString("smile"));
        // The default of true makes a missing or non-boolean is_afk fail here instead of passing
        // as false.
        QCOMPARE(row["is_afk"].toBool(true), false);
        // First and last row index, then the total; the asterisk means the total is not given, as
        // no count was requested.
        QCOMPARE(r.header("Content-Range"), QByteArray("0-0/*"));
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
    }

    void accessRules_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("rows");
        QTest::newRow("status own") << "a"
                                    << "status"
                                    << "a" << 1;
        // Sharing a group opens avatars but not statuses: the same pair, Ann reading Ben, expects
        // 0 rows here and 1 for the avatar.
        QTest::newRow("status of group mate") << "a"
                                              << "status"
                                              << "b" << 0;
        QTest::newRow("status of stranger") << "a"
                                            << "status"
                                            << "c" << 0;
        QTest::newRow("avatar own") << "a"
                                    << "avatars"
                                    << "a" << 1;
        QTest::newRow("avatar of group mate") << "a"
                                              << "avatars"
                                              << "b" << 1;
        // Ann created the group and Ben joined by invite, so access is checked in both directions.
        QTest::newRow("avatar of group mate back") << "b"
                                                   << "avatars"
                                                   << "a" << 1;
        QTest::newRow("avatar of stranger") << "a"
                                            << "avatars"
                                            << "c" << 0;
        QTest::newRow("stranger reads avatar") << "c"
                                               << "avatars"
                                               << "a" << 0;
    }
    void accessRules() {
        QFETCH(QString, reader);
        QFETCH(QString, table);
        QFETCH(QString, owner);
        QFETCH(int, rows);
        // Any key other than "a" or "b" means Cat, so a mistyped key in the data table would
        // silently select her.
        auto who = [&](const QString &k) -> const Session & {
            return k == "a" ? m_a : k == "b" ? m_b : m_c;
        };
        QString q = table + "?select=*&user_id=eq." + who(owner).userId;
        if (table == "avatars")
            q += "&slot_index=eq.0";
        const Reply r = read(q, who(reader));
        // A forbidden row is left out, not refused: the reply is still 200, with an empty array.
        QCOMPARE(r.status, 200);
        QCOMPARE(r.array().size(), rows);
        if (rows)
            QCOMPARE(r.array()[0]["user_id"].toString(), who(owner).userId);
    }

    void unfilteredReadsShowOnlyAllowedRows() {
        // With no user_id filter the access rules alone narrow the result. Ben gets his own status
        // and not Ann's, although they share a group.
        QCOMPARE(read("status?select=user_id", m_b).array().size(), 1);
        const QJsonArray avatars = read("avatars?select=user_id,hair_id", m_a).array();
        QCOMPARE(avatars.size(), 2);
        QStringList ids{avatars[0]["user_id"].toString(), avatars[1]["user_id"].toString()};
        // The request asks for no order, so both id lists are sorted before they are compared.
        ids.sort();
        QStringList expected{m_a.userId, m_b.userId};
        expected.sort();
        QCOMPARE(ids, expected);
        // the publishable key alone reads nothing
        QCOMPARE(m_http->supa("GET", "/rest/v1/avatars?select=*").array().size(), 0);
        // filters on other columns
        QCOMPARE(read("avatars?select=user_id&hair_id=eq.shaggy", m_a).array().size(), 1);
        // Ann can see two avatars, her own "bob" and Ben's "shaggy", so neq leaves 1. If Cat's
        // "bob" were visible the count would be 2.
        QCOMPARE(read("avatars?select=user_id&hair_id=neq.shaggy", m_a).array().size(), 1);
        QCOMPARE(read("avatars?select=user_id&slot_index=eq.1", m_a).array().size(), 0);
        QCOMPARE(read("status?select=user_id&is_afk=eq.false", m_a).array().size(), 1);
    }

    void singleObjectAccept() {
        // Headers are built by hand because this test needs its own Accept value, which asks for a
        // bare object instead of an array.
        Http::Headers h{{"apikey", kApiKey},
                        {"Authorization", "Bearer " + m_a.accessToken},
                        {"Accept", "application/vnd.pgrst.object+json"}};
        Reply r =
            m_http->send("GET", "/rest/v1/status?select=message&user_id=eq." + m_a.userId, {}, h);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object()["message"].toString(), QString("from ann"));
        r = m_http->send("GET", "/rest/v1/status?select=message&user_id=eq." + m_c.userId, {}, h);
        // Cat's status is hidden from Ann, so zero rows match. An array reply could be empty with
        // 200, but a single object cannot stand for no row, hence 406.
        QCOMPARE(r.status, 406);
        QCOMPARE(r.object()["code"].toString(), QString("PGRST116"));
    }

    void refusals_data() {
        QTest::addColumn<QString>("query");
        // An empty bearer means refusals() sends Ann's valid token, so those rows fail because of
        // the query and not the login.
        QTest::addColumn<QByteArray>("bearer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown table") << "users?select=*" << QByteArray() << 404 << "PGRST205";
        QTest::newRow("unknown column")
            << "status?select=password" << QByteArray() << 400 << "42703";
        // An unknown column gives a different code in a filter than in the select list, where it
        // is 42703.
        QTest::newRow("unknown filter column")
            << "status?select=*&secret=eq.1" << QByteArray() << 400 << "PGRST100";
        QTest::newRow("unsupported op")
            << "status?select=*&user_id=like.%25" << QByteArray() << 400 << "PGRST100";
        // The value has no operator prefix such as "eq.", so it cannot be read as a filter.
        QTest::newRow("no op") << "status?select=*&user_id=abc" << QByteArray() << 400
                               << "PGRST100";
        QTest::newRow("garbage token")
            << "status?select=*" << QByteArray("a.b.c") << 401 << "PGRST301";
    }
    void refusals() {
        QFETCH(QString, query);
        QFETCH(QByteArray, bearer);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Reply r = m_http->supa("GET", "/rest/v1/" + query, {},
                                     bearer.isEmpty() ? m_a.accessToken : bearer);
        QCOMPARE(r.status, status);
        QCOMPARE(r.object()["code"].toString(), code);
        // The wording is left open; the message only has to be present.
        QVERIFY(!r.object()["message"].toString().isEmpty());
    }

    void apiKeyRequired() {
        // Ann's token is valid, so the 401 shows that a bearer token does not replace the API key.
        const Reply r = m_http->send("GET", "/rest/v1/status?select=*", {},
                                     {{"Authorization", "Bearer " + m_a.accessToken}});
        QCOMPARE(r.status, 401);
        QCOMPARE(r.object()["message"].toString(), QString("No API key found in request"));
    }

    void expiredTokenIs401() {
        QTemporaryDir dir;
        // A separate server, because a one-second token lifetime on the shared one would expire
        // the sessions the other tests use.
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0", "--token-lifetime", "1"}));
        Http http(s.baseUrl());
        const Session short_ = signIn(http, "brief@example.com");
        // Waits 2.1 s against a lifetime of 1 s, which leaves room for expiry times kept in whole
        // seconds.
        QThread::msleep(2100);
        const Reply r = http.supa("GET", "/rest/v1/status?select=*", {}, short_.accessToken);
        QCOMPARE(r.status, 401);
        // An expired token has its own code, distinct from PGRST301 for the malformed token in
        // refusals_data().
        QCOMPARE(r.object()["code"].toString(), QString("PGRST303"));
        s.kill();
    }
};

// Runs the slots with a QCoreApplication, without a GUI. The .moc include below is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDevserverRest)
#include "tst_devserver_rest.moc"
