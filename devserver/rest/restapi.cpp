/*
 * Answers reads of the `status` and `avatars` tables in the manner of PostgREST. A request passes
 * the API key, table and schema checks; then its bearer token becomes a user id and its query
 * string a ReadQuery. visibleRows() collects the rows that user may read by the rule in RowAccess,
 * and only then does projectRows() filter, limit and trim them, so a query can narrow what a
 * reader sees but not widen it. The stores and options are held by reference and must outlive the
 * RestApi.
 */
#include "devserver/rest/restapi.h"

#include "devserver/auth/authapi.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace devserver {

namespace {

// `details` and `hint` are sent as JSON null when there is nothing to say, so an error body has
// the same four keys whatever the cause.
HttpReply pgError(int status, const QString &code, const QString &message,
                  const QJsonValue &details = QJsonValue()) {
    return HttpReply::json(status, QJsonObject{{"code", code},
                                               {"message", message},
                                               {"details", details},
                                               {"hint", QJsonValue()}});
}

// An unknown table has no columns, so the answer for it is false. The comparison is
// case-sensitive.
bool hasColumn(const QString &table, const QString &column) {
    const auto cols = RowStore::columns(table);
    for (const auto &c : cols) {
        if (c.first == column)
            return true;
    }
    return false;
}

} // namespace

QString cellText(const QJsonValue &v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // 17 significant digits tell any two doubles apart, while a whole number stays plain: slot
        // 0 becomes "0", the text that `slot_index=eq.0` is compared with.
        return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null ends here and gets the same text as an empty string, so a caller that must tell the two
    // apart tests for null first, as matches() does.
    default:
        return QString();
    }
}

bool RowAccess::mayRead(const QString &userId, const QString &table, const QString &ownerId) {
    // Has to come before the comparison below: two empty ids are equal, and a reader without an
    // account would pass as the owner.
    if (userId.isEmpty() || ownerId.isEmpty())
        return false;
    if (userId == ownerId)
        return true;
    return table == QLatin1String("avatars") && m_groups.shareGroup(userId, ownerId);
}

QStringList RowAccess::readersBesidesOwner(const QString &table, const QString &ownerId) {
    // Mirrors the rule in mayRead() from the owner's side: a `status` row has no other readers.
    // Change the two together, or reads and the change feed will disagree.
    if (table != QLatin1String("avatars") || ownerId.isEmpty())
        return {};
    return m_groups.groupMatesOf(ownerId);
}

bool ColumnFilter::matches(const QJsonObject &row) const {
    const QJsonValue cell = row.value(column);
    const bool equal = !cell.isNull() && !cell.isUndefined() && cellText(cell) == value;
    // As in SQL, a null cell passes neither operator: a row whose `hat_id` is null is left out by
    // both `hat_id=eq.cap` and `hat_id=neq.cap`.
    return op == QLatin1String("eq") ? equal : (!equal && !cell.isNull());
}

std::optional<ColumnFilter> parseFilter(const QString &table, const QString &column,
                                        const QString &expr, QString *error) {
    if (!hasColumn(table, column)) {
        *error = QStringLiteral("column %1.%2 does not exist").arg(table, column.left(64));
        return std::nullopt;
    }
    // Only the first dot separates, so the value may hold more of them: "eq.a.b" gives the
    // operator "eq" and the value "a.b". Without a dot, or with one at the start, the operator
    // stays empty and is refused below.
    const int dot = expr.indexOf(u'.');
    const QString op = dot > 0 ? expr.left(dot) : QString();
    if (op != QLatin1String("eq") && op != QLatin1String("neq")) {
        *error = QStringLiteral("unsupported filter on %1").arg(column);
        return std::nullopt;
    }
    return ColumnFilter{column, op, expr.mid(dot + 1)};
}

std::optional<ReadQuery> parseReadQuery(const QString &table, const QUrlQuery &query,
                                        ReadQueryError *error) {
    ReadQuery out;
    // The items are taken still encoded so that a literal plus can be told from a space: '+' is
    // replaced first and percent-decoding follows, which turns "a+b%2Bc" into "a b+c". In the
    // other order both would end up as spaces.
    const auto items = query.queryItems(QUrl::FullyEncoded);
    for (const auto &[rawName, rawValue] : items) {
        const QString name = QUrl::fromPercentEncoding(rawName.toUtf8());
        const QString value =
            QUrl::fromPercentEncoding(QString(rawValue).replace(u'+', u' ').toUtf8());
        // Skipped here because any name not handled before the end of the loop is taken for a
        // column filter, and the key would be refused as an unknown column.
        if (name == QLatin1String("apikey"))
            continue;
        if (name == QLatin1String("select")) {
            for (QString c : value.split(u',', Qt::SkipEmptyParts)) {
                c = c.trimmed();
                if (c == QLatin1String("*")) {
                    for (const auto &col : RowStore::columns(table))
                        out.columns.append(col.first);
                } else if (hasColumn(table, c)) {
                    // A column asked for twice is listed twice, which does no harm: projectRows()
                    // inserts by name into an object.
                    out.columns.append(c);
                } else {
                    *error = {QStringLiteral("42703"),
                              QStringLiteral("column %1.%2 does not exist").arg(table, c.left(64))};
                    return std::nullopt;
                }
            }
            continue;
        }
        if (name == QLatin1String("limit")) {
            bool ok = false;
            out.limit = value.toInt(&ok);
            // Zero is a valid limit and returns no rows. Negative numbers are refused, which keeps
            // -1 free to mean "no limit" in ReadQuery.
            if (!ok || out.limit < 0) {
                *error = {QStringLiteral("PGRST100"),
                          QStringLiteral("\"failed to parse limit parameter\"")};
                return std::nullopt;
            }
            continue;
        }
        QString message;
        const auto filter = parseFilter(table, name, value, &message);
        if (!filter) {
            *error = {QStringLiteral("PGRST100"), message};
            return std::nullopt;
        }
        out.filters.append(*filter);
    }
    // Also reached with an empty `select=`, since SkipEmptyParts leaves nothing to append.
    if (out.columns.isEmpty())
        for (const auto &col : RowStore::columns(table))
            out.columns.append(col.first);
    return out;
}

QJsonArray projectRows(const QList<QJsonObject> &rows, const ReadQuery &query) {
    QJsonArray out;
    for (const QJsonObject &row : rows) {
        const bool keep = std::all_of(query.filters.cbegin(), query.filters.cend(),
                                      [&](const ColumnFilter &f) { return f.matches(row); });
        if (!keep)
            continue;
        // Tested after the filters, so the limit counts matching rows rather than rows looked at:
        // with limit 1 and a first row that fails its filter, the second can still be returned.
        if (query.limit >= 0 && out.size() >= query.limit)
            break;
        QJsonObject picked;
        for (const QString &c : query.columns)
            picked.insert(c, row.value(c));
        out.append(picked);
    }
    return out;
}

RestApi::RestApi(const ServerOptions &options, AccessTokens &tokens, RowStore &rows,
                 GroupStore &groups, RowAccess &access)
    : m_options(options), m_tokens(tokens), m_rows(rows), m_groups(groups), m_access(access) {}

void RestApi::registerRoutes(HttpServer &server) {
    // The route keeps `this`, so the RestApi has to live as long as the server may call it.
    server.route("GET", QStringLiteral("/rest/v1/:table"), [this](auto &r) { return read(r); });
}

QList<QJsonObject> RestApi::visibleRows(const QString &reader, const QString &table) {
    QList<QJsonObject> rows;
    if (reader.isEmpty())
        return rows;
    // The reader's own row comes first, then those of group mates, and this order decides which
    // rows survive a limit.
    QStringList owners{reader};
    if (table == QLatin1String("avatars"))
        owners += m_groups.groupMatesOf(reader);
    for (const QString &owner : owners) {
        // mayRead() has the last word on each owner, the candidates above being only a shortlist.
        if (!m_access.mayRead(reader, table, owner))
            continue;
        // Each owner adds at most one row: their status, or the avatar in slot 0. An owner without
        // a row is left out.
        if (table == QLatin1String("status")) {
            if (auto row = m_rows.status(owner))
                rows.append(*row);
        } else if (auto row = m_rows.avatar(owner, 0)) {
            rows.append(*row);
        }
    }
    return rows;
}

HttpReply RestApi::read(const HttpRequest &request) {
    if (auto refused = checkApiKey(request, m_options.publishableKey))
        return *refused;
    const QString table = request.params.value(QStringLiteral("table"));
    // Everything below counts on a known table: RowStore::columns() is empty for others, and
    // visibleRows() treats whatever is not `status` as `avatars`.
    if (table != QLatin1String("status") && table != QLatin1String("avatars"))
        return pgError(404, QStringLiteral("PGRST205"),
                       QStringLiteral("Could not find the table 'public.%1' in the schema cache")
                           .arg(table.left(64)));
    const QByteArray profile = request.header("accept-profile");
    if (!profile.isEmpty() && profile != "public")
        return pgError(406, QStringLiteral("PGRST106"),
                       QStringLiteral("The schema must be one of the following: public"));

    // Who is asking: the publishable key reads as nobody (no rows).
    QString reader;
    const QByteArray bearer = request.bearer();
    // A bearer equal to the publishable key is not a user token, so it skips verification and
    // leaves `reader` empty, as does a missing bearer.
    if (!bearer.isEmpty() && bearer != m_options.publishableKey.toUtf8()) {
        const TokenCheck check = m_tokens.verify(bearer);
        // Expiry is told apart from other token failures by its own code and header; the rest
        // share the answer below.
        if (check.problem == TokenProblem::Expired) {
            HttpReply r = pgError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
            r.setHeader("WWW-Authenticate",
                        "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
            return r;
        }
        if (!check.identity)
            return pgError(401, QStringLiteral("PGRST301"),
                           QStringLiteral("No suitable key or wrong key type"));
        reader = check.identity->userId;
    }

    ReadQueryError queryError;
    const auto query = parseReadQuery(table, request.query, &queryError);
    if (!query)
        return pgError(400, queryError.code, queryError.message);
    const QJsonArray out = projectRows(visibleRows(reader, table), *query);

    if (request.header("accept").contains("application/vnd.pgrst.object+json")) {
        // Counts rows after filters and limit, so `limit=1` can make a broader query fit the
        // single-object form. No rows is an error here, whereas the list form returns an empty
        // array.
        if (out.size() != 1)
            return pgError(406, QStringLiteral("PGRST116"),
                           QStringLiteral("Cannot coerce the result to a single JSON object"),
                           QStringLiteral("The result contains %1 rows").arg(out.size()));
        HttpReply r = HttpReply::json(200, out.at(0).toObject());
        r.setHeader("Content-Range", "0-0/*");
        return r;
    }
    HttpReply r = HttpReply::json(200, out);
    r.setHeader("Content-Range", out.isEmpty() ? QByteArray("*/*")
                                               : "0-" + QByteArray::number(out.size() - 1) + "/*");
    return r;
}

} // namespace devserver
