#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;

namespace nookling::net {

// What came back from one HTTP call. `status` is 0 when no HTTP answer arrived
// (connection refused, reset, DNS...), in which case `errorString` says why.
struct HttpResult {
    int status = 0;
    QByteArray body;
    QString errorString;

    bool isSuccess() const { return status >= 200 && status < 300; }
    bool isNetworkFailure() const { return status == 0; }
};

class HttpCall;

// Handle of a call in flight. cancel() aborts the reply and guarantees that the
// completion callback never runs; a no-op once the call has finished.
class CallHandle {
public:
    CallHandle() = default;
    explicit CallHandle(HttpCall *call);

    void cancel();
    bool isActive() const;

private:
    QPointer<HttpCall> m_call;
};

// One request/answer exchange on a QNetworkAccessManager. Deletes itself after
// the callback ran or after it was cancelled. When `context` is destroyed
// first, the reply is aborted and the callback is dropped.
class HttpCall : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const HttpResult &)>;

    static CallHandle start(QNetworkAccessManager *nam, const QNetworkRequest &request,
                            const QByteArray &verb, const QByteArray &body, QObject *context,
                            Done done);

    // A call that makes no request: `fn` runs on the next turn of the event
    // loop unless cancelled first (for failures known before sending).
    static CallHandle deferred(QObject *context, std::function<void()> fn);

    // A call made of steps (waiting for a token, the request, a retry), owned
    // by `context`. cancel() reaches the step last given to setStep(); the
    // steps' callbacks check isDone() and the owner ends it with complete().
    static HttpCall *steps(QObject *context);
    void setStep(CallHandle step) { m_step = std::move(step); }
    bool isDone() const { return m_finished; }
    void complete();

    void cancel();
    ~HttpCall() override;

private:
    HttpCall(QNetworkReply *reply, QObject *context, Done done);
    HttpCall(QObject *context, std::function<void()> fn);
    explicit HttpCall(QObject *context);
    void onFinished();

    QPointer<QNetworkReply> m_reply;
    Done m_done;
    std::function<void()> m_deferred;
    CallHandle m_step;
    bool m_finished = false;
};

} // namespace nookling::net
