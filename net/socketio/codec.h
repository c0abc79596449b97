#pragma once

// Engine.IO 4 / Socket.IO 5 text packets, as pure functions. The client and
// the development server's Socket.IO endpoint share them, so both sides speak
// exactly the same framing. Only the WebSocket transport is covered: one
// Engine.IO packet per text frame, no record separators, no base64 binary.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace nookling::net::socketio {

// ---- Engine.IO ------------------------------------------------------------

enum class EnginePacketType {
    Open = 0,
    Close = 1,
    Ping = 2,
    Pong = 3,
    Message = 4,
    Upgrade = 5,
    Noop = 6,
};

struct EnginePacket {
    EnginePacketType type = EnginePacketType::Message;
    QString data;

    bool operator==(const EnginePacket &) const = default;
};

// Type digit followed by the data.
QString encodeEnginePacket(const EnginePacket &packet);

// Empty when the frame is empty or starts with anything but a packet digit
// (the base64 "b" form is not supported here).
std::optional<EnginePacket> decodeEnginePacket(QStringView frame, QString *error = nullptr);

// The handshake data carried by the open packet.
struct OpenInfo {
    QString sid;
    QStringList upgrades;
    int pingIntervalMs = 25000;
    int pingTimeoutMs = 20000;
    qint64 maxPayload = 1000000;

    bool operator==(const OpenInfo &) const = default;
};

QString encodeOpenPayload(const OpenInfo &info);

// Empty unless the payload is a JSON object with a non-empty string `sid`
// and positive numeric `pingInterval` and `pingTimeout`.
std::optional<OpenInfo> decodeOpenPayload(QStringView json, QString *error = nullptr);

// ---- Socket.IO ------------------------------------------------------------

enum class PacketType {
    Connect = 0,
    Disconnect = 1,
    Event = 2,
    Ack = 3,
    ConnectError = 4,
    BinaryEvent = 5,
    BinaryAck = 6,
};

struct Packet {
    PacketType type = PacketType::Event;
    QString nsp = QStringLiteral("/");
    std::optional<qint64> ackId;
    int attachments = 0; // binary packets only
    // Undefined when the packet carries no payload.
    QJsonValue data = QJsonValue(QJsonValue::Undefined);

    bool operator==(const Packet &) const = default;
};

// `<type>[<attachments>-][<nsp>,][<ackId>][<json>]`. A null or undefined
// payload is not written, as the reference encoder does.
QString encodePacket(const Packet &packet);

// Validates like the reference decoder: CONNECT payload absent or an object,
// DISCONNECT without payload, EVENT a non-empty array whose first element is
// a number or a non-reserved name, ACK an array, CONNECT_ERROR an object or
// a string. Anything else gives an empty result and, if asked, a reason.
std::optional<Packet> decodePacket(QStringView text, QString *error = nullptr);
// The same for a packet as UTF-8, as a server reads it off the wire: no
// conversion to UTF-16 and back before the JSON is parsed.
std::optional<Packet> decodePacket(QByteArrayView utf8, QString *error = nullptr);

// Names a Socket.IO peer may not use for its own events.
bool isReservedEventName(QStringView name);

// EVENT packet on `nsp` with `name` and, unless undefined, one argument.
Packet makeEventPacket(const QString &name, const QJsonValue &arg = QJsonValue::Undefined,
                       const QString &nsp = QStringLiteral("/"));

struct Event {
    QString name; // numeric names are given in decimal
    QJsonArray args;
};

// The name and arguments of a decoded EVENT packet; empty for other packets.
std::optional<Event> eventFromPacket(const Packet &packet);

// Whole WebSocket text frames: an Engine.IO message around a Socket.IO packet.
QString encodeMessageFrame(const Packet &packet);

// Any JSON value as compact text (Qt's writer only takes arrays and objects).
QString jsonText(const QJsonValue &value);

// Parses any JSON value, scalars included. Empty on malformed text.
std::optional<QJsonValue> parseJsonValue(QStringView text, QString *error = nullptr);
std::optional<QJsonValue> parseJsonValue(QByteArrayView utf8, QString *error = nullptr);

} // namespace nookling::net::socketio
