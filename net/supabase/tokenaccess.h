#pragma once

#include "net/supabase/httpcall.h"

#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace nookling::net {

// Where authenticated calls get their bearer token.
struct TokenAccess {
    using TokenDone = std::function<void(const QString &token)>;

    // The token for a call about to go out: refreshed first when the wall clock
    // says it is due (a timer may have slept through its time). Empty when
    // signed out. May answer at once.
    std::function<void(TokenDone)> current;
    // After the service refused `rejected` (HTTP 401): a renewed token (no new
    // refresh when a newer one is already held); empty when none could be had.
    std::function<void(const QString &rejected, TokenDone)> renew;

    // A fixed source without refresh (tests, tools).
    static TokenAccess fromSource(std::function<QString()> source);
};

// Sends an authenticated request: the token comes from `tokens.current`; on a
// 401 it is renewed and the request sent once more (once only). `build`
// makes the request for a token (empty when there is none). Without a token
// and `requireToken`, nothing is sent and `done` gets nullopt on the next turn
// of the event loop. Cancelling the handle reaches whichever step is running.
CallHandle sendAuthorized(QNetworkAccessManager *nam, QObject *context, const TokenAccess &tokens,
                          bool requireToken, std::function<QNetworkRequest(const QString &)> build,
                          const QByteArray &verb, const QByteArray &body,
                          std::function<void(const std::optional<HttpResult> &)> done);

} // namespace nookling::net
