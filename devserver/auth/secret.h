#pragma once

#include <QByteArray>
#include <QString>

namespace devserver {

// The token signing secret: made from the system's random source at first
// start and kept in `<dataDir>/jwt-secret`, readable by the owner only.
// Returns an empty array (and sets `error`) when it cannot be read or made.
QByteArray loadOrCreateSecret(const QString &dataDir, QString *error);

} // namespace devserver
