/*
 * Turns the switch record, key combinations and remembered cat places into stored text and back.
 * Reading is lenient: objectOf() gives nothing for text that is not a JSON object, and a field of
 * the wrong type leaves its default. Shortcuts pass through parseShortcut() and then
 * formatShortcut(), so one combination has one spelling. Cat places sit in an object keyed by
 * screen, next to an array that records which screen was written last.
 */
#include "core/settings/switchpreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace nookling {

namespace {
const QString kToggleShortcut = QStringLiteral("toggleShortcut");
const QString kShortcut = QStringLiteral("shortcut");
const QString kAppearOffline = QStringLiteral("appearOffline");
const QString kReducedMotion = QStringLiteral("reducedMotion");
const QString kRememberCatPlace = QStringLiteral("rememberCatPlace");
constexpr int kMaxCatPlaces = 8;

std::optional<QJsonObject> objectOf(const std::optional<QString> &stored) {
    if (!stored)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A missing or non-boolean value leaves `field` alone, so the caller's default stands.
void takeBool(const QJsonObject &object, const QString &name, bool &field) {
    const QJsonValue v = object.value(name);
    if (v.isBool())
        field = v.toBool();
}
} // namespace

SwitchPreferences normaliseSwitchPreferences(const std::optional<QString> &stored) {
    SwitchPreferences prefs;
    const auto object = objectOf(stored);
    if (!object)
        return prefs;
    takeBool(*object, kToggleShortcut, prefs.toggleShortcut);
    takeBool(*object, kAppearOffline, prefs.appearOffline);
    takeBool(*object, kRememberCatPlace, prefs.rememberCatPlace);
    // Read apart from the others because it has a third state: without a boolean here it stays
    // unset and follows the desktop.
    const QJsonValue reduced = object->value(kReducedMotion);
    if (reduced.isBool())
        prefs.reducedMotion = reduced.toBool();
    const QJsonValue shortcut = object->value(kShortcut);
    if (shortcut.isString()) {
        if (const auto parsed = parseShortcut(shortcut.toString()))
            prefs.shortcut = formatShortcut(*parsed);
    }
    return prefs;
}

// The shortcut is inserted without escaping, which relies on the plain letters, digits and plus
// signs that formatShortcut() produces.
QString serialiseSwitchPreferences(const SwitchPreferences &prefs) {
    // Written in declaration order; QJsonObject would sort the keys.
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QString text = QStringLiteral("{\"%1\":%2,\"%3\":\"%4\",\"%5\":%6")
                       .arg(kToggleShortcut, flag(prefs.toggleShortcut), kShortcut, prefs.shortcut,
                            kAppearOffline, flag(prefs.appearOffline));
    // An unset choice leaves the key out, so it is still unset when read back.
    if (prefs.reducedMotion)
        text += QStringLiteral(",\"%1\":%2").arg(kReducedMotion, flag(*prefs.reducedMotion));
    text += QStringLiteral(",\"%1\":%2}").arg(kRememberCatPlace, flag(prefs.rememberCatPlace));
    return text;
}

bool reducedMotionIn(std::optional<bool> user, std::optional<bool> desktop) {
    return user.value_or(desktop.value_or(false));
}

// The last part is the key and those before it are modifiers: "ctrl + shift + f5" sets ctrl and
// shift and gives the key "F5".
std::optional<Shortcut> parseShortcut(const QString &text) {
    const QStringList parts = text.split(u'+');
    if (parts.size() < 2)
        return std::nullopt;
    Shortcut s;
    for (int i = 0; i < parts.size() - 1; ++i) {
        const QString m = parts[i].trimmed().toLower();
        // Points at the flag this modifier sets. Null means an unknown name; a flag already true
        // means a repeat, as in "Ctrl+Control+K".
        bool *field = nullptr;
        if (m == QLatin1String("ctrl") || m == QLatin1String("control"))
            field = &s.ctrl;
        else if (m == QLatin1String("alt"))
            field = &s.alt;
        else if (m == QLatin1String("shift"))
            field = &s.shift;
        else if (m == QLatin1String("super") || m == QLatin1String("meta") ||
                 m == QLatin1String("win"))
            field = &s.super;
        if (!field || *field)
            return std::nullopt; // unknown or twice
        *field = true;
    }
    // Shift alone would take a capital letter away from every program.
    if (!s.ctrl && !s.alt && !s.super)
        return std::nullopt;
    const QString key = parts.last().trimmed().toUpper();
    const bool letterOrDigit = key.size() == 1 && ((key[0] >= u'A' && key[0] <= u'Z') ||
                                                   (key[0] >= u'0' && key[0] <= u'9'));
    bool isNumber = false;
    const int f = key.startsWith(u'F') ? key.mid(1).toInt(&isNumber) : 0;
    // Comparing with the number written out again rejects spellings such as "F05", which toInt()
    // reads as 5.
    const bool functionKey = isNumber && f >= 1 && f <= 12 && key == QStringLiteral("F%1").arg(f);
    if (!letterOrDigit && !functionKey)
        return std::nullopt;
    s.key = key;
    return s;
}

// The fixed order makes equal combinations equal as text, which the comparisons of
// SwitchPreferences depend on.
QString formatShortcut(const Shortcut &s) {
    QStringList parts;
    if (s.ctrl)
        parts << QStringLiteral("Ctrl");
    if (s.alt)
        parts << QStringLiteral("Alt");
    if (s.shift)
        parts << QStringLiteral("Shift");
    if (s.super)
        parts << QStringLiteral("Super");
    parts << s.key;
    return parts.join(u'+');
}

QString catPlaceKey(const QString &screenName, QSize screenSize) {
    return QStringLiteral("%1 %2x%3")
        .arg(screenName)
        .arg(screenSize.width())
        .arg(screenSize.height());
}

// Clamps against the current sizes: with an area 1920 wide and an avatar 128 wide, a stored x of
// 1900 becomes 1792 and one of -5 becomes 0.
std::optional<QPointF> storedCatPlace(const std::optional<QString> &stored, const QString &key,
                                      QSizeF area, QSizeF avatar) {
    const auto object = objectOf(stored);
    if (!object)
        return std::nullopt;
    // Missing or mistyped levels convert to empty objects and arrays, so the size test below
    // covers them all.
    const QJsonArray xy = object->value(QStringLiteral("places")).toObject().value(key).toArray();
    if (xy.size() != 2 || !xy[0].isDouble() || !xy[1].isDouble())
        return std::nullopt;
    const double x = xy[0].toDouble();
    const double y = xy[1].toDouble();
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    // The lower bound last: in an area smaller than the cat it stays at 0.
    return QPointF(std::max(0.0, std::min(x, area.width() - avatar.width())),
                   std::max(0.0, std::min(y, area.height() - avatar.height())));
}

QString withCatPlace(const std::optional<QString> &stored, const QString &key, QPointF place) {
    const QJsonObject before = objectOf(stored).value_or(QJsonObject());
    QJsonObject places = before.value(QStringLiteral("places")).toObject();
    QJsonArray order = before.value(QStringLiteral("order")).toArray();
    // Most recent last; the oldest screens go first when there are too many.
    for (qsizetype i = order.size() - 1; i >= 0; --i) {
        // Drops the old position of `key` and names that have no place. Going backwards keeps
        // removeAt() from shifting entries not yet visited.
        if (order[i].toString() == key || !places.contains(order[i].toString()))
            order.removeAt(i);
    }
    order.append(key);
    places.insert(key, QJsonArray{std::round(place.x()), std::round(place.y())});
    // `key` was appended last, so it outlives the trimming: a ninth screen pushes out the one at
    // the front.
    while (order.size() > kMaxCatPlaces)
        places.remove(order.takeAt(0).toString());
    // A place that `order` does not name could never age out, so it goes now. keys() returns a
    // separate list, which makes removing inside the loop possible.
    for (const QString &k : places.keys()) {
        if (!order.contains(k))
            places.remove(k);
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"places", places}, {"order", order}})
                                 .toJson(QJsonDocument::Compact));
}

} // namespace nookling
