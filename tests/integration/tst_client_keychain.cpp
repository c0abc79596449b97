// The session storage against a real Secret Service. keychain_session.sh runs
// this twice: inside a private D-Bus session with an unlocked gnome-keyring
// (NOOKLING_KEYCHAIN_EXPECT=keychain), and with no session bus at all
// (NOOKLING_KEYCHAIN_EXPECT=file).

#include "core/deployment.h"
#include "net/supabase/authrules.h"
#include "net/supabase/keychainsecretstore.h"
#include "net/supabase/sessionstorage.h"
#include "net/supabase/supabaseauth.h"
#include "support/logcapture.h"
#include "unit/clientfakeserver.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace nookling::net;
using nookling::testing::FakeHttpServer;
using nookling::testing::FakeRequest;
using nookling::testing::FakeResponse;
using nookling::testing::LogCapture;

namespace {

// Just enough of the auth service for a PKCE sign-in.
class FakeAuth {
public:
    FakeAuth() {
        // The handler captures this, so the object has to stay where it was built for as long as
        // the server can call it.
        server.setHandler([this](const FakeRequest &r) { return handle(r); });
    }

    // A sign-in needs two calls in order: otp stores the challenge, then token checks a verifier
    // against it and issues a session. Logout is answered without touching the stored values, so
    // the test can still compare against them afterwards.
    FakeResponse handle(const FakeRequest &r) {
        // A body that isn't a JSON object reads as an empty one. A token request without a
        // verifier then hashes the empty string, which doesn't match the challenge, and gets 400.
        const QJsonObject body = QJsonDocument::fromJson(r.body).object();
        if (r.path() == "/auth/v1/otp") {
            // One challenge is kept, so a later request for a link replaces the earlier one.
            challenge = body.value(QStringLiteral("code_challenge")).toString();
            return {200, "{}"};
        }
        if (r.path() == "/auth/v1/token") {
            const QString verifier = body.value(QStringLiteral("code_verifier")).toString();
            // Recorded before the check, so a refused exchange counts too.
            verifiers << verifier;
            // The S256 method of PKCE: SHA-256 of the verifier in unpadded base64url. The 32-byte
            // digest becomes 43 characters; with its padding left on it would be 44 and never
            // equal the client's challenge.
            const QByteArray hash =
                QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (QString::fromLatin1(hash) != challenge)
                return {400, R"({"code":"bad_code_verifier","message":"mismatch"})"};
            // Moves only once the verifier has matched, so it counts sessions issued. The first
            // one carries access-1-secret and refresh-1-secret.
            ++serial;
            access = QStringLiteral("access-%1-secret").arg(serial);
            refresh = QStringLiteral("refresh-%1-secret").arg(serial);
            const QJsonObject session{
                {QStringLiteral("access_token"), access},
                {QStringLiteral("refresh_token"), refresh},
                {QStringLiteral("token_type"), QStringLiteral("bearer")},
                {QStringLiteral("expires_in"), 3600},
                {QStringLiteral("user"),
                 QJsonObject{{QStringLiteral("id"), QStringLiteral("user-1")},
                             {QStringLiteral("email"), QStringLiteral("cat@example.com")}}}};
            return {200, QJsonDocument(session).toJson(QJsonDocument::Compact)};
        }
        if (r.path() == "/auth/v1/logout")
            return {204, {}};
        return {404, {}};
    }

    FakeHttpServer server;
    QString challenge, access, refresh;
    QStringList verifiers;
    int serial = 0;
};

// One run of the program: its own keychain client, storage and auth client.
struct Run {
    // The key and the fallback path depend only on the arguments, so a later Run with the same url
    // and profile finds what an earlier one left behind.
    Run(const QUrl &url, const QString &profile, QNetworkAccessManager *nam)
        : storage(&secrets, sessionStorageKey(url, profile),
                  SessionStorage::defaultFallbackPath(profile)),
          auth(SupabaseConfig{url, QStringLiteral("sb_publishable_test")}, nam, &storage) {}

    // Declaration order matters: storage points to secrets and auth points to storage. Members are
    // destroyed in reverse, so each goes before the one it uses.
    KeychainSecretStore secrets;
    SessionStorage storage;
    SupabaseAuth auth;
};

// What the Secret Service holds under `key` (read with its own command-line
// client, not through our code), or nullopt when it holds nothing.
std::optional<QByteArray> secretToolLookup(const QString &key) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"),
            {QStringLiteral("lookup"), QStringLiteral("user"), key, QStringLiteral("server"),
             QString::fromLatin1(nookling::kIdentifier)});
    // secret-tool exits non-zero when nothing matches. A tool that is absent, crashes or hangs
    // also ends up here, so nullopt means absence only where the tool is known to work; the test
    // first looks up an entry that must exist.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    const QByteArray out = p.readAllStandardOutput();
    // The keychain client keeps binary data base64-encoded.
    const auto decoded =
        QByteArray::fromBase64Encoding(out, QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding fails on any character outside the alphabet, such as the braces of plain
    // JSON, and such output is returned as it came.
    return decoded ? *decoded : out;
}

// Runs the event loop while waiting, which is what lets the network replies and callbacks arrive;
// false after ten seconds.
bool waitFor(const std::function<bool()> &condition) {
    return QTest::qWaitFor(condition, 10000);
}

} // namespace

class TestClientKeychain : public QObject {
    Q_OBJECT

private:
    bool m_expectKeychain = false;
    QTemporaryDir m_dir;
    // Shared by the three runs and outlives them, since each holds only a pointer to it.
    QNetworkAccessManager m_nam;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        const QByteArray expect = qgetenv("NOOKLING_KEYCHAIN_EXPECT");
        // An unset variable reads as empty and fails here. A failure in initTestCase keeps the
        // test function from running at all.
        if (expect != "keychain" && expect != "file")
            QFAIL("run through keychain_session.sh (NOOKLING_KEYCHAIN_EXPECT=keychain|file)");
        m_expectKeychain = expect == "keychain";
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
    }

    void sessionAndPendingSignInSurviveRestarts() {
        // Created before the first run, so that the checks at the end cover the messages of all
        // three.
        LogCapture log;
        FakeAuth service;
        const QUrl url(service.server.baseUrl());
        const QString profile = m_dir.filePath(QStringLiteral("profile"));
        // Built from the same inputs as in Run, so the lookups below address the very entries the
        // program uses.
        const QString sessionKey = sessionStorageKey(url, profile);
        const QString sessionFile = SessionStorage::defaultFallbackPath(profile);
        QString verifierFile;

        // First run: a link is asked for, then the program quits.
        {
            Run run(url, profile, &m_nam);
            verifierFile = run.storage.verifierFallbackPath();
            bool sent = false;
            // Only success sets the flag; an error shows up as a timed-out wait.
            run.auth.signInWithOtp(QStringLiteral("cat@example.com"),
                                   QStringLiteral("nookling://auth/callback"),
                                   [&](const std::optional<ServiceError> &e) { sent = !e; });
            QVERIFY(waitFor([&] { return sent; }));
            QCOMPARE(run.storage.usesFile(), !m_expectKeychain);
        }
        if (m_expectKeychain) {
            // The first Run is already destroyed, so whatever is found here was kept outside the
            // program's memory.
            const std::optional<QByteArray> stored =
                secretToolLookup(verifierStorageKey(sessionKey));
            QVERIFY(stored.has_value());
            QVERIFY(stored->contains("code_verifier"));
            QVERIFY(!QFile::exists(verifierFile));
        } else {
            QVERIFY(QFile::exists(verifierFile));
            // Qt reports the owner's bits a second time as User bits when the owner is the one
            // asking, so mode 0600 reads as these four flags. The comparison is exact: any group
            // or other bit fails it.
            QCOMPARE(QFile(verifierFile).permissions(),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                         QFileDevice::WriteUser);
        }

        // Second run: the mail is opened.
        {
            // This Run starts with no verifier in memory. The exchange can succeed only with the
            // one stored by the first run, because the service compares its hash with the
            // challenge from back then.
            Run run(url, profile, &m_nam);
            std::optional<Session> got;
            bool done = false;
            run.auth.exchangeCodeForSession(
                QStringLiteral("code-1"),
                [&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
                    got = s;
                    // Set on failure as well, so an error ends the wait at once and the check on
                    // the session reports it.
                    done = true;
                });
            QVERIFY(waitFor([&] { return done; }));
            QVERIFY(got.has_value());
            QCOMPARE(service.verifiers.size(), 1);
        }
        if (m_expectKeychain) {
            const std::optional<QByteArray> stored = secretToolLookup(sessionKey);
            QVERIFY(stored.has_value());
            QVERIFY(stored->contains(service.refresh.toUtf8()));
            QVERIFY(!secretToolLookup(verifierStorageKey(sessionKey)).has_value()); // used
        } else {
            QVERIFY(QFile(sessionFile).open(QIODevice::ReadOnly));
            QVERIFY(!QFile::exists(verifierFile));
        }
        // Nothing lands in the owner-only files while a keychain service runs.
        QCOMPARE(QFile::exists(sessionFile), !m_expectKeychain);
        QVERIFY(!QFile::exists(verifierFile));

        // Third run: signed in from the start, then signs out.
        {
            Run run(url, profile, &m_nam);
            std::optional<Session> restored;
            bool done = false;
            run.auth.getSession(
                [&](const std::optional<Session> &s, const std::optional<ServiceError> &) {
                    restored = s;
                    done = true;
                });
            QVERIFY(waitFor([&] { return done; }));
            QVERIFY(restored.has_value());
            QCOMPARE(restored->accessToken, service.access);
            QCOMPARE(restored->userId(), QStringLiteral("user-1"));
            QCOMPARE(service.serial, 1); // still fresh: no refresh
            // Still true from getSession; without the reset the next wait would return before the
            // sign-out had finished.
            done = false;
            // The result is ignored: what counts is that the stored session is gone afterwards.
            run.auth.signOut([&](const std::optional<ServiceError> &) { done = true; });
            QVERIFY(waitFor([&] { return done; }));
        }
        if (m_expectKeychain)
            QVERIFY(!secretToolLookup(sessionKey).has_value());
        QVERIFY(!QFile::exists(sessionFile));

        // The fallback warns once, and only when there is no service.
        QCOMPARE(log.matching(QStringLiteral("[SessionStorage]")).size(), m_expectKeychain ? 0 : 1);
        // The values come from the service's side, as they really travelled: both tokens, the
        // verifier and the challenge.
        for (const QString &secret :
             {service.access, service.refresh, service.verifiers.value(0), service.challenge})
            QVERIFY2(!log.contains(secret), "a secret was logged");
    }
};

// A QCoreApplication is enough for the event loop, so no display is needed. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestClientKeychain)
#include "tst_client_keychain.moc"
