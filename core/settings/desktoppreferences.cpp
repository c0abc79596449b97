/*
 * Turns the overlay's preferences into JSON text and back, and decides whether the overlay stays
 * on top. Reading starts from the defaults and replaces a field only on a value of the right type,
 * so one bad field does not spoil the other.
 */
#include "core/settings/desktoppreferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace nookling {

namespace {
const QString kHideBehindFullscreen = QStringLiteral("hideBehindFullscreen");
const QString kMonitor = QStringLiteral("monitor");
} // namespace

DesktopPreferences normaliseDesktopPreferences(const std::optional<QString> &stored) {
    DesktopPreferences prefs;
    if (!stored)
        return prefs;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return prefs;
    const QJsonValue hide = doc.object().value(kHideBehindFullscreen);
    if (hide.isBool())
        prefs.hideBehindFullscreen = hide.toBool();
    const QJsonValue monitor = doc.object().value(kMonitor);
    if (monitor.isString())
        prefs.monitor = monitor.toString();
    return prefs;
}

QString serialiseDesktopPreferences(const DesktopPreferences &prefs) {
    QString text =
        QStringLiteral("{\"%1\":%2")
            .arg(kHideBehindFullscreen,
                 prefs.hideBehindFullscreen ? QStringLiteral("true") : QStringLiteral("false"));
    // The primary monitor (the default) is not written: it is whichever is primary then.
    if (!prefs.monitor.isEmpty()) {
        // QJsonDocument takes an array or object at its top, so the name is escaped inside a
        // one-element array and the brackets are cut off: ["A"] becomes "A", quotes kept.
        const QJsonArray quoted{prefs.monitor};
        const QByteArray json = QJsonDocument(quoted).toJson(QJsonDocument::Compact);
        text += QStringLiteral(",\"%1\":%2")
                    .arg(kMonitor, QString::fromUtf8(json.mid(1, json.size() - 2)));
    }
    return text + QLatin1Char('}');
}

bool keepOverlayAbove(bool userAlwaysOnTop, bool hideBehindFullscreen, bool fullscreenActive) {
    // With the first two arguments true, a full-screen application gives true && !(true && true),
    // so false; with hideBehindFullscreen off the result stays true.
    return userAlwaysOnTop && !(hideBehindFullscreen && fullscreenActive);
}

} // namespace nookling
