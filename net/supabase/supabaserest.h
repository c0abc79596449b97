#pragma once

#include "net/supabase/authrules.h"
#include "net/supabase/httpcall.h"
#include "net/supabase/supabaseauth.h"
#include "net/supabase/tokenaccess.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace nookling::net {

using ::nookling::EqFilters;
using ::nookling::RowResult;

// GET <base>/rest/v1/<table>?select=<columns>&<column>=eq.<value>...
// Every part is percent-encoded by us (commas of the column list as "%2C"), so
// no value can add a parameter or change the path.
QUrl restSelectUrl(const QUrl &base, const QString &table, const QString &select,
                   const EqFilters &eq);

// The maybe-single rule on a read's answer: 0 rows → none, 1 → the row,
// more → an error (as the service's own PGRST116); non-2xx → its error.
RowResult maybeSingleResult(const HttpResult &result);

// PostgREST reads of the auth/database project, with the signed-in user's
// token (or the publishable key when signed out): refreshed first when due,
// renewed once and sent again after a 401.
class SupabaseRest : public QObject {
    Q_OBJECT
public:
    using TokenSource = std::function<QString()>;

    SupabaseRest(SupabaseConfig config, QNetworkAccessManager *nam, TokenAccess tokens,
                 QObject *parent = nullptr);
    // A fixed token source, without refresh.
    SupabaseRest(SupabaseConfig config, QNetworkAccessManager *nam, TokenSource accessToken,
                 QObject *parent = nullptr);

    // `.from(table).select(select).eq(...).maybeSingle()`
    CallHandle maybeSingle(const QString &table, const QString &select, const EqFilters &eq,
                           std::function<void(const RowResult &)> done);

private:
    SupabaseConfig m_config;
    QNetworkAccessManager *m_nam;
    TokenAccess m_tokens;
};

} // namespace nookling::net
