#pragma once

#include <QString>
#include <QUrl>

namespace nookling::net {

// http → ws, https → wss; other schemes unchanged.
QUrl toWebSocketUrl(const QUrl &httpUrl);

// Percent-encodes everything but RFC 3986 unreserved characters, so the value
// can stand as one path segment or one query value (commas become "%2C").
QString encodeComponent(const QString &value);

// `base` with `path` appended (exactly one slash between them).
QString joinUrl(const QString &base, const QString &path);

} // namespace nookling::net
