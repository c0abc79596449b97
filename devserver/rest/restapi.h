#pragma once

#include "devserver/auth/tokens.h"
#include "devserver/http/httpserver.h"
#include "devserver/options.h"
#include "devserver/presence/groups.h"
#include "devserver/rows/rowstore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QUrlQuery>

namespace devserver {

// Who may read a row: the owner of a `status` row; the owner and everyone who
// shares a group with the owner for an `avatars` row. Shared by REST reads
// and the change feed.
class RowAccess {
public:
    explicit RowAccess(GroupStore &groups) : m_groups(groups) {}
    bool mayRead(const QString &userId, const QString &table, const QString &ownerId);
    // Everyone but the owner who may read the owner's rows of `table`.
    QStringList readersBesidesOwner(const QString &table, const QString &ownerId);

private:
    GroupStore &m_groups;
};

// A cell as PostgREST compares it in text form (empty for null).
QString cellText(const QJsonValue &v);

// One column filter of a read: "user_id=eq.X" style.
struct ColumnFilter {
    QString column;
    QString op; // "eq" or "neq"
    QString value;
    bool matches(const QJsonObject &row) const;
};

// Parses "col=op.value"-style items; `error` is set for unknown columns or
// operators. Pure, shared with the change feed's filter.
std::optional<ColumnFilter> parseFilter(const QString &table, const QString &column,
                                        const QString &expr, QString *error);

// What a read asks for: the columns to return (in the order asked, all of the
// table's when select= is absent), the filters every row must pass and the
// most rows to return (-1: no limit).
struct ReadQuery {
    QStringList columns;
    QList<ColumnFilter> filters;
    int limit = -1;
};

// Why a read's query was refused: a PostgREST error code and message.
struct ReadQueryError {
    QString code;
    QString message;
};

// Pure: parses select=, limit= and "column=op.value" filters of a read of
// `table` (a known table); apikey= is ignored. Names and values are
// percent-decoded, '+' read as a space.
std::optional<ReadQuery> parseReadQuery(const QString &table, const QUrlQuery &query,
                                        ReadQueryError *error);

// Pure: the rows that pass every filter, at most `limit` of them, with only
// the asked columns.
QJsonArray projectRows(const QList<QJsonObject> &rows, const ReadQuery &query);

// GET /rest/v1/status and /rest/v1/avatars with select= and eq. filters.
class RestApi {
public:
    RestApi(const ServerOptions &options, AccessTokens &tokens, RowStore &rows, GroupStore &groups,
            RowAccess &access);
    void registerRoutes(HttpServer &server);

private:
    HttpReply read(const HttpRequest &request);
    // The rows of `table` that `reader` may read (none for nobody).
    QList<QJsonObject> visibleRows(const QString &reader, const QString &table);

    const ServerOptions &m_options;
    AccessTokens &m_tokens;
    RowStore &m_rows;
    GroupStore &m_groups;
    RowAccess &m_access;
};

} // namespace devserver
