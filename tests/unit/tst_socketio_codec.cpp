/*
 * These tests pin down a two-layer text codec: the outer Engine.IO frame is one type digit plus
 * data, and the data of a message frame is a Socket.IO packet with its own type, namespace, ack id
 * and JSON payload. Most tests pair a data function, which fills a table, with a slot of the same
 * name that runs once per row. Good rows are decoded, encoded and decoded again, while bad rows
 * must give both an empty result and an error text. The helpers at the top build the expected
 * values, so the tables stay readable. A last group feeds seeded random text through both layers,
 * and the tests share no state with each other.
 */
#include "net/socketio/codec.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

using namespace nookling::net::socketio;

Q_DECLARE_METATYPE(nookling::net::socketio::Packet)

namespace {

// The text has to be valid UTF-8 JSON, because the result is dereferenced straight after the
// assertion. It goes through parseJsonValue, which also takes a bare scalar such as 42, so
// expected payloads need not be objects or arrays.
QJsonValue json(const char *text) {
    const std::optional<QJsonValue> v = parseJsonValue(QString::fromUtf8(text));
    Q_ASSERT(v);
    return *v;
}

// Undefined means that the packet has no payload at all, which is not the same as JSON null: "0"
// is a good connect frame, while "0null" is refused. An empty ackId likewise means no id, which
// differs from id 0.
Packet packet(PacketType type, QJsonValue data = QJsonValue::Undefined,
              const QString &nsp = QStringLiteral("/"), std::optional<qint64> ackId = {}) {
    Packet p;
    p.type = type;
    p.data = std::move(data);
    p.nsp = nsp;
    p.ackId = ackId;
    return p;
}

} // namespace

// Qt Test finds the private slots through the meta-object and calls each X_data before X. QFETCH
// looks columns up by name and type, so a renamed or retyped column has to change in both
// functions.
class TestSocketIoCodec : public QObject {
    Q_OBJECT

private slots:
    // In each row the frame is the type's digit followed directly by the data. Type 4 with data
    // 2["a"] gives 42["a"], where the 2 already belongs to the packet inside.
    void engineRoundTrip_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("frame");
        QTest::newRow("ping") << 2 << QString() << "2";
        QTest::newRow("pong") << 3 << QString() << "3";
        QTest::newRow("probe") << 2 << "probe"
                               << "2probe";
        QTest::newRow("message") << 4 << "2[\"a\"]"
                                 << "42[\"a\"]";
        QTest::newRow("non-ascii")
            << 4 << QString::fromUtf8("2[\"야! 🐱\"]") << QString::fromUtf8("42[\"야! 🐱\"]");
        QTest::newRow("noop") << 6 << QString() << "6";
    }
    void engineRoundTrip() {
        QFETCH(int, type);
        QFETCH(QString, data);
        QFETCH(QString, frame);
        // The column holds a plain int, so the cast turns it back into the enum. The rows
        // therefore also fix the enum's numbers: the value 6 must be the one written as "6".
        const EnginePacket p{static_cast<EnginePacketType>(type), data};
        QCOMPARE(encodeEnginePacket(p), frame);
        const std::optional<EnginePacket> back = decodeEnginePacket(frame);
        // QVERIFY leaves the function when it fails, so the dereference below is reached only with
        // a value. The same pattern guards the optionals in the other tests.
        QVERIFY(back);
        QCOMPARE(*back, p);
    }

    // The first character alone decides here. It must be a known type digit, and neither a leading
    // blank nor the "b" form of binary data is accepted.
    void engineMalformed_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("empty") << QString();
        QTest::newRow("type 7") << "7";
        QTest::newRow("letter") << "x42[]";
        QTest::newRow("base64 binary") << "bAQID";
        // The string is built from a QChar because a plain C literal would end at the NUL and
        // repeat the "empty" row. This one has length 1 and must fail on its type character.
        QTest::newRow("nul") << QString(QChar(0));
        QTest::newRow("space first") << " 2";
    }
    void engineMalformed() {
        QFETCH(QString, frame);
        QString error;
        QVERIFY(!decodeEnginePacket(frame, &error));
        QVERIFY(!error.isEmpty());
    }

    void openPayload() {
        // The open packet of the reference server with its defaults.
        const QString measured =
            QStringLiteral(R"({"sid":"gntLSVgfkTDlUfjUAAAA","upgrades":[],"pingInterval":25000,)"
                           R"("pingTimeout":20000,"maxPayload":1000000})");
        // The JSON names carry no unit but the fields do: pingInterval 25000 ends up in
        // pingIntervalMs unchanged, so both sides count in milliseconds.
        const std::optional<OpenInfo> info = decodeOpenPayload(measured);
        QVERIFY(info);
        QCOMPARE(info->sid, QStringLiteral("gntLSVgfkTDlUfjUAAAA"));
        QCOMPARE(info->pingIntervalMs, 25000);
        QCOMPARE(info->pingTimeoutMs, 20000);
        QCOMPARE(info->maxPayload, 1000000);
        QVERIFY(info->upgrades.isEmpty());

        // Each field differs from the payload above, and upgrades is not empty, so a field that
        // the encoder forgets or the decoder leaves at a default shows up in the final comparison.
        OpenInfo custom;
        custom.sid = QStringLiteral("abc");
        custom.upgrades = {QStringLiteral("websocket")};
        custom.pingIntervalMs = 300;
        custom.pingTimeoutMs = 200;
        custom.maxPayload = 4096;
        const std::optional<OpenInfo> back = decodeOpenPayload(encodeOpenPayload(custom));
        QVERIFY(back);
        QCOMPARE(*back, custom);
    }

    // A usable open payload needs a non-empty string sid and two ping times that are positive JSON
    // numbers. A numeric string such as "1" is not converted.
    void openPayloadMalformed_data() {
        QTest::addColumn<QString>("payload");
        QTest::newRow("empty") << QString();
        QTest::newRow("array") << "[]";
        QTest::newRow("no sid") << R"({"pingInterval":1,"pingTimeout":1})";
        QTest::newRow("empty sid") << R"({"sid":"","pingInterval":1,"pingTimeout":1})";
        QTest::newRow("numeric sid") << R"({"sid":5,"pingInterval":1,"pingTimeout":1})";
        QTest::newRow("no interval") << R"({"sid":"a","pingTimeout":1})";
        QTest::newRow("string interval") << R"({"sid":"a","pingInterval":"1","pingTimeout":1})";
        QTest::newRow("zero timeout") << R"({"sid":"a","pingInterval":1,"pingTimeout":0})";
        QTest::newRow("negative") << R"({"sid":"a","pingInterval":-5,"pingTimeout":1})";
        // 1e300 is valid JSON and a valid double but fits no integer field, so the range has to be
        // checked before the value is converted.
        QTest::newRow("huge") << R"({"sid":"a","pingInterval":1e300,"pingTimeout":1})";
        QTest::newRow("truncated") << R"({"sid":"a","pingInterval":1)";
    }
    void openPayloadMalformed() {
        QFETCH(QString, payload);
        QString error;
        QVERIFY(!decodeOpenPayload(payload, &error));
        QVERIFY(!error.isEmpty());
    }

    // Frames as the reference implementation writes them (inside the
    // Engine.IO "4"), each with the packet it stands for.
    void referenceFrames_data() {
        // The order within a frame is type digit, namespace closed by a comma, ack id digits, then
        // JSON. The namespace is left out when it is "/", and the id when there is none.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Packet>("expected");
        QTest::newRow("connect with auth")
            << R"(0{"token":"good"})" << packet(PacketType::Connect, json(R"({"token":"good"})"));
        QTest::newRow("connect without auth") << "0" << packet(PacketType::Connect);
        QTest::newRow("connect reply")
            << R"(0{"sid":"_C8Be3xYpXAleOkGAAAA"})"
            << packet(PacketType::Connect, json(R"({"sid":"_C8Be3xYpXAleOkGAAAA"})"));
        QTest::newRow("connect namespace")
            << R"(0/admin,{"token":"good"})"
            << packet(PacketType::Connect, json(R"({"token":"good"})"), "/admin");
        QTest::newRow("connect error")
            << R"(4{"message":"not authorized","data":{"code":"E_AUTH"}})"
            << packet(PacketType::ConnectError,
                      json(R"({"message":"not authorized","data":{"code":"E_AUTH"}})"));
        // The payload may be a bare string for this type. An array such as 4[1] is still refused,
        // as the malformed rows show.
        QTest::newRow("connect error legacy string")
            << R"(4"not authorized")"
            << packet(PacketType::ConnectError, QJsonValue("not authorized"));
        QTest::newRow("invalid namespace")
            << R"(4/nope,{"message":"Invalid namespace"})"
            << packet(PacketType::ConnectError, json(R"({"message":"Invalid namespace"})"),
                      "/nope");
        QTest::newRow("event") << R"(2["hello","x"])"
                               << packet(PacketType::Event, json(R"(["hello","x"])"));
        // Only the first digit is the type, so 21 reads as type 2 with ack id 1 and not as type
        // 21.
        QTest::newRow("event with ack id")
            << R"(21["hello","y"])" << packet(PacketType::Event, json(R"(["hello","y"])"), "/", 1);
        QTest::newRow("ack") << R"(31["ok","y"])"
                             << packet(PacketType::Ack, json(R"(["ok","y"])"), "/", 1);
        // An ack may carry no values, so an empty array is fine here. An event must have at least
        // its name, so 2[] is refused.
        QTest::newRow("empty ack") << "37[]" << packet(PacketType::Ack, QJsonArray(), "/", 7);
        QTest::newRow("event on namespace")
            << R"(2/admin,["welcome",1])"
            << packet(PacketType::Event, json(R"(["welcome",1])"), "/admin");
        // The comma ends the namespace, and the digits after it are the id: 2/admin,12["welcome"]
        // splits into 2, /admin, 12 and the array.
        QTest::newRow("namespace and ack id")
            << R"(2/admin,12["welcome"])"
            << packet(PacketType::Event, json(R"(["welcome"])"), "/admin", 12);
        QTest::newRow("numeric event name")
            << "2[5,true]" << packet(PacketType::Event, json("[5,true]"));
        QTest::newRow("disconnect") << "1" << packet(PacketType::Disconnect);
        // The comma after the namespace is present even though nothing follows it. Undefined is
        // spelled out only to reach the namespace parameter.
        QTest::newRow("disconnect namespace")
            << "1/admin," << packet(PacketType::Disconnect, QJsonValue::Undefined, "/admin");
    }
    void referenceFrames() {
        QFETCH(QString, text);
        QFETCH(Packet, expected);
        QString error;
        const std::optional<Packet> decoded = decodePacket(text, &error);
        QVERIFY2(decoded, qPrintable(error));
        // The parts are compared one by one first, so that a failure names the part that differs.
        QCOMPARE(decoded->type, expected.type);
        QCOMPARE(decoded->nsp, expected.nsp);
        QCOMPARE(decoded->ackId, expected.ackId);
        QCOMPARE(decoded->data, expected.data);
        // The server decodes the UTF-8 it read: the same packet.
        const QByteArray utf8 = text.toUtf8();
        // A QByteArrayView does not own its bytes. The named utf8 variable keeps them alive during
        // the call.
        const std::optional<Packet> fromUtf8 = decodePacket(QByteArrayView(utf8));
        QVERIFY(fromUtf8);
        QCOMPARE(*fromUtf8, *decoded);
        // Re-encoding gives back a frame that decodes to the same packet
        // (object keys may come out in another order, so compare decoded).
        const std::optional<Packet> again = decodePacket(encodePacket(*decoded));
        QVERIFY(again);
        QCOMPARE(*again, *decoded);
    }

    // Exact frames where the JSON has no key-order freedom.
    void exactEncoding_data() {
        // encodeMessageFrame puts the Engine.IO "4" in front of the packet text, so 42 means a
        // message holding an event. Objects in this table have a single key; with two, the key
        // order could make an exact comparison fail.
        QTest::addColumn<Packet>("input");
        QTest::addColumn<QString>("frame");
        QTest::newRow("connect auth")
            << packet(PacketType::Connect, json(R"({"token":"good"})")) << R"(40{"token":"good"})";
        QTest::newRow("connect bare") << packet(PacketType::Connect) << "40";
        QTest::newRow("event no argument")
            << makeEventPacket("groups:refresh") << R"(42["groups:refresh"])";
        // A null argument is still an argument: it gives ["x",null], while leaving the argument
        // out, as in the row above, gives an array with the name alone.
        QTest::newRow("event null argument")
            << makeEventPacket("x", QJsonValue::Null) << R"(42["x",null])";
        QTest::newRow("event object") << makeEventPacket("nudge:send", json(R"({"group_id":"g1"})"))
                                      << R"(42["nudge:send",{"group_id":"g1"}])";
        QTest::newRow("event namespace")
            << makeEventPacket("welcome", 1, "/admin") << R"(42/admin,["welcome",1])";
        // The digits 421 are three parts: 4 for the message, 2 for the event and 1 for the ack id.
        QTest::newRow("event ack id")
            << packet(PacketType::Event, json(R"(["hello","y"])"), "/", 1) << R"(421["hello","y"])";
        QTest::newRow("disconnect") << packet(PacketType::Disconnect) << "41";
        QTest::newRow("disconnect namespace")
            << packet(PacketType::Disconnect, QJsonValue::Undefined, "/admin") << "41/admin,";
        QTest::newRow("connect error string")
            << packet(PacketType::ConnectError, QJsonValue("no")) << "44\"no\"";
        QTest::newRow("non-ascii")
            << makeEventPacket(QString::fromUtf8("chat:message"), QString::fromUtf8("안녕 🐱 \"q\""))
            << QString::fromUtf8("42[\"chat:message\",\"안녕 🐱 \\\"q\\\"\"]");
    }
    void exactEncoding() {
        QFETCH(Packet, input);
        QFETCH(QString, frame);
        QCOMPARE(encodeMessageFrame(input), frame);
    }

    void payloadRoundTrip_data() {
        // Any JSON value can be an event argument, scalars included. The number row gives the
        // frame 42["echo",42], where the payload looks like the prefix but must not be taken for
        // it.
        QTest::addColumn<QString>("payload");
        QTest::newRow("nested") << R"({"a":{"b":[1,2,{"c":null,"d":[true,false]}]},"e":-1.5e-7})";
        QTest::newRow("korean and emoji")
            << QString::fromUtf8(R"({"body":"야! 고양이 🐈‍⬛ 😺"})");
        QTest::newRow("escapes")
            << "{\"q\":\"line\\nbreak \\\"quoted\\\" back\\\\slash \\u0001 /\"}";
        QTest::newRow("empty object") << "{}";
        QTest::newRow("string") << R"("plain")";
        QTest::newRow("number") << "42";
        QTest::newRow("false") << "false";
        // Two hundred levels must pass, and the echo array adds one more. Together with the
        // refused rows of 5000 and 100000 levels, this brackets where the nesting limit may lie.
        QTest::newRow("deep array")
            << QString(200, QLatin1Char('[')) + QString(200, QLatin1Char(']'));
    }
    // The value travels the whole way: event packet, message frame, Engine.IO decoding, packet
    // decoding, event. Parsed values are compared rather than text, so key order and the spelling
    // of numbers like -1.5e-7 do not matter.
    void payloadRoundTrip() {
        QFETCH(QString, payload);
        const QJsonValue value = json(payload.toUtf8().constData());
        const QString frame = encodeMessageFrame(makeEventPacket(QStringLiteral("echo"), value));
        const std::optional<EnginePacket> engine = decodeEnginePacket(frame);
        QVERIFY(engine);
        QCOMPARE(engine->type, EnginePacketType::Message);
        const std::optional<Packet> decoded = decodePacket(engine->data);
        QVERIFY(decoded);
        const std::optional<Event> event = eventFromPacket(*decoded);
        QVERIFY(event);
        QCOMPARE(event->name, QStringLiteral("echo"));
        QCOMPARE(event->args.size(), 1);
        QCOMPARE(event->args.at(0), value);
    }

    void malformedPackets_data() {
        // Each row must be refused by the QString decoder and also by the UTF-8 one, so a new row
        // has to stay malformed after toUtf8.
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("type 7") << "7";
        QTest::newRow("type letter") << "a[\"x\"]";
        QTest::newRow("event without payload") << "2";
        QTest::newRow("event empty array") << "2[]";
        QTest::newRow("event object") << "2{}";
        QTest::newRow("event name object") << "2[{}]";
        QTest::newRow("event name null") << "2[null]";
        QTest::newRow("reserved connect") << R"(2["connect"])";
        QTest::newRow("reserved disconnect") << R"(2["disconnect",1])";
        QTest::newRow("reserved connect_error") << R"(2["connect_error"])";
        QTest::newRow("truncated json") << R"(2["a",)";
        QTest::newRow("trailing garbage") << R"(2["a"]x)";
        QTest::newRow("two values") << R"(2["a"],["b"])";
        // Wrapped in one more pair of brackets, this payload would read ["a"],["b"], where every
        // bracket has a partner. A parser that wraps scalars that way must still insist on exactly
        // one value.
        QTest::newRow("bracket escape") << R"(2"a"],["b")";
        QTest::newRow("connect array") << "0[]";
        QTest::newRow("connect null") << "0null";
        QTest::newRow("connect string") << R"(0"tok")";
        QTest::newRow("disconnect payload") << "1{}";
        QTest::newRow("connect error number") << "4[1]";
        QTest::newRow("ack object") << "31{}";
        QTest::newRow("ack without payload") << "31";
        QTest::newRow("binary no count") << R"(5["a"])";
        QTest::newRow("binary no dash") << R"(51["a"])";
        QTest::newRow("binary only count") << "51-";
        QTest::newRow("namespace without payload event") << "2/admin";
        // After the type 2 the id has 16 digits, 1234567890123456. That would still fit the qint64
        // of ackId, so the decoder's own limit is the stricter one.
        QTest::newRow("ack id too long") << R"(21234567890123456["a"])";
        // A parser that recurses once per bracket without a limit could exhaust the stack on this
        // input.
        QTest::newRow("deep nesting") << "2" + QString(100000, QLatin1Char('['));
        QTest::newRow("deep nesting closed")
            << "2" + QString(5000, QLatin1Char('[')) + QString(5000, QLatin1Char(']'));
        // The NUL sits between the string and the closing bracket, where JSON allows only
        // whitespace, so it must not be skipped like a blank.
        QTest::newRow("nul inside") << QStringLiteral("2[\"a\"") + QChar(0) + "]";
        // toUtf8 replaces the lone surrogate with a valid character. The array is also left
        // unclosed, and that keeps the row malformed in the UTF-8 pass.
        QTest::newRow("lone surrogate") << QStringLiteral("2[\"") + QChar(0xD800) + "\"";
    }
    void malformedPackets() {
        QFETCH(QString, text);
        QString error;
        const std::optional<Packet> p = decodePacket(text, &error);
        // Some rows are up to 100001 characters long, so the failure message shows only the start.
        QVERIFY2(!p, qPrintable(text.left(40)));
        QVERIFY(!error.isEmpty());
        const QByteArray utf8 = text.toUtf8();
        // Without this, the text left by the first decoder would satisfy the last check even if
        // the second one reported nothing.
        error.clear();
        QVERIFY(!decodePacket(QByteArrayView(utf8), &error));
        QVERIFY(!error.isEmpty());
    }

    // Random frames built from the protocol's own characters: decoding never
    // crashes, and whatever it accepts survives an encode/decode round trip.
    void randomFramesNeverCrash() {
        // The fixed seed gives the same frames on every run, so a failure can be repeated.
        QRandomGenerator rng(20251215);
        const QString alphabet = QStringLiteral("0123456789[]{}\",:/-aZ nul\\é🐱");
        int accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            QString text;
            // The upper bound is exclusive, so the length runs from 1 to 23.
            const int len = rng.bounded(1, 24);
            for (int k = 0; k < len; ++k)
                text += alphabet.at(rng.bounded(alphabet.size()));
            // Purely random text seldom gets past the type and the opening bracket. About a third
            // of the frames get a valid event start, so that a short tail such as 1] completes
            // 2["e",1].
            if (rng.bounded(3) == 0)
                text = QStringLiteral("2[\"e\",") + text;
            const std::optional<EnginePacket> engine = decodeEnginePacket(text);
            // An Engine.IO frame is only a digit plus untouched data, so encoding must return the
            // exact text. Packets are compared after decoding instead, because their JSON may be
            // written differently.
            if (engine)
                QCOMPARE(encodeEnginePacket(*engine), text);
            const std::optional<Packet> p = decodePacket(text);
            // The UTF-8 decoder agrees wherever UTF-8 can carry the text
            // (a lone surrogate picked from the emoji cannot travel).
            const QByteArray utf8 = text.toUtf8();
            const std::optional<Packet> fromUtf8 = decodePacket(QByteArrayView(utf8));
            // A text that does not survive the trip through UTF-8 is a different text for the
            // second decoder, so the two results are compared only when it does.
            if (QString::fromUtf8(utf8) == text) {
                QCOMPARE(fromUtf8.has_value(), p.has_value());
                if (p)
                    QCOMPARE(*fromUtf8, *p);
            }
            if (!p)
                continue;
            ++accepted;
            const std::optional<Packet> again = decodePacket(encodePacket(*p));
            QVERIFY2(again, qPrintable(text));
            QCOMPARE(*again, *p);
        }
        // If no frame were accepted, the round-trip checks above would never run and the test
        // would pass without testing them.
        QVERIFY(accepted > 0);
    }

    void eventFromPacketArgs() {
        const std::optional<Packet> p =
            decodePacket(QStringLiteral(R"(2["chat:typing",{"is_typing":true},2])"));
        QVERIFY(p);
        const std::optional<Event> e = eventFromPacket(*p);
        QVERIFY(e);
        QCOMPARE(e->name, QStringLiteral("chat:typing"));
        QCOMPARE(e->args.size(), 2);
        QCOMPARE(e->args.at(0).toObject().value("is_typing"), QJsonValue(true));
        // This ack has a payload that would do for an event, an array starting with a string, so
        // only its type can be the reason for the refusal.
        QVERIFY(!eventFromPacket(packet(PacketType::Ack, json("[\"x\"]"))));
        QVERIFY(!eventFromPacket(packet(PacketType::Connect)));
    }

    void reservedNames() {
        for (const char *n : {"connect", "connect_error", "disconnect", "disconnecting",
                              "newListener", "removeListener"})
            QVERIFY2(isReservedEventName(QString::fromLatin1(n)), n);
        // The match is on the whole name and case counts: "connected" merely starts with a
        // reserved name, and "Connect" differs in one letter.
        for (const char *n : {"connected", "chat:message", "Connect", ""})
            QVERIFY2(!isReservedEventName(QString::fromLatin1(n)), n);
    }

    void scalarJson_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("string") << QJsonValue("a\"b") << "\"a\\\"b\"";
        QTest::newRow("int") << QJsonValue(7) << "7";
        QTest::newRow("double") << QJsonValue(0.5) << "0.5";
        QTest::newRow("true") << QJsonValue(true) << "true";
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << "null";
    }
    // Bare scalars have to survive both directions without an array or object around them.
    void scalarJson() {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(jsonText(value), text);
        const std::optional<QJsonValue> back = parseJsonValue(text);
        QVERIFY(back);
        QCOMPARE(*back, value);
        QVERIFY(!parseJsonValue(QString()));
        // In brackets, 1,2 would be a valid array, so the parser has to check that the text holds
        // one value and not merely that it parses when wrapped.
        QVERIFY(!parseJsonValue(QStringLiteral("1,2")));
    }
};

// No GUI application is created, so the tests run without a display.
QTEST_GUILESS_MAIN(TestSocketIoCodec)
#include "tst_socketio_codec.moc"
