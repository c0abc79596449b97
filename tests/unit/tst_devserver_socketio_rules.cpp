// Payload validation, chat bodies, request deadlines, nudge cooldowns and the
// command-line settings of the devserver's Socket.IO endpoint.
#include "devserver/options.h"
#include "devserver/socketio/engine.h"
#include "devserver/socketio/presencehub.h"
#include "devserver/socketio/rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace devserver;
using namespace devserver::sio;

namespace {
// Text that does not parse, or whose top level is not an object, turns into an empty object
// without any error. A row therefore has to hold well-formed JSON to test what its name says.
QJsonValue json(const char *text) {
    return QJsonDocument::fromJson(text).object();
}
} // namespace

// Qt Test runs each private slot as a test. A slot with a partner ending in _data runs once per
// row of that table, and QFETCH picks the columns by name and type, so a renamed column must
// change in both places.
class TestSocketIoRules : public QObject {
    Q_OBJECT
private slots:
    void presenceUpdate_data() {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("isAfk");
        QTest::newRow("full")
            << json(
                   R"({"state":"online","status":{"message":"hi","mood":"neutral","motion":"working","is_afk":false}})")
            << true << "working" << false;
        // With no status sent, the motion falls back to "idle", and is_afk comes from the state
        // itself: "afk" gives true.
        QTest::newRow("afk without status") << json(R"({"state":"afk"})") << true << "idle" << true;
        // From a connected user "offline" asks to appear offline (the hub
        // keeps it from friends); other states are still refused.
        QTest::newRow("offline: appear offline")
            << json(R"({"state":"offline","status":{"motion":"working"}})") << true << "working"
            << false;
        // In refused rows the last two columns are only fillers. The test returns before it
        // fetches them.
        QTest::newRow("invisible") << json(R"({"state":"invisible"})") << false << "" << false;
        QTest::newRow("state a number") << json(R"({"state":42})") << false << "" << false;
        QTest::newRow("unknown motion")
            << json(R"({"state":"online","status":{"motion":"fly"}})") << false << "" << false;
        // The text "yes" is refused instead of being converted to a boolean, so a wrong type fails
        // the whole update and does not fall back to a default.
        QTest::newRow("is_afk text")
            << json(R"({"state":"online","status":{"is_afk":"yes"}})") << false << "" << false;
        QTest::newRow("status not object")
            << json(R"({"state":"online","status":"x"})") << false << "" << false;
        // Built directly because json() can only return an object, and this row needs a bare
        // string as the payload.
        QTest::newRow("not an object")
            << QJsonValue(QStringLiteral("online")) << false << "" << false;
    }
    void presenceUpdate() {
        QFETCH(QJsonValue, payload);
        QFETCH(bool, valid);
        const auto parsed = parsePresenceUpdate(payload);
        QCOMPARE(parsed.has_value(), valid);
        // Nothing was parsed for a refused payload, so going on would dereference an empty
        // optional.
        if (!valid)
            return;
        QFETCH(QString, motion);
        QFETCH(bool, isAfk);
        const QJsonObject status = parsed->status.toJson();
        QCOMPARE(status.value("motion").toString(), motion);
        QCOMPARE(status.value("is_afk").toBool(), isAfk);
        // QJsonObject::keys() is sorted, so the expected list must stay alphabetical. All four
        // keys are present even when the payload had no status, as in the "afk without status"
        // row.
        QCOMPARE(status.keys(), QStringList({"is_afk", "message", "mood", "motion"}));
    }

    // Pins the message limit from both sides: 200 characters pass and 201 are refused. The second
    // payload differs from the first only in that length.
    void presenceMessageLimit() {
        QJsonObject p{{"state", "online"},
                      {"status", QJsonObject{{"message", QString(200, u'x')}}}};
        QVERIFY(parsePresenceUpdate(p));
        p["status"] = QJsonObject{{"message", QString(201, u'x')}};
        QVERIFY(!parsePresenceUpdate(p));
    }

    void avatarUpdate_data() {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<bool>("valid");
        QTest::newRow("client snapshot")
            << json(
                   R"({"avatar":{"slot_index":0,"hair_id":"bob","weapon_id":"sword","layer_visibility":{"hat":false,"pet":true}}})")
            << true;
        // Slot 1 is refused although its hair and weapon are the ones the accepted row uses with
        // slot 0.
        QTest::newRow("other slot")
            << json(
                   R"({"avatar":{"slot_index":1,"hair_id":"bob","weapon_id":"sword","layer_visibility":{}}})")
            << false;
        QTest::newRow("unknown hair")
            << json(
                   R"({"avatar":{"slot_index":0,"hair_id":"mohawk","weapon_id":"sword","layer_visibility":{}}})")
            << false;
        QTest::newRow("unknown layer")
            << json(
                   R"({"avatar":{"slot_index":0,"hair_id":"bob","weapon_id":"sword","layer_visibility":{"wings":true}}})")
            << false;
        QTest::newRow("layer not bool")
            << json(
                   R"({"avatar":{"slot_index":0,"hair_id":"bob","weapon_id":"axe","layer_visibility":{"hat":1}}})")
            << false;
        // The slot index sits at the top level here, so there is no "avatar" object to read it
        // from.
        QTest::newRow("no avatar") << json(R"({"slot_index":0})") << false;
    }
    void avatarUpdate() {
        QFETCH(QJsonValue, payload);
        QFETCH(bool, valid);
        const auto parsed = parseAvatarUpdate(payload);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            // Only the fields we pass on; anything extra is dropped.
            QCOMPARE(parsed->keys(),
                     QStringList({"hair_id", "layer_visibility", "slot_index", "weapon_id"}));
        }
    }

    void chatBody_data() {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<QString>("expected"); // null: refused
        QTest::newRow("trimmed") << QJsonValue("  hi there \n") << QString("hi there");
        // Trimming leaves nothing, which counts as a refusal and not as an empty message. The
        // expected value is a null QString, the table's mark for a refusal.
        QTest::newRow("only spaces") << QJsonValue("   ") << QString();
        QTest::newRow("200 units") << QJsonValue(QString(200, u'a')) << QString(200, u'a');
        QTest::newRow("201 units") << QJsonValue(QString(201, u'a')) << QString();
        // 210 units come in and 200 remain once the five spaces on each side are gone. The row
        // passes only if the limit is applied after trimming.
        QTest::newRow("200 units after trimming")
            << QJsonValue(QString(5, u' ') + QString(200, u'a') + QString(5, u' '))
            << QString(200, u'a');
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two units
        // The limit counts UTF-16 units, not visible characters. 100 emoji make 200 units and just
        // fit, while 101 make 202 and are refused.
        QTest::newRow("100 emoji") << QJsonValue(emoji.repeated(100)) << emoji.repeated(100);
        QTest::newRow("101 emoji") << QJsonValue(emoji.repeated(101)) << QString();
        QTest::newRow("number") << QJsonValue(5) << QString();
    }
    void chatBody() {
        QFETCH(QJsonValue, body);
        QFETCH(QString, expected);
        // The full name is needed because inside this class a plain chatBody means the test slot,
        // which hides the function under test.
        const auto got = devserver::sio::chatBody(body);
        // Checks isNull() and not isEmpty(), because null is what marks a refused body in the
        // table.
        QCOMPARE(got.has_value(), !expected.isNull());
        if (got)
            QCOMPARE(*got, expected);
    }

    void pairKeyIsSymmetric() {
        // The two ids are put in order before they are joined, so "b", "a" gives "g:a:b" and a
        // request between two users has one key whichever side is named first. The first argument
        // stays in front and keeps equal pairs under "g" and "h" apart.
        QCOMPARE(pairKey("g", "b", "a"), QString("g:a:b"));
        QCOMPARE(pairKey("g", "a", "b"), pairKey("g", "b", "a"));
        QVERIFY(pairKey("g", "a", "b") != pairKey("h", "a", "b"));
    }

    void stringFieldWantsNonEmptyText() {
        // The "-" fallback turns a missing field into an ordinary failed comparison instead of a
        // read from an empty optional.
        QCOMPARE(stringField(json(R"({"a":"x"})"), "a").value_or("-"), QString("x"));
        QVERIFY(!stringField(json(R"({"a":""})"), "a"));
        QVERIFY(!stringField(json(R"({"a":3})"), "a"));
        QVERIFY(!stringField(QJsonArray{1}, "a"));
    }

    void deadlines() {
        Deadlines d;
        QVERIFY(!d.next());
        // Entered out of time order on purpose, so that next() and takeDue() have to order by
        // deadline and not by insertion.
        d.set("late", 300);
        d.set("early", 100);
        d.set("mid", 200);
        QCOMPARE(d.next().value_or(-1), 100);
        // One unit before the earliest deadline nothing is due, and nothing may be removed either:
        // the next call still has to return "early".
        QCOMPARE(d.takeDue(99), QStringList());
        // A deadline equal to the given time counts as due, so "mid" at 200 is taken along with
        // "early" at 100, earliest first. Taken entries are gone afterwards, which leaves only
        // "late".
        QCOMPARE(d.takeDue(200), QStringList({"early", "mid"}));
        QCOMPARE(d.size(), 1);
        QCOMPARE(d.next().value_or(-1), 300);
        d.remove("late");
        QVERIFY(!d.next());
        QCOMPARE(d.takeDue(1000), QStringList());
    }

    void cooldowns() {
        NudgeCooldowns c(5000);
        QVERIFY(!c.isCooling("a", "b", 0));
        // The cooldown covers 1000 up to but not including 1000 + 5000 = 6000. So 5999 is still
        // cooling and 6000 is free.
        c.start("a", "b", 1000);
        QVERIFY(c.isCooling("a", "b", 1000));
        QVERIFY(c.isCooling("a", "b", 5999));
        QVERIFY(!c.isCooling("a", "b", 6000));
        // Per sender and target: the other direction and other targets are free.
        QVERIFY(!c.isCooling("b", "a", 2000));
        QVERIFY(!c.isCooling("a", "c", 2000));
        c.start("a", "c", 2000);
        // At 6500 the a to b entry, over at 6000, is dropped. The a to c entry started at 2000 and
        // runs until 7000, so it must survive.
        c.prune(6500);
        QCOMPARE(c.size(), 1);
        QVERIFY(c.isCooling("a", "c", 6500));
    }

    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("expiry");
        QTest::addColumn<int>("cooldown");
        QTest::newRow("defaults") << QStringList() << true << 30000 << 5000;
        // Zero is an accepted cooldown, while the next row shows that an expiry of 10 is refused
        // as too short.
        QTest::newRow("short for tests")
            << QStringList{"--chat-request-expiry-ms", "500", "--nudge-cooldown-ms", "0"} << true
            << 500 << 0;
        QTest::newRow("expiry too short")
            << QStringList{"--chat-request-expiry-ms", "10"} << false << 0 << 0;
        QTest::newRow("cooldown not a number")
            << QStringList{"--nudge-cooldown-ms", "soon"} << false << 0 << 0;
        // Setting only the ping options must leave the expiry and cooldown at their defaults of
        // 30000 and 5000.
        QTest::newRow("ping interval")
            << QStringList{"--ping-interval-ms", "300", "--ping-timeout-ms", "200"} << true << 30000
            << 5000;
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        const ParsedOptions parsed = parseOptions(args, "/tmp/x");
        QCOMPARE(parsed.options.has_value(), ok);
        if (!ok) {
            // A refusal must come with a message. The function then returns, as there are no
            // options to read.
            QVERIFY(!parsed.error.isEmpty());
            return;
        }
        QFETCH(int, expiry);
        QFETCH(int, cooldown);
        QCOMPARE(parsed.options->chatRequestExpiryMs, expiry);
        QCOMPARE(parsed.options->nudgeCooldownMs, cooldown);
        // The ping values have no columns of their own, so the numbers below repeat those in the
        // "ping interval" row and must change with it.
        if (args.contains("--ping-interval-ms")) {
            QCOMPARE(parsed.options->pingIntervalMs, 300);
            QCOMPARE(parsed.options->pingTimeoutMs, 200);
        }
    }

    // Text the presence hub writes as JSON by hand reads back as the same
    // text, whatever characters a user put in it.
    void jsonStringsReadBack_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("plain") << QStringLiteral("online");
        QTest::newRow("quotes and backslashes") << QStringLiteral(R"(say "hi" \o/)");
        // The literal is split after \x01 because a hex escape takes in every hex digit that
        // follows, and the "e" would become part of it. Adjacent literals are joined only after
        // escapes are read.
        QTest::newRow("control characters") << QStringLiteral("a\nb\tc\rd\x01"
                                                              "e\x1f\x7f");
        QTest::newRow("accents and CJK") << QStringLiteral("caf\u00e9 \u65e5\u672c");
        QTest::newRow("emoji") << QStringLiteral("\U0001F642!");
        // A high surrogate followed by a plain letter is not valid UTF-16 and has no UTF-8 form,
        // yet it must come back unchanged.
        QTest::newRow("half a pair") << QString(QChar(0xd83d)) + u'x';
    }
    void jsonStringsReadBack() {
        QFETCH(QString, text);
        // QJsonDocument holds only an array or an object at the top level, so the string is
        // wrapped in a one-element array. The quotes are left to appendJsonString, which adds to
        // the end of what the buffer already holds.
        QByteArray out = "[";
        SocketIoEngine::appendJsonString(out, text);
        out += "]";
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(doc.array().at(0).toString(), text);
    }

    // The status part of presence:changed, written by hand, is the text Qt's
    // writer makes of the same status.
    void statusTextIsTheWritersText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QJsonValue>("mood");
        QTest::addColumn<QString>("motion");
        QTest::addColumn<bool>("isAfk");
        QTest::newRow("defaults") << QString() << QJsonValue("neutral") << "idle" << false;
        QTest::newRow("away, awkward text") << QStringLiteral("say \"hi\"\n\u65e5\U0001F642\x01")
                                            << QJsonValue("sleepy") << "sleep" << true;
        QTest::newRow("working") << "deadline" << QJsonValue("angry") << "working" << false;
        QTest::newRow("mood not text") << "x" << QJsonValue(QJsonValue::Null) << "idle" << false;
        // Null is a real JSON value, while Undefined stands for no value at all, so the two get
        // separate rows.
        QTest::newRow("no mood") << "x" << QJsonValue(QJsonValue::Undefined) << "idle" << true;
    }
    void statusTextIsTheWritersText() {
        QFETCH(QString, message);
        QFETCH(QJsonValue, mood);
        QFETCH(QString, motion);
        QFETCH(bool, isAfk);
        // Filled in directly, without parsePresenceUpdate, so the rows can hold any mood value.
        const LiveStatus status{message, mood, motion, isAfk};
        QByteArray text;
        PresenceHub::appendStatusJson(text, status);
        // Compares bytes, not meaning: key order, escapes and spacing must all match. A change to
        // toJson() therefore needs the same change in appendStatusJson().
        QCOMPARE(text, QJsonDocument(status.toJson()).toJson(QJsonDocument::Compact));
    }

    // A frame made of hand-written JSON is the one the encoder makes.
    void handWrittenEventFrame() {
        const QJsonObject payload{{"group_id", "g1"},
                                  {"user", QJsonObject{{"state", "online"}, {"user_id", "u"}}}};
        // encodeEventJson takes a payload that is already JSON text, while encodeEvent serializes
        // the object itself. Both must give identical frames, so callers can use either one.
        QCOMPARE(
            SocketIoEngine::encodeEventJson(QLatin1StringView("presence:changed"),
                                            QJsonDocument(payload).toJson(QJsonDocument::Compact)),
            SocketIoEngine::encodeEvent(QStringLiteral("presence:changed"), payload));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSocketIoRules)
#include "tst_devserver_socketio_rules.moc"
