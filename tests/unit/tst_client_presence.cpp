// The presence server's HTTP client against a fake server that records the
// requests exactly as they arrive.

#include "clientfakeserver.h"
#include "net/presence/presenceapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace nookling::net;
using nookling::testing::FakeHttpServer;
using nookling::testing::FakeRequest;
using nookling::testing::FakeResponse;

namespace {

// Records what one call reports through its callback. The tests wait on done, inspect result, and
// use calls to prove that a cancelled or abandoned call stayed silent. Until the callback runs,
// done is false and calls is 0.
struct Outcome {
    bool done = false;
    PresenceResult result;
    int calls = 0;
};

// The returned callback holds a reference to o, not a copy, so the Outcome must stay alive for as
// long as the call can still report. The result is copied out because r is only a reference
// parameter.
PresenceApi::Done recordInto(Outcome &o) {
    return [&o](const PresenceResult &r) {
        o.done = true;
        o.result = r;
        ++o.calls;
    };
}

// A body that is not a JSON object yields an empty object, so a comparison with expected fields
// fails cleanly. Comparing parsed objects also makes key order and whitespace irrelevant.
QJsonObject bodyOf(const FakeRequest &r) {
    return QJsonDocument::fromJson(r.body).object();
}

} // namespace

class TestClientPresence : public QObject {
    Q_OBJECT

private:
    // Shared by every PresenceApi in this class through a raw pointer. As a member it outlives the
    // api objects, which are locals of the test functions.
    QNetworkAccessManager m_nam;
    QString m_token = QStringLiteral("token-1");

    // The lambda reads m_token each time it is called instead of capturing its text, so a test can
    // change the token after the api has been built.
    PresenceApi makeApi(const FakeHttpServer &server) {
        return PresenceApi(server.baseUrl(), &m_nam, [this] { return m_token; });
    }

private slots:
    // Qt Test runs init() before each test function and each data row, so a token that one test
    // cleared or replaced does not leak into the next.
    void init() { m_token = QStringLiteral("token-1"); }

    void missingSessionMakesNoRequest() {
        FakeHttpServer server;
        m_token.clear();
        PresenceApi api(server.baseUrl(), &m_nam, [this] { return m_token; });
        Outcome o;
        api.listGroups(recordInto(o));
        QVERIFY(!o.done); // reported asynchronously, like every other outcome
        QTRY_VERIFY(o.done);
        QVERIFY(!o.result.ok);
        QCOMPARE(o.result.error, QStringLiteral("Missing session"));
        // Keeps the event loop running a little longer, so that a connection opened by mistake
        // would have time to show up in the count below.
        QTest::qWait(50);
        QCOMPARE(server.connectionCount(), 0);
    }

    // The call column selects a case in the switch of the test function. The group id used there
    // is "g/1"; its slash must arrive as %2F, or it would split the id into two path segments.
    void helperSendsHeadersOnEveryCall_data() {
        QTest::addColumn<int>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << 0 << QByteArray("GET") << QByteArray("/groups") << QByteArray();
        QTest::newRow("detail") << 1 << QByteArray("GET") << QByteArray("/groups/g%2F1")
                                << QByteArray();
        // The call passes " Cats " and a second argument of blanks. The expected body shows the
        // name trimmed and no field at all for the blank argument.
        QTest::newRow("create") << 2 << QByteArray("POST") << QByteArray("/groups")
                                << QByteArray(R"({"name":"Cats"})");
        QTest::newRow("rename") << 3 << QByteArray("PATCH") << QByteArray("/groups/g%2F1")
                                << QByteArray(R"({"name":"Dogs"})");
        QTest::newRow("invite") << 4 << QByteArray("POST") << QByteArray("/groups/g%2F1/invites")
                                << QByteArray("{}");
        // The call passes " abc123 ", so this row expects the code to be trimmed and upper-cased
        // before it is sent.
        QTest::newRow("join") << 5 << QByteArray("POST") << QByteArray("/groups/join")
                              << QByteArray(R"({"code":"ABC123","displayName":"Mimi"})");
        QTest::newRow("nickname") << 6 << QByteArray("PATCH")
                                  << QByteArray("/groups/g%2F1/members/me")
                                  << QByteArray(R"({"displayName":"Mimi"})");
        QTest::newRow("leave") << 7 << QByteArray("DELETE")
                               << QByteArray("/groups/g%2F1/members/me")
                               << QByteArray(R"({"deleteGroupIfLastOwner":true})");
    }
    // Runs once per data row with a new server and api, so the single recorded request belongs to
    // that row's call.
    void helperSendsHeadersOnEveryCall() {
        QFETCH(int, call);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        FakeHttpServer server([](const FakeRequest &) { return FakeResponse{200, "{}"}; });
        PresenceApi api = makeApi(server);
        Outcome o;
        const QString id = QStringLiteral("g/1");
        switch (call) {
        case 0:
            api.listGroups(recordInto(o));
            break;
        case 1:
            api.groupDetail(id, recordInto(o));
            break;
        case 2:
            api.createGroup(QStringLiteral(" Cats "), QStringLiteral("  "), recordInto(o));
            break;
        case 3:
            api.renameGroup(id, QStringLiteral("Dogs"), recordInto(o));
            break;
        case 4:
            api.createInvite(id, recordInto(o));
            break;
        case 5:
            api.joinGroup(QStringLiteral(" abc123 "), QStringLiteral("Mimi"), recordInto(o));
            break;
        case 6:
            api.setNickname(id, QStringLiteral("Mimi"), recordInto(o));
            break;
        case 7:
            api.leaveGroup(id, true, recordInto(o));
            break;
        }
        QTRY_VERIFY(o.done);
        QVERIFY(o.result.ok);
        QCOMPARE(server.requests().size(), 1);
        const FakeRequest r = server.requests().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.target, target);
        QCOMPARE(r.header("authorization"), QByteArray("Bearer token-1"));
        // Expected on the bodyless GET rows too, unlike visibleMembers() and deleteMe(), whose
        // tests require the header to be absent.
        QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        // Rows without a body check the raw bytes, because bodyOf() turns both an empty body and
        // "{}" into the same empty object.
        if (body.isEmpty())
            QVERIFY(r.body.isEmpty());
        else
            QCOMPARE(bodyOf(r), QJsonDocument::fromJson(body).object());
    }

    // Success may come with or without a value. For a failure, the text comes from the body's
    // "error" field if there is one; an empty or non-JSON body falls back to "Request failed: "
    // plus the status, as with 500 and 404 here.
    void helperOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<QString>("error");
        QTest::newRow("204 no body") << 204 << QByteArray() << true << false << "";
        QTest::newRow("200 array") << 200 << QByteArray(R"([{"id":"g1"}])") << true << true << "";
        QTest::newRow("error field")
            << 403 << QByteArray(R"({"error":"Only the owner can rename"})") << false << false
            << "Only the owner can rename";
        QTest::newRow("500 empty")
            << 500 << QByteArray() << false << false << "Request failed: 500";
        QTest::newRow("404 text") << 404 << QByteArray("Not Found") << false << false
                                  << "Request failed: 404";
    }
    void helperOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, hasValue);
        QFETCH(QString, error);
        // The handler captures status and body by reference. Both are declared before the server,
        // so they are destroyed after it.
        FakeHttpServer server([&](const FakeRequest &) { return FakeResponse{status, body}; });
        PresenceApi api = makeApi(server);
        Outcome o;
        // Goes straight to request() with the same method, path and body in every row, so only the
        // server's answer varies.
        api.request("PATCH", groupPath(QStringLiteral("g1"), QStringLiteral("/members/me")),
                    QJsonObject{{QStringLiteral("displayName"), QStringLiteral("x")}},
                    recordInto(o));
        QTRY_VERIFY(o.done);
        QCOMPARE(o.result.ok, ok);
        QCOMPARE(o.result.hasValue, hasValue);
        QCOMPARE(o.result.error, error);
        QCOMPARE(o.result.status, status);
        // Only the row that carries a value looks inside it; this shows that a top-level JSON
        // array comes through intact.
        if (hasValue)
            QCOMPARE(o.result.value.toArray().first().toObject().value(QStringLiteral("id")),
                     QJsonValue(QStringLiteral("g1")));
    }

    void networkFailureSurfacesItsMessage() {
        quint16 port = 0;
        {
            // Takes a port that was just in use, then destroys the server at the end of the block,
            // so the connection below should find no listener.
            FakeHttpServer closed;
            port = closed.port();
        }
        PresenceApi api(QStringLiteral("http://127.0.0.1:%1").arg(port), &m_nam,
                        [this] { return m_token; });
        Outcome o;
        api.listGroups(recordInto(o));
        QTRY_VERIFY(o.done);
        QVERIFY(!o.result.ok);
        // With no HTTP response there is no status code, so 0 marks a failure at network level.
        QCOMPARE(o.result.status, 0);
        // The wording comes from the network layer and can differ between platforms, so only its
        // presence is checked.
        QVERIFY(!o.result.error.isEmpty());
    }

    void visibleMembersQueryAndHeaders() {
        FakeHttpServer server([](const FakeRequest &) {
            return FakeResponse{200, R"({"members":[{"group_id":"g1","user_id":"u2"}]})"};
        });
        PresenceApi api = makeApi(server);
        Outcome o;
        api.visibleMembers({QStringLiteral("g1"), QStringLiteral("g 2&x")}, recordInto(o));
        QTRY_VERIFY(o.done);
        QVERIFY(o.result.ok);
        QCOMPARE(o.result.value.toObject().value(QStringLiteral("members")).toArray().size(), 1);
        const FakeRequest r = server.requests().first();
        QCOMPARE(r.method, QByteArray("GET"));
        // The ids are joined with a comma and the result is encoded as one query value: "g1" and
        // "g 2&x" become "g1,g 2&x", then g1%2Cg%202%26x. An unescaped & would end the parameter
        // early.
        QCOMPARE(r.target, QByteArray("/groups/visible-members?groupIds=g1%2Cg%202%26x"));
        QCOMPARE(r.header("authorization"), QByteArray("Bearer token-1"));
        QVERIFY(!r.hasHeader("content-type"));
    }

    // The server's "error" text is not used here, unlike in helperOutcomes: the message is a fixed
    // prefix plus the status, so "busy" does not appear.
    void visibleMembersFailure() {
        FakeHttpServer server([](const FakeRequest &) {
            return FakeResponse{503, R"({"error":"busy"})"};
        });
        PresenceApi api = makeApi(server);
        Outcome o;
        api.visibleMembers({QStringLiteral("g1")}, recordInto(o));
        QTRY_VERIFY(o.done);
        QVERIFY(!o.result.ok);
        QCOMPARE(o.result.error, QStringLiteral("visible members failed: 503"));
    }

    void pushesAndAccountDeletion() {
        // The handler captures this by reference, so assigning to it later changes the answers of
        // the running server for the second round.
        int status = 200;
        FakeHttpServer server([&](const FakeRequest &r) {
            if (r.path() == "/status")
                return FakeResponse{status, R"({"updated_at":"2026-12-15T03:00:00.000Z"})"};
            // In the first round, avatar and account deletion succeed with a bodyless 204, which
            // is why their results must have no value. After the switch to 500 they fail with that
            // status.
            return FakeResponse{status == 200 ? 204 : status, {}};
        });
        PresenceApi api = makeApi(server);
        Outcome s, a, d;
        api.postStatus(QStringLiteral("hello"), QStringLiteral("neutral"), recordInto(s));
        const QJsonObject layers{{QStringLiteral("pet"), false}, {QStringLiteral("body"), true}};
        api.putAvatar(QStringLiteral("bob"), QStringLiteral("axe"), layers, recordInto(a));
        api.deleteMe(recordInto(d));
        QTRY_VERIFY(s.done && a.done && d.done);
        QVERIFY(s.result.ok && a.result.ok && d.result.ok);
        QCOMPARE(s.result.value.toObject().value(QStringLiteral("updated_at")).toString(),
                 QStringLiteral("2026-12-15T03:00:00.000Z"));
        QVERIFY(!a.result.hasValue);
        QVERIFY(!d.result.hasValue);
        const auto reqs = server.requests();
        QCOMPARE(reqs.size(), 3);
        // The three calls are in flight together and may arrive in any order, so each request is
        // recognised by its path, not its position.
        for (const FakeRequest &r : reqs) {
            if (r.path() == "/status") {
                QCOMPARE(r.method, QByteArray("POST"));
                QCOMPARE(bodyOf(r),
                         (QJsonObject{{QStringLiteral("message"), QStringLiteral("hello")},
                                      {QStringLiteral("mood"), QStringLiteral("neutral")}}));
                QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            } else if (r.path() == "/avatar") {
                QCOMPARE(r.method, QByteArray("PUT"));
                QCOMPARE(bodyOf(r).value(QStringLiteral("hairId")).toString(),
                         QStringLiteral("bob"));
                QCOMPARE(bodyOf(r).value(QStringLiteral("weaponId")).toString(),
                         QStringLiteral("axe"));
                QCOMPARE(bodyOf(r).value(QStringLiteral("layerVisibility")).toObject(), layers);
                QCOMPARE(r.header("content-type"), QByteArray("application/json"));
            } else {
                QCOMPARE(r.method, QByteArray("DELETE"));
                QCOMPARE(r.target, QByteArray("/me"));
                QVERIFY(!r.hasHeader("content-type"));
            }
        }

        status = 500;
        Outcome s2, a2, d2;
        api.postStatus(QStringLiteral("x"), QStringLiteral("neutral"), recordInto(s2));
        api.putAvatar(QStringLiteral("bob"), QStringLiteral("axe"), layers, recordInto(a2));
        api.deleteMe(recordInto(d2));
        QTRY_VERIFY(s2.done && a2.done && d2.done);
        for (const Outcome *o : {&s2, &a2, &d2}) {
            QVERIFY(!o->result.ok);
            QCOMPARE(o->result.status, 500);
            // These three calls report the bare status number as their error, even for /status,
            // whose 500 answer still has a JSON body.
            QCOMPARE(o->result.error, QStringLiteral("500"));
        }
    }

    void cancelledCallIsNeverReported() {
        FakeHttpServer server([](const FakeRequest &) {
            FakeResponse r;
            // Keeps the answer back so that the call is still pending when it is cancelled.
            r.hold = true;
            return r;
        });
        PresenceApi api = makeApi(server);
        Outcome o;
        CallHandle handle = api.visibleMembers({QStringLiteral("g1")}, recordInto(o));
        // Cancelling only after the request has arrived ensures there is an open connection whose
        // closing the server can count.
        QTRY_COMPARE(server.requests().size(), 1);
        QVERIFY(handle.isActive());
        handle.cancel();
        QVERIFY(!handle.isActive());
        // The connection is really torn down (QNetworkReply::abort), and the
        // callback never runs.
        QTRY_COMPARE(server.connectionsClosedByClient(), 1);
        // Leaves time for a late callback to run, since its absence can only be checked after a
        // wait.
        QTest::qWait(100);
        QCOMPARE(o.calls, 0);

        // Cancelling a "Missing session" failure before it is reported.
        m_token.clear();
        Outcome m;
        CallHandle missing = api.listGroups(recordInto(m));
        missing.cancel();
        QTest::qWait(50);
        QCOMPARE(m.calls, 0);
    }

    // Destroying the api must have the same effect as cancelling: the connection is closed and the
    // callback stays silent.
    void destroyedApiAbortsItsCalls() {
        FakeHttpServer server([](const FakeRequest &) {
            FakeResponse r;
            r.hold = true;
            return r;
        });
        // Declared outside the block so that it outlives the api and could still record a callback
        // made during or after destruction.
        Outcome o;
        {
            PresenceApi api = makeApi(server);
            api.postStatus(QStringLiteral("x"), QStringLiteral("neutral"), recordInto(o));
            QTRY_COMPARE(server.requests().size(), 1);
        }
        QTRY_COMPARE(server.connectionsClosedByClient(), 1);
        QTest::qWait(50);
        QCOMPARE(o.calls, 0);
    }

    void refreshedTokenIsUsedByTheNextCall() {
        FakeHttpServer server([](const FakeRequest &) { return FakeResponse{200, "[]"}; });
        PresenceApi api = makeApi(server);
        Outcome first, second;
        // Waiting for the first call to finish before changing the token fixes the order of the
        // recorded requests, so index 0 is the old token and index 1 the new one.
        api.listGroups(recordInto(first));
        QTRY_VERIFY(first.done);
        m_token = QStringLiteral("token-2");
        api.listGroups(recordInto(second));
        QTRY_VERIFY(second.done);
        QCOMPARE(server.requests().at(0).header("authorization"), QByteArray("Bearer token-1"));
        QCOMPARE(server.requests().at(1).header("authorization"), QByteArray("Bearer token-2"));
    }
};

// Supplies a main() with a QCoreApplication, whose event loop the network calls and the waiting
// macros need, without requiring a display.
QTEST_GUILESS_MAIN(TestClientPresence)
#include "tst_client_presence.moc"
