#include "devserver/http/jsonbody.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace devserver {

HttpReply errorReply(int status, const QString &text) {
    return HttpReply::json(status, QJsonObject{{"error", text}});
}

std::optional<QJsonObject> readJsonObject(const HttpRequest &request, HttpReply *error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = errorReply(400, QStringLiteral("The request body must be a JSON object."));
        return std::nullopt;
    }
    return doc.object();
}

std::optional<QString> stringField(const QJsonObject &o, const QString &name) {
    const QJsonValue v = o.value(name);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<bool> boolField(const QJsonObject &o, const QString &name) {
    const QJsonValue v = o.value(name);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

TextCheck checkText(const QString &trimmed, int maxChars, bool allowEmpty) {
    if (trimmed.isEmpty() && !allowEmpty)
        return TextCheck::Empty;
    // Characters as the user sees them: a surrogate pair counts once.
    if (trimmed.toUcs4().size() > maxChars)
        return TextCheck::TooLong;
    return TextCheck::Ok;
}

} // namespace devserver
