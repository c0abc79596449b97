/*
 * Encodes and decodes the two nested layers of a Socket.IO connection: an Engine.IO frame is a
 * type digit plus data, and the data of a message frame is a Socket.IO packet with its own type
 * digit and optional parts. Incoming text passes through decodeEnginePacket(), then
 * decodePacket(), and eventFromPacket() splits an event into name and arguments. Outgoing events
 * go from makeEventPacket() to encodeMessageFrame(), which applies both encoders. Malformed input
 * gives nullopt, and the decoders that take an error pointer put the reason there. No state is
 * kept between calls.
 */
#include "net/socketio/codec.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace nookling::net::socketio {

namespace {

// A null pointer is allowed and means the caller does not want the reason.
void setError(QString *error, const QString &text) {
    if (error)
        *error = text;
}

// One code unit of either kind of text, for the ASCII-only parts of a packet.
char16_t unitAt(QStringView text, qsizetype i) {
    return text.at(i).unicode();
}
// The cast stops a signed char from being sign-extended. Bytes of multi-byte UTF-8 characters are
// all 0x80 or above, so they cannot be mistaken for a digit, "/", "," or "-".
char16_t unitAt(QByteArrayView text, qsizetype i) {
    return uchar(text.at(i));
}
// Accepts ASCII digits only; QChar::isDigit() would also take digits of other scripts.
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
QString toQString(QStringView text) {
    return text.toString();
}
QString toQString(QByteArrayView utf8) {
    return QString::fromUtf8(utf8);
}

// Longest decimal run the decoder accepts for ack ids and attachment counts:
// enough for any real counter, and it keeps the value exact in a double.
constexpr qsizetype kMaxDigits = 15;

} // namespace

// ---- JSON helpers ---------------------------------------------------------

QString jsonText(const QJsonValue &value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // Undefined means no value and gives no text, while null goes on to the array step and gives
    // "null".
    if (value.isUndefined())
        return {};
    // Scalars: write them inside an array and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For true the wrapped text is "[true]", 6 bytes, and the 4 bytes from index 1 are "true".
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

std::optional<QJsonValue> parseJsonValue(QStringView text, QString *error) {
    // The temporary UTF-8 array lives until the end of the whole expression, so the view stays
    // valid during the call.
    return parseJsonValue(QByteArrayView(text.toUtf8()), error);
}

std::optional<QJsonValue> parseJsonValue(QByteArrayView utf8, QString *error) {
    // QJsonDocument only parses arrays and objects at the top level, so parse
    // the text as the single element of an array. "1,2" becomes a two-element
    // array and is refused below, as is anything that escapes the brackets.
    QByteArray wrapped;
    wrapped.reserve(utf8.size() + 2);
    wrapped.append('[');
    wrapped.append(utf8);
    wrapped.append(']');
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        setError(error, QStringLiteral("invalid JSON: ") + parseError.errorString());
        return std::nullopt;
    }
    const QJsonArray array = doc.array();
    // Empty text wraps to "[]", which parses without error and is refused only by this count.
    if (array.size() != 1) {
        setError(error, QStringLiteral("invalid JSON: expected one value"));
        return std::nullopt;
    }
    return array.at(0);
}

// ---- Engine.IO ------------------------------------------------------------

QString encodeEnginePacket(const EnginePacket &packet) {
    // The enum's numeric values are the digits on the wire, so renumbering it would change the
    // protocol.
    return QString::number(static_cast<int>(packet.type)) + packet.data;
}

std::optional<EnginePacket> decodeEnginePacket(QStringView frame, QString *error) {
    if (frame.isEmpty()) {
        setError(error, QStringLiteral("empty frame"));
        return std::nullopt;
    }
    const QChar c = frame.at(0);
    // This range check is what makes the cast to the enum below valid.
    if (c < QLatin1Char('0') || c > QLatin1Char('6')) {
        setError(error, QStringLiteral("unknown packet type"));
        return std::nullopt;
    }
    EnginePacket packet;
    packet.type = static_cast<EnginePacketType>(c.unicode() - '0');
    packet.data = frame.mid(1).toString();
    return packet;
}

QString encodeOpenPayload(const OpenInfo &info) {
    QJsonObject o;
    o.insert(QStringLiteral("sid"), info.sid);
    o.insert(QStringLiteral("upgrades"), QJsonArray::fromStringList(info.upgrades));
    o.insert(QStringLiteral("pingInterval"), info.pingIntervalMs);
    o.insert(QStringLiteral("pingTimeout"), info.pingTimeoutMs);
    o.insert(QStringLiteral("maxPayload"), info.maxPayload);
    return jsonText(o);
}

std::optional<OpenInfo> decodeOpenPayload(QStringView json, QString *error) {
    // parseJsonValue() has already filled in the error when it fails. Of the fields read below,
    // sid and both ping values are required; missing or mistyped upgrades give an empty list, and
    // such a maxPayload gives 0.
    const std::optional<QJsonValue> value = parseJsonValue(json, error);
    if (!value)
        return std::nullopt;
    if (!value->isObject()) {
        setError(error, QStringLiteral("open packet: not an object"));
        return std::nullopt;
    }
    const QJsonObject o = value->toObject();
    OpenInfo info;
    // toString() gives an empty string for a missing or non-string sid, so one check covers all
    // three cases.
    info.sid = o.value(QStringLiteral("sid")).toString();
    if (info.sid.isEmpty()) {
        setError(error, QStringLiteral("open packet: no sid"));
        return std::nullopt;
    }
    // Timers take int milliseconds; anything beyond a day is not a real setting.
    const auto duration = [&](const QString &key, int *out) {
        const QJsonValue v = o.value(key);
        if (!v.isDouble())
            return false;
        const double ms = v.toDouble();
        // The upper bound also keeps the cast in range, as 86400000 is well below the int maximum
        // of 2147483647.
        if (!(ms > 0 && ms <= 86400000.0))
            return false;
        *out = static_cast<int>(ms);
        return true;
    };
    if (!duration(QStringLiteral("pingInterval"), &info.pingIntervalMs) ||
        !duration(QStringLiteral("pingTimeout"), &info.pingTimeoutMs)) {
        setError(error, QStringLiteral("open packet: bad ping settings"));
        return std::nullopt;
    }
    for (const QJsonValue &u : o.value(QStringLiteral("upgrades")).toArray())
        if (u.isString())
            info.upgrades << u.toString();
    const QJsonValue maxPayload = o.value(QStringLiteral("maxPayload"));
    info.maxPayload = maxPayload.isDouble() ? static_cast<qint64>(maxPayload.toDouble()) : 0;
    return info;
}

// ---- Socket.IO ------------------------------------------------------------

bool isReservedEventName(QStringView name) {
    // The comparison is case-sensitive: "connect" is reserved, "Connect" is not.
    static const QStringList reserved = {
        QStringLiteral("connect"),     QStringLiteral("connect_error"),
        QStringLiteral("disconnect"),  QStringLiteral("disconnecting"),
        QStringLiteral("newListener"), QStringLiteral("removeListener"),
    };
    for (const QString &r : reserved)
        if (name == r)
            return true;
    return false;
}

// The parts must be written in the order decodePacketIn() reads them: type, attachment count,
// namespace, ack id, payload. An event in "/chat" with ack id 7 and data ["hi"] becomes
// 2/chat,7["hi"].
QString encodePacket(const Packet &packet) {
    QString out = QString::number(static_cast<int>(packet.type));
    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck)
        out += QString::number(packet.attachments) + QLatin1Char('-');
    // The root namespace is implied and left out. The comma is written even if nothing follows,
    // because it ends the namespace.
    if (!packet.nsp.isEmpty() && packet.nsp != QLatin1String("/"))
        out += packet.nsp + QLatin1Char(',');
    if (packet.ackId)
        out += QString::number(*packet.ackId);
    if (!packet.data.isUndefined() && !packet.data.isNull())
        out += jsonText(packet.data);
    return out;
}

namespace {

// Called only when payload text was present, so false for Disconnect refuses any payload but not
// the packet without one.
bool payloadValid(PacketType type, const QJsonValue &data) {
    switch (type) {
    case PacketType::Connect:
        return data.isObject();
    case PacketType::Disconnect:
        return false; // DISCONNECT carries nothing
    case PacketType::ConnectError:
        return data.isObject() || data.isString();
    case PacketType::Event:
    case PacketType::BinaryEvent: {
        if (!data.isArray())
            return false;
        const QJsonArray array = data.toArray();
        if (array.isEmpty())
            return false;
        const QJsonValue name = array.at(0);
        // Numbers are allowed as event names; eventFromPacket() turns them into text.
        return name.isDouble() || (name.isString() && !isReservedEventName(name.toString()));
    }
    case PacketType::Ack:
    case PacketType::BinaryAck:
        return data.isArray();
    }
    return false;
}

// One scanner serves both kinds of text. The index only moves forward, and each optional part is
// recognized by its first character. In 2/chat,7["hi"] the type is at 0, the namespace runs from 1
// to 5, the comma is at 6, the ack id at 7, and the payload starts at 8.
template <typename View> std::optional<Packet> decodePacketIn(View text, QString *error) {
    if (text.isEmpty()) {
        setError(error, QStringLiteral("empty packet"));
        return std::nullopt;
    }
    const char16_t typeChar = unitAt(text, 0);
    if (typeChar < u'0' || typeChar > u'6') {
        setError(error, QStringLiteral("unknown packet type"));
        return std::nullopt;
    }
    Packet packet;
    packet.type = static_cast<PacketType>(typeChar - u'0');
    qsizetype i = 1;
    const qsizetype n = text.size();

    if (packet.type == PacketType::BinaryEvent || packet.type == PacketType::BinaryAck) {
        const qsizetype start = i;
        while (i < n && isDigit(unitAt(text, i)))
            ++i;
        // Refuses a count with no digits, with no "-" after it, or with too many digits. The test
        // of i against n must stand before unitAt(), which would otherwise read past the end.
        if (i == start || i >= n || unitAt(text, i) != u'-' || i - start > kMaxDigits) {
            setError(error, QStringLiteral("illegal attachments"));
            return std::nullopt;
        }
        packet.attachments = text.sliced(start, i - start).toInt();
        ++i; // the '-'
    }

    if (i < n && unitAt(text, i) == u'/') {
        const qsizetype start = i;
        // The end of the text also ends the namespace, so "0/chat" is accepted without a comma.
        // Anything after the namespace needs the comma, or it is taken as part of the name.
        while (i < n && unitAt(text, i) != u',')
            ++i;
        packet.nsp = toQString(text.sliced(start, i - start));
        if (i < n)
            ++i; // the ','
    }

    // A leading digit can be read as an ack id without ambiguity, since payloadValid() accepts no
    // bare number as payload.
    if (i < n && isDigit(unitAt(text, i))) {
        const qsizetype start = i;
        while (i < n && isDigit(unitAt(text, i)))
            ++i;
        if (i - start > kMaxDigits) {
            setError(error, QStringLiteral("ack id too long"));
            return std::nullopt;
        }
        // At most 15 digits reach this point, which fits a 64-bit integer.
        packet.ackId = text.sliced(start, i - start).toLongLong();
    }

    // Connect, Disconnect and ConnectError may end here without a payload; the event and ack types
    // may not.
    if (i < n) {
        QString jsonError;
        const std::optional<QJsonValue> data = parseJsonValue(text.sliced(i), &jsonError);
        if (!data) {
            setError(error, jsonError);
            return std::nullopt;
        }
        if (!payloadValid(packet.type, *data)) {
            setError(error, QStringLiteral("invalid payload"));
            return std::nullopt;
        }
        packet.data = *data;
    } else if (packet.type == PacketType::Event || packet.type == PacketType::BinaryEvent ||
               packet.type == PacketType::Ack || packet.type == PacketType::BinaryAck) {
        // An event without its name array is meaningless to either side.
        setError(error, QStringLiteral("missing payload"));
        return std::nullopt;
    }
    return packet;
}

} // namespace

std::optional<Packet> decodePacket(QStringView text, QString *error) {
    return decodePacketIn(text, error);
}

std::optional<Packet> decodePacket(QByteArrayView utf8, QString *error) {
    return decodePacketIn(utf8, error);
}

Packet makeEventPacket(const QString &name, const QJsonValue &arg, const QString &nsp) {
    Packet packet;
    packet.type = PacketType::Event;
    packet.nsp = nsp;
    // An undefined argument gives ["name"], whereas null is a real argument and gives
    // ["name",null]. decodePacket() refuses reserved names, so callers should not pass one.
    QJsonArray array{name};
    if (!arg.isUndefined())
        array.append(arg);
    packet.data = array;
    return packet;
}

std::optional<Event> eventFromPacket(const Packet &packet) {
    // Binary events are not converted; they give nullopt like the other packet types.
    if (packet.type != PacketType::Event || !packet.data.isArray())
        return std::nullopt;
    QJsonArray args = packet.data.toArray();
    if (args.isEmpty())
        return std::nullopt;
    // Taking the name out leaves only the arguments: ["msg",1,2] gives the name "msg" and the
    // arguments [1,2]. A numeric name is written with up to 17 significant digits, enough to tell
    // any two doubles apart, and 3 still becomes "3".
    const QJsonValue name = args.takeAt(0);
    Event event;
    if (name.isString())
        event.name = name.toString();
    else if (name.isDouble())
        event.name = QString::number(name.toDouble(), 'g', 17);
    else
        return std::nullopt;
    event.args = args;
    return event;
}

QString encodeMessageFrame(const Packet &packet) {
    // The two type digits end up side by side: an event ["hi"] in the root namespace is sent as
    // 42["hi"].
    return encodeEnginePacket({EnginePacketType::Message, encodePacket(packet)});
}

} // namespace nookling::net::socketio
