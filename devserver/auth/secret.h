#pragma once

#include <QByteArray>
#include <QString>

namespace devserver {

// The token signing secret: made from the system's random source at first
// start and kept in `<dataDir>/jwt-secret`, readable by the owner only.
// Returns an empty array (and sets `error`) when it cannot be read or made.
QByteArray loadOrCreateSecret(const QString &dataDir, QString *error);

// The secret in `path` (hex, as `jwt-secret` holds it), shared by every node
// of a cluster so that each accepts the tokens of the others. Never made
// here: a node that made its own would refuse everyone else's tokens.
QByteArray loadSecretFile(const QString &path, QString *error);

} // namespace devserver
