/*
 * Builds the paths of the per-user files in Qt's local data folder, or in a dot folder under home
 * when Qt reports none.
 */
#include "core/profile.h"

#include <QDir>
#include <QStandardPaths>

namespace nookling {

QString profileDir() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        dir = QDir::homePath() + QStringLiteral("/.nookling");
    QDir().mkpath(dir);
    return dir;
}

QString localStorePath() {
    return profileDir() + QStringLiteral("/localstore.json");
}

QString logFilePath() {
    return profileDir() + QStringLiteral("/nookling.log");
}

} // namespace nookling
