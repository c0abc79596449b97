#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace nookling {

// Error of an auth, REST or Realtime operation as handed back to the caller.
// `status` is the HTTP status (0 for a network failure), `code` the service's
// error code when it sent one.
struct ServiceError {
    int status = 0;
    QString code;
    QString message;
};

// Equality filters of a row read, as (column, value) pairs.
using EqFilters = QList<std::pair<QString, QString>>;

// Outcome of a single-row read: a row, no row, or an error.
struct RowResult {
    std::optional<QJsonObject> row;
    std::optional<ServiceError> error;
};

// Outcome of a presence server call. On failure `error` is the text the caller
// shows or logs (the rules differ per call); `status` is the HTTP status, 0
// when no answer arrived.
struct PresenceResult {
    bool ok = false;
    int status = 0;
    bool hasValue = false; // false for 204 and for calls whose answer is not read
    QJsonValue value;
    QString error;
};

} // namespace nookling
