// The sign-in state: its three statuses, the order of answers, the callback
// links it accepts (and the many it ignores without a word), sign-out.

#include "support/logcapture.h"
#include "ui/account/authprovider.h"
#include "widget/signinfakes.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;
using nookling::testing::FakeAuthBackend;
using nookling::testing::FakeHostBridge;
using nookling::testing::makeSession;

// Drives AuthProvider against a fake backend and a fake host, where nothing is answered until the
// test does it. The fakes keep the calls they receive together with their completion functions, so
// a test picks the moment and order of the answers and then reads the provider's status, session
// and log lines. A provider asks for the stored session on construction and reports loading until
// an answer or an announcement arrives, so tests of later behaviour settle getSessionCalls[0]
// first. Links travel from the host through the provider, which turns an acceptable one into an
// exchange on the backend. Fakes are built anew inside the tests, so no session or pending request
// carries over.
class TestSigninAuth : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test. Test mode points QStandardPaths at separate
    // locations, which keeps the user's own settings and data out of the run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void startsLoadingThenFollowsTheStoredSession_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("status");
        QTest::newRow("stored session") << true << "signed_in";
        QTest::newRow("none") << false << "signed_out";
    }
    void startsLoadingThenFollowsTheStoredSession() {
        QFETCH(bool, stored);
        QFETCH(QString, status);
        FakeAuthBackend backend;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        QCOMPARE(authStatusName(auth.status()), QStringLiteral("loading"));
        QCOMPARE(backend.getSessionCalls.size(), 1);
        // The first argument is the stored session and the second the error. No session and no
        // error together mean a plain signed-out start, not a failed read.
        backend.getSessionCalls[0](stored ? std::optional(makeSession("u1", "t1")) : std::nullopt,
                                   std::nullopt);
        QCOMPARE(authStatusName(auth.status()), status);
        QCOMPARE(auth.userId(), stored ? QStringLiteral("u1") : QString());
    }

    // Neither source has priority: the start-up read and the announcements write the same state,
    // and the latest one wins. Here t2 signs in, the late empty read signs out again, and t3 signs
    // in once more.
    void whicheverArrivesLastStands() {
        FakeAuthBackend backend;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.announce(makeSession("u1", "t2"));
        QCOMPARE(auth.status(), AuthStatus::SignedIn);
        backend.getSessionCalls[0](std::nullopt, std::nullopt); // late answer of the start-up read
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
        backend.announce(makeSession("u1", "t3"));
        QCOMPARE(auth.accessToken(), QStringLiteral("t3"));
        // The spy is created after the earlier changes, so the count of 1 belongs to the sign-out
        // alone.
        QSignalSpy changed(&auth, &AuthProvider::changed);
        backend.announce(std::nullopt);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
        QVERIFY(!auth.session());
    }

    void magicLinkGoesToTheCallbackAddress() {
        FakeAuthBackend backend;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        // Starts out holding an error on purpose. An empty value at the end then proves that the
        // callback ran and reported success; had it started empty, a callback that never ran would
        // look the same.
        std::optional<ServiceError> seen{ServiceError{}};
        auth.signInWithMagicLink(QStringLiteral("a@b.co"), [&](const auto &e) { seen = e; });
        QCOMPARE(backend.otpCalls.size(), 1);
        QCOMPARE(backend.otpCalls[0].email, QStringLiteral("a@b.co"));
        QCOMPARE(backend.otpCalls[0].redirectTo, QStringLiteral("nookling://auth/callback"));
        backend.otpCalls[0].done(std::nullopt);
        QVERIFY(!seen);
    }

    void ignoredLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("pending");
        QTest::newRow("tokens in the fragment")
            << "nookling://auth/callback#access_token=a&refresh_token=b" << true;
        QTest::newRow("tokens, other scheme")
            << "https://evil.example/#access_token=a&refresh_token=b" << true;
        QTest::newRow("other path") << "nookling://auth/other?code=abc" << true;
        QTest::newRow("other host") << "nookling://evil/callback?code=abc" << true;
        QTest::newRow("port") << "nookling://auth:99/callback?code=abc" << true;
        QTest::newRow("user info") << "nookling://x@auth/callback?code=abc" << true;
        QTest::newRow("other scheme") << "http://auth/callback?code=abc" << true;
        QTest::newRow("empty code") << "nookling://auth/callback?code=" << true;
        QTest::newRow("error link")
            << "nookling://auth/callback?error=access_denied&error_description=expired" << true;
        QTest::newRow("not a url") << "::::" << true;
    }
    void ignoredLinks() {
        QFETCH(QString, url);
        QFETCH(bool, pending);
        nookling::testing::LogCapture logs;
        FakeAuthBackend backend;
        // With a request pending, a link can't be turned away for lack of one. The rows therefore
        // test the form of the link itself.
        backend.pending = pending;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        // Settles the status before the link arrives. While loading, a link is held back, and the
        // empty exchange list would then prove nothing about the link being refused.
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        // Created after the start-up answer, so the step from loading to signed out isn't counted
        // as a change caused by the link.
        QSignalSpy changed(&auth, &AuthProvider::changed);
        host.deepLink({url});
        QVERIFY(backend.exchanges.isEmpty());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
        QVERIFY2(logs.lines().isEmpty(), qPrintable(logs.texts().join('\n')));
    }

    // The counterpart to ignoredLinks: this link is well formed, so it isn't dropped in silence
    // but leaves exactly one warning. The user did click a sign-in link, and the log is where the
    // reason can be found.
    void callbackWithoutPendingRequestWarns() {
        nookling::testing::LogCapture logs;
        FakeAuthBackend backend;
        backend.pending = false; // never asked here, or over an hour ago
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        host.deepLink({QStringLiteral("nookling://auth/callback?code=secretcode")});
        QVERIFY(backend.exchanges.isEmpty());
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
        const auto lines = logs.lines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, QtWarningMsg);
        QVERIFY(lines[0].text.startsWith(QStringLiteral("[AuthContext] sign-in link ignored: no "
                                                        "sign-in link was requested")));
        // The code is a credential, so it must stay out of the log even when the link is refused.
        QVERIFY(!logs.contains(QStringLiteral("secretcode")));
    }

    void linkWhileLoadingWaitsForTheStoredState_data() {
        QTest::addColumn<bool>("storedSession");
        QTest::newRow("signed out: exchanged") << false;
        QTest::newRow("signed in: ignored") << true;
    }
    // The link is kept until the start-up read is answered and judged by the state found then.
    // With no stored session it leads to one exchange for abc; with u1 stored it is dropped,
    // because a link does nothing while signed in.
    void linkWhileLoadingWaitsForTheStoredState() {
        // Started by the link itself: the stored session and a pending
        // request of the previous run are still being read.
        QFETCH(bool, storedSession);
        FakeAuthBackend backend;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        host.deepLink({QStringLiteral("nookling://auth/callback?code=abc")});
        QVERIFY(backend.exchanges.isEmpty());
        backend.pending = true; // known once the storage was read
        // Has to come after the pending flag is set: this answer is what releases the waiting
        // link, and the provider then needs to find the request pending.
        backend.getSessionCalls[0](
            storedSession ? std::optional(makeSession("u1", "t1")) : std::nullopt, std::nullopt);
        QCOMPARE(backend.exchanges.size(), storedSession ? 0 : 1);
        if (!storedSession)
            QCOMPARE(backend.exchanges[0].code, QStringLiteral("abc"));
    }

    void genuineCallbackIsExchanged() {
        FakeAuthBackend backend;
        backend.pending = true;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        // The code is percent-encoded in the link and must reach the backend decoded: c%2B1
        // becomes c+1. The plus has to survive as a plus and not turn into a space, or the service
        // would receive a different code.
        host.deepLink({QStringLiteral("nookling://auth/callback?code=c%2B1")});
        QCOMPARE(backend.exchanges.size(), 1);
        QCOMPARE(backend.exchanges[0].code, QStringLiteral("c+1"));
        // The client announces the new session; the status follows it.
        backend.announce(makeSession("u9", "t9"));
        // The exchange's own answer comes after the announcement and carries the same session, so
        // the state must still be signed in as u9 once both have been handled.
        backend.exchanges[0].done(makeSession("u9", "t9"), std::nullopt);
        QCOMPARE(auth.status(), AuthStatus::SignedIn);
        QCOMPARE(auth.userId(), QStringLiteral("u9"));
    }

    void failedExchangeIsLoggedWithoutTheCodeAndChangesNothing() {
        nookling::testing::LogCapture logs;
        FakeAuthBackend backend;
        backend.pending = true;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        host.deepLink({QStringLiteral("nookling://auth/callback?code=secretcode")});
        // Fails the exchange with all three parts of the error filled in. The exact text
        // comparison below shows that just the message goes into the log, without the status 403
        // or the bad_code_verifier name.
        backend.exchanges[0].done(std::nullopt,
                                  ServiceError{403, QStringLiteral("bad_code_verifier"),
                                               QStringLiteral("code verifier mismatch")});
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
        const auto lines = logs.lines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, QtCriticalMsg);
        QCOMPARE(lines[0].text,
                 QStringLiteral("[AuthContext] setSession error: code verifier mismatch"));
        QVERIFY(!logs.contains(QStringLiteral("secretcode")));
    }

    // The payload holds a good link, one with a wrong path and another good one. The middle one is
    // skipped without holding up the queue, so the second exchange is for the code second.
    void linksOfOnePayloadRunOneAfterAnother() {
        FakeAuthBackend backend;
        backend.pending = true;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        host.deepLink({QStringLiteral("nookling://auth/callback?code=first"),
                       QStringLiteral("nookling://auth/other?code=x"),
                       QStringLiteral("nookling://auth/callback?code=second")});
        QCOMPARE(backend.exchanges.size(), 1); // the second waits for the first
        // A failed exchange must still release the queue. The status stays signed out, so the next
        // link remains acceptable and goes out at once.
        backend.exchanges[0].done(std::nullopt, ServiceError{400, {}, QStringLiteral("no")});
        QCOMPARE(backend.exchanges.size(), 2);
        QCOMPARE(backend.exchanges[1].code, QStringLiteral("second"));
    }

    void aLinkWhileSignedInDoesNothing() {
        FakeAuthBackend backend;
        // Set so that being signed in is the one reason left for ignoring the link.
        backend.pending = true;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](makeSession("u1", "t1"), std::nullopt);
        host.deepLink({QStringLiteral("nookling://auth/callback?code=abc")});
        QVERIFY(backend.exchanges.isEmpty());
        QCOMPARE(auth.userId(), QStringLiteral("u1"));
    }

    void otherHostEventsAreNotLinks() {
        FakeAuthBackend backend;
        backend.pending = true;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        // Carries the same kind of payload as a real link under a different event name, with
        // everything else ready for an exchange. The provider has to filter on the event name, not
        // on what the payload looks like.
        emit host.hostEvent(hostevents::kTrayOpenEditor,
                            QJsonArray{QStringLiteral("nookling://auth/callback?code=abc")});
        QVERIFY(backend.exchanges.isEmpty());
    }

    // The caller gets the backend's outcome, but the status follows the announcement. A refused
    // sign-out therefore reports its error and leaves the user signed in.
    void signOutHandsBackTheOutcome() {
        FakeAuthBackend backend;
        FakeHostBridge host;
        AuthProvider auth(backend, host);
        backend.getSessionCalls[0](makeSession("u1", "t1"), std::nullopt);
        std::optional<ServiceError> failed;
        int calls = 0;
        auth.signOut([&](const auto &e) {
            ++calls;
            failed = e;
        });
        backend.signOutCalls[0](ServiceError{500, {}, QStringLiteral("down")});
        QCOMPARE(calls, 1);
        // Reading through the optional relies on the callback having delivered an error; the count
        // checked just before ends the test early if it never ran.
        QCOMPARE(failed->message, QStringLiteral("down"));
        QCOMPARE(auth.status(), AuthStatus::SignedIn);
        auth.signOut([&](const auto &e) {
            ++calls;
            failed = e;
        });
        // The announcement clears the session before the call itself is answered. The empty
        // outcome then overwrites the error left in failed by the first attempt.
        backend.announce(std::nullopt);
        backend.signOutCalls[1](std::nullopt);
        QCOMPARE(calls, 2);
        QVERIFY(!failed);
        QCOMPARE(auth.status(), AuthStatus::SignedOut);
    }

    void answersAfterTheProviderWentAwayAreDropped() {
        FakeAuthBackend backend;
        FakeHostBridge host;
        // Held by pointer so that the provider can be destroyed in mid-test while the backend and
        // host live on, still holding its completion functions.
        auto auth = std::make_unique<AuthProvider>(backend, host);
        backend.getSessionCalls[0](std::nullopt, std::nullopt);
        // One call of each kind still out when the provider goes.
        int answered = 0;
        auth->signInWithMagicLink(QStringLiteral("cat@example.com"),
                                  [&](const auto &) { ++answered; });
        auth->signOut([&](const auto &) { ++answered; });
        backend.pending = true;
        // Sent before the second provider exists, so the single exchange counted below belongs to
        // the first one.
        host.deepLink({QStringLiteral("nookling://auth/callback?code=abc")});
        QCOMPARE(backend.otpCalls.size(), 1);
        QCOMPARE(backend.signOutCalls.size(), 1);
        QCOMPARE(backend.exchanges.size(), 1);
        // A second provider whose stored session comes back after it went.
        auto early = std::make_unique<AuthProvider>(backend, host);
        QCOMPARE(backend.getSessionCalls.size(), 2);
        // From here on, any completion function that touches its provider would use a destroyed
        // object. The provider's callbacks have to notice that it is gone and return without
        // calling the caller's function.
        auth.reset();
        early.reset();

        // Capturing starts after both providers are gone, so whatever it collects comes from the
        // late answers.
        nookling::testing::LogCapture log;
        const ServiceError refused{400, QStringLiteral("bad_code"), QStringLiteral("refused")};
        backend.otpCalls[0].done(std::nullopt);
        backend.signOutCalls[0](std::nullopt);
        backend.exchanges[0].done(std::nullopt, refused);
        backend.getSessionCalls[1](makeSession("u1", "t1"), std::nullopt);
        // Checks the standing subscription as well as the single calls: an announcement must no
        // longer reach either provider.
        backend.announce(makeSession("u1", "t1"));
        QCOMPARE(answered, 0);
        // A live provider logs a refused code; a gone one says nothing.
        QCOMPARE(log.matching(QStringLiteral("[AuthContext]")), QStringList());
    }
};

// Supplies main with a QApplication and runs the private slots. The moc include after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSigninAuth)
#include "tst_signin_auth.moc"
