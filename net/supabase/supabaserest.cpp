/*
 * Reads at most one row of a table over REST. maybeSingle() builds the URL once, lets
 * sendAuthorized() obtain a token and send the GET, and passes the answer through
 * maybeSingleResult(), which turns it into a row, an error or neither. The request itself is built
 * anew for each attempt, so a retry after a 401 carries the renewed token.
 */
#include "net/supabase/supabaserest.h"

#include "core/deployment.h"
#include "net/http/urlutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace nookling::net {

QUrl restSelectUrl(const QUrl &base, const QString &table, const QString &select,
                   const EqFilters &eq) {
    QString columns = select;
    // Whitespace goes before encoding, so a list written as "id, name" becomes id%2Cname. With
    // table "pets" and the filter id = 7 the URL ends in /rest/v1/pets?select=id%2Cname&id=eq.7.
    columns.remove(QRegularExpression(QStringLiteral("\\s")));
    QString text = joinUrl(base.toString(QUrl::FullyEncoded),
                           QStringLiteral("/rest/v1/") + encodeComponent(table));
    text += QStringLiteral("?select=") + encodeComponent(columns);
    for (const auto &[column, value] : eq)
        text += QLatin1Char('&') + encodeComponent(column) + QStringLiteral("=eq.") +
                encodeComponent(value);
    return QUrl(text, QUrl::StrictMode);
}

RowResult maybeSingleResult(const HttpResult &result) {
    RowResult out;
    if (result.isNetworkFailure()) {
        out.error = ServiceError{0, {}, result.errorString};
        return out;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(result.body, &parseError);
    // The status is judged before the parse error: a 502 with an HTML body gives an empty object
    // here, hence an empty code and the message "Request failed: 502".
    if (!result.isSuccess()) {
        ServiceError e;
        e.status = result.status;
        const QJsonObject o = doc.object();
        e.code = o.value(QLatin1String("code")).toString();
        e.message = o.value(QLatin1String("message")).toString();
        if (e.message.isEmpty())
            e.message = QStringLiteral("Request failed: %1").arg(result.status);
        out.error = e;
        return out;
    }
    if (parseError.error != QJsonParseError::NoError) {
        out.error = ServiceError{result.status, {}, QStringLiteral("Unreadable answer")};
        return out;
    }
    if (doc.isObject()) {
        out.row = doc.object();
        return out;
    }
    const QJsonArray rows = doc.array();
    // An empty array is not a failure, so neither row nor error is set.
    if (rows.isEmpty())
        return out;
    if (rows.size() == 1 && rows.first().isObject()) {
        out.row = rows.first().toObject();
        return out;
    }
    // Reached with two or more rows, and also with a single element that is not an object, such as
    // [5].
    out.error =
        ServiceError{406, QStringLiteral("PGRST116"),
                     QStringLiteral("JSON object requested, multiple (or no) rows returned")};
    return out;
}

SupabaseRest::SupabaseRest(SupabaseConfig config, QNetworkAccessManager *nam, TokenAccess tokens,
                           QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_nam(nam), m_tokens(std::move(tokens)) {}

SupabaseRest::SupabaseRest(SupabaseConfig config, QNetworkAccessManager *nam,
                           TokenSource accessToken, QObject *parent)
    : SupabaseRest(std::move(config), nam, TokenAccess::fromSource(std::move(accessToken)),
                   parent) {}

CallHandle SupabaseRest::maybeSingle(const QString &table, const QString &select,
                                     const EqFilters &eq,
                                     std::function<void(const RowResult &)> done) {
    const QUrl url = restSelectUrl(m_config.url, table, select, eq);
    // The request builder below holds its own copies of the URL and settings, as it can run a
    // second time after a token renewal.
    const SupabaseConfig config = m_config;
    return sendAuthorized(
        m_nam, this, m_tokens, false,
        [url, config](const QString &token) {
            QNetworkRequest request(url);
            request.setRawHeader("apikey", config.key.toUtf8());
            request.setRawHeader("Authorization",
                                 "Bearer " + (token.isEmpty() ? config.key : token).toUtf8());
            request.setRawHeader("Accept-Profile", "public");
            request.setRawHeader("Accept", "application/json");
            request.setRawHeader("X-Client-Info", "nookling/" + appVersion().toUtf8());
            return request;
        },
        "GET", {},
        [done = std::move(done)](const std::optional<HttpResult> &r) {
            // sendAuthorized() reports an absent result only when a token is required, and this
            // call passes false for that.
            done(maybeSingleResult(r.value_or(HttpResult{})));
        });
}

} // namespace nookling::net
