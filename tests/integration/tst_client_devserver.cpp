// The program's auth/database client and presence server client against a
// real nookling-server process.

#include "../unit/clientfakeserver.h"
#include "clientdevserver.h"
#include "net/presence/presenceapi.h"
#include "net/supabase/supabaseclient.h"
#include "support/logcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace nookling::net;
using namespace nookling::testing;

namespace {

// One program instance: a profile folder with its session storage and client.
struct Instance {
    // The client is built before the presence API because the latter takes its token access from
    // client->auth(). `nam` is borrowed and has to outlive the instance.
    Instance(const QString &baseUrl, const QString &profileDir, QNetworkAccessManager *nam,
             RealtimeOptions realtime = {}) {
        const SupabaseConfig config{QUrl(baseUrl), kDevKey};
        storage = SupabaseClient::createSessionStorage(config, profileDir, &owner);
        client = std::make_unique<SupabaseClient>(config, nam, storage, realtime);
        presence = std::make_unique<PresenceApi>(baseUrl, nam, client->auth()->tokenAccess());
    }
    SupabaseAuth *auth() { return client->auth(); }

    // Turns the callback into a return value. An empty result covers both "signed out" and
    // "failed", since the error argument is ignored.
    std::optional<Session> getSession() {
        std::optional<Session> out;
        bool done = false;
        auth()->getSession(
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
                out = s;
                done = true;
            });
        // QTRY_VERIFY_WITH_TIMEOUT contains a plain `return;`, which does not compile in a
        // function with a result, hence the void lambda. On a timeout the test is marked as
        // failed, but the helper goes on and returns the default value.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return out;
    }

    // Runs one presence call to its end: `start` receives the completion callback and passes it to
    // the API method of its choice. The method may belong to any PresenceApi, not just this
    // instance's. `out` and `done` exist before start() runs, so a callback that fires immediately
    // is handled as well. The returned CallHandle is dropped, and the call is expected to complete
    // all the same.
    PresenceResult call(const std::function<CallHandle(PresenceApi::Done)> &start) {
        PresenceResult out;
        bool done = false;
        start([&](const PresenceResult &r) {
            out = r;
            done = true;
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return out;
    }

    // The filters are combined, so a row has to match each of them. The result tells three cases
    // apart: a row, neither row nor error when nothing matched, and an error when several rows
    // did.
    RowResult read(const QString &table, const QString &select, const EqFilters &eq) {
        RowResult out;
        bool done = false;
        client->rest()->maybeSingle(table, select, eq, [&](const RowResult &r) {
            out = r;
            done = true;
        });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(done, 10000); }();
        return out;
    }

    // Declared first so that it is destroyed last, after the presence API and the client. The
    // storage is created with it as owner and is used by the client.
    QObject owner;
    SessionStorage *storage = nullptr;
    std::unique_ptr<SupabaseClient> client;
    std::unique_ptr<PresenceApi> presence;
};

// A column has to be named here before a test can read it back; `message` and `updated_at` are
// compared below.
const QString kStatusColumns = QStringLiteral("message,mood,motion,is_afk,updated_at");
const QString kAvatarColumns =
    QStringLiteral("slot_index,expression,hair_id,weapon_id,layer_visibility");

// Switches on all ten layers, giving putAvatar() a complete visibility object.
QJsonObject allLayers() {
    QJsonObject o;
    for (const char *name : {"pet", "body", "pants", "shirt", "shoes", "hair", "hat", "accessory",
                             "weapon", "expression"})
        o.insert(QLatin1String(name), true);
    return o;
}

} // namespace

// The tests share one server and its data, and Qt Test runs them in declaration order. They stay
// apart by using a new profile folder for each instance and a different email address in each
// test.
class TestClientDevserver : public QObject {
    Q_OBJECT

private:
    // Declared before m_server, so the server is killed before the folder holding its data is
    // removed.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_nam;
    DevServerProcess m_server;
    QString m_dataDir;
    int m_profiles = 0;

    // The counter is raised first, so paths run profile-1, profile-2 and so on, and no two
    // instances share a session by accident.
    QString newProfile() { return m_dir.filePath(QStringLiteral("profile-%1").arg(++m_profiles)); }

private slots:
    void initTestCase() {
        // Moves QStandardPaths to test locations, away from the user's real settings.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        // Set before the server is started, because a child process inherits the environment as it
        // is at launch.
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("xdg-data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("xdg-config")).toUtf8());
        // A failure in initTestCase() keeps the other tests from running, so a missing binary
        // shows up once with a clear message.
        QVERIFY2(QFile::exists(devtest::serverBinary()),
                 "NOOKLING_DEVSERVER must name the devserver");
        m_dataDir = m_dir.filePath(QStringLiteral("server-data"));
        // Tokens last an hour here, so expiry plays no part in the tests on this server. The
        // refresh test starts its own with a short lifetime.
        QVERIFY(m_server.start(m_dataDir, 3600));
    }

    void emailLinkSignInPersistsPerProfile() {
        const QString profile = newProfile();
        const QString email = QStringLiteral("mimi@example.com");
        QString accessToken;
        QString userId;
        {
            // The block destroys this instance before `again` is built, so the session can only
            // come back from the profile's storage.
            Instance app(m_server.baseUrl(), profile, &m_nam);
            QVERIFY(!app.getSession().has_value());
            // Attached after the first getSession(), so the spy sees only what the sign-in itself
            // emits.
            QSignalSpy spy(app.auth(), &SupabaseAuth::authStateChanged);
            QElapsedTimer t;
            t.start();
            QVERIFY(signInByEmail(*app.auth(), m_nam, m_server.baseUrl(), email));
            qInfo("measured: email-link sign-in (request, mailbox, link, exchange, store) %lld ms",
                  t.elapsed());
            // The single event must have arrived by the time signInByEmail() returns: there is no
            // further wait here.
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.first().at(0).value<AuthEvent>(), AuthEvent::SignedIn);
            const auto session = spy.first().at(1).value<std::optional<Session>>();
            QVERIFY(session.has_value());
            QCOMPARE(session->email(), email);
            QVERIFY(!session->userId().isEmpty());
            accessToken = session->accessToken;
            userId = session->userId();
            // Permissions matter only when the session is kept in a file. Qt reports the owner's
            // rights twice, as Owner and as User, when the process owns the file, so mode 0600
            // shows up as these four flags.
            if (app.storage->usesFile())
                QCOMPARE(QFile(app.storage->fallbackPath()).permissions(),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                             QFileDevice::WriteUser);
        }
        // A new client object of the same profile finds the session.
        Instance again(m_server.baseUrl(), profile, &m_nam);
        const auto restored = again.getSession();
        QVERIFY(restored.has_value());
        // The same token as before, so restoring read the stored session and did not fetch a new
        // one.
        QCOMPARE(restored->accessToken, accessToken);
        QCOMPARE(restored->userId(), userId);
        // ...and it works: the presence server accepts it.
        QVERIFY(again.call([&](auto done) { return again.presence->listGroups(done); }).ok);

        // Another profile on the same machine is signed out.
        Instance other(m_server.baseUrl(), newProfile(), &m_nam);
        QVERIFY(!other.getSession().has_value());

        // The link is single use.
        const QString link = latestLink(m_nam, m_server.baseUrl(), email);
        // No new mail was requested, so this is the link signInByEmail() has already opened. The
        // server still redirects to the program's URL, now with an error description in place of a
        // code.
        const auto reused = parseAuthCallback(openLink(m_nam, link));
        QVERIFY(reused.has_value());
        QVERIFY(reused->code.isEmpty());
        QCOMPARE(reused->errorDescription, QStringLiteral("Email link is invalid or has expired"));
    }

    void codeOfAnotherDeviceIsRefused() {
        // The code only works with the verifier of the request that asked for it.
        Instance asker(m_server.baseUrl(), newProfile(), &m_nam);
        Instance thief(m_server.baseUrl(), newProfile(), &m_nam);
        const QString email = QStringLiteral("victim@example.com");
        bool sent = false;
        asker.auth()->signInWithOtp(email, QStringLiteral("nookling://auth/callback"),
                                    [&](const std::optional<ServiceError> &) { sent = true; });
        QTRY_VERIFY(sent);
        // The second instance makes a request of its own so that it holds a verifier. The refusal
        // below is then about a wrong verifier and not a missing one.
        sent = false;
        thief.auth()->signInWithOtp(QStringLiteral("thief@example.com"),
                                    QStringLiteral("nookling://auth/callback"),
                                    [&](const std::optional<ServiceError> &) { sent = true; });
        QTRY_VERIFY(sent);
        // This code comes from the mail to the first instance's address, and it is still unused.
        const auto cb =
            parseAuthCallback(openLink(m_nam, latestLink(m_nam, m_server.baseUrl(), email)));
        QVERIFY(cb && !cb->code.isEmpty());
        std::optional<ServiceError> error;
        bool done = false;
        thief.auth()->exchangeCodeForSession(
            cb->code, [&](const std::optional<Session> &s, const std::optional<ServiceError> &e) {
                // A failed QVERIFY returns from the lambda only. `done` then stays false, and the
                // wait below fails too.
                QVERIFY(!s);
                error = e;
                done = true;
            });
        QTRY_VERIFY(done);
        QVERIFY(error.has_value());
        QCOMPARE(error->code, QStringLiteral("bad_code_verifier"));
        // A refused exchange must leave no session behind.
        QVERIFY(!thief.auth()->currentSession());
    }

    void maybeSingleReads() {
        Instance a(m_server.baseUrl(), newProfile(), &m_nam);
        Instance b(m_server.baseUrl(), newProfile(), &m_nam);
        QVERIFY(
            signInByEmail(*a.auth(), m_nam, m_server.baseUrl(), QStringLiteral("a@example.com")));
        QVERIFY(
            signInByEmail(*b.auth(), m_nam, m_server.baseUrl(), QStringLiteral("b@example.com")));
        // The server's id for the account; the row filters below use it, not the email address.
        const QString aId = a.auth()->currentSession()->userId();

        // No row yet: none, and no error.
        RowResult status =
            a.read(QStringLiteral("status"), kStatusColumns, {{QStringLiteral("user_id"), aId}});
        QVERIFY(!status.error);
        QVERIFY(!status.row);
        RowResult avatar = a.read(QStringLiteral("avatars"), kAvatarColumns,
                                  {{QStringLiteral("user_id"), aId},
                                   {QStringLiteral("slot_index"), QStringLiteral("0")}});
        QVERIFY(!avatar.error);
        QVERIFY(!avatar.row);

        // One row: the row, with the updated_at that POST /status answered.
        const PresenceResult posted = a.call([&](auto done) {
            return a.presence->postStatus(QStringLiteral("What's up?"), QStringLiteral("neutral"),
                                          done);
        });
        QVERIFY2(posted.ok, qPrintable(posted.error));
        status =
            a.read(QStringLiteral("status"), kStatusColumns, {{QStringLiteral("user_id"), aId}});
        QVERIFY(!status.error);
        QVERIFY(status.row);
        QCOMPARE(status.row->value(QStringLiteral("message")).toString(),
                 QStringLiteral("What's up?"));
        // The values are compared as JSON, so both routes must give the time in exactly the same
        // text form.
        QCOMPARE(status.row->value(QStringLiteral("updated_at")),
                 posted.value.toObject().value(QStringLiteral("updated_at")));
        QVERIFY(a.call([&](auto done) {
                     return a.presence->putAvatar(QStringLiteral("shaggy"), QStringLiteral("axe"),
                                                  allLayers(), done);
                 }).ok);
        // The write named no slot, yet the row is found under slot 0.
        avatar = a.read(QStringLiteral("avatars"), kAvatarColumns,
                        {{QStringLiteral("user_id"), aId},
                         {QStringLiteral("slot_index"), QStringLiteral("0")}});
        QVERIFY(avatar.row);
        QCOMPARE(avatar.row->value(QStringLiteral("hair_id")).toString(), QStringLiteral("shaggy"));

        // A filter value cannot widen the read.
        const RowResult crafted =
            a.read(QStringLiteral("status"), kStatusColumns,
                   {{QStringLiteral("user_id"), aId + QStringLiteral("&user_id=neq.x")}});
        // Pasted into the query unescaped, the value would add a second condition, user_id=neq.x.
        // Escaped, the whole text is compared with user_id, matches nobody, and gives the ordinary
        // "no row" result.
        QVERIFY(!crafted.error);
        QVERIFY(!crafted.row);

        // Two rows: a friend's avatar is visible too, so slot 0 alone matches two.
        const PresenceResult group = a.call(
            [&](auto done) { return a.presence->createGroup(QStringLiteral("Cats"), {}, done); });
        QVERIFY(group.ok);
        // Sharing a group is what makes one user's avatar visible to the other, so the steps run
        // in order: create the group, invite, join, then save the second avatar.
        const QString groupId = group.value.toObject().value(QStringLiteral("id")).toString();
        const PresenceResult invite =
            a.call([&](auto done) { return a.presence->createInvite(groupId, done); });
        QVERIFY(invite.ok);
        const QString code = invite.value.toObject()
                                 .value(QStringLiteral("invite"))
                                 .toObject()
                                 .value(QStringLiteral("code"))
                                 .toString();
        // The code is sent in lower case to show that joining does not depend on the letter case.
        QVERIFY(b.call([&](auto done) {
                     return b.presence->joinGroup(code.toLower(), QStringLiteral("Bibi"), done);
                 }).ok);
        QVERIFY(b.call([&](auto done) {
                     return b.presence->putAvatar(QStringLiteral("bob"), QStringLiteral("sword"),
                                                  allLayers(), done);
                 }).ok);
        // Without a user_id filter both users' slot 0 rows match, and a read meant for one row at
        // most has to report an error instead of choosing one.
        const RowResult two = a.read(QStringLiteral("avatars"), kAvatarColumns,
                                     {{QStringLiteral("slot_index"), QStringLiteral("0")}});
        QVERIFY(!two.row);
        QVERIFY(two.error.has_value());
        // PostgREST's code for a result that cannot be returned as a single row.
        QCOMPARE(two.error->code, QStringLiteral("PGRST116"));
    }

    void requestHelperRules() {
        Instance a(m_server.baseUrl(), newProfile(), &m_nam);
        QVERIFY(signInByEmail(*a.auth(), m_nam, m_server.baseUrl(),
                              QStringLiteral("helper@example.com")));
        PresenceApi &api = *a.presence;

        // Content, 201/200 with JSON.
        const PresenceResult created = a.call([&](auto done) {
            return api.createGroup(QStringLiteral(" Dogs "), QStringLiteral(" Rex "), done);
        });
        QVERIFY2(created.ok, qPrintable(created.error));
        QVERIFY(created.hasValue);
        const QString groupId = created.value.toObject().value(QStringLiteral("id")).toString();
        // The name was sent as " Dogs ", so the surrounding blanks are gone from the stored one.
        // The display name " Rex " is checked the same way below.
        QCOMPARE(created.value.toObject().value(QStringLiteral("name")).toString(),
                 QStringLiteral("Dogs"));
        const PresenceResult detail =
            a.call([&](auto done) { return api.groupDetail(groupId, done); });
        QVERIFY(detail.ok);
        const QJsonArray members =
            detail.value.toObject().value(QStringLiteral("members")).toArray();
        // Creating the group made its creator the first member, under the display name given with
        // it.
        QCOMPARE(members.size(), 1);
        QCOMPARE(members.first().toObject().value(QStringLiteral("display_name")).toString(),
                 QStringLiteral("Rex"));

        // 204: success without a value.
        const PresenceResult nick = a.call(
            [&](auto done) { return api.setNickname(groupId, QStringLiteral("Max"), done); });
        QVERIFY(nick.ok);
        QCOMPARE(nick.status, 204);
        // `hasValue` separates a success without content from one that carried JSON; `ok` is true
        // for both.
        QVERIFY(!nick.hasValue);

        // A refusal carries the server's own `error` text, exactly.
        const QByteArray bearer = "Bearer " + a.auth()->accessToken().toUtf8();
        // Sends the same blank name without PresenceApi to learn the server's own status and
        // wording. The client's result is then compared with that, so the test holds no copy of
        // the text.
        const RawReply raw = rawRequest(
            m_nam, "POST", QUrl(m_server.baseUrl() + QStringLiteral("/groups")),
            {{"Authorization", bearer}, {"Content-Type", "application/json"}}, R"({"name":"   "})");
        QVERIFY(raw.status >= 400);
        const QString serverText =
            QJsonDocument::fromJson(raw.body).object().value(QStringLiteral("error")).toString();
        QVERIFY(!serverText.isEmpty());
        const PresenceResult refused =
            a.call([&](auto done) { return api.createGroup(QStringLiteral("   "), {}, done); });
        QVERIFY(!refused.ok);
        QCOMPARE(refused.status, raw.status);
        QCOMPARE(refused.error, serverText);

        // A crafted group id stays one path segment: it cannot reach DELETE /me.
        const PresenceResult crafted = a.call(
            [&](auto done) { return api.leaveGroup(QStringLiteral("../../me"), false, done); });
        QVERIFY(!crafted.ok);
        QVERIFY(a.call([&](auto done) { return api.listGroups(done); }).ok); // account still there

        // Visible members: the query and its failure text.
        const PresenceResult visible = a.call([&](auto done) {
            return api.visibleMembers({groupId, QStringLiteral("other")}, done);
        });
        QVERIFY2(visible.ok, qPrintable(visible.error));
        // "other" is not a group this test created, and its presence in the list does not make the
        // query fail.
        QVERIFY(visible.value.toObject().value(QStringLiteral("members")).isArray());
        // The accessor hands out a fixed string that is no valid token, so the request is sent and
        // the server has to turn it down.
        PresenceApi stale(m_server.baseUrl(), &m_nam, [] { return QStringLiteral("not-a-token"); });
        const PresenceResult unauthorized =
            a.call([&](auto done) { return stale.visibleMembers({groupId}, done); });
        QVERIFY(!unauthorized.ok);
        // This call builds its message from the status code, unlike createGroup() above, which
        // passes on the server's text.
        QCOMPARE(unauthorized.error,
                 QStringLiteral("visible members failed: %1").arg(unauthorized.status));
        QVERIFY(unauthorized.status == 401 || unauthorized.status == 403);

        // Missing session: no request at all.
        PresenceApi signedOut(m_server.baseUrl(), &m_nam, [] { return QString(); });
        // An empty string from the accessor counts as having no session, and the message comes
        // from the client itself.
        QCOMPARE(a.call([&](auto done) { return signedOut.listGroups(done); }).error,
                 QStringLiteral("Missing session"));

        // A 500 with an empty body (the devserver never answers so; a stand-in does).
        FakeHttpServer broken([](const FakeRequest &) { return FakeResponse{500, {}}; });
        PresenceApi brokenApi(broken.baseUrl(), &m_nam, [] { return QStringLiteral("t"); });
        const PresenceResult empty500 =
            a.call([&](auto done) { return brokenApi.listGroups(done); });
        // With no body there is no `error` text to pass on, so the message falls back to the
        // status.
        QCOMPARE(empty500.error, QStringLiteral("Request failed: 500"));

        // A cancelled call is never reported.
        int reported = 0;
        CallHandle handle =
            api.visibleMembers({groupId}, [&](const PresenceResult &) { ++reported; });
        // Cancelled before control returns to the event loop, so the reply cannot have been
        // handled yet.
        handle.cancel();
        // An absent callback cannot be waited for, so the test gives it 300 ms to turn up.
        QTest::qWait(300);
        QCOMPARE(reported, 0);

        // Leaving as the last owner deletes the group: 204.
        const PresenceResult left =
            a.call([&](auto done) { return api.leaveGroup(groupId, true, done); });
        QVERIFY(left.ok);
        QVERIFY(!left.hasValue);
        const PresenceResult gone =
            a.call([&](auto done) { return api.groupDetail(groupId, done); });
        // Confirms the deletion from outside: the id that gave details earlier now gives an error
        // with a text.
        QVERIFY(!gone.ok);
        QVERIFY(!gone.error.isEmpty());

        // Account deletion: any 2xx is done.
        const PresenceResult deleted = a.call([&](auto done) { return api.deleteMe(done); });
        // Kept as the last step because the earlier calls in this test need the account.
        QVERIFY(deleted.ok);
        QVERIFY(!deleted.hasValue);
    }

    void realtimeChannelFollowsStatusAndRejoinsAfterRestart() {
        RealtimeOptions fast;
        // In milliseconds: one heartbeat a second.
        fast.heartbeatMs = 1000;
        Instance a(m_server.baseUrl(), newProfile(), &m_nam, fast);
        QVERIFY(
            signInByEmail(*a.auth(), m_nam, m_server.baseUrl(), QStringLiteral("rt@example.com")));
        const QString userId = a.auth()->currentSession()->userId();

        // Both lists only grow. The counts below are therefore totals over the whole test,
        // including the restart.
        QList<PostgresChange> changes;
        QList<SubscribeStatus> statuses;
        RealtimeChannel *channel =
            a.client->realtime()->channel(QStringLiteral("avatar-sync:") + userId);
        PostgresBinding status;
        status.table = QStringLiteral("status");
        status.filter = QStringLiteral("user_id=eq.") + userId;
        // Copying keeps the user_id filter, so only the table differs between the two bindings.
        PostgresBinding avatars = status;
        avatars.table = QStringLiteral("avatars");
        // Both bindings are in place before subscribe(). Avatar changes get an empty handler so
        // that they cannot disturb the count in `changes`.
        channel->onPostgresChanges(status, [&](const PostgresChange &c) { changes << c; })
            ->onPostgresChanges(avatars, [](const PostgresChange &) {});
        channel->subscribe([&](SubscribeStatus s, const QString &) { statuses << s; });
        QTRY_COMPARE_WITH_TIMEOUT(statuses.count(SubscribeStatus::Subscribed), 1, 10000);

        // Returns once the POST is answered. The change notice travels separately and may come
        // before or after that, so the checks that follow wait for it.
        auto post = [&](const QString &text) {
            return a.call([&](auto done) {
                return a.presence->postStatus(text, QStringLiteral("neutral"), done);
            });
        };
        QElapsedTimer t;
        t.start();
        const PresenceResult first = post(QStringLiteral("one"));
        QVERIFY(first.ok);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
        qInfo("measured: POST /status to change received %lld ms", t.elapsed());
        QCOMPARE(changes.first().newRecord.value(QStringLiteral("message")).toString(),
                 QStringLiteral("one"));
        // The notice must carry the very timestamp the POST answered, so the two can be matched.
        QCOMPARE(changes.first().newRecord.value(QStringLiteral("updated_at")),
                 first.value.toObject().value(QStringLiteral("updated_at")));

        // The server goes away and comes back on the same port with its data.
        const QString listen = QStringLiteral("127.0.0.1:%1").arg(m_server.port());
        // The port was read beforehand, and kill() waits for the process to end, so the same port
        // can be taken again. It has to be the same one because the instance keeps the base URL it
        // was built with.
        m_server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(statuses.count(SubscribeStatus::ChannelError), 1, 10000);
        // The same data folder keeps the account and its session known to the new process.
        QVERIFY(m_server.start(m_dataDir, 3600, listen));
        t.restart();
        // 2 is the first join plus one more. The test does not call subscribe() again, so the
        // client has to re-join by itself.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.count(SubscribeStatus::Subscribed), 2, 20000);
        qInfo("measured: server back to channel re-joined %lld ms", t.elapsed());
        QVERIFY(post(QStringLiteral("two")).ok);
        // The bindings must have survived the re-join: "two" arrives without being registered
        // anew.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
        QCOMPARE(changes.last().newRecord.value(QStringLiteral("message")).toString(),
                 QStringLiteral("two"));

        // Removed: no further notifications.
        a.client->realtime()->removeChannel(channel);
        // The post must still succeed, otherwise the unchanged count below would prove nothing.
        QVERIFY(post(QStringLiteral("three")).ok);
        QTest::qWait(500);
        QCOMPARE(changes.size(), 2);
    }

    void refreshTellsListenersAndRefusalSignsOut() {
        // Created first so that it also captures what the sign-in logs.
        LogCapture log;
        DevServerProcess shortLived;
        // This server and its data folder are separate from the shared ones, because its tokens
        // live for just 2 seconds.
        QVERIFY(shortLived.start(m_dir.filePath(QStringLiteral("short-data")), 2));
        Instance a(shortLived.baseUrl(), newProfile(), &m_nam);
        QString code;
        QVERIFY(signInByEmail(*a.auth(), m_nam, shortLived.baseUrl(),
                              QStringLiteral("fast@example.com"), &code));
        // A copy, since the current session is replaced at each refresh.
        const Session first = *a.auth()->currentSession();

        QStringList secrets{first.accessToken, first.refreshToken, code};
        // Connected after the sign-in, so it holds later events only: a session for each refresh
        // and an empty entry for the final sign-out.
        QList<std::optional<Session>> told;
        bool storedBeforeTold = true;
        // Sender and context are the same object, so the handler runs directly during the emit.
        // The file is thus read at the very moment listeners are told.
        QObject::connect(a.auth(), &SupabaseAuth::authStateChanged, a.auth(),
                         [&](AuthEvent, const std::optional<Session> &s) {
                             told << s;
                             if (s) {
                                 secrets << s->accessToken << s->refreshToken;
                                 if (a.storage->usesFile()) {
                                     QFile f(a.storage->fallbackPath());
                                     // Once false the flag stays false, so a single late write is
                                     // remembered until the check below. Without file storage it
                                     // keeps its initial true.
                                     storedBeforeTold =
                                         storedBeforeTold && f.open(QIODevice::ReadOnly) &&
                                         f.readAll().contains(s->accessToken.toUtf8());
                                 }
                             }
                         });
        // A channel joined with the first token stays open after that token
        // expired: each new token is pushed to it.
        const QString userId = first.userId();
        QList<SubscribeStatus> statuses;
        QStringList messages;
        RealtimeChannel *channel =
            a.client->realtime()->channel(QStringLiteral("avatar-sync:") + userId);
        PostgresBinding binding;
        binding.table = QStringLiteral("status");
        binding.filter = QStringLiteral("user_id=eq.") + userId;
        channel->onPostgresChanges(binding, [&](const PostgresChange &c) {
            messages << c.newRecord.value(QStringLiteral("message")).toString();
        });
        channel->subscribe([&](SubscribeStatus s, const QString &) { statuses << s; });

        // Lifetime 2 s: refreshed about every second, each time announced.
        QTRY_VERIFY_WITH_TIMEOUT(told.size() >= 3, 6000);
        // The upper bound catches a client that refreshes in a tight loop: at about one a second,
        // three announcements take roughly 3 seconds.
        QVERIFY(told.size() <= 5);
        QVERIFY(told.at(0)->accessToken != first.accessToken);
        QVERIFY(told.at(1)->accessToken != told.at(0)->accessToken);
        QVERIFY(storedBeforeTold);
        // The newest token works with the presence server and the channel.
        QVERIFY(a.call([&](auto done) { return a.presence->listGroups(done); }).ok);
        QVERIFY(a.call([&](auto done) {
                     return a.presence->postStatus(QStringLiteral("still here"),
                                                   QStringLiteral("neutral"), done);
                 }).ok);
        QTRY_COMPARE_WITH_TIMEOUT(messages, QStringList{QStringLiteral("still here")}, 5000);
        // Exactly one Subscribed and nothing else: the channel neither failed nor re-joined,
        // although the token it was joined with has expired.
        QCOMPARE(statuses, QList<SubscribeStatus>{SubscribeStatus::Subscribed});

        // Another device signs this user out everywhere: the next refresh is
        // refused and the session dropped.
        Instance other(shortLived.baseUrl(), newProfile(), &m_nam);
        const Session current = *a.auth()->currentSession();
        bool set = false;
        // Handing over the current tokens makes the second instance act for the same user without
        // another email sign-in.
        other.auth()->setSession(current.accessToken, current.refreshToken,
                                 [&](const std::optional<Session> &s,
                                     const std::optional<ServiceError> &) { set = s.has_value(); });
        QTRY_VERIFY(set);
        bool out = false;
        // `out` turns true only when the sign-out reports no error, so a failed one ends in the
        // wait below.
        other.auth()->signOut([&](const std::optional<ServiceError> &e) { out = !e; });
        QTRY_VERIFY(out);
        // More refreshes may be announced in the meantime, so the test looks for an empty last
        // entry and not for a fixed count.
        QTRY_VERIFY_WITH_TIMEOUT(told.size() >= 3 && !told.last().has_value(), 15000);
        QVERIFY(!a.auth()->currentSession());
        // The stored copy has to go as well, or the next start would restore a session the server
        // refuses.
        if (a.storage->usesFile())
            QVERIFY(!QFile::exists(a.storage->fallbackPath()));
        QVERIFY(!a.getSession().has_value());

        // Nothing of it reached a log line.
        QVERIFY(!log.lines().isEmpty());
        // By now the list holds the first tokens, the sign-in code and the tokens of each refresh
        // the listener saw. The check for captured lines above keeps this search from passing on
        // an empty log.
        for (const QString &secret : std::as_const(secrets)) {
            // Any text contains the empty string, so an empty entry would make the next check
            // blame the log wrongly.
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!log.contains(secret), "a token reached the log");
        }
        shortLived.kill();
    }

    void cleanupTestCase() { m_server.kill(); }
};

// Creates a QCoreApplication: the tests need an event loop for network and process work but no
// display.
QTEST_GUILESS_MAIN(TestClientDevserver)
#include "tst_client_devserver.moc"
