// What the presence socket layer sends and relays, without a socket.
#include "ui/presence/presencerules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace nookling;
using namespace nookling::ui;

namespace {

// Every value set here differs from what the "defaults" row expects, so a snapshot that ignored
// one of the fields it carries would fail the second row. The expression is "angry" to show that
// it does not leak into the mood.
AvatarState workingAngryAfk() {
    AvatarState s;
    s.motionState = motion::kWorking;
    s.expression = QStringLiteral("angry");
    s.statusText = QStringLiteral("deep in it");
    s.isAfk = true;
    s.hairId = QStringLiteral("shaggy");
    s.weaponId = QStringLiteral("axe");
    // Hat is off and weapon is on in the default layers, so the pair tests a flag going each way.
    s.layerVisibility.hat = true;
    s.layerVisibility.weapon = false;
    return s;
}

} // namespace

// Qt Test runs each private slot once per row of the slot with the same name plus _data, so the
// two names must stay in step. relayTable has no rows and runs once.
class TestPresenceRules : public QObject {
    Q_OBJECT

private slots:
    void snapshots_data() {
        QTest::addColumn<AvatarState>("state");
        QTest::addColumn<QJsonObject>("presence");
        QTest::addColumn<QJsonObject>("avatar");
        // The full set of layer keys on the wire. QJsonObject compares by key, so the order
        // written here is free, but a missing or extra key fails the comparison.
        const QJsonObject defaultLayers{{"pet", false},      {"body", true},       {"pants", true},
                                        {"shirt", true},     {"shoes", true},      {"hair", true},
                                        {"hat", false},      {"accessory", false}, {"weapon", true},
                                        {"expression", true}};
        // A copy of its own: changing it leaves the default layers as they are for the first row.
        QJsonObject customLayers = defaultLayers;
        customLayers["hat"] = true;
        customLayers["weapon"] = false;
        // Pins the values sent for an untouched state, so changing a default in AvatarState has to
        // be matched here.
        QTest::newRow("defaults") << AvatarState{}
                                  << QJsonObject{{"state", "online"},
                                                 {"status", QJsonObject{{"message", ""},
                                                                        {"mood", "neutral"},
                                                                        {"motion", "idle"},
                                                                        {"is_afk", false}}}}
                                  << QJsonObject{{"avatar", QJsonObject{{"slot_index", 0},
                                                                        {"hair_id", "bob"},
                                                                        {"weapon_id", "sword"},
                                                                        {"layer_visibility",
                                                                         defaultLayers}}}};
        // The expression never shows as the mood.
        QTest::newRow("afk, working, angry")
            << workingAngryAfk()
            << QJsonObject{{"state", "afk"},
                           {"status", QJsonObject{{"message", "deep in it"},
                                                  {"mood", "neutral"},
                                                  {"motion", "working"},
                                                  {"is_afk", true}}}}
            << QJsonObject{{"avatar", QJsonObject{{"slot_index", 0},
                                                  {"hair_id", "shaggy"},
                                                  {"weapon_id", "axe"},
                                                  {"layer_visibility", customLayers}}}};
    }
    void snapshots() {
        QFETCH(AvatarState, state);
        QFETCH(QJsonObject, presence);
        QFETCH(QJsonObject, avatar);
        QCOMPARE(presenceSnapshot(state), presence);
        QCOMPARE(avatarSnapshot(state), avatar);
        // Appearing offline changes the state only; the status stays as it is.
        QJsonObject hidden = presence;
        // For the afk row the expected state goes from "afk" to "offline" while is_afk stays true,
        // so hiding wins over being away.
        hidden["state"] = "offline";
        QCOMPARE(presenceSnapshot(state, true), hidden);
    }

    // Which state changes reach the server, one field at a time.
    void changedFields_data() {
        QTest::addColumn<AvatarState>("after");
        QTest::addColumn<bool>("presence");
        QTest::addColumn<bool>("avatar");
        const AvatarState base;
        // Applies one change to a fresh copy of the base, so no row inherits a change from the row
        // before.
        auto with = [&](auto change) {
            AvatarState s = base;
            change(s);
            return s;
        };
        QTest::newRow("nothing") << base << false << false;
        QTest::newRow("isAfk") << with([](AvatarState &s) { s.isAfk = true; }) << true << false;
        QTest::newRow("motion") << with([](AvatarState &s) { s.motionState = motion::kSleep; })
                                << true << false;
        QTest::newRow("status text")
            << with([](AvatarState &s) { s.statusText = QStringLiteral("hi"); }) << true << false;
        QTest::newRow("hair") << with([](AvatarState &s) { s.hairId = QStringLiteral("shaggy"); })
                              << false << true;
        QTest::newRow("weapon") << with([](AvatarState &s) { s.weaponId = QStringLiteral("axe"); })
                                << false << true;
        QTest::newRow("layer flag")
            << with([](AvatarState &s) { s.layerVisibility.pet = true; }) << false << true;
        // Neither snapshot carries the expression, so a change of it would only repeat what the
        // server already has.
        QTest::newRow("expression")
            << with([](AvatarState &s) { s.expression = QStringLiteral("cry"); }) << false << false;
        // Three local fields share a row: all are expected to be ignored, so any one of them being
        // counted fails it.
        QTest::newRow("working flag, editing, threshold") << with([](AvatarState &s) {
            s.isWorking = true;
            s.isEditing = true;
            s.afkThresholdMs = 60000;
        }) << false << false;
        // The preview holds a hair and an afk flag of its own. They differ from the base, yet must
        // not count as changes of the real fields with those names.
        QTest::newRow("editor preview") << with([](AvatarState &s) {
            EditorPreview p;
            p.hairId = QStringLiteral("shaggy");
            p.isAfk = true;
            s.editorPreview = p;
        }) << false << false;
        // The two answers are independent: one step can need both updates.
        QTest::newRow("status and weapon") << with([](AvatarState &s) {
            s.statusText = QStringLiteral("x");
            s.weaponId = QStringLiteral("axe");
        }) << true << true;
    }
    // The starting point is a default state, the same as the base of the rows. Presence is also
    // compared with the arguments swapped, so that going back, such as from afk to present, is
    // reported just like going away.
    void changedFields() {
        QFETCH(AvatarState, after);
        QFETCH(bool, presence);
        QFETCH(bool, avatar);
        QCOMPARE(presenceFieldsChanged(AvatarState{}, after), presence);
        QCOMPARE(avatarFieldsChanged(AvatarState{}, after), avatar);
        QCOMPARE(presenceFieldsChanged(after, AvatarState{}), presence);
    }

    // The rule the rows pin down: put "nookling:" in front and turn each colon of the socket name
    // into a hyphen. The three-part name shows that replacing just the first colon is not enough.
    void windowEventNames_data() {
        QTest::addColumn<QString>("socketEvent");
        QTest::addColumn<QString>("windowEvent");
        QTest::newRow("two parts") << "presence:changed"
                                   << "nookling:presence-changed";
        QTest::newRow("three parts") << "chat:request:received"
                                     << "nookling:chat-request-received";
        QTest::newRow("no colon") << "ping"
                                  << "nookling:ping";
    }
    void windowEventNames() {
        QFETCH(QString, socketEvent);
        QFETCH(QString, windowEvent);
        QCOMPARE(windowEventName(socketEvent), windowEvent);
    }

    void relayTable() {
        const QList<RelayedServerEvent> &all = relayedServerEvents();
        QCOMPARE(all.size(), 17);
        // A set drops duplicates, so finding 17 names among 17 entries proves that no socket event
        // is listed twice.
        QSet<QString> names;
        for (const RelayedServerEvent &e : all) {
            names.insert(e.socketEvent);
            // Holds in both directions: an entry with a level needs a text to log, and an entry
            // without a level must not carry one.
            QCOMPARE(e.logText.isEmpty(), e.level == RelayLogLevel::None);
        }
        QCOMPARE(names.size(), 17);
        // A change of a group reaches the panel and the friends layer.
        QVERIFY(relayedServerEvent(u"group:updated"));
        // The constant that listeners use has to equal the name built by the rule, here
        // nookling:group-updated, or the relayed event would reach nobody.
        QCOMPARE(windowEventName(u"group:updated"), kGroupUpdatedEvent);
        // Only these five are logged; the refusals as warnings.
        const QList<std::pair<QString, RelayLogLevel>> logged = {
            {QStringLiteral("presence:changed"), RelayLogLevel::Info},
            {QStringLiteral("chat:request:received"), RelayLogLevel::Info},
            {QStringLiteral("chat:request:sent"), RelayLogLevel::Info},
            {QStringLiteral("chat:request:rejected"), RelayLogLevel::Warning},
            {QStringLiteral("chat:accept:rejected"), RelayLogLevel::Warning}};
        // The lookup result is dereferenced unchecked, so every name in the list has to be in the
        // table.
        for (const auto &[name, level] : logged)
            QCOMPARE(relayedServerEvent(name)->level, level);
        QCOMPARE(relayedServerEvent(u"chat:request:rejected")->logText,
                 QStringLiteral("chat request rejected:"));
        // Also shows that the lookup wants the whole name: "chat:request" is the beginning of
        // several entries but matches none.
        QVERIFY(!relayedServerEvent(u"chat:request"));        // a client event
        QVERIFY(!relayedServerEvent(u"nookling:nudge-sent")); // a window event
    }

    void socketEmitRequests_data() {
        QTest::addColumn<QJsonValue>("detail");
        QTest::addColumn<QString>("eventName"); // empty: no request
        QTest::addColumn<QJsonValue>("payload");
        // Undefined stands for a payload that is absent, which is not the same as a payload that
        // is null.
        const QJsonValue none(QJsonValue::Undefined);
        const QJsonObject p{{"session_id", "s1"}, {"body", "hi"}};
        QTest::newRow("name and payload")
            << QJsonValue(QJsonObject{{"eventName", "chat:message"}, {"payload", p}})
            << "chat:message" << QJsonValue(p);
        QTest::newRow("no payload")
            << QJsonValue(QJsonObject{{"eventName", "groups:refresh"}}) << "groups:refresh" << none;
        // An explicit null is a value the page chose to send, so it must not be turned into "no
        // payload".
        QTest::newRow("null payload kept")
            << QJsonValue(QJsonObject{{"eventName", "x"}, {"payload", QJsonValue::Null}}) << "x"
            << QJsonValue(QJsonValue::Null);
        QTest::newRow("empty name")
            << QJsonValue(QJsonObject{{"eventName", ""}, {"payload", p}}) << "" << none;
        QTest::newRow("no name") << QJsonValue(QJsonObject{{"payload", p}}) << "" << none;
        // The number 3 is not converted to the text "3"; a name of another type counts as no name.
        QTest::newRow("name not text")
            << QJsonValue(QJsonObject{{"eventName", 3}, {"payload", p}}) << "" << none;
        QTest::newRow("no detail") << QJsonValue() << "" << none;
        // A bare string is not taken for the event name, even when it is a valid one.
        QTest::newRow("detail not an object") << QJsonValue("chat:message") << "" << none;
    }
    void socketEmitRequests() {
        QFETCH(QJsonValue, detail);
        QFETCH(QString, eventName);
        QFETCH(QJsonValue, payload);
        const auto request = socketEmitRequestFrom(detail);
        // An empty expected name stands for "no request", so the rows need no separate flag.
        QCOMPARE(request.has_value(), !eventName.isEmpty());
        if (request) {
            QCOMPARE(request->eventName, eventName);
            // Comparing the type by itself makes a mix-up of absent and null show up plainly.
            QCOMPARE(request->payload.type(), payload.type());
            QCOMPARE(request->payload, payload);
        }
    }

    void payloadText_data() {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QString>("text");
        // An absent payload has no JSON form, so the log gets the word "undefined", distinct from
        // "null" in the next row.
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined) << "undefined";
        QTest::newRow("null") << QJsonValue() << "null";
        QTest::newRow("text") << QJsonValue("a \"b\"") << "\"a \\\"b\\\"\"";
        QTest::newRow("object") << QJsonValue(QJsonObject{{"reason", "offline"}})
                                << R"({"reason":"offline"})";
        // Masking ignores the case of the key and reaches objects inside arrays, while the plain 1
        // beside them stays. The text lists "list" before "token" because QJsonObject keeps its
        // keys sorted.
        QTest::newRow("credentials, nested too")
            << QJsonValue(
                   QJsonObject{{"token", "eyJ.secret"},
                               {"list", QJsonArray{QJsonObject{{"Access_Token", "eyJ.other"}}, 1}}})
            << R"({"list":[{"Access_Token":"[redacted]"},1],"token":"[redacted]"})";
        // The body is replaced by its length: "see you" is 7, the line break 1 and "at 5" 4, which
        // makes 12. The session id stays readable.
        QTest::newRow("chat text")
            << QJsonValue(QJsonObject{{"session_id", "s1"}, {"body", "see you\nat 5"}})
            << QStringLiteral("{\"body\":\"(12 characters)\",\"session_id\":\"s1\"}");
    }
    void payloadText() {
        QFETCH(QJsonValue, payload);
        QFETCH(QString, text);
        QCOMPARE(payloadLogText(payload), text);
    }
};

// Starts a QCoreApplication without any GUI. The moc include below is needed because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestPresenceRules)
#include "tst_presencerules.moc"
