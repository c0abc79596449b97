/*
 * Translates between WebSocket text and PhxMessage in two JSON layouts. Decoding tells the layout
 * by the outermost value, an array or an object, checks the fields' types before building the
 * message, and yields nothing on a mismatch. Encoding writes the layout it is asked for. Both
 * directions pass refs through normRef, so a ref ends up as a string or null.
 */
#include "devserver/realtime/phoenix.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace devserver {

namespace {
// Undefined passes because an object frame may leave its ref keys out; a number is refused.
bool refLike(const QJsonValue &v) {
    return v.isNull() || v.isUndefined() || v.isString();
}
// An absent ref becomes null here, so the encoder has a real JSON value to write.
QJsonValue normRef(const QJsonValue &v) {
    return v.isString() ? v : QJsonValue();
}
} // namespace

std::optional<PhxMessage> decodePhx(const QByteArray &text, PhxVsn *format) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &pe);
    if (pe.error != QJsonParseError::NoError)
        return std::nullopt;
    PhxMessage m;
    if (doc.isArray()) {
        const QJsonArray a = doc.array();
        if (a.size() != 5 || !refLike(a.at(0)) || !refLike(a.at(1)) || !a.at(2).isString() ||
            !a.at(3).isString() || !a.at(4).isObject())
            return std::nullopt;
        m = {normRef(a.at(0)), normRef(a.at(1)), a.at(2).toString(), a.at(3).toString(),
             a.at(4).toObject()};
        // Set on success only, so after a failed decode the caller's variable is unchanged.
        if (format)
            *format = PhxVsn::V2;
        return m;
    }
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    if (!o.value("topic").isString() || !o.value("event").isString() ||
        !o.value("payload").isObject() || !refLike(o.value("ref")) || !refLike(o.value("join_ref")))
        return std::nullopt;
    m = {normRef(o.value("join_ref")), normRef(o.value("ref")), o.value("topic").toString(),
         o.value("event").toString(), o.value("payload").toObject()};
    if (format)
        *format = PhxVsn::V1;
    return m;
}

QByteArray encodePhx(const PhxMessage &m, PhxVsn vsn) {
    if (vsn == PhxVsn::V2)
        return QJsonDocument(
                   QJsonArray{normRef(m.joinRef), normRef(m.ref), m.topic, m.event, m.payload})
            .toJson(QJsonDocument::Compact);
    return QJsonDocument(QJsonObject{{"topic", m.topic},
                                     {"event", m.event},
                                     {"payload", m.payload},
                                     {"ref", normRef(m.ref)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace devserver
