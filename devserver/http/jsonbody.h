#pragma once

#include "devserver/http/httpserver.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace devserver {

// The presence interface's error answer: {"error": text fit for the user}.
HttpReply errorReply(int status, const QString &text);

// Reads a request body that must be one JSON object. On failure `error` holds
// the 400 answer to send.
std::optional<QJsonObject> readJsonObject(const HttpRequest &request, HttpReply *error);

// Field readers for validated bodies. Each returns nullopt when the field is
// missing or has the wrong type.
std::optional<QString> stringField(const QJsonObject &o, const QString &name);
std::optional<bool> boolField(const QJsonObject &o, const QString &name);

// Trims and checks a user-entered text: not empty unless allowed, at most
// `maxChars` characters.
enum class TextCheck { Ok, Empty, TooLong };
TextCheck checkText(const QString &trimmed, int maxChars, bool allowEmpty = false);

} // namespace devserver
