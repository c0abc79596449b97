#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace devserver {

// Wall-clock time in microseconds since the epoch (UTC), plus an offset that
// only grows: a local test steps it forward (POST /dev/clock) instead of
// sleeping through token lifetimes. `systemMicros()` is virtual so tests can
// hand in a fake.
class Clock : public QObject {
    Q_OBJECT
public:
    explicit Clock(QObject *parent = nullptr) : QObject(parent) {}
    virtual qint64 systemMicros() const;
    qint64 nowMicros() const { return systemMicros() + m_offsetMicros; }
    qint64 nowSeconds() const { return nowMicros() / 1000000; }

    // Moves the clock forward; zero or negative steps are ignored, so time
    // never runs backwards because of it.
    void advance(qint64 micros);

signals:
    // Emitted after every step, so timers armed against the old time can
    // look again.
    void advanced();

private:
    qint64 m_offsetMicros = 0;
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
