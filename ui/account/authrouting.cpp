/*
 * Stateless helpers that take sign-in codes out of deep links and check typed addresses.
 */
#include "ui/account/authrouting.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace nookling::ui {

QStringList deepLinkUrls(const QJsonValue &payload) {
    QStringList out;
    if (payload.isString()) {
        out << payload.toString();
        return out;
    }
    // toArray() gives an empty array for any other kind of value, so null or an object yields no
    // URLs.
    for (const QJsonValue &v : payload.toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

std::optional<QString> callbackCode(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    // QUrl lower-cases scheme and host, so those match in any case, while the path must match
    // exactly; port() is -1 when the URL names none.
    if (!url.isValid() || url.scheme() != QLatin1String("nookling") ||
        url.host() != QLatin1String("auth") || url.path() != QLatin1String("/callback") ||
        url.port() != -1 || !url.userInfo().isEmpty() || url.hasFragment())
        return std::nullopt;
    const QUrlQuery query(url);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // An error item refuses the link even beside a code: "?code=abc&error=x" gives none.
    if (code.isEmpty() || query.hasQueryItem(QStringLiteral("error")))
        return std::nullopt;
    return code;
}

QString trimmedEmail(const QString &typed) {
    return typed.trimmed();
}

// A domain label has 1 to 63 characters (1 + 61 + 1) and no dot is required, so "me@localhost"
// passes.
bool isPlausibleEmail(const QString &email) {
    // The HTML "valid e-mail address" production.
    static const QRegularExpression re(QStringLiteral(
        "^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return re.match(email).hasMatch();
}

} // namespace nookling::ui
