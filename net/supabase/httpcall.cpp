/*
 * Runs one cancellable piece of network work as a self-deleting object: a request, a deferred
 * function or a chain of steps. Callers hold a CallHandle, which watches the object without owning
 * it, while the context owns it as its parent. Completion and cancellation both set m_finished, so
 * whichever comes first wins, and deletion goes through deleteLater().
 */
#include "net/supabase/httpcall.h"

#include "net/http/certificatelog.h"

#include <QNetworkAccessManager>
#include <QSslError>
#include <QTimer>

namespace nookling::net {

CallHandle::CallHandle(HttpCall *call) : m_call(call) {}

void CallHandle::cancel() {
    // The pointer turns null once the call has deleted itself, so a handle may outlive its call.
    if (m_call)
        m_call->cancel();
    m_call.clear();
}

// Stays true until the call object is really deleted, so it can still be true while the completion
// callback runs.
bool CallHandle::isActive() const {
    return !m_call.isNull();
}

CallHandle HttpCall::start(QNetworkAccessManager *nam, const QNetworkRequest &request,
                           const QByteArray &verb, const QByteArray &body, QObject *context,
                           Done done) {
    QNetworkReply *reply = nullptr;
    // Null and empty differ here: an empty but non-null body goes through the overload that takes
    // a body, even for GET.
    if (body.isNull() && (verb == "GET" || verb == "DELETE"))
        reply = nam->sendCustomRequest(request, verb);
    else
        reply = nam->sendCustomRequest(request, verb, body);
    return CallHandle(new HttpCall(reply, context, std::move(done)));
}

HttpCall::HttpCall(QNetworkReply *reply, QObject *context, Done done)
    : QObject(context), m_reply(reply), m_done(std::move(done)) {
    connect(reply, &QNetworkReply::finished, this, &HttpCall::onFinished);
    // A server whose certificate is not trusted (a private authority the
    // system does not know yet) only shows as a failed call otherwise.
    connect(reply, &QNetworkReply::sslErrors, this, [reply](const QList<QSslError> &errors) {
        logCertificateRefused(QStringLiteral("[http]"), reply->url(), errors);
    });
}

HttpCall::HttpCall(QObject *context, std::function<void()> fn)
    : QObject(context), m_deferred(std::move(fn)) {
    QTimer::singleShot(0, this, [this] {
        if (m_finished)
            return;
        m_finished = true;
        // Moved to a local, with the deletion already scheduled, because the function may destroy
        // the context and this object with it.
        auto run = std::move(m_deferred);
        m_deferred = nullptr;
        deleteLater();
        if (run)
            run();
    });
}

CallHandle HttpCall::deferred(QObject *context, std::function<void()> fn) {
    return CallHandle(new HttpCall(context, std::move(fn)));
}

HttpCall::HttpCall(QObject *context) : QObject(context) {}

HttpCall *HttpCall::steps(QObject *context) {
    return new HttpCall(context);
}

void HttpCall::complete() {
    if (m_finished)
        return;
    m_finished = true;
    // Replacing the handle only forgets the step; it does not cancel it.
    m_step = CallHandle();
    deleteLater();
}

HttpCall::~HttpCall() {
    // Destroyed with its context while still running: the caller went away.
    cancel();
}

void HttpCall::cancel() {
    // The callbacks go first and the reply is disconnected before abort(), which emits finished()
    // and would otherwise enter onFinished().
    m_done = nullptr;
    m_deferred = nullptr;
    m_step.cancel();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        m_reply.clear();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (!m_finished) {
        m_finished = true;
        deleteLater();
    }
}

void HttpCall::onFinished() {
    if (m_finished || !m_reply)
        return;
    m_finished = true;
    QNetworkReply *reply = m_reply;
    m_reply.clear();
    HttpResult result;
    // Without an HTTP answer the attribute is invalid and status stays 0. A 404 keeps its status
    // and body and gets no errorString.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        result.status = status.toInt();
    result.body = reply->readAll();
    if (result.status == 0)
        result.errorString = reply->errorString();
    reply->deleteLater();
    // Taken out of the member first, since the callback may destroy this object.
    Done done = std::move(m_done);
    m_done = nullptr;
    deleteLater();
    if (done)
        done(result);
}

} // namespace nookling::net
