#pragma once

#include <QByteArray>
#include <QString>

namespace devserver {

// The token signing secret: made from the system's random source at first
// start and kept in `<dataDir>/jwt-secret`, readable by the owner only.
// Returns an empty array (and sets `error`) when it cannot be read or made.
QByteArray loadOrCreateSecret(const QString &dataDir, QString *error);

// The first line of a file that holds a secret (a final line break is not
// part of it). Refused, with `error` set and an empty result, when it cannot
// be read, is not a regular file, is empty, or can be read or changed by
// every user of the machine: then the secret must count as known. The
// secret itself never appears in `error`.
QByteArray readSecretFile(const QString &path, QString *error);

// The signing secret from `path` (text: hex digits are decoded, anything else
// is taken as it is), at least kMinSecretBytes long.
inline constexpr qsizetype kMinSecretBytes = 32;
QByteArray readSigningSecret(const QString &path, QString *error);

} // namespace devserver
