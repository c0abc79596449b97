#pragma once

#include "core/records/serviceresults.h"
#include "net/supabase/httpcall.h"
#include "net/supabase/tokenaccess.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace nookling::net {

// The calls' outcome; the rules for `error` differ per call, see below.
using ::nookling::PresenceResult;

// "/groups/<id><suffix>" with the id percent-encoded as one path segment, so
// an id holding "/", "?" or ".." cannot reach another path.
QString groupPath(const QString &groupId, const QString &suffix = {});

// "/groups/visible-members?groupIds=<ids joined by ',' and form-encoded>":
// each comma travels as "%2C".
QString visibleMembersPath(const QStringList &groupIds);

// Reads JSON text of any kind (object, array or scalar).
std::optional<QJsonValue> parseJsonValue(const QByteArray &body);

// The groups panel's rules: non-2xx fails with the body's `error` field or
// "Request failed: <status>"; 204 succeeds with no value; other 2xx with the
// body as JSON.
PresenceResult requestHelperResult(const HttpResult &result);

// HTTP client of the presence server. Every call carries the current access
// token (refreshed first when due; renewed once and sent again after a 401)
// and returns a handle: cancel() aborts it and its callback never runs.
class PresenceApi : public QObject {
    Q_OBJECT
public:
    using TokenSource = std::function<QString()>;
    using Done = std::function<void(const PresenceResult &)>;

    PresenceApi(QString baseUrl, QNetworkAccessManager *nam, TokenAccess tokens,
                QObject *parent = nullptr);
    // A fixed token source, without refresh.
    PresenceApi(QString baseUrl, QNetworkAccessManager *nam, TokenSource accessToken,
                QObject *parent = nullptr);

    // The groups panel's request helper: fails with "Missing session" without
    // a token (no request is made); sends Content-Type on every call.
    CallHandle request(const QByteArray &method, const QString &path,
                       const std::optional<QJsonObject> &body, Done done);

    CallHandle listGroups(Done done);
    CallHandle groupDetail(const QString &groupId, Done done);
    // An empty (after trimming) displayName is left out of the body.
    CallHandle createGroup(const QString &name, const QString &displayName, Done done);
    CallHandle renameGroup(const QString &groupId, const QString &name, Done done);
    CallHandle createInvite(const QString &groupId, Done done);
    CallHandle joinGroup(const QString &code, const QString &displayName, Done done);
    CallHandle setNickname(const QString &groupId, const QString &displayName, Done done);
    CallHandle leaveGroup(const QString &groupId, bool deleteGroupIfLastOwner, Done done);

    // The friends list: non-2xx fails with "visible members failed: <status>".
    CallHandle visibleMembers(const QStringList &groupIds, Done done);
    // Pushes: non-2xx fails with the status code as `error` (and in `status`);
    // POST /status succeeds with the answer's JSON, PUT /avatar with no value.
    CallHandle postStatus(const QString &message, const QString &mood, Done done);
    CallHandle putAvatar(const QString &hairId, const QString &weaponId,
                         const QJsonObject &layerVisibility, Done done);
    // Account deletion: any 2xx is done; non-2xx fails with the status code.
    CallHandle deleteMe(Done done);

private:
    QNetworkRequest makeRequest(const QString &path, const QString &token,
                                bool withContentType) const;
    CallHandle send(const QByteArray &method, const QString &path,
                    const std::optional<QJsonObject> &body, bool withContentType,
                    std::function<PresenceResult(const HttpResult &)> interpret, Done done);

    QString m_baseUrl;
    QNetworkAccessManager *m_nam;
    TokenAccess m_tokens;
};

} // namespace nookling::net
