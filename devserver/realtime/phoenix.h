#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace devserver {

// Phoenix channel messages as Realtime clients frame them: vsn 1.0.0 sends
// JSON objects, vsn 2.0.0 arrays [join_ref, ref, topic, event, payload].
enum class PhxVsn { V1, V2 };

struct PhxMessage {
    QJsonValue joinRef; // string or null
    QJsonValue ref;     // string or null
    QString topic;
    QString event;
    QJsonObject payload;
};

// Decodes a client frame in either format (the format is told by its shape).
std::optional<PhxMessage> decodePhx(const QByteArray &text, PhxVsn *format = nullptr);
// Encodes a server frame; V1 frames carry no join_ref.
QByteArray encodePhx(const PhxMessage &message, PhxVsn vsn);

} // namespace devserver
