#pragma once

#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

namespace nookling::net {

// Pure: the log line for a server certificate refused while connecting to
// `url`: "TAG certificate of HOST:PORT refused: WHY; WHY".
QString certificateRefusedLine(const QString &tag, const QUrl &url, const QList<QSslError> &errors);

// Logs that line as a warning (nookling.network), so that a user whose
// server uses a private authority sees why nothing connects.
void logCertificateRefused(const QString &tag, const QUrl &url, const QList<QSslError> &errors);

} // namespace nookling::net
