#pragma once

#include <QJsonObject>
#include <QString>

namespace nookling {

// A signed-in session as the auth service hands it out. Of `user` the program
// reads `id` and `email`; the whole object is kept so it survives a restart.
struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0; // lifetime in seconds at issue time
    qint64 expiresAt = 0; // unix seconds, on this machine's clock
    QJsonObject user;

    QString userId() const { return user.value(QLatin1String("id")).toString(); }
    QString email() const { return user.value(QLatin1String("email")).toString(); }

    bool operator==(const Session &) const = default;
};

} // namespace nookling
