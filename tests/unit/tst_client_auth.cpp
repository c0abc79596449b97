// SupabaseAuth against a fake auth service: PKCE sign-in, persistence,
// automatic refresh, retry, refusal and sign-out.

#include "clientfakeserver.h"
#include "net/presence/presenceapi.h"
#include "net/supabase/authrules.h"
#include "net/supabase/sessionstorage.h"
#include "net/supabase/supabaseauth.h"
#include "net/supabase/supabaseclient.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace nookling::net;
using nookling::testing::FakeHttpServer;
using nookling::testing::FakeRequest;
using nookling::testing::FakeResponse;
using nookling::testing::LogCapture;
using nookling::testing::ManualScheduler;

namespace {

const QString kKey = QStringLiteral("sb_publishable_test_key");

// Joins a header, the claims and a fixed ".sig" text with dots, the first two parts
// base64url-encoded without padding. Nothing is really signed and the fake service does not verify
// it. The serial appears in the claims and at the end (serial 7 ends in ".sig7"), so two tokens
// with the same expiry still differ.
QString makeJwt(qint64 exp, int serial) {
    auto part = [](const QByteArray &b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QJsonObject claims{{QStringLiteral("sub"), QStringLiteral("user-1")},
                             {QStringLiteral("exp"), exp},
                             {QStringLiteral("serial"), serial}};
    return QString::fromLatin1(part(R"({"alg":"HS256"})") + '.' +
                               part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".sig" +
                               QByteArray::number(serial));
}

// The auth service: sessions with a chosen lifetime and scripted refresh answers.
class FakeAuthService {
public:
    FakeAuthService() {
        // The handler holds a pointer to this object, so the service has to stay at one address
        // while its server can still answer requests.
        server.setHandler([this](const FakeRequest &r) { return handle(r); });
    }

    // Issues the next session and makes it the current one. Raising the serial changes both
    // tokens, which is how the tests see rotation, and the older tokens stay in the issued lists
    // for later comparison. The first session has serial 1, so the refresh token of session n is
    // issuedRefresh.at(n - 1).
    FakeResponse session() {
        ++serial;
        // Integer division drops the milliseconds. A session issued 2.4 s after a whole second
        // with a lifetime of 2 therefore expires at 4 s, not 4.4 s, and the tests' expected
        // refresh delays count on this.
        const qint64 now = nowMs() / 1000;
        lastAccess = makeJwt(now + lifetime, serial);
        lastRefresh = QStringLiteral("refresh-%1-secret").arg(serial);
        issuedAccess << lastAccess;
        issuedRefresh << lastRefresh;
        const QJsonObject body{
            {QStringLiteral("access_token"), lastAccess},
            {QStringLiteral("refresh_token"), lastRefresh},
            {QStringLiteral("token_type"), QStringLiteral("bearer")},
            {QStringLiteral("expires_in"), lifetime},
            {QStringLiteral("expires_at"), now + lifetime},
            {QStringLiteral("user"),
             QJsonObject{{QStringLiteral("id"), QStringLiteral("user-1")},
                         {QStringLiteral("email"), QStringLiteral("cat@example.com")}}}};
        return {200, QJsonDocument(body).toJson(QJsonDocument::Compact)};
    }

    // Dispatches on the path, and the order of the two token branches matters: the PKCE one has to
    // come first, because the second treats whatever other grant type reaches it as a refresh. A
    // path that matches no branch gets a 404.
    FakeResponse handle(const FakeRequest &r) {
        const QUrlQuery query(QString::fromLatin1(r.query()));
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        if (r.path() == "/auth/v1/otp") {
            // Each sign-in request appends its challenge, and an exchange is compared with the
            // last one alone, so a newer link makes the verifier of an older one useless.
            challenges << body.value(QStringLiteral("code_challenge")).toString();
            return {200, "{}"};
        }
        if (r.path() == "/auth/v1/token" &&
            query.queryItemValue(QStringLiteral("grant_type")) == QLatin1String("pkce")) {
            const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
            verifiers << verifier;
            // The S256 rule of PKCE: the challenge is the SHA-256 of the verifier in unpadded
            // base64url. Keeping the "=" padding or using the plain base64 alphabet would make a
            // correct verifier fail the comparison.
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            // The empty check has to come first, as last() may not be called on an empty list. An
            // exchange without an earlier sign-in request thus gets the same 400 as a wrong
            // verifier.
            if (challenges.isEmpty() || challenge != challenges.last())
                return {
                    400,
                    R"({"code":"bad_code_verifier","message":"code challenge does not match previously saved code verifier"})"};
            return session();
        }
        if (r.path() == "/auth/v1/token") {
            // Recorded before the script is consulted, so failed attempts count too and both lists
            // stay in step. The token itself is not checked: a made-up one such as "refresh-x"
            // still gets a new session.
            refreshTokensSeen << body.value(QStringLiteral("refresh_token")).toString();
            refreshTimes << nowMs();
            // Each refresh takes one status off the front of the script. A 200 falls through to a
            // new session, as does an empty script, so {503, 200} means one failure followed by
            // success from then on.
            if (!refreshScript.isEmpty()) {
                const int status = refreshScript.takeFirst();
                if (status == 400)
                    return {
                        400,
                        R"({"code":"refresh_token_not_found","message":"Invalid Refresh Token: Refresh Token Not Found"})"};
                if (status != 200)
                    return {status, {}};
            }
            return session();
        }
        if (r.path() == "/auth/v1/user") {
            // Accepts just the newest access token. Issuing another session makes the previous
            // token fail here with a 403.
            if (r.header("authorization") == "Bearer " + lastAccess.toUtf8())
                return {200, R"({"id":"user-1","email":"cat@example.com"})"};
            return {403, R"({"code":"bad_jwt","message":"invalid JWT"})"};
        }
        // A 204 answer carries no content, so a body is sent only with other statuses.
        if (r.path() == "/auth/v1/logout")
            return {logoutStatus, logoutStatus == 204 ? QByteArray() : QByteArray("{}")};
        // A table read and a presence server call, refused for a revoked token.
        if (r.path() == "/rest/v1/status" || r.path() == "/groups") {
            // Skips the seven characters of "Bearer " to leave the bare token, the form in which
            // the tests fill `revoked`.
            const QString token = QString::fromUtf8(r.header("authorization")).mid(7);
            if (refuseAll || revoked.contains(token))
                return {401, R"({"message":"JWT expired"})"};
            return {200, "[]"};
        }
        return {404, {}};
    }

    FakeHttpServer server;
    // In seconds, and read when a session is issued, so a test has to change it before signing in
    // for the first session to be affected.
    qint64 lifetime = 3600;
    // Also the number of sessions issued so far, which tokensNeverLogged waits on.
    int serial = 0;
    QString lastAccess, lastRefresh;
    QStringList issuedAccess, issuedRefresh, challenges, verifiers, refreshTokensSeen;
    QList<int> refreshScript;   // statuses of the next refresh answers
    QList<qint64> refreshTimes; // wall clock (ms) of each refresh request
    // The service's wall clock (ms), which sets the expiry of its sessions.
    std::function<qint64()> nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    int logoutStatus = 204;
    QStringList revoked;    // access tokens the resource endpoints refuse
    bool refuseAll = false; // ... or all of them

    // Indexes of the requests to `path` (refreshes: "/auth/v1/token" with refresh_token).
    QList<int> indexesOf(const QByteArray &path, const QByteArray &query = {}) const {
        // An empty `query` matches every query string; otherwise the whole string has to be equal.
        // The results are ascending positions in the server's request list, so positions from two
        // calls can be compared to see which request came first.
        QList<int> out;
        const QList<FakeRequest> all = server.requests();
        for (int i = 0; i < all.size(); ++i)
            if (all.at(i).path() == path && (query.isEmpty() || all.at(i).query() == query))
                out << i;
        return out;
    }
};

const QByteArray kRefreshQuery = "grant_type=refresh_token";

// Time that moves only when the test steps it: a manual scheduler and a wall
// clock tied to it, starting on a whole second so that session expiries (in
// seconds) fall on exact delays.
struct SteppedTime {
    ManualScheduler scheduler;
    // Read once at construction. Dropping the milliseconds here is what lets a 2 s session fall
    // due after exactly 1000 ms instead of some odd remainder.
    const qint64 baseMs = QDateTime::currentSecsSinceEpoch() * 1000;
    qint64 offsetMs = 0; // a wall clock set or moved on while asleep

    // Advancing the scheduler moves wall time and timers together, while changing offsetMs moves
    // the wall clock alone and fires no timer. The second is how a suspend is imitated.
    qint64 wallMs() const { return baseMs + offsetMs + scheduler.monotonicMs(); }
    // The returned function refers to this object, so the SteppedTime has to outlive the client
    // that holds the clock. The tests get this by declaring it before the SupabaseAuth, as locals
    // are destroyed in reverse order.
    Clock clock() {
        return [this] { return wallMs(); };
    }
    // The auth service on the same wall clock.
    void share(FakeAuthService &service) {
        // Has to be called before the first session is issued, or that session would expire by the
        // real clock while the client counts in stepped time.
        service.nowMs = [this] { return wallMs(); };
    }
    // Milliseconds until the next timer, -1 when none runs.
    qint64 nextDueIn() const { return scheduler.nextDueIn().value_or(-1); }
};

// A resource call for the table read or the presence server, reporting its
// HTTP status through `status` (0 while running).
nookling::net::CallHandle callResource(const QString &target, SupabaseClient &client,
                                       PresenceApi &presence, int *status) {
    // A target other than "rest" goes to the presence server. `status` is written from the
    // callback, so the variable has to live until the call ends. The tests ignore the returned
    // handle and still expect a status, so the call has to finish without it.
    if (target == QLatin1String("rest"))
        return client.rest()->maybeSingle(
            QStringLiteral("status"), QStringLiteral("message"),
            {{QStringLiteral("user_id"), QStringLiteral("user-1")}},
            [status](const RowResult &r) { *status = r.error ? r.error->status : 200; });
    return presence.listGroups(
        [status](const PresenceResult &r) { *status = r.ok ? 200 : r.status; });
}

// A file that is missing or can't be opened reads as empty, so a contains() check on it is false
// and the test fails at that check.
QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as test cases, with init() before each one and before each data
// row. The temporary directory and the network manager are shared by all of them; everything else,
// from the fake service to the storage path, is new each time, so the cases don't depend on their
// order.
class TestClientAuth : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QNetworkAccessManager m_nam;
    // Counts up over the whole run and is not reset, which keeps one test from finding the files
    // of another.
    int m_profile = 0;
    QString m_storePath;

    SupabaseConfig config(const FakeAuthService &service) {
        return {QUrl(service.server.baseUrl()), kKey};
    }

    // Signs in through the PKCE flow; returns false on failure.
    bool signIn(SupabaseAuth &auth) {
        // Both flags are set only on success. A refused step therefore shows up as a 5 s timeout
        // and a false result, without the error itself.
        bool requested = false;
        auth.signInWithOtp(QStringLiteral("cat@example.com"),
                           QStringLiteral("nookling://auth/callback"),
                           [&](const std::optional<ServiceError> &e) { requested = !e; });
        if (!QTest::qWaitFor([&] { return requested; }, 5000))
            return false;
        bool done = false;
        // The request above has to be answered first, because the exchange sends the verifier
        // created for it. The fake service doesn't look at the code, only at whether the verifier
        // fits the last challenge.
        auth.exchangeCodeForSession(
            QStringLiteral("code-1"),
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
                done = s.has_value();
            });
        return QTest::qWaitFor([&] { return done; }, 5000);
    }

private slots:
    void initTestCase() {
        // Keeps standard data paths away from the user's own files, for code that asks for them
        // instead of taking the explicit path most tests pass.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        // Lets QSignalSpy record the optional session that authStateChanged carries as its second
        // argument.
        qRegisterMetaType<std::optional<nookling::net::Session>>();
    }

    void init() {
        // Only the path is chosen here. Neither file nor directory is created, so a test starts
        // without a stored session unless it writes one itself.
        m_storePath =
            m_dir.filePath(QStringLiteral("profile-%1/auth-session.json").arg(++m_profile));
    }

    void pkceSignInStoresThenNotifies() {
        FakeAuthService service;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage);
        QStringList storedAtNotification;
        int notifications = 0;
        connect(&auth, &SupabaseAuth::authStateChanged, this,
                [&](AuthEvent event, const std::optional<Session> &s) {
                    ++notifications;
                    QCOMPARE(event, AuthEvent::SignedIn);
                    QVERIFY(s.has_value());
                    // The file is read inside the listener and not after the wait. Reading it
                    // later would also pass if the session were stored after the notification,
                    // which is the order this test has to rule out.
                    storedAtNotification << QString::fromUtf8(readFile(m_storePath));
                });

        // Two requests: only the verifier of the latest one is kept.
        for (int i = 0; i < 2; ++i) {
            // A new flag per round, with a wait at the end, so the second request starts only once
            // the first has been answered. That fixes which of the two is the latest.
            bool done = false;
            auth.signInWithOtp(QStringLiteral("cat@example.com"),
                               QStringLiteral("nookling://auth/callback"),
                               [&](const std::optional<ServiceError> &e) {
                                   QVERIFY(!e);
                                   done = true;
                               });
            QTRY_VERIFY(done);
        }
        const FakeRequest otp = service.server.requests().first();
        QCOMPARE(otp.method, QByteArray("POST"));
        // The redirect is percent-encoded in full, ":" as %3A and "/" as %2F, so the service
        // receives the whole URL as one query value.
        QCOMPARE(otp.query(), QByteArray("redirect_to=nookling%3A%2F%2Fauth%2Fcallback"));
        QCOMPARE(otp.header("apikey"), kKey.toUtf8());
        // There is no user token before sign-in, so the publishable key also serves as the bearer
        // token.
        QCOMPARE(otp.header("authorization"), "Bearer " + kKey.toUtf8());
        QCOMPARE(otp.header("x-supabase-api-version"), QByteArray("2024-01-01"));
        const QJsonObject otpBody = QJsonDocument::fromJson(otp.body).object();
        QCOMPARE(otpBody.value(QStringLiteral("email")).toString(),
                 QStringLiteral("cat@example.com"));
        QCOMPARE(otpBody.value(QStringLiteral("code_challenge_method")).toString(),
                 QStringLiteral("s256"));
        QCOMPARE(otpBody.value(QStringLiteral("create_user")).toBool(), true);
        QCOMPARE(service.challenges.size(), 2);
        // Each request has to create a new verifier; reusing one would give equal challenges.
        QVERIFY(service.challenges.at(0) != service.challenges.at(1));
        QVERIFY(auth.hasPendingSignIn());
        // A request the service refused does not replace the pending one.
        service.server.setHandler([](const FakeRequest &) {
            return FakeResponse{429, R"({"code":"over_email_send_rate_limit","message":"wait"})"};
        });
        bool refused = false;
        auth.signInWithOtp(QStringLiteral("cat@example.com"),
                           QStringLiteral("nookling://auth/callback"),
                           [&](const std::optional<ServiceError> &e) {
                               QVERIFY(e.has_value());
                               QCOMPARE(e->message, QStringLiteral("wait"));
                               refused = true;
                           });
        QTRY_VERIFY(refused);
        service.server.setHandler([&](const FakeRequest &r) { return service.handle(r); });

        std::optional<Session> got;
        auth.exchangeCodeForSession(
            QStringLiteral("auth-code"),
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &e) {
                QVERIFY(!e);
                got = s;
            });
        QTRY_VERIFY(got.has_value());
        // The exchange is the one step that notifies. Neither the accepted requests nor the
        // refused one may add to the count.
        QCOMPARE(notifications, 1);
        QCOMPARE(got->userId(), QStringLiteral("user-1"));
        QCOMPARE(got->email(), QStringLiteral("cat@example.com"));
        QCOMPARE(auth.accessToken(), service.lastAccess);
        QVERIFY(!auth.hasPendingSignIn());
        // The listener ran after the session was stored.
        QCOMPARE(storedAtNotification.size(), 1);
        QVERIFY(storedAtNotification.first().contains(service.lastAccess));
        QVERIFY(storedAtNotification.first().contains(service.lastRefresh));
    }

    void failedExchangeKeepsState() {
        FakeAuthService service;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage);
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        // No request made here: nothing to exchange.
        std::optional<ServiceError> error;
        // Checked right after the call with no event loop in between: with no pending request, the
        // error has to arrive before exchangeCodeForSession() returns, and nothing may reach the
        // server.
        auth.exchangeCodeForSession(QStringLiteral("c"),
                                    [&](const std::optional<Session> &,
                                        const std::optional<ServiceError> &e) { error = e; });
        QVERIFY(error.has_value());
        QCOMPARE(service.server.requests().size(), 0);

        bool requested = false;
        auth.signInWithOtp(QStringLiteral("a@b.c"), {},
                           [&](const std::optional<ServiceError> &) { requested = true; });
        QTRY_VERIFY(requested);
        QCOMPARE(service.server.requests().first().query(), QByteArray()); // no redirect_to
        // Overwrites the recorded challenge, so the client's genuine verifier no longer fits and
        // the service answers 400.
        service.challenges.last() = QStringLiteral("another-challenge");
        // Cleared so that the error from the first part cannot satisfy the checks below.
        error.reset();
        bool done = false;
        auth.exchangeCodeForSession(QStringLiteral("c"), [&](const std::optional<Session> &s,
                                                             const std::optional<ServiceError> &e) {
            QVERIFY(!s);
            error = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(error->status, 400);
        QCOMPARE(error->code, QStringLiteral("bad_code_verifier"));
        // A failed exchange must leave no trace: no event, no session in memory and no file on
        // disk.
        QCOMPARE(spy.count(), 0);
        QVERIFY(!auth.currentSession());
        QVERIFY(!QFile::exists(m_storePath));
        QVERIFY(auth.hasPendingSignIn()); // the newest link can still be used
    }

    void sessionSurvivesNewClientOfSameProfile() {
        FakeAuthService service;
        QString access;
        {
            // The inner scope destroys the first client and its storage before the second pair is
            // created, so the session can only come back from the file.
            SessionStorage storage(nullptr, {}, m_storePath);
            SupabaseAuth auth(config(service), &m_nam, &storage);
            QVERIFY(signIn(auth));
            access = auth.accessToken();
        }
        // Counted after the sign-in requests, so a single extra request by the second client, such
        // as a refresh, would show.
        const int requestsBefore = service.server.requests().size();
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth again(config(service), &m_nam, &storage);
        std::optional<Session> restored;
        bool done = false;
        again.getSession([&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
            restored = s;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(restored.has_value());
        QCOMPARE(restored->accessToken, access);
        QCOMPARE(restored->userId(), QStringLiteral("user-1"));
        QCOMPARE(service.server.requests().size(), requestsBefore); // still fresh: no refresh

        // Another profile has no session.
        SessionStorage other(nullptr, {},
                             m_dir.filePath(QStringLiteral("elsewhere/auth-session.json")));
        // Uses the same service and key as the others and differs only in its storage path, so
        // finding no session shows that the path separates the profiles.
        SupabaseAuth stranger(config(service), &m_nam, &other);
        done = false;
        stranger.getSession(
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
                QVERIFY(!s);
                done = true;
            });
        QTRY_VERIFY(done);
    }

    void expiredStoredSessionIsRefreshedFirst() {
        FakeAuthService service;
        Session old;
        // The token's own exp claim and expiresAt below lie ten seconds in the past, so they agree
        // that the session is over. Serial 99 keeps the token apart from the one the service will
        // issue, which gets serial 1.
        old.accessToken = makeJwt(QDateTime::currentSecsSinceEpoch() - 10, 99);
        old.refreshToken = QStringLiteral("refresh-old");
        old.expiresIn = 3600;
        old.expiresAt = QDateTime::currentSecsSinceEpoch() - 10;
        old.user = QJsonObject{{QStringLiteral("id"), QStringLiteral("user-1")}};
        // Written before the storage object exists, as if an earlier run had left it behind.
        QVERIFY(writeOwnerOnlyFile(m_storePath, serializeSession(old)));

        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage);
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        std::optional<Session> got;
        auth.getSession(
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &) { got = s; });
        // The callback may deliver only the refreshed session. Handing out the stored one first
        // would fail the token comparison below.
        QTRY_VERIFY(got.has_value());
        QCOMPARE(service.refreshTokensSeen, QStringList{QStringLiteral("refresh-old")});
        QCOMPARE(got->accessToken, service.lastAccess);
        // One event for the restored session, and it is the refresh. Restoring is not announced as
        // a sign-in.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<AuthEvent>(), AuthEvent::TokenRefreshed);
    }

    void refreshesAheadOfExpiryAndTellsListeners() {
        FakeAuthService service;
        SteppedTime time;
        time.share(service);
        service.lifetime = 2; // refreshed 1 s before expiry: every second
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage, time.clock(), &time.scheduler);
        QVERIFY(signIn(auth));
        QStringList told;
        bool storedFirst = true;
        // Connected after signIn(), so the SignedIn event has passed and each event seen here has
        // to be a refresh.
        connect(&auth, &SupabaseAuth::authStateChanged, this,
                [&](AuthEvent event, const std::optional<Session> &s) {
                    QCOMPARE(event, AuthEvent::TokenRefreshed);
                    told << s->accessToken;
                    storedFirst =
                        storedFirst && readFile(m_storePath).contains(s->accessToken.toUtf8());
                });
        // Each session is refreshed half its lifetime after it was issued,
        // once: never early, never in a loop.
        for (int round = 1; round <= 3; ++round) {
            // The margin of 90 s that applies to hour-long sessions is longer than this whole
            // session. For a lifetime of 2 s it has to shrink to 1 s; otherwise each new session
            // would already be due and the client would refresh without pause.
            QCOMPARE(time.nextDueIn(), 1000);
            // Stops 1 ms short of the due time. The count must still be that of the earlier
            // rounds, and the single millisecond that follows sets off the refresh.
            time.scheduler.advanceWithEvents(999);
            QCOMPARE(service.refreshTokensSeen.size(), round - 1);
            time.scheduler.advance(1);
            QTRY_COMPARE(told.size(), round);
            QCOMPARE(service.refreshTokensSeen.size(), round);
            // Each refresh used the refresh token of the session before it (rotation).
            QCOMPARE(service.refreshTokensSeen.last(), service.issuedRefresh.at(round - 1));
            QCOMPARE(told.last(), service.lastAccess);
        }
        QCOMPARE(time.nextDueIn(), 1000); // and the next one a full second out
        QVERIFY(storedFirst);
        QCOMPARE(auth.accessToken(), service.lastAccess);
        const qint64 issuedAt = time.baseMs;
        // The times are exact because the stepped clock stands still while the requests run over
        // the real event loop, however long they take.
        QCOMPARE(service.refreshTimes,
                 (QList<qint64>{issuedAt + 1000, issuedAt + 2000, issuedAt + 3000}));
    }

    void networkFailureRetriesWithBackoff() {
        FakeAuthService service;
        SteppedTime time;
        time.share(service);
        service.lifetime = 2;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage, time.clock(), &time.scheduler);
        QVERIFY(signIn(auth));
        // The first refresh and two retries fail and the third retry succeeds, which makes four
        // requests in all.
        service.refreshScript = {503, 503, 503, 200};
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        time.scheduler.advance(1000);
        // 200 ms after the first failure, then 400, then 800; each retry
        // waits its full pause.
        for (const qint64 pause : {200, 400, 800}) {
            // The pause can be read only after the failed answer has reached the client and the
            // retry timer is set, so this polls instead of comparing once.
            QTRY_COMPARE(time.nextDueIn(), pause);
            time.scheduler.advanceWithEvents(pause - 1);
            const int sent = int(service.refreshTokensSeen.size());
            QCOMPARE(time.nextDueIn(), 1);
            time.scheduler.advance(1);
            QTRY_COMPARE(service.refreshTokensSeen.size(), sent + 1);
        }
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<AuthEvent>(), AuthEvent::TokenRefreshed);
        const qint64 first = time.baseMs + 1000;
        // The offsets are the pauses added up: 200, then 200 + 400 = 600, then 600 + 800 = 1400 ms
        // after the first attempt.
        QCOMPARE(service.refreshTimes,
                 (QList<qint64>{first, first + 200, first + 600, first + 1400}));
        // The same refresh token throughout: none of the failures used it up.
        QCOMPARE(service.refreshTokensSeen, QStringList(4, service.issuedRefresh.at(0)));
        QVERIFY(auth.currentSession().has_value());
        QCOMPARE(auth.accessToken(), service.lastAccess);
        // Back on the normal schedule: issued at +2.4 s, the session expires
        // at +4 s (whole seconds) and is refreshed a second before.
        QCOMPARE(time.nextDueIn(), 600);
    }

    void unreachableServiceKeepsValidSession() {
        FakeAuthService service;
        SteppedTime time;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage, time.clock(), &time.scheduler);
        QVERIFY(signIn(auth));
        const QString token = auth.accessToken();
        // More failures than the two lookups use up. A script that ran empty would let a refresh
        // succeed and spoil the checks on the unreachable service.
        service.refreshScript = {503, 503, 503, 503, 503, 503, 503, 503};
        // Calls getSession() and waits for the answer, overwriting both results each time, so
        // nothing from an earlier call can linger. Returns false if no answer comes within 5 s.
        auto get = [&](std::optional<Session> *s, std::optional<ServiceError> *e) {
            bool done = false;
            auth.getSession([&](const std::optional<Session> &session,
                                const std::optional<ServiceError> &error) {
                *s = session;
                *e = error;
                done = true;
            });
            return QTest::qWaitFor([&] { return done; }, 5000);
        };
        // Due for refresh (inside the 90 s margin) but not expired: the
        // service is down, the session is still handed out.
        time.offsetMs = (3600 - 60) * 1000LL;
        std::optional<Session> s;
        std::optional<ServiceError> e;
        QVERIFY(get(&s, &e));
        QVERIFY(s.has_value());
        QCOMPARE(s->accessToken, token);
        QVERIFY(!e);
        // Expired and still unreachable: no session, with the error.
        time.offsetMs = (3600 + 60) * 1000LL;
        QVERIFY(get(&s, &e));
        QVERIFY(!s);
        QVERIFY(e.has_value());
        QCOMPARE(e->status, 503);
        // Kept though: the retries go on and the service comes back.
        QVERIFY(auth.currentSession().has_value());
        // With the script empty, the next refresh succeeds. The spy is created only now, so it
        // counts from the recovery on.
        service.refreshScript.clear();
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        // Two failures so far: the next retry in 400 ms.
        QCOMPARE(time.nextDueIn(), 400);
        time.scheduler.advance(400);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<AuthEvent>(), AuthEvent::TokenRefreshed);
        QVERIFY(auth.accessToken() != token);
    }

    void refusedRefreshSignsOut() {
        FakeAuthService service;
        SteppedTime time;
        time.share(service);
        service.lifetime = 2;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage, time.clock(), &time.scheduler);
        QVERIFY(signIn(auth));
        QVERIFY(QFile::exists(m_storePath));
        // A 400 is the service's final word on the refresh token, unlike the 503 in the tests
        // above: the client has to drop the session and not try again.
        service.refreshScript = {400};
        bool storeGoneWhenTold = false;
        QList<AuthEvent> events;
        connect(&auth, &SupabaseAuth::authStateChanged, this,
                [&](AuthEvent event, const std::optional<Session> &s) {
                    events << event;
                    QVERIFY(!s.has_value());
                    // Looked up inside the listener, because the file has to be gone by the time
                    // listeners hear of the sign-out.
                    storeGoneWhenTold = !QFile::exists(m_storePath);
                });
        time.scheduler.advance(1000);
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first(), AuthEvent::SignedOut);
        QVERIFY(storeGoneWhenTold);
        QVERIFY(!auth.currentSession());
        // No timer left, and no further refresh attempts however long it waits.
        QCOMPARE(time.scheduler.pendingCount(), 0);
        time.scheduler.advanceWithEvents(3600 * 1000LL);
        QCOMPARE(service.refreshTokensSeen.size(), 1);
        QCOMPARE(events.size(), 1);
    }

    void signOutFailureKeepsSession() {
        FakeAuthService service;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage);
        QVERIFY(signIn(auth));
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        service.logoutStatus = 500;
        std::optional<ServiceError> error;
        bool done = false;
        // When the service fails to end the session, the client must not forget it locally: the
        // second attempt below needs the same access token to authorize the logout.
        auth.signOut([&](const std::optional<ServiceError> &e) {
            error = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(error.has_value());
        QCOMPARE(error->status, 500);
        QCOMPARE(spy.count(), 0);
        QVERIFY(auth.currentSession().has_value());
        QVERIFY(QFile::exists(m_storePath));

        service.logoutStatus = 204;
        // Reset, or the wait below would pass at once on the flag left from the first attempt.
        done = false;
        auth.signOut([&](const std::optional<ServiceError> &e) {
            error = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(!error);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().value<AuthEvent>(), AuthEvent::SignedOut);
        QVERIFY(!auth.currentSession());
        QVERIFY(!QFile::exists(m_storePath));
        const FakeRequest logout = service.server.requests().last();
        QCOMPARE(logout.target, QByteArray("/auth/v1/logout?scope=global"));
        // The logout is sent with the user's token, not the publishable key. No refresh happened
        // in this test, so lastAccess is still the token from the sign-in.
        QCOMPARE(logout.header("authorization"), "Bearer " + service.lastAccess.toUtf8());
    }

    void setSessionChecksTokens() {
        FakeAuthService service;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage);
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        // Called directly, without a request from the client. It makes lastAccess a token that the
        // user endpoint accepts while the client is still signed out.
        service.session(); // tokens the service knows
        std::optional<Session> got;
        std::optional<ServiceError> error;
        bool done = false;
        auto record = [&](const std::optional<Session> &s, const std::optional<ServiceError> &e) {
            got = s;
            error = e;
            done = true;
        };
        // Valid for another 600 s, so it is not refreshed but checked with the service, which
        // never issued serial 50 and answers 403.
        auth.setSession(makeJwt(QDateTime::currentSecsSinceEpoch() + 600, 50), QStringLiteral("r"),
                        record);
        QTRY_VERIFY(done);
        QVERIFY(error.has_value()); // unknown access token: refused by GET /user
        QCOMPARE(error->status, 403);
        QCOMPARE(spy.count(), 0);

        done = false;
        auth.setSession(service.lastAccess, service.lastRefresh, record);
        QTRY_VERIFY(done);
        QVERIFY(!error);
        QCOMPARE(got->userId(), QStringLiteral("user-1"));
        QCOMPARE(spy.count(), 1);

        // An expired access token is refreshed first.
        done = false;
        // Compared as a difference, so the check holds whatever the earlier steps sent.
        const int refreshes = service.refreshTokensSeen.size();
        auth.setSession(makeJwt(QDateTime::currentSecsSinceEpoch() - 5, 51),
                        QStringLiteral("refresh-x"), record);
        QTRY_VERIFY(done);
        QVERIFY(!error);
        QCOMPARE(service.refreshTokensSeen.size(), refreshes + 1);
        QCOMPARE(service.refreshTokensSeen.last(), QStringLiteral("refresh-x"));
        // The caller receives the session that came out of the refresh, not the expired token it
        // passed in.
        QCOMPARE(got->accessToken, service.lastAccess);
    }

    void pendingSignInSurvivesRestart() {
        LogCapture log;
        FakeAuthService service;
        // A temporary storage object, created only to learn where the verifier is kept for this
        // profile.
        const QString verifierFile =
            SessionStorage(nullptr, {}, m_storePath).verifierFallbackPath();
        {
            SessionStorage storage(nullptr, {}, m_storePath);
            SupabaseAuth auth(config(service), &m_nam, &storage);
            // Two links: the second replaces the first, in memory and in storage.
            for (int i = 0; i < 2; ++i) {
                bool done = false;
                auth.signInWithOtp(QStringLiteral("cat@example.com"), {},
                                   [&](const std::optional<ServiceError> &e) {
                                       QVERIFY(!e);
                                       // Stored before the caller hears "sent".
                                       QVERIFY(QFile::exists(verifierFile));
                                       done = true;
                                   });
                QTRY_VERIFY(done);
            }
        }
        // Qt reports the owner's bits and the current user's bits separately, hence both pairs.
        // Comparing for equality also rules out access for the group and others.
        QCOMPARE(QFile(verifierFile).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        // Kept now because a successful exchange deletes the file. Further down it shows that the
        // verifier sent to the service is the one that had been stored.
        const QByteArray stored = readFile(verifierFile);

        // The program restarts; the mail is opened afterwards.
        SessionStorage storage(nullptr, {}, m_storePath);
        // The first client is destroyed by now, so this one can get the verifier only from
        // storage.
        SupabaseAuth again(config(service), &m_nam, &storage);
        std::optional<Session> got;
        std::optional<ServiceError> error;
        bool done = false;
        again.exchangeCodeForSession(
            QStringLiteral("code-1"),
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &e) {
                got = s;
                error = e;
                done = true;
            });
        QTRY_VERIFY(done);
        QVERIFY2(!error, qPrintable(error ? error->code : QString()));
        QVERIFY(got.has_value());
        QCOMPARE(service.verifiers.size(), 1); // the service matched it to the latest challenge
        // Used: gone from memory and storage; the session is stored instead.
        QVERIFY(!again.hasPendingSignIn());
        QVERIFY(!QFile::exists(verifierFile));
        QVERIFY(QFile::exists(m_storePath));
        QVERIFY(stored.contains(service.verifiers.first().toUtf8()));
        QVERIFY(!log.contains(service.verifiers.first()));
    }

    // The rows lie one minute on either side of the 60-minute limit.
    void pendingSignInLastsAnHour_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("59 minutes later") << 59 << true;
        QTest::newRow("61 minutes later") << 61 << false;
    }
    void pendingSignInLastsAnHour() {
        QFETCH(int, minutes);
        QFETCH(bool, signsIn);
        FakeAuthService service;
        qint64 wall = QDateTime::currentMSecsSinceEpoch();
        // Reads `wall` by reference, so the step below reaches every client built with this clock.
        const Clock clock = [&] { return wall; };
        SessionStorage storage(nullptr, {}, m_storePath);
        {
            SupabaseAuth auth(config(service), &m_nam, &storage, clock);
            bool requested = false;
            auth.signInWithOtp(QStringLiteral("cat@example.com"), {},
                               [&](const std::optional<ServiceError> &) { requested = true; });
            QTRY_VERIFY(requested);
        }
        // 59 minutes are 3,540,000 ms and 61 are 3,660,000 ms, against an hour of 3,600,000 ms.
        wall += minutes * 60'000LL;
        // Capturing starts after the first client is gone, so the warnings counted below can come
        // only from the second one.
        LogCapture log;
        SupabaseAuth again(config(service), &m_nam, &storage, clock);
        bool loaded = false;
        // Waits until the stored state has been loaded. Before that, hasPendingSignIn() could not
        // be expected to reflect what is on disk.
        again.getSession([&](const auto &, const auto &) { loaded = true; });
        QTRY_VERIFY(loaded);
        QCOMPARE(again.hasPendingSignIn(), signsIn);
        std::optional<Session> got;
        std::optional<ServiceError> error;
        bool done = false;
        again.exchangeCodeForSession(
            QStringLiteral("code-1"),
            [&](const std::optional<Session> &s, const std::optional<ServiceError> &e) {
                got = s;
                error = e;
                done = true;
            });
        QTRY_VERIFY(done);
        QCOMPARE(got.has_value(), signsIn);
        // Holds for both rows: the verifier is removed after use, and just as well when it is too
        // old.
        QVERIFY(!QFile::exists(storage.verifierFallbackPath()));
        if (signsIn)
            return;
        QCOMPARE(error->code, QStringLiteral("pkce_verifier_missing"));
        QVERIFY(service.indexesOf("/auth/v1/token").isEmpty()); // nothing was sent
        const QStringList warnings =
            log.matching(QStringLiteral("[SupabaseAuth] sign-in link ignored"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QStringLiteral("no sign-in link was requested")));
        QVERIFY(!log.contains(service.challenges.first()));
    }

    void requestAfterSleepRefreshesFirst_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("table read") << QStringLiteral("rest");
        QTest::newRow("presence server") << QStringLiteral("presence");
    }
    void requestAfterSleepRefreshesFirst() {
        QFETCH(QString, target);
        FakeAuthService service;
        qint64 wall = QDateTime::currentMSecsSinceEpoch();
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseClient client(config(service), &m_nam, &storage, {}, [&] { return wall; });
        // Takes its tokens through the auth object of the client, so a refresh made for either
        // kind of call serves both.
        PresenceApi presence(service.server.baseUrl(), &m_nam, client.auth()->tokenAccess());
        QVERIFY(signIn(*client.auth()));
        const QString before = client.auth()->accessToken();
        // Two hours of suspend: the wall clock moves on, the refresh timer does not fire.
        wall += 2 * 3600 * 1000LL;
        int status = 0;
        callResource(target, client, presence, &status);
        QTRY_VERIFY(status != 0);
        QCOMPARE(status, 200);
        const QList<int> refreshes = service.indexesOf("/auth/v1/token", kRefreshQuery);
        const QList<int> calls =
            service.indexesOf(target == QLatin1String("rest") ? "/rest/v1/status" : "/groups");
        // One refresh and one call: the client has to see the expiry beforehand. Sending the old
        // token and recovering from a 401 would show up as a second call.
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(calls.size(), 1);
        QVERIFY(refreshes.first() < calls.first());
        QVERIFY(service.lastAccess != before);
        QCOMPARE(service.server.requests().at(calls.first()).header("authorization"),
                 "Bearer " + service.lastAccess.toUtf8());
        QCOMPARE(client.auth()->accessToken(), service.lastAccess);
    }

    void unauthorizedRefreshesAndRetriesOnce_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("newTokenAccepted");
        QTest::newRow("table read, retry succeeds") << QStringLiteral("rest") << true;
        QTest::newRow("table read, refused again") << QStringLiteral("rest") << false;
        QTest::newRow("presence, retry succeeds") << QStringLiteral("presence") << true;
        QTest::newRow("presence, refused again") << QStringLiteral("presence") << false;
    }
    void unauthorizedRefreshesAndRetriesOnce() {
        QFETCH(QString, target);
        QFETCH(bool, newTokenAccepted);
        FakeAuthService service;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseClient client(config(service), &m_nam, &storage);
        PresenceApi presence(service.server.baseUrl(), &m_nam, client.auth()->tokenAccess());
        QVERIFY(signIn(*client.auth()));
        const QString before = client.auth()->accessToken();
        // The token hasn't expired by the clock, so the client can't tell in advance and learns of
        // it only from the 401.
        service.revoked << before; // e.g. the session was revoked elsewhere
        // With refuseAll set, the refreshed token is turned down too, so the retry ends in a
        // second 401 that has to reach the caller.
        service.refuseAll = !newTokenAccepted;
        int status = 0;
        callResource(target, client, presence, &status);
        QTRY_VERIFY(status != 0);
        QCOMPARE(status, newTokenAccepted ? 200 : 401);
        const QList<int> calls =
            service.indexesOf(target == QLatin1String("rest") ? "/rest/v1/status" : "/groups");
        QCOMPARE(calls.size(), 2); // once more, never in a loop
        QCOMPARE(service.indexesOf("/auth/v1/token", kRefreshQuery).size(), 1);
        const QList<FakeRequest> all = service.server.requests();
        // The first call carries the revoked token and the second the new one, which places the
        // refresh between them.
        QCOMPARE(all.at(calls.at(0)).header("authorization"), "Bearer " + before.toUtf8());
        QCOMPARE(all.at(calls.at(1)).header("authorization"),
                 "Bearer " + service.lastAccess.toUtf8());
        QVERIFY(service.lastAccess != before);
    }

    // Both steps are in seconds. While awake the two clocks advance equally; after a suspend the
    // wall clock is ahead by the time asleep. In the first row 3520 s is past the refresh time of
    // 3600 - 90 = 3510 s, so the ordinary timer suffices.
    void clockCheckNoticesSuspend_data() {
        QTest::addColumn<qint64>("wallStepS");
        QTest::addColumn<qint64>("monotonicStepS");
        QTest::addColumn<bool>("refreshes");
        // Sessions live 3600 s and are refreshed 90 s before expiry.
        QTest::newRow("awake, refresh timer due") << 3520LL << 3520LL << true;
        QTest::newRow("awake, half a minute") << 30LL << 30LL << false;
        // The timers have seen only 30 s, far from the 3510 s the refresh timer needs. The wall
        // clock is 7200 s further on and past expiry, and that difference has to set off the
        // refresh.
        QTest::newRow("asleep two hours") << 7230LL << 30LL << true;
        // The jump of 600 s is noticeable, but 3600 - 630 = 2970 s of the session remain, far more
        // than the 90 s margin.
        QTest::newRow("asleep ten minutes, not yet due") << 630LL << 30LL << false;
        // The wall clock goes back two hours less the 30 s awake. By that clock the session now
        // has even longer to live, so nothing is due.
        QTest::newRow("clock set back") << -7170LL << 30LL << false;
    }
    void clockCheckNoticesSuspend() {
        QFETCH(qint64, wallStepS);
        QFETCH(qint64, monotonicStepS);
        QFETCH(bool, refreshes);
        FakeAuthService service;
        qint64 wall = QDateTime::currentMSecsSinceEpoch();
        ManualScheduler scheduler;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(
            config(service), &m_nam, &storage, [&] { return wall; }, &scheduler);
        QVERIFY(signIn(auth));
        QSignalSpy spy(&auth, &SupabaseAuth::authStateChanged);
        // The wall clock has to move first, because timers fire inside advance() and read it
        // there.
        wall += wallStepS * 1000;
        scheduler.advance(monotonicStepS * 1000);
        if (refreshes) {
            QTRY_COMPARE(spy.count(), 1);
            QCOMPARE(spy.first().first().value<AuthEvent>(), AuthEvent::TokenRefreshed);
        } else {
            // The absence of an event can't be polled for, so this waits long enough for a refresh
            // started by mistake to show.
            QTest::qWait(200);
            QCOMPARE(spy.count(), 0);
        }
        QCOMPARE(service.indexesOf("/auth/v1/token", kRefreshQuery).size(), refreshes ? 1 : 0);
        // Either way the next refresh is due again by the wall clock: moving
        // both clocks to 60 s before expiry refreshes (once more).
        const qint64 expiresAtMs = auth.currentSession()->expiresAt * 1000;
        // After half a minute awake the step is about 3600 - 60 - 30 = 3510 s; after the clock was
        // set back it is about 3600 - 60 + 7170 = 10,710 s. A timer still set for the old wall
        // time would come at the wrong moment.
        const qint64 step = expiresAtMs - 60'000 - wall;
        wall += step;
        scheduler.advance(step);
        QTRY_COMPARE(spy.count(), refreshes ? 2 : 1);
    }

    void tokensNeverLogged() {
        // Created before everything else, so that the sign-in is captured as well.
        LogCapture log;
        FakeAuthService service;
        SteppedTime time;
        time.share(service);
        service.lifetime = 2;
        SessionStorage storage(nullptr, {}, m_storePath);
        SupabaseAuth auth(config(service), &m_nam, &storage, time.clock(), &time.scheduler);
        QVERIFY(signIn(auth));
        // A failed refresh, its retry, then a refusal: every path that logs.
        service.refreshScript = {503, 200};
        time.scheduler.advance(1000);
        QTRY_COMPARE(time.nextDueIn(), 200);
        time.scheduler.advance(200);
        // Serial 1 came from the sign-in and 2 from the successful retry. The script is changed
        // only after that, so the 400 meets the next refresh and not this one.
        QTRY_COMPARE(service.serial, 2);
        service.refreshScript = {400};
        QTRY_COMPARE(time.nextDueIn(), 800); // issued at +1.2 s, expires at +3 s
        time.scheduler.advance(800);
        QTRY_VERIFY(!auth.currentSession());
        // Without this, the search below would also pass if nothing had been logged at all.
        QVERIFY(!log.lines().isEmpty());
        QStringList secrets =
            service.issuedAccess + service.issuedRefresh + service.verifiers + service.challenges;
        for (const QString &secret : std::as_const(secrets)) {
            // An empty entry would mean that no secret was recorded in that place, and searching
            // for it would prove nothing.
            QVERIFY(!secret.isEmpty());
            QVERIFY2(!log.contains(secret), qPrintable(secret));
        }
    }
};

// Runs the tests with a QCoreApplication, which gives the network code an event loop without
// needing a display. The include after it pulls in the moc output, needed here because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestClientAuth)
#include "tst_client_auth.moc"
