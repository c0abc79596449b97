#include "core/settings/desktoppreferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace nookling {

namespace {
const QString kHideBehindFullscreen = QStringLiteral("hideBehindFullscreen");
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
    return prefs;
}

QString serialiseDesktopPreferences(const DesktopPreferences &prefs) {
    return QStringLiteral("{\"%1\":%2}")
        .arg(kHideBehindFullscreen,
             prefs.hideBehindFullscreen ? QStringLiteral("true") : QStringLiteral("false"));
}

bool keepOverlayAbove(bool userAlwaysOnTop, bool hideBehindFullscreen, bool fullscreenActive) {
    return userAlwaysOnTop && !(hideBehindFullscreen && fullscreenActive);
}

} // namespace nookling
