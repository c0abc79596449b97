// Pure rules of sign-in and the status/avatar sync.

#include "ui/account/authrouting.h"
#include "ui/groups/syncrules.h"

#include <QJsonArray>
#include <QTest>

using namespace nookling;
using namespace nookling::ui;

// Every rule is called directly with literal input, and times are compared with each other and not
// with the current clock, so the results do not depend on when or in what order the tests run.
class TestSigninRules : public QObject {
    Q_OBJECT

private slots:
    void callbackCode_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("code"); // empty: refused
        QTest::newRow("genuine") << "nookling://auth/callback?code=abc-123"
                                 << "abc-123";
        // The query must be split before it is decoded. Decoding first would turn %26 into a
        // separator and cut the code down to a+b.
        QTest::newRow("encoded") << "nookling://auth/callback?code=a%2Bb%26c"
                                 << "a+b&c";
        // URL schemes ignore case, so this one is the same address as the lower-case form.
        QTest::newRow("upper-case scheme") << "NOOKLING://auth/callback?code=x"
                                           << "x";
        QTest::newRow("fragment tokens")
            << "nookling://auth/callback#access_token=a&refresh_token=b"
            << "";
        // A code in the query does not help once tokens stand in the fragment: the whole address
        // is refused.
        QTest::newRow("code and fragment") << "nookling://auth/callback?code=x#access_token=a"
                                           << "";
        // The path has to match exactly; even one more slash makes it another address.
        QTest::newRow("trailing slash") << "nookling://auth/callback/?code=x"
                                        << "";
        QTest::newRow("other path") << "nookling://auth/signin?code=x"
                                    << "";
        QTest::newRow("other host") << "nookling://other/callback?code=x"
                                    << "";
        QTest::newRow("https") << "https://auth/callback?code=x"
                               << "";
        // An error parameter outweighs a code that came with it.
        QTest::newRow("error") << "nookling://auth/callback?code=x&error=access_denied"
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void callbackCode() {
        QFETCH(QString, url);
        QFETCH(QString, code);
        // A refusal is an optional without a value; it is turned into QString() here to match the
        // table's column.
        const auto got = ui::callbackCode(url);
        QCOMPARE(got.value_or(QString()), code);
    }

    void deepLinkUrls() {
        // Takes a list or a single value: strings in an array are kept in order and the 3 is
        // skipped, a lone string becomes a list of one, and an object gives an empty list.
        QCOMPARE(ui::deepLinkUrls(QJsonArray{QStringLiteral("a"), 3, QStringLiteral("b")}),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(ui::deepLinkUrls(QJsonValue(QStringLiteral("x"))), QStringList{"x"});
        QVERIFY(ui::deepLinkUrls(QJsonObject{}).isEmpty());
    }

    void email_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("plain") << "cat@example.com" << true;
        QTest::newRow("plus") << "a.b+c@mail.co.kr" << true;
        // The check asks only for a plausible form, so a domain needs no dot. A label that starts
        // with a dash and letters outside ASCII are still turned down, as the rows below show.
        QTest::newRow("dotless domain") << "me@localhost" << true;
        QTest::newRow("no at") << "example.com" << false;
        QTest::newRow("empty local") << "@example.com" << false;
        QTest::newRow("space") << "a b@example.com" << false;
        QTest::newRow("dash label") << "a@-x.com" << false;
        QTest::newRow("hangul") << "고양이@example.com" << false;
    }
    void email() {
        QFETCH(QString, text);
        QFETCH(bool, plausible);
        QCOMPARE(isPlausibleEmail(text), plausible);
    }

    void trimming() {
        QCOMPARE(trimmedEmail(QStringLiteral(" \t a@b.c \n")), QStringLiteral("a@b.c"));
    }

    void newerTime_data() {
        QTest::addColumn<QJsonValue>("t");
        QTest::addColumn<QString>("known"); // "-" for none
        QTest::addColumn<bool>("newer");
        QTest::newRow("nothing known") << QJsonValue("2026-01-01T00:00:00Z") << "-" << true;
        // Both times fall in the same millisecond, .001001 against .001, so a comparison cut to
        // milliseconds would call them equal.
        QTest::newRow("later by a microsecond") << QJsonValue("2026-01-01T00:00:00.001001+00:00")
                                                << "2026-01-01T00:00:00.001+00:00" << true;
        // 09:00 at +09:00 is 00:00 UTC. Times are compared as instants, not as text, and an equal
        // instant is not newer.
        QTest::newRow("same instant in another zone")
            << QJsonValue("2026-01-01T09:00:00+09:00") << "2026-01-01T00:00:00Z" << false;
        QTest::newRow("earlier") << QJsonValue("2025-01-01T00:00:00Z") << "2026-01-01T00:00:00Z"
                                 << false;
        // With nothing known any string is accepted, even one that is no time at all. Once a time
        // is known, both sides must be readable, or the answer is false.
        QTest::newRow("unreadable, nothing known") << QJsonValue("yesterday") << "-" << true;
        QTest::newRow("unreadable known time")
            << QJsonValue("2026-01-01T00:00:00Z") << "yesterday" << false;
        QTest::newRow("unreadable row time")
            << QJsonValue("soon") << "2026-01-01T00:00:00Z" << false;
        // A date alone means its midnight in UTC, here one microsecond after the known time.
        QTest::newRow("date only")
            << QJsonValue("2026-01-02") << "2026-01-01T23:59:59.999999Z" << true;
        QTest::newRow("no offset reads as UTC")
            << QJsonValue("2026-01-01 00:00:01") << "2026-01-01T00:00:00+00" << true;
        // 00:30 at -0100 is 01:30:00 UTC, one second after the known 01:29:59.
        QTest::newRow("offset without colon")
            << QJsonValue("2026-01-01T00:30:00-0100") << "2026-01-01T01:29:59Z" << true;
        QTest::newRow("minutes only")
            << QJsonValue("2026-01-01T00:01Z") << "2026-01-01T00:00:59.9Z" << true;
        QTest::newRow("nanoseconds order") << QJsonValue("2026-01-01T00:00:00.000000002Z")
                                           << "2026-01-01T00:00:00.000000001Z" << true;
        // February has no 30th, so this counts as unreadable and is not rolled over into March,
        // which would have made it newer.
        QTest::newRow("impossible date")
            << QJsonValue("2026-02-30T00:00:00Z") << "2026-01-01T00:00:00Z" << false;
        // Only a string can be a time: an absent value or a number is refused even when nothing is
        // known.
        QTest::newRow("absent") << QJsonValue() << "-" << false;
        QTest::newRow("number") << QJsonValue(1) << "-" << false;
    }
    void newerTime() {
        QFETCH(QJsonValue, t);
        QFETCH(QString, known);
        QFETCH(bool, newer);
        // The column holds plain strings, so "-" stands in for an empty optional and is turned
        // back into one here.
        QCOMPARE(isNewerTime(t, known == QLatin1String("-") ? std::nullopt : std::optional(known)),
                 newer);
    }

    void layerVisibilityFromRow() {
        QCOMPARE(ui::layerVisibilityFromRow(QJsonArray{}), LayerVisibilityPatch{});
        QCOMPARE(ui::layerVisibilityFromRow(QJsonValue()), LayerVisibilityPatch{});
        // Only hat is taken over as it stands. body comes out true although the row says false,
        // expression is true although the row lacks it, and pet with its text value and wings
        // leave no entry.
        const LayerVisibilityPatch p = ui::layerVisibilityFromRow(
            QJsonObject{{"hat", true}, {"body", false}, {"pet", "yes"}, {"wings", true}});
        LayerVisibilityPatch expected;
        expected.set("hat", true);
        expected.set("body", true);
        expected.set("expression", true);
        QCOMPARE(p, expected);
    }

    void serverStatus() {
        QVERIFY(!serverStatusFromRow(std::nullopt));
        // A row with unusable fields still gives a status: the message that is not a string
        // becomes QString() and the unknown mood becomes neutral. Only a missing row gives none.
        QCOMPARE(*serverStatusFromRow(QJsonObject{{"message", 5}, {"mood", "grumpy"}}),
                 (ServerStatus{QString(), QStringLiteral("neutral")}));
        QCOMPARE(*serverStatusFromRow(QJsonObject{{"message", "hi"}, {"mood", "cry"}}),
                 (ServerStatus{QStringLiteral("hi"), QStringLiteral("cry")}));
        QCOMPARE(statusOfText("x"), (ServerStatus{"x", "neutral"}));
    }

    void initialLoad_data() {
        QTest::addColumn<QJsonValue>("status"); // null: no row
        QTest::addColumn<QJsonValue>("avatar");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("hair");
        QTest::addColumn<QString>("weapon");
        QTest::addColumn<bool>("hasServerStatus");
        QTest::newRow("no rows") << QJsonValue() << QJsonValue() << "neutral"
                                 << "bob"
                                 << "sword" << false;
        // A valid mood in the status row goes before the avatar row's expression, so smile is used
        // and sad is not.
        QTest::newRow("status mood wins")
            << QJsonValue(QJsonObject{
                   {"message", "busy"}, {"mood", "smile"}, {"updated_at", "2026-01-01T00:00:00Z"}})
            << QJsonValue(
                   QJsonObject{{"expression", "sad"}, {"hair_id", "shaggy"}, {"weapon_id", "axe"}})
            << "smile"
            << "shaggy"
            << "axe" << true;
        // The unknown mood gives way to the avatar's angry instead of turning into neutral first.
        // An unknown hair id and a weapon id that is not a string fall back to bob and sword, the
        // same values as with no rows.
        QTest::newRow("avatar expression, invalid ids")
            << QJsonValue(QJsonObject{{"message", "busy"}, {"mood", "??"}})
            << QJsonValue(
                   QJsonObject{{"expression", "angry"}, {"hair_id", "mohawk"}, {"weapon_id", 3}})
            << "angry"
            << "bob"
            << "sword" << true;
    }
    void initialLoad() {
        QFETCH(QJsonValue, status);
        QFETCH(QJsonValue, avatar);
        QFETCH(QString, expression);
        QFETCH(QString, hair);
        QFETCH(QString, weapon);
        QFETCH(bool, hasServerStatus);
        // Turns the table's null into an empty optional, which is how initialLoadFromRows is told
        // that there is no row.
        const auto row = [](const QJsonValue &v) {
            return v.isObject() ? std::optional(v.toObject()) : std::nullopt;
        };
        const InitialAvatarLoad load = initialLoadFromRows(row(status), row(avatar));
        // The text is the same in all rows, even where the server's message is busy; that message
        // does not become the initial text. These dereferences need every field to be filled, also
        // when neither row exists.
        QCOMPARE(*load.initial.statusText, QStringLiteral("What's up?"));
        QCOMPARE(*load.initial.expression, expression);
        QCOMPARE(*load.initial.hairId, hair);
        QCOMPARE(*load.initial.weaponId, weapon);
        QCOMPARE(*load.initial.motionState, QStringLiteral("idle"));
        QCOMPARE(*load.initial.isAfk, false);
        QCOMPARE(load.lastServerStatus.has_value(), hasServerStatus);
        // A status row may lack updated_at, as in the last table row: there is then a server
        // status but no time, and both sides compare as QString().
        QCOMPARE(load.statusUpdatedAt.value_or(QString()),
                 status.toObject().value("updated_at").toString());
    }
};

QTEST_GUILESS_MAIN(TestSigninRules)
#include "tst_signin_rules.moc"
