// Sign-in by email link against a real nookling-server process: both
// flows, link rules, refresh rotation and reuse, user, logout, key checks.
#include "integration/devserverharness.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

using namespace devtest;

namespace {

// Starts one server process for the suite and drives sign-in over HTTP: a test asks for a link,
// reads it from the dev mailbox, opens it, then uses the tokens or code from the redirect. The
// small helpers build JSON bodies and take apart tokens and redirects, while the class wraps the
// calls that recur. Tests share the server's accounts, mail and sessions, so nearly all use
// addresses of their own. Those that need other timing options, a stepped clock or a second secret
// start a separate server in a temporary folder.
QByteArray body(const QJsonObject &o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Reads the middle part of a token and leaves the signature unchecked, so a test that wants proof
// of validity has to send the token to the server. Anything that does not split into three parts
// gives an empty object, and claims looked up in it then come out empty.
QJsonObject jwtClaims(const QByteArray &token) {
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(
               QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding))
        .object();
}

QUrlQuery locationFragment(const Reply &r) {
    const QString loc = QString::fromUtf8(r.header("Location"));
    return formParams(loc.mid(loc.indexOf(u'#') + 1));
}

} // namespace

class TestDevserverAuth : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after the folder and before the client, because members are destroyed in reverse
    // order: the client goes first, then the server, and the folder the server writes to goes
    // last.
    DevServer m_server;
    std::unique_ptr<Http> m_http;

    Reply otp(const QJsonObject &o, const QString &query = {}) {
        return m_http->supa("POST", QStringLiteral("/auth/v1/otp") + query, body(o));
    }
    // Always sends the token as the JSON field, also when it is unknown or already spent, so that
    // callers can compare the refusals. The answer carries a new access token and the next refresh
    // token.
    Reply refresh(const QByteArray &token) {
        return m_http->supa("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                            body({{"refresh_token", QString::fromLatin1(token)}}));
    }
    Reply user(const QByteArray &access) {
        return m_http->supa("GET", QStringLiteral("/auth/v1/user"), {}, access);
    }

private slots:
    // The suite depends on both options. Interval 0 lets a test ask for several links to one
    // address in a row, and a reuse interval of 1 second keeps the wait in the refresh test short.
    // The client is made only after start, since the base URL comes from the running server.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!serverBinary().isEmpty(), "NOOKLING_DEVSERVER is not set");
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start(m_dir.path(),
                               {"--link-interval", "0", "--refresh-reuse-interval", "1"}));
        m_http = std::make_unique<Http>(m_server.baseUrl());
    }
    void cleanupTestCase() { m_server.kill(); }

    // Crosses four endpoints with two key faults, which gives eight rows. An empty key stands for
    // "send no header", a difference the test function makes.
    void apiKeyRequired_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("message");
        for (const auto &[m, p] :
             QList<QPair<QByteArray, QString>>{{"POST", "/auth/v1/otp"},
                                               {"POST", "/auth/v1/token?grant_type=refresh_token"},
                                               {"GET", "/auth/v1/user"},
                                               {"POST", "/auth/v1/logout"}}) {
            QTest::addRow("%s missing", qPrintable(p))
                << m << p << QByteArray() << "No API key found in request";
            QTest::addRow("%s wrong", qPrintable(p))
                << m << p << QByteArray("not-the-key") << "Invalid API key";
        }
    }
    void apiKeyRequired() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, key);
        QFETCH(QString, message);
        Http::Headers h;
        if (!key.isEmpty())
            h.append({"apikey", key});
        // Uses send with hand-made headers so that the key is the only thing at fault. The same
        // body goes to every path, even the GET, and the mailbox check afterwards shows that a
        // refused request sent no link. No other test may therefore ask for a link to this address
        // on the shared server.
        const Reply r = m_http->send(method, path, "{\"email\":\"k@example.com\"}", h);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.object().value("message").toString(), message);
        QVERIFY(lastLink(*m_http, "k@example.com").isEmpty());
    }

    void otpRefusesBadInput_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("not json") << QByteArray("email=a@b.c") << 400 << "bad_json";
        QTest::newRow("no email") << QByteArray("{}") << 400 << "validation_failed";
        QTest::newRow("email number") << QByteArray("{\"email\":5}") << 400 << "validation_failed";
        QTest::newRow("no at") << QByteArray("{\"email\":\"bad.example.com\"}") << 400
                               << "validation_failed";
        QTest::newRow("no domain dot")
            << QByteArray("{\"email\":\"a@localhost\"}") << 400 << "validation_failed";
        QTest::newRow("space") << QByteArray("{\"email\":\"a b@example.com\"}") << 400
                               << "validation_failed";
        QTest::newRow("challenge alone")
            << QByteArray("{\"email\":\"p@example.com\",\"code_challenge\":"
                          "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}")
            << 400 << "validation_failed";
        QTest::newRow("short challenge")
            << QByteArray("{\"email\":\"p@example.com\",\"code_challenge\":\"abc\","
                          "\"code_challenge_method\":\"s256\"}")
            << 400 << "validation_failed";
        QTest::newRow("bad method")
            << QByteArray("{\"email\":\"p@example.com\",\"code_challenge\":"
                          "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\","
                          "\"code_challenge_method\":\"md5\"}")
            << 400 << "validation_failed";
    }
    void otpRefusesBadInput() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Reply r = m_http->supa("POST", "/auth/v1/otp", raw);
        QCOMPARE(r.status, status);
        QCOMPARE(r.object().value("code").toString(), code);
        QVERIFY(!r.object().value("message").toString().isEmpty());
        // The code is given twice, in the body and in a header, and the two have to agree.
        QCOMPARE(r.header("x-sb-error-code"), code.toUtf8());
        QVERIFY(lastLink(*m_http, "p@example.com").isEmpty());
        QVERIFY(lastLink(*m_http, "new@example.com").isEmpty());
    }

    // The body without an email that gets a text code through supa is sent here with only the key
    // as header. The answer then has another shape: code is the number 400, the text code moves to
    // error_code, and the message is called msg. A change to error replies has to keep both
    // shapes.
    void legacyErrorShape() {
        const Reply r = m_http->send("POST", "/auth/v1/otp", "{}", {{"apikey", kApiKey}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.object().value("code").toInt(), 400);
        QCOMPARE(r.object().value("error_code").toString(), QString("validation_failed"));
        QVERIFY(!r.object().value("msg").toString().isEmpty());
    }

    // Follows one address from first request to confirmed account. The order matters: the link is
    // of type signup only while the address is unknown, so nothing earlier on the shared server
    // may have signed it in.
    void implicitFlowSignsIn() {
        // Mixed case on purpose. The mailbox, the email claim and the user record are all looked
        // up or compared in lower case, so the server has to fold the address before it stores it.
        const QString email = "Implicit@Example.com";
        QCOMPARE(otp({{"email", email}}).status, 200);
        const QString link = lastLink(*m_http, "implicit@example.com");
        QVERIFY(link.startsWith(m_server.baseUrl() + "/auth/v1/verify?token="));
        QVERIFY(link.contains("type=signup"));
        QVERIFY(m_server.output().join('\n').contains(link));

        const Reply v = m_http->send("GET", link);
        // The client must hand back the 303 itself and not follow it, since the tokens are in the
        // Location header and the target is an app scheme.
        QCOMPARE(v.status, 303);
        QVERIFY(v.header("Location").startsWith("nookling://auth/callback#"));
        const QUrlQuery f = locationFragment(v);
        const QByteArray access = f.queryItemValue("access_token").toUtf8();
        QVERIFY(!access.isEmpty());
        QVERIFY(!f.queryItemValue("refresh_token").isEmpty());
        QCOMPARE(f.queryItemValue("token_type"), QString("bearer"));
        QCOMPARE(f.queryItemValue("expires_in"), QString("3600"));
        QCOMPARE(f.queryItemValue("type"), QString("signup"));
        QVERIFY(f.hasQueryItem("sb"));

        const QJsonObject claims = jwtClaims(access);
        QCOMPARE(claims.value("role").toString(), QString("authenticated"));
        QCOMPARE(claims.value("aud").toString(), QString("authenticated"));
        QCOMPARE(claims.value("email").toString(), QString("implicit@example.com"));
        // The shared server is started without a token lifetime, so this is the default of 3600
        // seconds. It has to match expires_in in the fragment, just as expires_at has to equal the
        // exp claim.
        QCOMPARE(claims.value("exp").toInteger() - claims.value("iat").toInteger(), 3600);
        QVERIFY(!claims.value("session_id").toString().isEmpty());
        QCOMPARE(f.queryItemValue("expires_at").toLongLong(), claims.value("exp").toInteger());

        const Reply u = user(access);
        QCOMPARE(u.status, 200);
        QCOMPARE(u.object().value("id").toString(), claims.value("sub").toString());
        QCOMPARE(u.object().value("email").toString(), QString("implicit@example.com"));
        QVERIFY(!u.object().value("email_confirmed_at").toString().isEmpty());

        // single use
        const Reply again = m_http->send("GET", link);
        QCOMPARE(again.status, 303);
        QCOMPARE(locationFragment(again).queryItemValue("error_code"), QString("otp_expired"));

        // a known, confirmed address now gets a magic link
        QCOMPARE(otp({{"email", email}}).status, 200);
        // Opening the first link confirmed the address, so the second request finds an account and
        // the type changes from signup to magiclink.
        QVERIFY(lastLink(*m_http, "implicit@example.com").contains("type=magiclink"));
    }

    void newerLinkReplacesOlder() {
        QCOMPARE(otp({{"email", "twice@example.com"}}).status, 200);
        const QString first = lastLink(*m_http, "twice@example.com");
        QCOMPARE(otp({{"email", "twice@example.com"}}).status, 200);
        const QString second = lastLink(*m_http, "twice@example.com");
        QVERIFY(first != second);
        // The older link is tried first, while the newer one is still unused. That shows it was
        // dropped when the second was sent, and that a failed try with it leaves the second one
        // working.
        QVERIFY(locationFragment(m_http->send("GET", first)).hasQueryItem("error"));
        QVERIFY(locationFragment(m_http->send("GET", second)).hasQueryItem("access_token"));
        const Reply box = m_http->send("GET", "/dev/mailbox?email=twice@example.com");
        // Replacing a link does not remove its mail: the box holds both, oldest first. The times
        // are compared as text, which needs one fixed format that sorts by time and is fine enough
        // to tell two quick requests apart.
        QCOMPARE(box.array().size(), 2);
        QVERIFY(box.array().at(0).toObject().value("sent_at").toString() <
                box.array().at(1).toObject().value("sent_at").toString());
    }

    // Expected values end in '#', so a longer path would not match. The third row shows that the
    // app's own scheme is not enough and the rest of the address counts too. A refused target does
    // not fail the request; the link just leads to the default callback.
    void redirectAllowList_data() {
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << QString() << "nookling://auth/callback#";
        QTest::newRow("foreign site") << "https://evil.example.com/cb"
                                      << "nookling://auth/callback#";
        QTest::newRow("other scheme path") << "nookling://elsewhere"
                                           << "nookling://auth/callback#";
        QTest::newRow("loopback") << "http://127.0.0.1:7777/callback"
                                  << "http://127.0.0.1:7777/callback#";
    }
    void redirectAllowList() {
        QFETCH(QString, redirect);
        QFETCH(QString, expected);
        // The target holds ':' and '/', and could hold '&', so it is percent-encoded to stay one
        // query value. An empty one leaves the parameter out altogether instead of sending it
        // blank.
        const QString q =
            redirect.isEmpty()
                ? QString()
                : "?redirect_to=" + QString::fromLatin1(QUrl::toPercentEncoding(redirect));
        QCOMPARE(otp({{"email", "redir@example.com"}}, q).status, 200);
        QString link = lastLink(*m_http, "redir@example.com");
        const Reply v = m_http->send("GET", link);
        QVERIFY2(v.header("Location").startsWith(expected.toUtf8()), v.header("Location"));
        // tampering with the link's redirect is checked again when it is opened
        QCOMPARE(otp({{"email", "redir@example.com"}}, q).status, 200);
        link = lastLink(*m_http, "redir@example.com");
        // Works on a second link because the first was used up above. Everything from
        // "&redirect_to=" on is cut and replaced, and the server has to fall back to the default
        // callback, also in the loopback row where the original target was allowed.
        link = link.left(link.indexOf("&redirect_to=")) + "&redirect_to=https%3A%2F%2Fevil.example";
        QVERIFY(
            m_http->send("GET", link).header("Location").startsWith("nookling://auth/callback"));
    }

    // In this flow the redirect carries a code in its query instead of tokens in a fragment. Only
    // the caller that knows the verifier behind the challenge can turn that code into a session.
    void pkceFlow() {
        // Swapping ten characters for ten digits keeps the length at 112, within the 43 to 128
        // that PKCE allows for a verifier.
        const QByteArray verifier = QByteArray(112, 'a').replace(5, 10, "0123456789");
        // The s256 challenge is the SHA-256 of the verifier in base64url without padding: 32 bytes
        // become 43 characters. With a trailing '=' it would no longer be the form the standard
        // defines.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // Gives a new code on each call, or an empty string when a step fails. QCOMPARE and
        // QVERIFY return without a value, so they cannot be used in a lambda that returns one; the
        // caller checks the result instead.
        auto startFlow = [&] {
            if (otp({{"email", "pkce@example.com"},
                     {"code_challenge", challenge},
                     {"code_challenge_method", "s256"}})
                    .status != 200)
                return QString();
            const QString link = lastLink(*m_http, "pkce@example.com");
            if (!link.contains("token=pkce_"))
                return QString();
            const Reply v = m_http->send("GET", link);
            const QUrl loc(QString::fromUtf8(v.header("Location")));
            return QUrlQuery(loc).queryItemValue("code");
        };
        auto exchange = [&](const QString &code, const QByteArray &ver) {
            return m_http->supa(
                "POST", "/auth/v1/token?grant_type=pkce",
                body({{"auth_code", code}, {"code_verifier", QString::fromLatin1(ver)}}));
        };
        QString code = startFlow();
        QVERIFY(!code.isEmpty());
        // a wrong verifier burns the code
        Reply bad = exchange(code, QByteArray(112, 'b'));
        QCOMPARE(bad.status, 400);
        QCOMPARE(bad.object().value("code").toString(), QString("bad_code_verifier"));
        // The right verifier now gets 404, not 400, because the failed attempt already removed the
        // code. The test has to start a new flow to go on.
        QCOMPARE(exchange(code, verifier).status, 404);

        code = startFlow();
        const Reply good = exchange(code, verifier);
        QCOMPARE(good.status, 200);
        const QJsonObject s = good.object();
        QCOMPARE(s.value("token_type").toString(), QString("bearer"));
        QCOMPARE(s.value("expires_in").toInt(), 3600);
        QVERIFY(s.value("expires_at").toInteger() > 0);
        QVERIFY(!s.value("refresh_token").toString().isEmpty());
        QCOMPARE(s.value("user").toObject().value("email").toString(), QString("pkce@example.com"));
        QCOMPARE(user(s.value("access_token").toString().toUtf8()).status, 200);
        // single use
        const Reply reuse = exchange(code, verifier);
        QCOMPARE(reuse.status, 404);
        QCOMPARE(reuse.object().value("code").toString(), QString("flow_state_not_found"));
        // missing fields
        QCOMPARE(exchange(QString(), verifier).status, 400);
        // a PKCE link does not give tokens in a fragment when its prefix is dropped
        QCOMPARE(otp({{"email", "pkce@example.com"},
                      {"code_challenge", challenge},
                      {"code_challenge_method", "s256"}})
                     .status,
                 200);
        // Taking off "pkce_" leaves a link that looks like one of the implicit flow. The server
        // has to remember how the link was asked for and not judge by the prefix.
        const QString link = lastLink(*m_http, "pkce@example.com").replace("token=pkce_", "token=");
        QVERIFY(!locationFragment(m_http->send("GET", link)).hasQueryItem("access_token"));
    }

    void refreshRotatesAndRefusesReuse() {
        const Session s = signIn(*m_http, "rotate@example.com");
        QVERIFY(!s.refreshToken.isEmpty());
        // First use: the token is exchanged for a successor, and the session id in the new access
        // token stays that of the first. Rotation renews the tokens, not the session.
        const Reply r1 = refresh(s.refreshToken);
        QCOMPARE(r1.status, 200);
        const QByteArray next = r1.object().value("refresh_token").toString().toUtf8();
        QVERIFY(!next.isEmpty() && next != s.refreshToken);
        QCOMPARE(
            jwtClaims(r1.object().value("access_token").toString().toUtf8()).value("session_id"),
            jwtClaims(s.accessToken).value("session_id"));

        // a lost answer: the same token again within the window gives the same successor
        const Reply r2 = refresh(s.refreshToken);
        QCOMPARE(r2.status, 200);
        QCOMPARE(r2.object().value("refresh_token").toString().toUtf8(), next);

        // after the window the old token is refused and the session ends
        QThread::msleep(1300);
        // The 1300 ms sleep comes after the second use, so the 1 second window is over whether it
        // is counted from the first use or the second.
        const Reply r3 = refresh(s.refreshToken);
        QCOMPARE(r3.status, 400);
        QCOMPARE(r3.object().value("code").toString(), QString("refresh_token_already_used"));
        // Late reuse costs more than the old token. The successor, which was never used, is
        // refused as well, and the access token gets session_not_found though its 3600 seconds are
        // far from over. The user endpoint must therefore look up the session and not rely on the
        // token alone.
        QCOMPARE(refresh(next).status, 400);
        const Reply u = user(s.accessToken);
        QCOMPARE(u.status, 403);
        QCOMPARE(u.object().value("code").toString(), QString("session_not_found"));

        QCOMPARE(refresh("no-such-token").object().value("code").toString(),
                 QString("refresh_token_not_found"));
        QCOMPARE(m_http->supa("POST", "/auth/v1/token?grant_type=password", "{}").status, 400);
    }

    void userRefusesBadTokens_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Builds a token with an empty third part: header, '.', claims, '.'. The role is right and
        // exp lies far in the future, so expiry cannot be the reason for the refusal.
        const QByteArray none =
            QByteArray("{\"alg\":\"none\"}")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
            '.' +
            QByteArray("{\"sub\":\"x\",\"role\":\"authenticated\",\"exp\":9999999999,"
                       "\"session_id\":\"y\"}")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
            '.';
        QTest::newRow("garbage") << QByteArray("abc") << 403 << "bad_jwt";
        QTest::newRow("alg none") << none << 403 << "bad_jwt";
        // The publishable key is accepted as apikey but has to be refused as a bearer token; it
        // names no user.
        QTest::newRow("publishable key") << kApiKey << 403 << "bad_jwt";
    }
    void userRefusesBadTokens() {
        QFETCH(QByteArray, token);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Reply r = user(token);
        QCOMPARE(r.status, status);
        QCOMPARE(r.object().value("code").toString(), code);
    }

    // No bearer at all is 401, whereas a bearer that does not hold up is 403. The code is read
    // from error_code because the request goes through send with only the key, which brings the
    // numeric-code error shape.
    void userNeedsBearer() {
        const Reply r = m_http->send("GET", "/auth/v1/user", {}, {{"apikey", kApiKey}});
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json()["error_code"].toString(), QString("no_authorization"));
    }

    void tokenOfAnotherServerIsRefused() {
        QTemporaryDir other;
        DevServer second;
        QVERIFY(second.start(other.path(), {"--link-interval", "0"}));
        Http http2(second.baseUrl());
        const Session foreign = signIn(http2, "foreign@example.com");
        // Without this check a failed sign-in would leave an empty token, and the refusal below
        // would say nothing about tokens from another server.
        QVERIFY(!foreign.accessToken.isEmpty());
        QCOMPARE(user(foreign.accessToken).status, 403);
        second.kill();
    }

    // Three sessions of one user show what each scope ends: local ends a and spares b, others
    // called by b ends c and spares b, and no scope ends all that are left.
    void logoutScopes() {
        const Session a = signIn(*m_http, "scopes@example.com");
        const Session b = signIn(*m_http, "scopes@example.com");
        const Session c = signIn(*m_http, "scopes@example.com");
        // The unknown scope has to be refused without ending anything, since the next call uses
        // the same token and expects 204.
        QCOMPARE(m_http->supa("POST", "/auth/v1/logout?scope=everything", {}, a.accessToken).status,
                 400);
        QCOMPARE(m_http->supa("POST", "/auth/v1/logout?scope=local", {}, a.accessToken).status,
                 204);
        QCOMPARE(user(a.accessToken).status, 403);
        QCOMPARE(user(b.accessToken).status, 200);
        QCOMPARE(refresh(a.refreshToken).status, 400);
        QCOMPARE(m_http->supa("POST", "/auth/v1/logout?scope=others", {}, b.accessToken).status,
                 204);
        QCOMPARE(user(b.accessToken).status, 200);
        QCOMPARE(user(c.accessToken).status, 403);
        // A fourth session is needed here. With b as the only one left, a logout without scope
        // would look the same as a local one.
        const Session d = signIn(*m_http, "scopes@example.com");
        QCOMPARE(m_http->supa("POST", "/auth/v1/logout", {}, b.accessToken).status, 204);
        QCOMPARE(user(b.accessToken).status, 403);
        QCOMPARE(user(d.accessToken).status, 403);
    }

    // Nobody learns from the answers whether an address has an account: a
    // link request that may not sign up and the resend limit answer the
    // same for both.
    void otpAnswersAlikeWithOrWithoutAnAccount() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "60"}));
        Http http(s.baseUrl());
        QVERIFY(!signIn(http, "member@example.com").userId.isEmpty());
        // Signing in already sent the member a link, which starts the 60 second limit for that
        // address. Stepping the clock by 120 seconds clears it, so both addresses begin the
        // comparison without a recent request.
        QCOMPARE(http.send("POST", "/dev/clock", body({{"advance_ms", 120000}})).status, 200);
        const auto ask = [&](const QString &email) {
            const Reply r = http.supa(
                "POST", "/auth/v1/otp",
                QJsonDocument(QJsonObject{{"email", email}, {"create_user", false}}).toJson());
            return qMakePair(r.status, r.object().value("code").toString());
        };
        const auto first = ask("member@example.com");
        QCOMPARE(ask("nobody@example.com"), first);
        QCOMPARE(first.first, 200);
        // Still within 60 seconds of the first round. The unknown address has to meet the limit
        // too, although nothing was mailed to it, so the limit must count requests and not mails
        // sent.
        const auto again = ask("member@example.com");
        QCOMPARE(ask("nobody@example.com"), again);
        QCOMPARE(again, qMakePair(429, QString("over_email_send_rate_limit")));
        // No mail and no account for the address that may not sign up.
        QCOMPARE(http.send("GET", "/dev/mailbox?email=nobody@example.com").array().size(), 0);
        QCOMPARE(http.send("POST", "/dev/clock", body({{"advance_ms", 120000}})).status, 200);
        // Past the limit again the answer is 200, and the box checked next is still empty: a 200
        // here does not mean that a mail went out.
        QCOMPARE(ask("nobody@example.com").first, 200);
        QCOMPARE(http.send("GET", "/dev/mailbox?email=nobody@example.com").array().size(), 0);
        s.kill();
    }

    void linkIntervalAnswers429() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "60"}));
        Http http(s.baseUrl());
        const QByteArray b = body({{"email", "wait@example.com"}});
        QCOMPARE(http.supa("POST", "/auth/v1/otp", b).status, 200);
        const Reply r = http.supa("POST", "/auth/v1/otp", b);
        QCOMPARE(r.status, 429);
        QCOMPARE(r.object().value("code").toString(), QString("over_email_send_rate_limit"));
        // The refused request must not add a mail, so the box holds just the one from the first
        // request.
        QCOMPARE(http.send("GET", "/dev/mailbox?email=wait@example.com").array().size(), 1);
        // other addresses are not held up
        QCOMPARE(http.supa("POST", "/auth/v1/otp", body({{"email", "other@example.com"}})).status,
                 200);
        s.kill();
    }

    // The token's lifetime runs on the server's clock, which the test steps.
    void expiredTokenIsRefused() {
        QTemporaryDir dir;
        DevServer s;
        QVERIFY(s.start(dir.path(), {"--link-interval", "0", "--token-lifetime", "60"}));
        Http http(s.baseUrl());
        // Steps the server's clock and returns the time it then reports. Any status but 200 gives
        // an invalid QDateTime, which the callers check before they compare times.
        const auto advance = [&](int ms) {
            const Reply r = http.send("POST", "/dev/clock", body({{"advance_ms", ms}}));
            return r.status == 200
                       ? QDateTime::fromString(r.object()["now"].toString(), Qt::ISODate)
                       : QDateTime();
        };
        const Session session = signIn(http, "short@example.com");
        QVERIFY(!session.accessToken.isEmpty());
        // One millisecond is the smallest step the clock takes, since zero is refused, so this
        // reads the time almost without moving it. The token is then shown to work before it is
        // made to expire.
        const QDateTime before = advance(1);
        QVERIFY(before.isValid());
        QCOMPARE(http.supa("GET", "/auth/v1/user", {}, session.accessToken).status, 200);

        // 61000 ms is one second more than the 60 second lifetime, so the token is expired however
        // little real time has passed.
        const QDateTime after = advance(61000);
        QVERIFY(after.isValid());
        QVERIFY(before.msecsTo(after) >= 61000);
        const Reply r = http.supa("GET", "/auth/v1/user", {}, session.accessToken);
        QCOMPARE(r.status, 403);
        QVERIFY(r.object().value("message").toString().contains("expired"));
        // the refresh token still gives a fresh one
        const Reply fresh = http.supa("POST", "/auth/v1/token?grant_type=refresh_token",
                                      body({{"refresh_token", QString(session.refreshToken)}}));
        QCOMPARE(fresh.status, 200);
        // The fresh token has to be dated by the stepped clock. Dated by real time, its 60 seconds
        // would already be over on the server's clock and this call would be refused.
        QCOMPARE(http.supa("GET", "/auth/v1/user", {},
                           fresh.object().value("access_token").toString().toUtf8())
                     .status,
                 200);
        s.kill();
    }

    // Refused steps leave the clock alone: the shared server keeps its time.
    void devClockRefusesBadSteps_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("zero") << QByteArray(R"({"advance_ms": 0})");
        QTest::newRow("backwards") << QByteArray(R"({"advance_ms": -1000})");
        // A day is 24 * 60 * 60 * 1000 = 86400000 ms, so this is one past the largest step. The
        // rows below it cover wrong types: a fraction, a number given as text, and an array where
        // an object is due.
        QTest::newRow("over a day") << QByteArray(R"({"advance_ms": 86400001})");
        QTest::newRow("fraction") << QByteArray(R"({"advance_ms": 1.5})");
        QTest::newRow("text") << QByteArray(R"({"advance_ms": "1000"})");
        QTest::newRow("missing") << QByteArray(R"({"advance": 1000})");
        QTest::newRow("not an object") << QByteArray("[1000]");
        QTest::newRow("not JSON") << QByteArray("advance_ms=1000");
    }
    void devClockRefusesBadSteps() {
        QFETCH(QByteArray, request);
        const Reply r = m_http->send("POST", "/dev/clock", request);
        QCOMPARE(r.status, 400);
        QVERIFY(!r.object().contains("now"));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestDevserverAuth)
#include "tst_devserver_auth.moc"
