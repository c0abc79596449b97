// The presence server's HTTP interface against a real devserver: every call
// with its answers, the group rules, and a table of bad inputs that must all
// get a 4xx with an error text and leave the database as it was.
#include "integration/devserverharness.h"

#include <QStandardPaths>
#include <QTest>

using namespace devtest;

namespace {
const QJsonObject kLayers{
    {"pet", false}, {"body", true}, {"pants", true},      {"shirt", true},  {"shoes", true},
    {"hair", true}, {"hat", false}, {"accessory", false}, {"weapon", true}, {"expression", true}};
}

class TestDevserverPresence : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    DevServer m_server;
    std::unique_ptr<Http> m_http;
    Session m_a, m_b, m_c, m_d, m_e;

    Reply call(const QByteArray &method, const QString &path, const Session &who,
               const QJsonValue &body = QJsonValue()) {
        return m_http->api(method, path, body, who.accessToken);
    }
    QString createGroup(const Session &owner, const QString &name, const QString &nick = {}) {
        QJsonObject b{{"name", name}};
        if (!nick.isEmpty())
            b.insert("displayName", nick);
        return call("POST", "/groups", owner, b).object().value("id").toString();
    }
    QString invite(const Session &owner, const QString &group) {
        return call("POST", "/groups/" + group + "/invites", owner, QJsonObject{})
            .object()
            .value("invite")
            .toObject()
            .value("code")
            .toString();
    }
    int join(const Session &who, const QString &code, const QString &nick = {}) {
        QJsonObject b{{"code", code}};
        if (!nick.isEmpty())
            b.insert("displayName", nick);
        return call("POST", "/groups/join", who, b).status;
    }
    const QJsonArray members(const Session &who, const QString &group) {
        return call("GET", "/groups/" + group, who).object().value("members").toArray();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0"}));
        m_http = std::make_unique<Http>(m_server.baseUrl());
        m_a = signIn(*m_http, "alice@example.com");
        m_b = signIn(*m_http, "bob@example.com");
        m_c = signIn(*m_http, "carol@example.com");
        m_d = signIn(*m_http, "dave@example.com");
        m_e = signIn(*m_http, "erin@example.com");
        for (const Session *s : {&m_a, &m_b, &m_c, &m_d, &m_e})
            QVERIFY(!s->userId.isEmpty());
    }
    void cleanupTestCase() { m_server.kill(); }

    void needsAValidToken_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("token");
        const QList<QPair<QByteArray, QString>> calls{
            {"GET", "/groups"},       {"POST", "/groups"},
            {"POST", "/groups/join"}, {"GET", "/groups/visible-members?groupIds=x"},
            {"POST", "/status"},      {"PUT", "/avatar"},
            {"DELETE", "/me"}};
        for (const auto &[m, p] : calls) {
            QTest::addRow("%s %s none", m.constData(), qPrintable(p)) << m << p << QByteArray();
            QTest::addRow("%s %s garbage", m.constData(), qPrintable(p))
                << m << p << QByteArray("x.y.z");
            QTest::addRow("%s %s apikey", m.constData(), qPrintable(p)) << m << p << kApiKey;
        }
    }
    void needsAValidToken() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, token);
        const QString before = dumpDatabase(m_dir.path());
        const Reply r = m_http->api(method, path, QJsonObject{{"name", "x"}}, token);
        QCOMPARE(r.status, 401);
        QVERIFY(!r.object().value("error").toString().isEmpty());
        QCOMPARE(dumpDatabase(m_dir.path()), before);
    }

    void groupLifecycle() {
        // create: trimmed name, caller is owner and only member
        const Reply created =
            call("POST", "/groups", m_a,
                 QJsonObject{{"name", "  Lunch crew "}, {"displayName", " Ali "}});
        QCOMPARE(created.status, 200);
        const QString g = created.object().value("id").toString();
        QCOMPARE(created.object().value("name").toString(), QString("Lunch crew"));
        QCOMPARE(created.object().value("my_role").toString(), QString("owner"));
        QCOMPARE(created.object().value("member_count").toInt(), 1);

        // detail without an invite
        Reply detail = call("GET", "/groups/" + g, m_a);
        QCOMPARE(detail.status, 200);
        QVERIFY(detail.object().value("active_invite").isNull());
        QCOMPARE(detail.object().value("members").toArray().size(), 1);
        QCOMPARE(detail.object().value("members")[0]["display_name"].toString(), QString("Ali"));

        // rename: owner only
        QCOMPARE(call("PATCH", "/groups/" + g, m_a, QJsonObject{{"name", "Lunch"}})
                     .object()
                     .value("name")
                     .toString(),
                 QString("Lunch"));

        // invites: upper case, newest replaces older, matched regardless of case
        const QString first = invite(m_a, g);
        const QString code = invite(m_a, g);
        QVERIFY(!code.isEmpty() && code != first);
        QCOMPARE(code, code.toUpper());
        QCOMPARE(call("GET", "/groups/" + g, m_a).object()["active_invite"]["code"].toString(),
                 code);
        QCOMPARE(join(m_b, first), 404);
        const Reply joined =
            call("POST", "/groups/join", m_b,
                 QJsonObject{{"code", " " + code.toLower() + " "}, {"displayName", "Bobby"}});
        QCOMPARE(joined.status, 200);
        QCOMPARE(joined.object()["group"]["id"].toString(), g);
        QCOMPARE(joined.object()["group"]["my_role"].toString(), QString("member"));
        // twice: the group again, still one membership
        QCOMPARE(join(m_b, code), 200);
        QCOMPARE(members(m_a, g).size(), 2);

        // non-owners can neither rename nor invite
        Reply r = call("PATCH", "/groups/" + g, m_b, QJsonObject{{"name", "Mine"}});
        QCOMPARE(r.status, 403);
        QVERIFY(!r.object().value("error").toString().isEmpty());
        QCOMPARE(call("POST", "/groups/" + g + "/invites", m_b, QJsonObject{}).status, 403);

        // nickname per group
        QCOMPARE(call("PATCH", "/groups/" + g + "/members/me", m_b,
                      QJsonObject{{"displayName", "  B  "}})
                     .status,
                 204);
        QCOMPARE(members(m_a, g)[1]["display_name"].toString(), QString("B"));

        // four members at most
        QCOMPARE(join(m_c, code), 200);
        QCOMPARE(join(m_d, code), 200);
        r = call("POST", "/groups/join", m_e, QJsonObject{{"code", code}});
        QCOMPARE(r.status, 409);
        QVERIFY(r.object().value("error").toString().contains("full"));
        QCOMPARE(call("GET", "/groups/" + g, m_e).status, 404);

        // members ordered by joined_at text, which grows
        const QJsonArray ms = members(m_c, g);
        QCOMPARE(ms.size(), 4);
        for (int i = 1; i < ms.size(); ++i)
            QVERIFY(ms[i - 1]["joined_at"].toString() < ms[i]["joined_at"].toString());
        QVERIFY(ms[0]["joined_at"].toString().contains(
            QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$")));

        // GET /groups: summary with count and role
        const QJsonArray list = call("GET", "/groups", m_c).array();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0]["member_count"].toInt(), 4);
        QCOMPARE(list[0]["my_role"].toString(), QString("member"));

        // owner leaves: ownership to the next-joined (Bob)
        QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", m_a,
                      QJsonObject{{"deleteGroupIfLastOwner", false}})
                     .status,
                 204);
        QCOMPARE(call("GET", "/groups/" + g, m_a).status, 404);
        QCOMPARE(members(m_b, g)[0]["role"].toString(), QString("owner"));
        QCOMPARE(members(m_b, g)[0]["user_id"].toString(), m_b.userId);
        QCOMPARE(join(m_e, code), 200); // room again

        // the last member must ask for deletion
        for (const Session *s : {&m_c, &m_d, &m_e})
            QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", *s,
                          QJsonObject{{"deleteGroupIfLastOwner", false}})
                         .status,
                     204);
        r = call("DELETE", "/groups/" + g + "/members/me", m_b,
                 QJsonObject{{"deleteGroupIfLastOwner", false}});
        QCOMPARE(r.status, 409);
        QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", m_b,
                      QJsonObject{{"deleteGroupIfLastOwner", true}})
                     .status,
                 204);
        QCOMPARE(call("GET", "/groups/" + g, m_b).status, 404);
        QCOMPARE(join(m_a, code), 404); // the code went with the group
        QVERIFY(!dumpDatabase(m_dir.path()).contains(g));
    }

    void defaultNickname() {
        const QString g = createGroup(m_c, "Nick test");
        QCOMPARE(members(m_c, g)[0]["display_name"].toString(), QString("carol"));
        QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", m_c,
                      QJsonObject{{"deleteGroupIfLastOwner", true}})
                     .status,
                 204);
    }

    void statusWritesAndAnswersUpdatedAt() {
        QString last;
        for (int i = 0; i < 5; ++i) {
            const Reply r =
                call("POST", "/status", m_a,
                     QJsonObject{{"message", QString("msg %1").arg(i)}, {"mood", "neutral"}});
            QCOMPARE(r.status, 200);
            const QString at = r.object().value("updated_at").toString();
            QVERIFY2(at > last, qPrintable(at + " after " + last));
            last = at;
        }
        const Reply read = m_http->supa(
            "GET", "/rest/v1/status?select=message,mood,updated_at&user_id=eq." + m_a.userId, {},
            m_a.accessToken);
        QCOMPARE(read.array().size(), 1);
        QCOMPARE(read.array()[0]["updated_at"].toString(), last);
        QCOMPARE(read.array()[0]["message"].toString(), QString("msg 4"));
        // empty message is allowed
        QCOMPARE(call("POST", "/status", m_a, QJsonObject{{"message", ""}, {"mood", "sad"}}).status,
                 200);
    }

    // What is answered is what is stored and read back, whatever the text:
    // SQLite's UTF-16 binding took a leading U+FEFF or U+FFFE for a byte-order
    // mark (dropping it, or byte-swapping the rest) and let a lone surrogate
    // take the letter after it. The few code units that cannot make the trip
    // are replaced where the request is read.
    void textIsStoredAsSent_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("stored");
        const QChar fffe(0xFFFE), feff(0xFEFF), hi(0xD83D), fffd(QChar::ReplacementCharacter);
        const QChar joiner(0x2060);
        QTest::newRow("U+FFFE first") << QString(fffe) + "Hello" << QString(fffd) + "Hello";
        QTest::newRow("U+FEFF first") << QString(feff) + "Hi" << QString(joiner) + "Hi";
        QTest::newRow("two marks") << QString(feff) + fffe + "x" << QString(joiner) + fffd + "x";
        QTest::newRow("inner mark") << "a" + QString(feff) + "b"
                                    << "a" + QString(feff) + "b";
        QTest::newRow("lone surrogate") << QString(hi) + "Hey" << QString(fffd) + "Hey";
        QTest::newRow("Korean and emoji") << QString::fromUtf8("안녕 \xF0\x9F\x90\xB1")
                                          << QString::fromUtf8("안녕 \xF0\x9F\x90\xB1");
    }
    void textIsStoredAsSent() {
        QFETCH(QString, sent);
        QFETCH(QString, stored);
        const Reply status =
            call("POST", "/status", m_d, QJsonObject{{"message", sent}, {"mood", "neutral"}});
        QCOMPARE(status.status, 200);
        QCOMPARE(status.object().value("message").toString(), stored);
        const Reply row = m_http->supa(
            "GET", "/rest/v1/status?select=message&user_id=eq." + m_d.userId, {}, m_d.accessToken);
        QCOMPARE(row.array()[0]["message"].toString(), stored);
        const Reply made =
            call("POST", "/groups", m_d, QJsonObject{{"name", sent}, {"displayName", sent}});
        QCOMPARE(made.status, 200);
        QCOMPARE(made.object().value("name").toString(), stored);
        const QString g = made.object().value("id").toString();
        QCOMPARE(call("GET", "/groups/" + g, m_d).object()["group"]["name"].toString(), stored);
        QCOMPARE(members(m_d, g)[0]["display_name"].toString(), stored);
        QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", m_d,
                      QJsonObject{{"deleteGroupIfLastOwner", true}})
                     .status,
                 204);
    }

    void avatarNewRowDefaults() {
        const Reply r = call(
            "PUT", "/avatar", m_d,
            QJsonObject{{"hairId", "shaggy"}, {"weaponId", "blunt"}, {"layerVisibility", kLayers}});
        QCOMPARE(r.status, 200);
        const Reply read = m_http->supa(
            "GET", "/rest/v1/avatars?select=*&user_id=eq." + m_d.userId + "&slot_index=eq.0", {},
            m_d.accessToken);
        QCOMPARE(read.array().size(), 1);
        const QJsonObject row = read.array()[0].toObject();
        QCOMPARE(row["slot_index"].toInt(), 0);
        QCOMPARE(row["hair_id"].toString(), QString("shaggy"));
        QCOMPARE(row["weapon_id"].toString(), QString("blunt"));
        for (const char *k : {"body_id", "shirt_id", "pants_id", "shoes_id"})
            QCOMPARE(row[k].toString(), QString("default"));
        for (const char *k : {"hat_id", "accessory_id", "pet_id"})
            QVERIFY(row[k].isNull());
        QCOMPARE(row["expression"].toString(), QString("neutral"));
        QCOMPARE(row["layer_visibility"].toObject(), kLayers);
    }

    void visibleMembers() {
        const QString g1 = createGroup(m_a, "One", "A1");
        const QString g2 = createGroup(m_b, "Two", "B2");
        const QString foreign = createGroup(m_e, "Foreign");
        QCOMPARE(join(m_b, invite(m_a, g1), "Bee"), 200);
        QCOMPARE(join(m_c, invite(m_a, g1)), 200);
        QCOMPARE(join(m_a, invite(m_b, g2)), 200);
        call("POST", "/status", m_b, QJsonObject{{"message", "busy"}, {"mood", "angry"}});

        const QString q = "/groups/visible-members?groupIds=" + g2 + "%2C" + g1 + "%2C" + foreign +
                          "%2Cnot-a-group";
        const Reply r = call("GET", q, m_a);
        QCOMPARE(r.status, 200);
        const QJsonArray ms = r.object().value("members").toArray();
        // g2 first (as asked): Bob; then g1: Bob, Carol; never Alice, never the foreign group
        QCOMPARE(ms.size(), 3);
        QCOMPARE(ms[0]["group_id"].toString(), g2);
        QCOMPARE(ms[0]["group_name"].toString(), QString("Two"));
        QCOMPARE(ms[0]["user_id"].toString(), m_b.userId);
        QCOMPARE(ms[0]["display_name"].toString(), QString("B2"));
        QCOMPARE(ms[1]["display_name"].toString(), QString("Bee"));
        QCOMPARE(ms[2]["user_id"].toString(), m_c.userId);
        for (const QJsonValue &m : ms) {
            QVERIFY(m["user_id"].toString() != m_a.userId);
            QCOMPARE(m["presence"].toString(), QString("offline"));
            QVERIFY(!m["joined_at"].toString().isEmpty());
        }
        QCOMPARE(ms[0]["status"]["message"].toString(), QString("busy"));
        QCOMPARE(ms[0]["status"]["mood"].toString(), QString("angry"));
        QCOMPARE(ms[0]["status"]["motion"].toString(), QString("idle"));
        QCOMPARE(ms[0]["status"]["is_afk"].toBool(true), false);
        QVERIFY(ms[2]["status"].isNull());
        QVERIFY(ms[2]["avatar"].isNull());

        // only the foreign group: nothing
        QCOMPARE(call("GET", "/groups/visible-members?groupIds=" + foreign, m_a)
                     .object()
                     .value("members")
                     .toArray()
                     .size(),
                 0);
        QCOMPARE(call("GET", "/groups/visible-members", m_a).status, 400);
        QCOMPARE(call("GET", "/groups/visible-members?groupIds=", m_a).status, 400);
    }

    void foreignGroupsAreNotFound_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("detail") << QByteArray("GET") << QString() << QJsonObject();
        QTest::newRow("rename") << QByteArray("PATCH") << QString()
                                << QJsonObject{{"name", "Mine"}};
        QTest::newRow("invite") << QByteArray("POST") << QString("/invites") << QJsonObject();
        QTest::newRow("nickname") << QByteArray("PATCH") << QString("/members/me")
                                  << QJsonObject{{"displayName", "X"}};
        QTest::newRow("leave") << QByteArray("DELETE") << QString("/members/me")
                               << QJsonObject{{"deleteGroupIfLastOwner", true}};
    }
    void foreignGroupsAreNotFound() {
        QFETCH(QByteArray, method);
        QFETCH(QString, suffix);
        QFETCH(QJsonObject, body);
        const QString g = createGroup(m_e, "Erin only");
        const QString before = dumpDatabase(m_dir.path());
        for (const QString &id : {g, QString("nope"), g.toUpper(), QString("{" + g + "}"),
                                  QString("..%2F..%2Fstatus")}) {
            const Reply r = call(method, "/groups/" + id + suffix, m_a, body);
            QCOMPARE(r.status, 404);
            QVERIFY(!r.object().value("error").toString().isEmpty());
        }
        QCOMPARE(dumpDatabase(m_dir.path()), before);
    }

    void badInputsChangeNothing_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        const QString g = "{G}";
        const QByteArray big(70 * 1024, 'x');
        QTest::newRow("create not json")
            << QByteArray("POST") << "/groups" << QByteArray("name=x") << 400;
        QTest::newRow("create array") << QByteArray("POST") << "/groups" << QByteArray("[]") << 400;
        QTest::newRow("create empty body")
            << QByteArray("POST") << "/groups" << QByteArray() << 400;
        QTest::newRow("create no name")
            << QByteArray("POST") << "/groups" << QByteArray("{}") << 400;
        QTest::newRow("create blank name")
            << QByteArray("POST") << "/groups" << QByteArray("{\"name\":\"   \"}") << 400;
        QTest::newRow("create name number")
            << QByteArray("POST") << "/groups" << QByteArray("{\"name\":42}") << 400;
        QTest::newRow("create name 41") << QByteArray("POST") << "/groups"
                                        << ("{\"name\":\"" + QByteArray(41, 'n') + "\"}") << 400;
        QTest::newRow("create nick 21")
            << QByteArray("POST") << "/groups"
            << ("{\"name\":\"ok\",\"displayName\":\"" + QByteArray(21, 'd') + "\"}") << 400;
        QTest::newRow("create nick null")
            << QByteArray("POST") << "/groups"
            << QByteArray("{\"name\":\"ok\",\"displayName\":null}") << 400;
        QTest::newRow("create oversized")
            << QByteArray("POST") << "/groups" << ("{\"name\":\"" + big + "\"}") << 413;
        QTest::newRow("rename blank")
            << QByteArray("PATCH") << "/groups/" + g << QByteArray("{\"name\":\"\"}") << 400;
        QTest::newRow("rename bool")
            << QByteArray("PATCH") << "/groups/" + g << QByteArray("{\"name\":true}") << 400;
        QTest::newRow("invite not json")
            << QByteArray("POST") << "/groups/" + g + "/invites" << QByteArray("{") << 400;
        QTest::newRow("join no code")
            << QByteArray("POST") << "/groups/join" << QByteArray("{}") << 400;
        QTest::newRow("join code number")
            << QByteArray("POST") << "/groups/join" << QByteArray("{\"code\":123}") << 400;
        QTest::newRow("join unknown code")
            << QByteArray("POST") << "/groups/join" << QByteArray("{\"code\":\"ZZZZZZZZ\"}") << 404;
        QTest::newRow("join huge code") << QByteArray("POST") << "/groups/join"
                                        << ("{\"code\":\"" + QByteArray(5000, 'Z') + "\"}") << 404;
        QTest::newRow("nick missing")
            << QByteArray("PATCH") << "/groups/" + g + "/members/me" << QByteArray("{}") << 400;
        QTest::newRow("nick blank") << QByteArray("PATCH") << "/groups/" + g + "/members/me"
                                    << QByteArray("{\"displayName\":\" \"}") << 400;
        QTest::newRow("nick too long")
            << QByteArray("PATCH") << "/groups/" + g + "/members/me"
            << ("{\"displayName\":\"" + QByteArray(21, 'x') + "\"}") << 400;
        QTest::newRow("leave no flag")
            << QByteArray("DELETE") << "/groups/" + g + "/members/me" << QByteArray("{}") << 400;
        QTest::newRow("leave flag text")
            << QByteArray("DELETE") << "/groups/" + g + "/members/me"
            << QByteArray("{\"deleteGroupIfLastOwner\":\"yes\"}") << 400;
        QTest::newRow("leave last no delete")
            << QByteArray("DELETE") << "/groups/" + g + "/members/me"
            << QByteArray("{\"deleteGroupIfLastOwner\":false}") << 409;
        QTest::newRow("status no mood")
            << QByteArray("POST") << "/status" << QByteArray("{\"message\":\"x\"}") << 400;
        QTest::newRow("status bad mood")
            << QByteArray("POST") << "/status"
            << QByteArray("{\"message\":\"x\",\"mood\":\"happy\"}") << 400;
        QTest::newRow("status message number")
            << QByteArray("POST") << "/status" << QByteArray("{\"message\":1,\"mood\":\"sad\"}")
            << 400;
        QTest::newRow("status message null")
            << QByteArray("POST") << "/status" << QByteArray("{\"message\":null,\"mood\":\"sad\"}")
            << 400;
        QTest::newRow("status too long")
            << QByteArray("POST") << "/status"
            << ("{\"mood\":\"sad\",\"message\":\"" + QByteArray(201, 'm') + "\"}") << 400;
        QTest::newRow("status oversized")
            << QByteArray("POST") << "/status" << ("{\"mood\":\"sad\",\"message\":\"" + big + "\"}")
            << 413;
        const QByteArray layers = QJsonDocument(kLayers).toJson(QJsonDocument::Compact);
        QTest::newRow("avatar bad hair")
            << QByteArray("PUT") << "/avatar"
            << ("{\"hairId\":\"mohawk\",\"weaponId\":\"axe\",\"layerVisibility\":" + layers + "}")
            << 400;
        QTest::newRow("avatar bad weapon")
            << QByteArray("PUT") << "/avatar"
            << ("{\"hairId\":\"bob\",\"weaponId\":\"gun\",\"layerVisibility\":" + layers + "}")
            << 400;
        QTest::newRow("avatar layers array")
            << QByteArray("PUT") << "/avatar"
            << QByteArray("{\"hairId\":\"bob\",\"weaponId\":\"axe\",\"layerVisibility\":[]}")
            << 400;
        QTest::newRow("avatar layer missing")
            << QByteArray("PUT") << "/avatar"
            << QByteArray(
                   "{\"hairId\":\"bob\",\"weaponId\":\"axe\",\"layerVisibility\":{\"pet\":true}}")
            << 400;
        QByteArray extra = layers;
        extra.insert(1, "\"wings\":true,");
        QTest::newRow("avatar extra layer")
            << QByteArray("PUT") << "/avatar"
            << ("{\"hairId\":\"bob\",\"weaponId\":\"axe\",\"layerVisibility\":" + extra + "}")
            << 400;
        QByteArray notBool = layers;
        notBool.replace("\"hat\":false", "\"hat\":0");
        QTest::newRow("avatar layer not bool")
            << QByteArray("PUT") << "/avatar"
            << ("{\"hairId\":\"bob\",\"weaponId\":\"axe\",\"layerVisibility\":" + notBool + "}")
            << 400;
        QTest::newRow("unknown path")
            << QByteArray("POST") << "/groups/x/y/z" << QByteArray("{}") << 404;
        QTest::newRow("wrong method") << QByteArray("PUT") << "/groups" << QByteArray("{}") << 405;
    }
    void badInputsChangeNothing() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        const QString g = createGroup(m_d, "Bad input");
        QVERIFY(!g.isEmpty());
        path.replace("{G}", g);
        const QString before = dumpDatabase(m_dir.path());
        const Reply r = m_http->send(
            method, path, raw,
            {{"Authorization", "Bearer " + m_d.accessToken}, {"Content-Type", "application/json"}});
        QCOMPARE(r.status, status);
        QVERIFY2(!r.object().value("error").toString().isEmpty(), r.body.left(200));
        QCOMPARE(dumpDatabase(m_dir.path()), before);
        QCOMPARE(call("DELETE", "/groups/" + g + "/members/me", m_d,
                      QJsonObject{{"deleteGroupIfLastOwner", true}})
                     .status,
                 204);
    }

    // Nobody collects groups without end: creating or joining beyond the
    // cap is refused, and leaving one makes room again.
    // Codes are short, so guessing is limited: wrong codes per user (the
    // guesser is held up, also for a right code, until the limit refills),
    // while another user behind the same address still joins.
    void wrongInviteCodesAreLimited() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0"}));
        Http http(s.baseUrl());
        const Session owner = signIn(http, "owner@example.com");
        const Session guesser = signIn(http, "guesser@example.com");
        const Session friendly = signIn(http, "friend@example.com");
        const auto joinWith = [&](const Session &who, const QString &code) {
            return http.api("POST", "/groups/join", QJsonObject{{"code", code}}, who.accessToken);
        };
        const QString g =
            http.api("POST", "/groups", QJsonObject{{"name", "Guarded"}}, owner.accessToken)
                .object()
                .value("id")
                .toString();
        const QString code =
            http.api("POST", "/groups/" + g + "/invites", QJsonObject{}, owner.accessToken)
                .object()["invite"]["code"]
                .toString();
        int wrong = 0;
        Reply r;
        while ((r = joinWith(guesser, QString("WRONG%1").arg(wrong))).status == 404 && wrong < 50)
            ++wrong;
        QCOMPARE(wrong, 10);
        QCOMPARE(r.status, 429);
        QVERIFY(r.header("Retry-After").toInt() > 0);
        QCOMPARE(joinWith(guesser, code).status, 429);
        QCOMPARE(joinWith(friendly, code).status, 200);
        QCOMPARE(http.send("POST", "/dev/clock", R"({"advance_ms": 60000})").status, 200);
        QCOMPARE(joinWith(guesser, code).status, 200);
        s.kill();
    }

    // A code stops working after the invite lifetime; the detail then shows
    // no active invite, and a new one works again.
    void inviteCodesExpire() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0", "--invite-lifetime", "60"}));
        Http http(s.baseUrl());
        const Session owner = signIn(http, "owner@example.com");
        const Session late = signIn(http, "late@example.com");
        const QString g =
            http.api("POST", "/groups", QJsonObject{{"name", "Brief"}}, owner.accessToken)
                .object()
                .value("id")
                .toString();
        const auto newCode = [&] {
            return http.api("POST", "/groups/" + g + "/invites", QJsonObject{}, owner.accessToken)
                .object()["invite"]["code"]
                .toString();
        };
        const QString old = newCode();
        QCOMPARE(http.send("POST", "/dev/clock", R"({"advance_ms": 61000})").status, 200);
        QVERIFY(http.api("GET", "/groups/" + g, {}, owner.accessToken)
                    .object()
                    .value("active_invite")
                    .isNull());
        QCOMPARE(
            http.api("POST", "/groups/join", QJsonObject{{"code", old}}, late.accessToken).status,
            404);
        const QString fresh = newCode();
        QVERIFY(fresh != old);
        QCOMPARE(
            http.api("POST", "/groups/join", QJsonObject{{"code", fresh}}, late.accessToken).status,
            200);
        s.kill();
    }

    void groupsPerUserAreCapped() {
        const Session hoarder = signIn(*m_http, "hoarder@example.com");
        const Session host = signIn(*m_http, "host@example.com");
        const QString hosted = createGroup(host, "Hosted");
        QString last;
        for (int i = 0; i < 50; ++i) {
            last = createGroup(hoarder, QString("G%1").arg(i));
            QVERIFY2(!last.isEmpty(), qPrintable(QString::number(i)));
        }
        const Reply refused = call("POST", "/groups", hoarder, QJsonObject{{"name", "One more"}});
        QCOMPARE(refused.status, 409);
        QVERIFY(refused.object().value("message").toString().contains("50") ||
                QString::fromUtf8(refused.body).contains("50"));
        const QString code = invite(host, hosted);
        QCOMPARE(join(hoarder, code), 409);
        QCOMPARE(members(host, hosted).size(), 1);
        QCOMPARE(call("GET", "/groups", hoarder).array().size(), 50);
        QCOMPARE(call("DELETE", "/groups/" + last + "/members/me", hoarder,
                      QJsonObject{{"deleteGroupIfLastOwner", true}})
                     .status,
                 204);
        QCOMPARE(join(hoarder, code), 200);
        QCOMPARE(members(host, hosted).size(), 2);
    }

    void deleteMeRemovesEverything() {
        const Session gone = signIn(*m_http, "leaving@example.com");
        const Session stays = signIn(*m_http, "staying@example.com");
        const QString shared = createGroup(gone, "Shared");
        const QString alone = createGroup(gone, "Alone");
        QCOMPARE(join(stays, invite(gone, shared)), 200);
        QCOMPARE(
            call("POST", "/status", gone, QJsonObject{{"message", "bye"}, {"mood", "sad"}}).status,
            200);
        QCOMPARE(
            call("PUT", "/avatar", gone,
                 QJsonObject{{"hairId", "bob"}, {"weaponId", "axe"}, {"layerVisibility", kLayers}})
                .status,
            200);

        const QString before = dumpDatabase(m_dir.path());
        QVERIFY(before.contains(gone.userId) && before.contains(alone));
        QCOMPARE(call("DELETE", "/me", gone).status, 204);
        const QString dump = dumpDatabase(m_dir.path());
        QVERIFY(!dump.contains(gone.userId));
        QVERIFY(!dump.contains(alone));
        QVERIFY(!dump.contains("leaving@example.com"));
        // the shared group lives on with the other member as owner
        const QJsonArray ms = members(stays, shared);
        QCOMPARE(ms.size(), 1);
        QCOMPARE(ms[0]["role"].toString(), QString("owner"));
        // the old token no longer works anywhere
        QCOMPARE(call("GET", "/groups", gone).status, 401);
        QCOMPARE(m_http->supa("GET", "/auth/v1/user", {}, gone.accessToken).status, 403);
        QCOMPARE(
            m_http
                ->supa("POST", "/auth/v1/token?grant_type=refresh_token",
                       QJsonDocument(QJsonObject{{"refresh_token", QString(gone.refreshToken)}})
                           .toJson())
                .status,
            400);
    }
};

QTEST_GUILESS_MAIN(TestDevserverPresence)
#include "tst_devserver_presence.moc"
