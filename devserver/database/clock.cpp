#include "devserver/database/clock.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

namespace devserver {

qint64 Clock::systemMicros() const {
    // QDateTime only has milliseconds; stamps need microseconds.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Clock::advance(qint64 micros) {
    if (micros <= 0)
        return;
    m_offsetMicros += micros;
    emit advanced();
}

QString formatTimestamp(qint64 micros) {
    const qint64 secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const qint64 frac = micros - secs * 1000000;
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'.' +
           QString::number(frac).rightJustified(6, u'0') + u'Z';
}

QString formatCommitTimestamp(qint64 micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           u'Z';
}

std::optional<qint64> parseTimestamp(const QString &text) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})\\.(\\d{6})Z$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QDateTime dt = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!dt.isValid())
        return std::nullopt;
    dt.setTimeSpec(Qt::UTC);
    return dt.toSecsSinceEpoch() * 1000000 + m.captured(2).toLongLong();
}

qint64 stampAfter(qint64 now, const std::optional<qint64> &previous) {
    if (previous && *previous >= now)
        return *previous + 1;
    return now;
}

} // namespace devserver
