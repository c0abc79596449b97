/*
 * Supplies the time in microseconds since the epoch and converts it to and from UTC text. Readings
 * are the system clock plus an offset, which advance() raises before it emits its signal.
 * formatTimestamp writes the six-digit form that parseTimestamp reads, while formatCommitTimestamp
 * keeps only milliseconds. stampAfter keeps successive stamps of a row rising.
 */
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
    // Rounds down, not toward zero, so the fraction stays within 0 to 999999 before 1970 too: -1
    // gives second -1 and fraction 999999.
    const qint64 secs = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const qint64 frac = micros - secs * 1000000;
    const qint64 days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const qint64 daySecs = secs - days * 86400;
    // Days to a civil date (H. Hinnant's algorithm): every presence update is
    // stamped, and QDateTime's formatter was a tenth of the update's cost.
    const qint64 z = days + 719468;
    // Years here start on 1 March, which puts the leap day last; an era is 400 years. Day 0 gives
    // era 4, yoe 369, doy 306 and mp 10, which come out as 1 January 1970.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The fixed layout below has room for four year digits only.
    if (year < 0 || year > 9999) {
        const QDateTime dt = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
        return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'.' +
               QString::number(frac).rightJustified(6, u'0') + u'Z';
    }
    char text[28];
    auto put = [&text](int at, qint64 value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, daySecs / 3600, 2);
    text[13] = ':';
    put(14, daySecs / 60 % 60, 2);
    text[16] = ':';
    put(17, daySecs % 60, 2);
    text[19] = '.';
    put(20, frac, 6);
    text[26] = 'Z';
    return QString::fromLatin1(text, 27);
}

QString formatCommitTimestamp(qint64 micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC)
               .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           u'Z';
}

std::optional<qint64> parseTimestamp(const QString &text) {
    // Exactly six fraction digits, so the second capture is a count of microseconds as it stands.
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
    // With previous at 1000, a now of 990 or of 1000 gives 1001.
    if (previous && *previous >= now)
        return *previous + 1;
    return now;
}

} // namespace devserver
