/*
 * Builds the REST calls to the presence server and turns each HTTP answer into a PresenceResult. A
 * public call picks method, path and body and goes through send(), which serializes the body, lets
 * sendAuthorized() supply the token for makeRequest(), and hands the answer to the interpreter
 * chosen for that call before the caller's callback runs. The interpreters look at network failure
 * first, then at the status, and only then at the body. Calls share just the base URL, the network
 * manager and the token access.
 */
#include "net/presence/presenceapi.h"

#include "net/http/urlutil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

namespace nookling::net {

namespace {

const QString kMissingSession = QStringLiteral("Missing session");

// No HTTP answer exists here, so status is left unset. The fallback text makes sure a failure has
// a non-empty error.
PresenceResult networkFailure(const HttpResult &r) {
    PresenceResult out;
    out.error = r.errorString.isEmpty() ? QStringLiteral("Network error") : r.errorString;
    return out;
}

// A 2xx answer still fails when its body is not exactly one JSON value; status is kept so that the
// caller can tell this from a network failure. hasValue separates a body of "null" from an answer
// that carries no value.
PresenceResult jsonBodyResult(const HttpResult &r) {
    PresenceResult out;
    out.status = r.status;
    const std::optional<QJsonValue> value = parseJsonValue(r.body);
    if (!value) {
        out.error = QStringLiteral("Invalid JSON in answer (HTTP %1)").arg(r.status);
        return out;
    }
    out.ok = true;
    out.hasValue = true;
    out.value = *value;
    return out;
}

// The error is the bare number, "404" for a 404; the answer's body is not looked at.
PresenceResult statusCodeFailure(const HttpResult &r) {
    PresenceResult out;
    out.status = r.status;
    out.error = QString::number(r.status);
    return out;
}

} // namespace

// Only the id is encoded. The suffix is appended as it is, so it must bring its own leading slash
// and be valid in a URL already.
QString groupPath(const QString &groupId, const QString &suffix) {
    return QStringLiteral("/groups/") + encodeComponent(groupId) + suffix;
}

QString visibleMembersPath(const QStringList &groupIds) {
    return QStringLiteral("/groups/visible-members?groupIds=") +
           encodeComponent(groupIds.join(QLatin1Char(',')));
}

std::optional<QJsonValue> parseJsonValue(const QByteArray &body) {
    // Wrapped in an array so that scalars ("3", "null") parse as well.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body + "]", &error);
    // The count refuses an empty body, which wraps to "[]" with no element, and "1,2", which wraps
    // to two.
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

PresenceResult requestHelperResult(const HttpResult &r) {
    if (r.isNetworkFailure())
        return networkFailure(r);
    if (!r.isSuccess()) {
        PresenceResult out;
        out.status = r.status;
        const std::optional<QJsonValue> payload = parseJsonValue(r.body);
        // toObject() gives an empty object for any other kind of value, so an array, a scalar or a
        // missing field ends in the fallback text. An HTML page sent with a 502 does not parse at
        // all and gives "Request failed: 502".
        const QJsonValue error =
            payload ? payload->toObject().value(QLatin1String("error")) : QJsonValue();
        if (error.isString() && !error.toString().isEmpty())
            out.error = error.toString();
        else
            out.error = QStringLiteral("Request failed: %1").arg(r.status);
        return out;
    }
    // Has to come before the JSON step: a 204 has no body, and an empty body would be reported
    // there as invalid JSON.
    if (r.status == 204) {
        PresenceResult out;
        out.ok = true;
        out.status = 204;
        return out;
    }
    return jsonBodyResult(r);
}

// The network manager is kept as a plain pointer and not deleted here, so it must outlive the
// calls made through it.
PresenceApi::PresenceApi(QString baseUrl, QNetworkAccessManager *nam, TokenAccess tokens,
                         QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_nam(nam), m_tokens(std::move(tokens)) {}

// Wraps the plain function in a TokenAccess so that send() has a single way to get tokens.
PresenceApi::PresenceApi(QString baseUrl, QNetworkAccessManager *nam, TokenSource accessToken,
                         QObject *parent)
    : PresenceApi(std::move(baseUrl), nam, TokenAccess::fromSource(std::move(accessToken)),
                  parent) {}

QNetworkRequest PresenceApi::makeRequest(const QString &path, const QString &token,
                                         bool withContentType) const {
    // Strict parsing makes a wrongly encoded path an invalid URL instead of quietly repairing it,
    // so paths must arrive encoded, as groupPath() and visibleMembersPath() deliver them.
    QNetworkRequest request(QUrl(joinUrl(m_baseUrl, path), QUrl::StrictMode));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    if (withContentType)
        request.setRawHeader("Content-Type", "application/json");
    return request;
}

CallHandle PresenceApi::send(const QByteArray &method, const QString &path,
                             const std::optional<QJsonObject> &body, bool withContentType,
                             std::function<PresenceResult(const HttpResult &)> interpret,
                             Done done) {
    // No body and an empty object differ: nullopt sends no bytes, QJsonObject() sends "{}".
    const QByteArray payload =
        body ? QJsonDocument(*body).toJson(QJsonDocument::Compact) : QByteArray();
    // The token is a parameter of the request builder, not a capture, so a repeated send can carry
    // a renewed one. The builder reads m_baseUrl through `this`, so the object must be alive
    // whenever it runs.
    return sendAuthorized(
        m_nam, this, m_tokens, true,
        [this, path, withContentType](const QString &token) {
            return makeRequest(path, token, withContentType);
        },
        method, payload,
        [interpret = std::move(interpret),
         done = std::move(done)](const std::optional<HttpResult> &r) {
            // Without a result there was no token and no HTTP exchange, so the interpreter is
            // skipped and the error is set here.
            if (r) {
                done(interpret(*r));
                return;
            }
            PresenceResult out;
            out.error = kMissingSession;
            done(out);
        });
}

CallHandle PresenceApi::request(const QByteArray &method, const QString &path,
                                const std::optional<QJsonObject> &body, Done done) {
    return send(method, path, body, true, requestHelperResult, std::move(done));
}

CallHandle PresenceApi::listGroups(Done done) {
    return request("GET", QStringLiteral("/groups"), std::nullopt, std::move(done));
}

CallHandle PresenceApi::groupDetail(const QString &groupId, Done done) {
    return request("GET", groupPath(groupId), std::nullopt, std::move(done));
}

CallHandle PresenceApi::createGroup(const QString &name, const QString &displayName, Done done) {
    // Only displayName is optional: a blank name is still sent, as an empty string.
    QJsonObject body{{QStringLiteral("name"), name.trimmed()}};
    if (!displayName.trimmed().isEmpty())
        body.insert(QStringLiteral("displayName"), displayName.trimmed());
    return request("POST", QStringLiteral("/groups"), body, std::move(done));
}

CallHandle PresenceApi::renameGroup(const QString &groupId, const QString &name, Done done) {
    return request("PATCH", groupPath(groupId),
                   QJsonObject{{QStringLiteral("name"), name.trimmed()}}, std::move(done));
}

CallHandle PresenceApi::createInvite(const QString &groupId, Done done) {
    // Sends "{}" rather than nothing, so the body matches the JSON content type that request()
    // announces.
    return request("POST", groupPath(groupId, QStringLiteral("/invites")), QJsonObject(),
                   std::move(done));
}

CallHandle PresenceApi::joinGroup(const QString &code, const QString &displayName, Done done) {
    // Typed codes are normalized before sending: " ab12 " travels as "AB12".
    QJsonObject body{{QStringLiteral("code"), code.trimmed().toUpper()}};
    if (!displayName.trimmed().isEmpty())
        body.insert(QStringLiteral("displayName"), displayName.trimmed());
    return request("POST", QStringLiteral("/groups/join"), body, std::move(done));
}

// Unlike in createGroup() and joinGroup(), a blank displayName is sent as an empty string instead
// of being left out.
CallHandle PresenceApi::setNickname(const QString &groupId, const QString &displayName, Done done) {
    return request("PATCH", groupPath(groupId, QStringLiteral("/members/me")),
                   QJsonObject{{QStringLiteral("displayName"), displayName.trimmed()}},
                   std::move(done));
}

// The flag travels in the body of the DELETE, and is sent when false as well.
CallHandle PresenceApi::leaveGroup(const QString &groupId, bool deleteGroupIfLastOwner, Done done) {
    return request("DELETE", groupPath(groupId, QStringLiteral("/members/me")),
                   QJsonObject{{QStringLiteral("deleteGroupIfLastOwner"), deleteGroupIfLastOwner}},
                   std::move(done));
}

CallHandle PresenceApi::visibleMembers(const QStringList &groupIds, Done done) {
    // Has no body, hence no Content-Type. The rules differ from request(): the server's own error
    // text is not used, and there is no 204 case, so a success must bring JSON.
    return send(
        "GET", visibleMembersPath(groupIds), std::nullopt, false,
        [](const HttpResult &r) {
            if (r.isNetworkFailure())
                return networkFailure(r);
            if (!r.isSuccess()) {
                PresenceResult out;
                out.status = r.status;
                out.error = QStringLiteral("visible members failed: %1").arg(r.status);
                return out;
            }
            return jsonBodyResult(r);
        },
        std::move(done));
}

CallHandle PresenceApi::postStatus(const QString &message, const QString &mood, Done done) {
    // Message and mood are sent exactly as given, without trimming and also when empty.
    return send(
        "POST", QStringLiteral("/status"),
        QJsonObject{{QStringLiteral("message"), message}, {QStringLiteral("mood"), mood}}, true,
        [](const HttpResult &r) {
            if (r.isNetworkFailure())
                return networkFailure(r);
            if (!r.isSuccess())
                return statusCodeFailure(r);
            return jsonBodyResult(r);
        },
        std::move(done));
}

CallHandle PresenceApi::putAvatar(const QString &hairId, const QString &weaponId,
                                  const QJsonObject &layerVisibility, Done done) {
    return send(
        "PUT", QStringLiteral("/avatar"),
        QJsonObject{{QStringLiteral("hairId"), hairId},
                    {QStringLiteral("weaponId"), weaponId},
                    {QStringLiteral("layerVisibility"), layerVisibility}},
        true,
        [](const HttpResult &r) {
            if (r.isNetworkFailure())
                return networkFailure(r);
            if (!r.isSuccess())
                return statusCodeFailure(r);
            // The answer's body is ignored, so a 200 with any content and an empty 204 both
            // succeed, without a value.
            PresenceResult out;
            out.ok = true;
            out.status = r.status;
            return out;
        },
        std::move(done));
}

CallHandle PresenceApi::deleteMe(Done done) {
    return send(
        "DELETE", QStringLiteral("/me"), std::nullopt, false,
        [](const HttpResult &r) {
            if (r.isNetworkFailure())
                return networkFailure(r);
            if (!r.isSuccess())
                return statusCodeFailure(r);
            // As in putAvatar(), success rests on the status alone and no JSON is required.
            PresenceResult out;
            out.ok = true;
            out.status = r.status;
            return out;
        },
        std::move(done));
}

} // namespace nookling::net
