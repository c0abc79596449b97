/*
 * Turns rows read from the server into checked values and puts their timestamps in order. Each
 * field is tested for its type, and where needed for a known value, and a default takes the place
 * of one that fails, so a partly bad row still gives a usable result. initialLoadFromRows combines
 * these checks for the start; isNewerTime compares a row's time with the last known one. The
 * functions keep no data between calls.
 */
#include "ui/groups/syncrules.h"

#include "core/avatar/avatarcatalog.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>

namespace nookling::ui {

bool isValidMood(const QJsonValue &value) {
    if (!value.isString())
        return false;
    const QString mood = value.toString();
    // The comparison is exact, so a mood in another letter case is refused.
    return std::find(kExpressions.begin(), kExpressions.end(), mood) != kExpressions.end();
}

LayerVisibilityPatch layerVisibilityFromRow(const QJsonValue &value) {
    if (!value.isObject())
        return {};
    LayerVisibilityPatch patch = LayerVisibilityPatch::fromJson(value.toObject());
    // Set after the parsing, so a row that says false for either is overruled. A value that is not
    // an object has already returned an empty patch without them.
    patch.set(QStringLiteral("body"), true);
    patch.set(QStringLiteral("expression"), true);
    return patch;
}

std::optional<ServerStatus> serverStatusFromRow(const std::optional<QJsonObject> &row) {
    if (!row)
        return std::nullopt;
    // A missing key reads as undefined and fails the checks below, so an empty row gives the
    // message "" and the mood "neutral", while no row at all gives nothing.
    const QJsonValue message = row->value(QLatin1String("message"));
    const QJsonValue mood = row->value(QLatin1String("mood"));
    return ServerStatus{message.isString() ? message.toString() : QString(),
                        isValidMood(mood) ? mood.toString() : QStringLiteral("neutral")};
}

ServerStatus statusOfText(const QString &text) {
    return {text, QStringLiteral("neutral")};
}

AvatarRecord avatarRecordOf(const AvatarState &state) {
    return {state.hairId, state.weaponId, state.layerVisibility};
}

namespace {

// An ISO 8601 timestamp as (seconds since the epoch, nanoseconds): the
// server writes microseconds, which QDateTime would drop, and two writes in
// the same millisecond must still order. Accepts a date alone (midnight UTC),
// minutes with or without seconds, any fraction, and "Z", "+hh", "+hhmm" or
// "+hh:mm" (no offset reads as UTC, as the database writes it).
std::optional<std::pair<qint64, qint64>> instantOf(const QString &text) {
    // Groups: 1 to 3 are the date, 4 to 6 the time, 7 the fraction, 8 the whole zone, 9 its sign,
    // 10 and 11 its hours and minutes. Fraction digits after the ninth are matched but dropped.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})"
                       "(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9})\\d*)?)?"
                       "([Zz]|([+-])(\\d{2})(?::?(\\d{2}))?)?)?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // A group that did not take part is empty and converts to 0, which makes a date alone
    // midnight.
    const int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    const QTime time(hour, minute, second);
    // The pattern checks digits only; a month 13 or an hour 24 is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 offsetSeconds = 0;
    if (!m.captured(9).isEmpty()) {
        const int oh = m.captured(10).toInt();
        const int om = m.captured(11).toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    // Local time minus offset gives UTC: for 10:00+09:00 the offset is 32400 s and the result
    // 01:00 UTC.
    const qint64 secs = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() - offsetSeconds;
    // Padding on the right turns the fraction into nanoseconds: "5" becomes 500000000 and "000123"
    // becomes 123000.
    const qint64 nanos = m.captured(7).leftJustified(9, QLatin1Char('0')).toLongLong();
    return std::pair{secs, nanos};
}

} // namespace

bool isNewerTime(const QJsonValue &t, const std::optional<QString> &known) {
    if (!t.isString())
        return false;
    // With nothing known any row time is newer, even one we cannot read.
    if (!known)
        return true;
    // Otherwise both must be instants: an unreadable time orders nothing.
    const auto row = instantOf(t.toString());
    const auto last = instantOf(*known);
    // Pairs compare seconds first, then nanoseconds. Equal instants are not newer, even when
    // written differently, such as 12:00Z and 14:00+02:00.
    return row && last && *row > *last;
}

InitialAvatarLoad initialLoadFromRows(const std::optional<QJsonObject> &statusRow,
                                      const std::optional<QJsonObject> &avatarRow) {
    InitialAvatarLoad out;
    // An absent row becomes an empty object, so every lookup below falls through to its default.
    const QJsonObject status = statusRow.value_or(QJsonObject());
    const QJsonObject avatar = avatarRow.value_or(QJsonObject());
    out.initial.statusText = kDefaultStatusMessage;
    const QJsonValue mood = status.value(QLatin1String("mood"));
    const QJsonValue expression = avatar.value(QLatin1String("expression"));
    // The status row's mood comes first, then the avatar row's expression, then "neutral".
    out.initial.expression = isValidMood(mood)         ? mood.toString()
                             : isValidMood(expression) ? expression.toString()
                                                       : QStringLiteral("neutral");
    const QJsonValue hair = avatar.value(QLatin1String("hair_id"));
    const QJsonValue weapon = avatar.value(QLatin1String("weapon_id"));
    out.initial.hairId = isValidHairId(hair) ? hair.toString() : QStringLiteral("bob");
    out.initial.weaponId = isValidWeaponId(weapon) ? weapon.toString() : QStringLiteral("sword");
    out.initial.motionState = motion::kIdle;
    out.initial.isAfk = false;
    out.initial.layerVisibility =
        layerVisibilityFromRow(avatar.value(QLatin1String("layer_visibility")));
    if (statusRow) {
        const QJsonValue at = status.value(QLatin1String("updated_at"));
        // Kept as raw text. Without it nothing is known, and isNewerTime then accepts any text as
        // newer.
        if (at.isString())
            out.statusUpdatedAt = at.toString();
    }
    // Holds the row's own message, which may differ from the default text shown at the start, and
    // its mood does not fall back to the avatar row.
    out.lastServerStatus = serverStatusFromRow(statusRow);
    return out;
}

} // namespace nookling::ui
