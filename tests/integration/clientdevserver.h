#pragma once

// Runs a real nookling-server process for the client's integration tests
// (kills it by PID), and the email-link sign-in through its dev mailbox.

#include "integration/devserverharness.h"
#include "net/supabase/authrules.h"
#include "net/supabase/supabaseauth.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace nookling::testing {

inline const QString kDevKey = QStringLiteral("nookling-dev-publishable-key");

// The devserver with the settings the client tests use, on top of the
// devserver tests' own harness.
class DevServerProcess {
public:
    // `listen` is "127.0.0.1:0" for a fresh port or a port to take again.
    bool start(const QString &dataDir, int tokenLifetime,
               const QString &listen = QStringLiteral("127.0.0.1:0")) {
        m_server = std::make_unique<devtest::DevServer>();
        // A later --listen overrides the harness's default fresh port.
        return m_server->start(dataDir,
                               {QStringLiteral("--publishable-key"), kDevKey,
                                QStringLiteral("--token-lifetime"), QString::number(tokenLifetime),
                                QStringLiteral("--link-interval"), QStringLiteral("0"),
                                QStringLiteral("--listen"), listen});
    }

    QString baseUrl() const { return m_server ? m_server->baseUrl() : QString(); }
    quint16 port() const { return quint16(QUrl(baseUrl()).port()); }
    void kill() {
        if (m_server)
            m_server->kill();
    }

private:
    std::unique_ptr<devtest::DevServer> m_server;
};

struct RawReply {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// A plain request that follows no redirect.
inline RawReply rawRequest(QNetworkAccessManager &nam, const QByteArray &method, const QUrl &url,
                           const QList<std::pair<QByteArray, QByteArray>> &headers = {},
                           const QByteArray &body = {}) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[k, v] : headers)
        request.setRawHeader(k, v);
    QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    RawReply r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.location = reply->rawHeader("Location");
    reply->deleteLater();
    return r;
}

// The sign-in link of the latest mail to `email` from the dev mailbox.
inline QString latestLink(QNetworkAccessManager &nam, const QString &baseUrl,
                          const QString &email) {
    QUrl url(baseUrl + QStringLiteral("/dev/mailbox"));
    url.setQuery(QStringLiteral("email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const RawReply r = rawRequest(nam, "GET", url);
    const QJsonArray mails = QJsonDocument::fromJson(r.body).array();
    if (mails.isEmpty())
        return {};
    return mails.last().toObject().value(QStringLiteral("link")).toString();
}

// Follows the mailed link like a browser would, up to the program's own URL.
inline QUrl openLink(QNetworkAccessManager &nam, const QString &link) {
    const RawReply r = rawRequest(nam, "GET", QUrl(link));
    return r.status == 303 ? QUrl(QString::fromUtf8(r.location)) : QUrl();
}

// Email-link sign-in: request, mailbox, link, code exchange.
inline bool signInByEmail(net::SupabaseAuth &auth, QNetworkAccessManager &nam,
                          const QString &baseUrl, const QString &email,
                          QString *codeOut = nullptr) {
    bool sent = false;
    std::optional<net::ServiceError> error;
    auth.signInWithOtp(email, QStringLiteral("nookling://auth/callback"),
                       [&](const std::optional<net::ServiceError> &e) {
                           error = e;
                           sent = true;
                       });
    if (!QTest::qWaitFor([&] { return sent; }, 10000) || error)
        return false;
    const QUrl callback = openLink(nam, latestLink(nam, baseUrl, email));
    if (callback.scheme() != QLatin1String("nookling"))
        return false;
    const auto parsed = net::parseAuthCallback(callback);
    if (!parsed || parsed->code.isEmpty())
        return false;
    if (codeOut)
        *codeOut = parsed->code;
    bool done = false;
    bool ok = false;
    auth.exchangeCodeForSession(parsed->code, [&](const std::optional<net::Session> &s,
                                                  const std::optional<net::ServiceError> &) {
        ok = s.has_value();
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, 10000) && ok;
}

} // namespace nookling::testing
