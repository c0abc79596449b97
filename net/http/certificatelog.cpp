/*
 * Turns the errors of a refused server certificate into one warning line, building the text apart
 * from writing it to the log.
 */
#include "net/http/certificatelog.h"

#include "core/logcategories.h"

#include <QStringList>

namespace nookling::net {

QString certificateRefusedLine(const QString &tag, const QUrl &url,
                               const QList<QSslError> &errors) {
    const bool secure =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("wss");
    // The default applies only when the URL names no port.
    const int port = url.port(secure ? 443 : 80);
    QStringList why;
    // Several certificates of one chain can give the same text, so each text is kept once.
    for (const QSslError &e : errors)
        if (!why.contains(e.errorString()))
            why << e.errorString();
    return QStringLiteral("%1 certificate of %2:%3 refused: %4")
        .arg(tag, url.host())
        .arg(port)
        .arg(why.join(QStringLiteral("; ")));
}

void logCertificateRefused(const QString &tag, const QUrl &url, const QList<QSslError> &errors) {
    qCWarning(log::lcNetwork).noquote() << certificateRefusedLine(tag, url, errors);
}

} // namespace nookling::net
