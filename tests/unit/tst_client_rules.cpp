// Pure rules of the auth/database client and the presence server client.

#include "net/presence/presenceapi.h"
#include "net/supabase/authrules.h"
#include "net/supabase/realtimeprotocol.h"
#include "net/supabase/session.h"
#include "net/supabase/supabaserest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

using namespace nookling::net;

namespace {

// Builds a token of three dot-separated parts in base64url without padding. The third is a fixed
// text and not computed from the other two, so jwtExpiry is tested on the claims alone.
QString makeJwt(const QJsonObject &claims) {
    auto part = [](const QByteArray &b) {
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part(R"({"alg":"HS256","typ":"JWT"})") + '.' +
                               part(QJsonDocument(claims).toJson(QJsonDocument::Compact)) +
                               ".c2ln");
}

// Stands in for a finished request, so the functions that read answers can be tested without a
// network.
HttpResult http(int status, const QByteArray &body) {
    HttpResult r;
    r.status = status;
    r.body = body;
    return r;
}

} // namespace

// Tests functions whose results depend on their arguments, with the current time passed in as a
// number, so the expected values are exact and nothing has to wait. The exception is the random
// verifier in pkce(), which is checked by its form.
class TestClientRules : public QObject {
    Q_OBJECT

private slots:
    // The margin is half the lifetime, but at most 90 s. The two limits meet at 180 s; 120 s gives
    // 60 000 ms and 1 s gives 500 ms.
    void refreshMargin_data() {
        QTest::addColumn<qint64>("lifetimeSecs");
        QTest::addColumn<qint64>("marginMs");
        QTest::newRow("hour") << qint64(3600) << qint64(90'000);
        QTest::newRow("three minutes") << qint64(180) << qint64(90'000);
        QTest::newRow("two minutes") << qint64(120) << qint64(60'000);
        QTest::newRow("four seconds") << qint64(4) << qint64(2'000);
        QTest::newRow("one second") << qint64(1) << qint64(500);
        QTest::newRow("zero") << qint64(0) << qint64(0);
    }
    void refreshMargin() {
        QFETCH(qint64, lifetimeSecs);
        QFETCH(qint64, marginMs);
        QCOMPARE(refreshMarginMs(lifetimeSecs), marginMs);
    }

    // Mind the units: expiresAt and lifetime are in seconds, nowMs and delayMs in milliseconds.
    // For the fresh hour, expiry at 4600 s less now at 1000 s leaves 3600 s, and less the 90 s
    // margin that is 3510 s. The 4 s token has a margin of 2 s, which leaves 2 s.
    void refreshDelay_data() {
        QTest::addColumn<qint64>("expiresAt");
        QTest::addColumn<qint64>("lifetime");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<qint64>("delayMs");
        // Fresh one-hour token: refreshed 90 s before it expires.
        QTest::newRow("fresh hour")
            << qint64(1000 + 3600) << qint64(3600) << qint64(1000'000) << qint64(3510'000);
        // Fresh 4 s token: after 2 s, never immediately again.
        QTest::newRow("fresh short")
            << qint64(1004) << qint64(4) << qint64(1000'000) << qint64(2'000);
        // 60 s are left but the margin is 90 s. The difference of -30 s becomes 0, which means
        // refresh now.
        QTest::newRow("inside margin")
            << qint64(1060) << qint64(3600) << qint64(1000'000) << qint64(0);
        QTest::newRow("expired") << qint64(900) << qint64(3600) << qint64(1000'000) << qint64(0);
    }
    void refreshDelay() {
        QFETCH(qint64, expiresAt);
        QFETCH(qint64, lifetime);
        QFETCH(qint64, nowMs);
        QFETCH(qint64, delayMs);
        QCOMPARE(refreshDelayMs(expiresAt, lifetime, nowMs), delayMs);
    }

    // The delay doubles from 200 ms: attempt 7 gives 200 * 128 = 25600. Attempt 8 would give 51200
    // and is held at 30000.
    void refreshRetryBackoff() {
        const QList<qint64> expected{200, 400, 800, 1600, 3200, 6400, 12800, 25600, 30000, 30000};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(refreshRetryDelayMs(i), expected.at(i));
        // 200 * 2^1000 does not fit into 64 bits, so the limit has to take effect without
        // computing the full product.
        QCOMPARE(refreshRetryDelayMs(1000), qint64(30000));
    }

    void retryableStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retryable");
        // Status 0 means that no HTTP answer came at all, which counts as a passing fault like the
        // 5xx rows and 429.
        QTest::newRow("network") << 0 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("503") << 503 << true;
        QTest::newRow("429") << 429 << true;
        QTest::newRow("400 refused") << 400 << false;
        QTest::newRow("401") << 401 << false;
        QTest::newRow("404") << 404 << false;
    }
    void retryableStatus() {
        QFETCH(int, status);
        QFETCH(bool, retryable);
        QCOMPARE(isRetryableStatus(status), retryable);
    }

    // The challenge is the SHA-256 of the verifier in base64url. The fixed input is 16 characters
    // repeated 7 times, 112 in all, the same length as a generated verifier.
    void pkce() {
        // Expected value computed independently (Python hashlib + base64url).
        QCOMPARE(pkceChallenge(QStringLiteral("0123456789abcdef").repeated(7)),
                 QStringLiteral("dsapn_oWqz1_VGgx4IV8ted5C2YyqvoePVJfSTqoJmE"));
        const QString a = generatePkceVerifier();
        const QString b = generatePkceVerifier();
        // 112 hex digits stand for 56 random bytes and lie within the 43 to 128 characters that
        // PKCE allows.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{112}$")).match(a).hasMatch());
        QVERIFY(a != b);
        // A SHA-256 has 32 bytes, which make 43 base64 characters once the padding is left off.
        QCOMPARE(pkceChallenge(a).size(), 43);
    }

    // The current time in these cases is 1000 s. In "full" the two sources disagree and expires_in
    // wins: 1000 + 3600 = 4600, not 99. Without it, expires_at is taken as it stands. A session
    // needs both tokens and one of the two times.
    void sessionFromToken_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("expiresAt");
        QTest::newRow("full") << QByteArray(R"({"access_token":"a","refresh_token":"r",
            "expires_in":3600,"expires_at":99,"token_type":"bearer","user":{"id":"u1"}})")
                              << true << qint64(1000 + 3600);
        QTest::newRow("only expires_at")
            << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":5000})") << true
            << qint64(5000);
        QTest::newRow("no refresh token")
            << QByteArray(R"({"access_token":"a","expires_in":3600})") << false << qint64(0);
        QTest::newRow("no lifetime")
            << QByteArray(R"({"access_token":"a","refresh_token":"r"})") << false << qint64(0);
    }
    void sessionFromToken() {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        QFETCH(qint64, expiresAt);
        const auto s = sessionFromTokenResponse(QJsonDocument::fromJson(json).object(), 1000);
        QCOMPARE(s.has_value(), valid);
        // Rows without a valid session carry 0 as a filler, which is not compared.
        if (s)
            QCOMPARE(s->expiresAt, expiresAt);
    }

    // Each field gets a value of its own, so a field lost or swapped on the way shows up in the
    // comparison. User id and email are read from the stored user object.
    void sessionRoundTrip() {
        Session s;
        s.accessToken = QStringLiteral("at");
        s.refreshToken = QStringLiteral("rt");
        s.tokenType = QStringLiteral("bearer");
        s.expiresIn = 60;
        s.expiresAt = 1234;
        s.user = QJsonObject{{QStringLiteral("id"), QStringLiteral("u")},
                             {QStringLiteral("email"), QStringLiteral("a@b.c")}};
        const auto back = deserializeSession(serializeSession(s));
        QVERIFY(back.has_value());
        QCOMPARE(*back, s);
        QCOMPARE(back->userId(), QStringLiteral("u"));
        QCOMPARE(back->email(), QStringLiteral("a@b.c"));
        // Stored text that is broken or incomplete gives no session instead of a half-filled one.
        QVERIFY(!deserializeSession("not json").has_value());
        QVERIFY(!deserializeSession(R"({"access_token":"a"})").has_value());
    }

    // The exp claim is returned as it stands. A token without exp, one that is not made of three
    // parts and one with an unreadable middle part all give no value, so callers must handle a
    // missing expiry.
    void jwtExp() {
        QCOMPARE(jwtExpiry(makeJwt({{QStringLiteral("exp"), 1700000000}})),
                 std::optional<qint64>(1700000000));
        QVERIFY(!jwtExpiry(makeJwt({{QStringLiteral("sub"), QStringLiteral("x")}})));
        QVERIFY(!jwtExpiry(QStringLiteral("opaque-token")));
        QVERIFY(!jwtExpiry(QStringLiteral("a.!!!.c")));
    }

    // Errors come in several JSON shapes. In the legacy one "code" is the number 429, so the code
    // is taken from error_code and the text from msg. In the oauth one the text comes from
    // error_description, and "error" is not used as a code. Without a body the message is made
    // from the status.
    void authErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("new shape") << 400 << QByteArray(R"({"code":"refresh_token_not_found",
            "message":"Invalid Refresh Token: Refresh Token Not Found"})")
                                   << "refresh_token_not_found"
                                   << "Invalid Refresh Token: Refresh Token Not Found";
        QTest::newRow("legacy shape")
            << 429 << QByteArray(R"({"code":429,"error_code":"over_email_send_rate_limit",
            "msg":"email rate limit exceeded"})")
            << "over_email_send_rate_limit"
            << "email rate limit exceeded";
        QTest::newRow("oauth shape") << 400 << QByteArray(R"({"error":"invalid_grant",
            "error_description":"bad"})")
                                     << ""
                                     << "bad";
        QTest::newRow("empty body") << 502 << QByteArray() << ""
                                    << "Request failed: 502";
    }
    void authErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        const ServiceError e = authErrorFromResult(http(status, body));
        QCOMPARE(e.status, status);
        QCOMPARE(e.code, code);
        QCOMPARE(e.message, message);
    }

    // The key joins the first label of the host with the data directory. Two profiles of the same
    // project thus get separate entries and do not overwrite each other's session.
    void storageKeyNamesProfile() {
        const QUrl url(QStringLiteral("https://abcdef.supabase.co"));
        const QString a = sessionStorageKey(url, QStringLiteral("/home/u/.local/share/A"));
        const QString b = sessionStorageKey(url, QStringLiteral("/home/u/.local/share/B"));
        QVERIFY(a != b);
        QVERIFY(a.startsWith(QStringLiteral("sb-abcdef-auth-token")));
        QVERIFY(a.contains(QStringLiteral("/home/u/.local/share/A")));
        // The part up to the first dot is used for an IP address as well, hence "127".
        QVERIFY(sessionStorageKey(QUrl(QStringLiteral("http://127.0.0.1:5")), QStringLiteral("/p"))
                    .startsWith(QStringLiteral("sb-127-auth-token")));
    }

    // present tells whether the URL has anything to act on, either a code or an error.
    void authCallback_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("code") << "nookling://auth/callback?code=0b6c-11" << true << "0b6c-11"
                              << "";
        // The error is read from the part after '#', not from the query. Plus signs turn into
        // spaces, and the empty sb parameter changes nothing.
        QTest::newRow("error in fragment")
            << "nookling://auth/callback#error=access_denied&error_code=otp_expired"
               "&error_description=Email+link+is+invalid+or+has+expired&sb="
            << true << ""
            << "Email link is invalid or has expired";
        // Tokens handed over in the fragment are ignored, so such a link gives no result, like one
        // without parameters.
        QTest::newRow("implicit tokens are not a code")
            << "nookling://auth/callback#access_token=x&refresh_token=y" << false << ""
            << "";
        QTest::newRow("nothing") << "nookling://auth/callback" << false << ""
                                 << "";
    }
    void authCallback() {
        QFETCH(QString, url);
        QFETCH(bool, present);
        QFETCH(QString, code);
        QFETCH(QString, description);
        const auto cb = parseAuthCallback(QUrl(url));
        QCOMPARE(cb.has_value(), present);
        if (cb) {
            QCOMPARE(cb->code, code);
            QCOMPARE(cb->errorDescription, description);
        }
    }

    // The slash at the end of the base address must not become a double one, and the space in the
    // column list is dropped. Filters follow in the order given, each value with "eq." in front.
    void restUrl() {
        const QUrl url =
            restSelectUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")), QStringLiteral("avatars"),
                          QStringLiteral("slot_index, expression,hair_id"),
                          {{QStringLiteral("user_id"), QStringLiteral("u-1")},
                           {QStringLiteral("slot_index"), QStringLiteral("0")}});
        QCOMPARE(url.toString(QUrl::FullyEncoded),
                 QStringLiteral("http://127.0.0.1:9/rest/v1/avatars?select=slot_index%2Cexpression"
                                "%2Chair_id&user_id=eq.u-1&slot_index=eq.0"));
        // A value cannot add a filter of its own.
        const QUrl crafted = restSelectUrl(
            QUrl(QStringLiteral("http://h")), QStringLiteral("status"), QStringLiteral("message"),
            {{QStringLiteral("user_id"), QStringLiteral("x&user_id=neq.y")}});
        // Inside the value '&' becomes %26 and '=' becomes %3D, so the server sees a single
        // user_id filter with an odd value.
        QCOMPARE(crafted.query(QUrl::FullyEncoded),
                 QStringLiteral("select=message&user_id=eq.x%26user_id%3Dneq.y"));
    }

    // The same outcomes as in the REST test but on ready-made answers. For two rows the status is
    // 200, so the code PGRST116 is set by the client.
    void maybeSingle_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<QString>("errorCode");
        QTest::newRow("no rows") << 200 << QByteArray("[]") << false << "";
        QTest::newRow("one row") << 200 << QByteArray(R"([{"message":"hi"}])") << true << "";
        QTest::newRow("two rows") << 200 << QByteArray(R"([{"a":1},{"a":2}])") << false
                                  << "PGRST116";
        QTest::newRow("server error")
            << 401 << QByteArray(R"({"code":"PGRST303","message":"JWT expired"})") << false
            << "PGRST303";
    }
    void maybeSingle() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasRow);
        QFETCH(QString, errorCode);
        const RowResult r = maybeSingleResult(http(status, body));
        QCOMPARE(r.row.has_value(), hasRow);
        // The row "no rows" has neither an error nor a row, which callers can tell apart from a
        // failed read.
        QCOMPARE(r.error.has_value(), !errorCode.isEmpty());
        if (r.error)
            QCOMPARE(r.error->code, errorCode);
        if (hasRow)
            QCOMPARE(r.row->value(QStringLiteral("message")).toString(), QStringLiteral("hi"));
    }

    // Checks both serializer versions in both directions, above all how a missing ref is written
    // and read back.
    void phoenixFrames() {
        PhoenixMessage m{QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("realtime:x"),
                         QStringLiteral("phx_join"), QJsonObject{{QStringLiteral("a"), 1}}};
        // Compared as text because in V2 the position gives each field its meaning. The V1 form
        // below is parsed first and checked by key.
        QCOMPARE(encodePhoenixMessage(m, RealtimeVsn::V2),
                 QStringLiteral(R"(["6","7","realtime:x","phx_join",{"a":1}])"));
        const auto v1 =
            QJsonDocument::fromJson(encodePhoenixMessage(m, RealtimeVsn::V1).toUtf8()).object();
        QCOMPARE(v1.value(QStringLiteral("join_ref")).toString(), QStringLiteral("6"));
        QCOMPARE(v1.value(QStringLiteral("ref")).toString(), QStringLiteral("7"));
        PhoenixMessage hb{QString(),
                          QStringLiteral("8"),
                          QStringLiteral("phoenix"),
                          QStringLiteral("heartbeat"),
                          {}};
        // The array must keep its five places, so a missing join ref is written as null. In V1 the
        // key is left out instead.
        QCOMPARE(encodePhoenixMessage(hb, RealtimeVsn::V2),
                 QStringLiteral(R"([null,"8","phoenix","heartbeat",{}])"));
        QVERIFY(!QJsonDocument::fromJson(encodePhoenixMessage(hb, RealtimeVsn::V1).toUtf8())
                     .object()
                     .contains(QStringLiteral("join_ref")));

        // Decoding takes no version: an array is read as V2 and an object as V1.
        const auto a = decodePhoenixMessage(
            QStringLiteral(R"([null,null,"realtime:x","postgres_changes",{"ids":[1]}])"));
        QVERIFY(a);
        // JSON null has to come back as a null string and not merely an empty one, so that a frame
        // without a ref stays recognizable.
        QVERIFY(a->joinRef.isNull());
        QVERIFY(a->ref.isNull());
        QCOMPARE(a->event, QStringLiteral("postgres_changes"));
        const auto o = decodePhoenixMessage(QStringLiteral(
            R"({"topic":"t","event":"phx_reply","payload":{"status":"ok"},"ref":"3"})"));
        QVERIFY(o);
        QCOMPARE(o->ref, QStringLiteral("3"));
        QVERIFY(o->joinRef.isNull());
        // Valid JSON, but an array too short to hold a frame, is refused just like text that is
        // not JSON.
        QVERIFY(!decodePhoenixMessage(QStringLiteral("[1,2]")));
        QVERIFY(!decodePhoenixMessage(QStringLiteral("garbage")));
    }

    // https turns into wss and http into ws, and a port in the address is kept. The key and the
    // version travel in the query.
    void realtimeUrl() {
        QCOMPARE(realtimeSocketUrl(QUrl(QStringLiteral("https://ref.supabase.co")),
                                   QStringLiteral("sb_publishable_x"), RealtimeVsn::V2)
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("wss://ref.supabase.co/realtime/v1/websocket?apikey="
                                "sb_publishable_x&vsn=2.0.0"));
        QCOMPARE(realtimeSocketUrl(QUrl(QStringLiteral("http://127.0.0.1:5")), QStringLiteral("k"),
                                   RealtimeVsn::V1)
                     .toString(QUrl::FullyEncoded),
                 QStringLiteral("ws://127.0.0.1:5/realtime/v1/websocket?apikey=k&vsn=1.0.0"));
    }

    // The steps do not double: 1, 2, 5 and 10 s, then 10 s for each later attempt. The socket
    // tests for RealtimeClient rely on the first two.
    void realtimeBackoff() {
        const QList<qint64> expected{1000, 2000, 5000, 10000, 10000, 10000};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(realtimeBackoffMs(i), expected.at(i));
    }

    // Follows bindings through a whole join: into the payload, back from the server with ids, and
    // then into the choice of which changes they accept.
    void joinPayloadAndReply() {
        QList<PostgresBinding> bindings;
        PostgresBinding status;
        status.table = QStringLiteral("status");
        status.filter = QStringLiteral("user_id=eq.u1");
        PostgresBinding avatars;
        avatars.table = QStringLiteral("avatars");
        bindings << status << avatars;
        const QJsonObject payload = realtimeJoinPayload(bindings, QStringLiteral("tok"));
        QCOMPARE(payload.value(QStringLiteral("access_token")).toString(), QStringLiteral("tok"));
        const QJsonArray changes = payload.value(QStringLiteral("config"))
                                       .toObject()
                                       .value(QStringLiteral("postgres_changes"))
                                       .toArray();
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).toObject().value(QStringLiteral("filter")).toString(),
                 QStringLiteral("user_id=eq.u1"));
        // A binding without a filter has no filter key at all, rather than an empty one. The same
        // goes for the access token when it is null.
        QVERIFY(!changes.at(1).toObject().contains(QStringLiteral("filter")));
        QVERIFY(!realtimeJoinPayload(bindings, QString()).contains(QStringLiteral("access_token")));

        // The reply is made from the client's own entries plus an id, as a server does that agrees
        // with them.
        QJsonArray reply = changes;
        QJsonObject e0 = reply.at(0).toObject();
        e0.insert(QStringLiteral("id"), 11);
        QJsonObject e1 = reply.at(1).toObject();
        e1.insert(QStringLiteral("id"), 22);
        reply = QJsonArray{e0, e1};
        // On success the ids are written into the bindings passed in, which the checks at the end
        // of this test depend on.
        QVERIFY(matchJoinReply(bindings, reply));
        QCOMPARE(bindings.at(0).id, qint64(11));
        QCOMPARE(bindings.at(1).id, qint64(22));

        // A copy, so that the failing calls cannot disturb the ids in bindings. Entries are
        // compared by position: with the two swapped, "status" meets "avatars" at index 0. A reply
        // with fewer entries fails as well.
        QList<PostgresBinding> other = bindings;
        QVERIFY(!matchJoinReply(other, QJsonArray{e1, e0})); // order matters
        QVERIFY(!matchJoinReply(other, QJsonArray{e0}));

        PostgresChange change;
        change.eventType = QStringLiteral("UPDATE");
        // 22 is the id of the avatars binding, so the status binding has to turn the change down.
        change.ids = {22};
        QVERIFY(!bindingAccepts(bindings.at(0), change));
        QVERIFY(bindingAccepts(bindings.at(1), change));
        // Has the matching id 22 but asks for INSERT, and the change is an UPDATE. Id and event
        // both have to fit.
        PostgresBinding inserts = bindings.at(1);
        inserts.event = QStringLiteral("INSERT");
        QVERIFY(!bindingAccepts(inserts, change));
    }

    // The ids sit at the top of the payload, while the type, table and record are taken from the
    // nested data object.
    void postgresChange() {
        const auto payload = QJsonDocument::fromJson(R"({"ids":[5],"data":{"schema":"public",
            "table":"status","commit_timestamp":"2024-05-01T12:00:00.123Z","type":"INSERT",
            "record":{"user_id":"u","message":"hi"},"errors":null}})")
                                 .object();
        const auto c = parsePostgresChange(payload);
        QVERIFY(c);
        QCOMPARE(c->eventType, QStringLiteral("INSERT"));
        QCOMPARE(c->table, QStringLiteral("status"));
        QCOMPARE(c->newRecord.value(QStringLiteral("message")).toString(), QStringLiteral("hi"));
        QCOMPARE(c->ids, QList<qint64>{5});
        // A payload without data gives no change instead of an empty one.
        QVERIFY(!parsePostgresChange(QJsonObject{}));
    }

    // The id must stay a single path segment whatever it contains. A slash becomes %2F, so "../me"
    // cannot climb to another path; the dots may stay. '?' and '#' are encoded too, or the rest of
    // the id would turn into a query or a fragment.
    void groupPaths_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "g-1"
                               << "/groups/g-1/members/me";
        QTest::newRow("slash") << "a/b"
                               << "/groups/a%2Fb/members/me";
        QTest::newRow("dot dot") << "../me"
                                 << "/groups/..%2Fme/members/me";
        QTest::newRow("query") << "x?y=1#z"
                               << "/groups/x%3Fy%3D1%23z/members/me";
        // Characters outside ASCII are encoded byte by byte from UTF-8, here three bytes for the
        // one letter.
        QTest::newRow("space unicode") << "가 b"
                                       << "/groups/%EA%B0%80%20b/members/me";
    }
    void groupPaths() {
        QFETCH(QString, id);
        QFETCH(QString, path);
        // The second argument is appended as it is: its slashes are part of the path and must not
        // be encoded.
        QCOMPARE(groupPath(id, QStringLiteral("/members/me")), path);
    }

    // The ids are joined with commas into one parameter and then encoded, so the comma shows as
    // %2C. An '&' inside an id becomes %26 and cannot start a new parameter.
    void visibleMembersQuery() {
        QCOMPARE(visibleMembersPath({QStringLiteral("g1"), QStringLiteral("g2")}),
                 QStringLiteral("/groups/visible-members?groupIds=g1%2Cg2"));
        QCOMPARE(visibleMembersPath({QStringLiteral("a&b"), QStringLiteral("c")}),
                 QStringLiteral("/groups/visible-members?groupIds=a%26b%2Cc"));
    }

    // ok and hasValue are separate because a 204 succeeds without a value. The error text comes
    // from the "error" field if that is a string, and otherwise from the status.
    void requestHelper_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("hasValue");
        QTest::addColumn<QString>("error");
        QTest::newRow("204") << 204 << QByteArray() << true << false << "";
        QTest::newRow("200 json") << 200 << QByteArray(R"([{"id":"g"}])") << true << true << "";
        QTest::newRow("error field") << 409 << QByteArray(R"({"error":"Group is full"})") << false
                                     << false << "Group is full";
        QTest::newRow("500 empty")
            << 500 << QByteArray() << false << false << "Request failed: 500";
        QTest::newRow("not json") << 502 << QByteArray("<html>bad gateway</html>") << false << false
                                  << "Request failed: 502";
        QTest::newRow("error not a string")
            << 400 << QByteArray(R"({"error":{"x":1}})") << false << false << "Request failed: 400";
        // A success status is not enough: a body that cannot be parsed turns the result into a
        // failure, and the text then names the status.
        QTest::newRow("200 not json")
            << 200 << QByteArray("oops") << false << false << "Invalid JSON in answer (HTTP 200)";
    }
    void requestHelper() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(bool, hasValue);
        QFETCH(QString, error);
        const PresenceResult r = requestHelperResult(http(status, body));
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.hasValue, hasValue);
        QCOMPARE(r.error, error);
        QCOMPARE(r.status, status);
    }

    // QJsonDocument holds an object or an array at the top, so a bare number such as 3 needs this
    // function.
    void jsonValues() {
        QCOMPARE(parseJsonValue("3"), std::optional<QJsonValue>(QJsonValue(3)));
        QCOMPARE(parseJsonValue(R"({"a":1})")->toObject().value(QStringLiteral("a")).toInt(), 1);
        QVERIFY(!parseJsonValue(""));
        // Would pass as the inside of an array, [1,2], but it is two values and not one, so it is
        // refused.
        QVERIFY(!parseJsonValue("1,2"));
    }
};

// No window system is needed here, so the test runs with a QCoreApplication.
QTEST_GUILESS_MAIN(TestClientRules)
#include "tst_client_rules.moc"
