#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace devserver {

// Wall-clock time in microseconds since the epoch (UTC). A virtual class so
// tests can hand in a fake.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMicros() const;
    qint64 nowSeconds() const { return nowMicros() / 1000000; }
};

// "2026-12-15T02:54:52.123456Z": fixed width, so text order is time order.
QString formatTimestamp(qint64 micros);
std::optional<qint64> parseTimestamp(const QString &text);
// Realtime's commit_timestamp form: milliseconds, "…T02:54:52.123Z".
QString formatCommitTimestamp(qint64 micros);

// The time to stamp a write with: now, but strictly after `previous` (the
// value the row held), so a row's stamp grows with every write even when the
// clock stands still or steps back.
qint64 stampAfter(qint64 now, const std::optional<qint64> &previous);

} // namespace devserver
