#include "devserver/http/jsonbody.h"

#include "core/utf16.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace devserver {

HttpReply errorReply(int status, const QString &text) {
    return HttpReply::json(status, QJsonObject{{"error", text}});
}

namespace {

// Qt's JSON reader drops a U+FEFF sent as UTF-8 at the start of a string
// value; as the escape "\ufeff" it keeps it. The two mean the same in JSON,
// and outside strings the character is not allowed anyway (but for a mark in
// front of the whole text, which is left as it is).
QByteArray escapeByteOrderMarks(const QByteArray &json) {
    static const QByteArray mark("\xEF\xBB\xBF");
    const qsizetype from = json.startsWith(mark) ? mark.size() : 0;
    if (json.indexOf(mark, from) < 0)
        return json;
    return json.left(from) + json.mid(from).replace(mark, "\\ufeff");
}

} // namespace

std::optional<QJsonObject> readJsonObject(const HttpRequest &request, HttpReply *error) {
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(escapeByteOrderMarks(request.body), &pe);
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
    // What is stored, answered and read back is the same text: the few code
    // units the database's UTF-16 path cannot keep are replaced here.
    return nookling::storableText(v.toString());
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
