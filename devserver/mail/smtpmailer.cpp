/*
 * Delivers sign-in mails over SMTP with libcurl. sendSignInLink() composes the whole message on
 * the caller's thread and queues a job; submit() then runs one blocking transfer on a pool thread,
 * with readPayload() feeding it the bytes. The mailer and its jobs share one cancel flag, which
 * the destructor sets and curl's progress callback turns into an abort. The outcome goes to the
 * log and is not returned to the caller.
 */
#include "devserver/mail/smtpmailer.h"

#include "core/logcategories.h"
#include "devserver/mail/signinmail.h"

#include <QDateTime>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>

namespace devserver {

namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kTransferTimeoutSeconds = 60;

struct Upload {
    QByteArray data;
    qsizetype sent = 0;
};

// Hands curl the next piece. With 10 bytes left and room for 4, the calls return 4, 4, 2 and then
// 0, which curl takes as the end of the upload.
size_t readPayload(char *buffer, size_t size, size_t count, void *user) {
    auto *upload = static_cast<Upload *>(user);
    const size_t room = size * count;
    const auto left = static_cast<size_t>(upload->data.size() - upload->sent);
    const size_t n = left < room ? left : room;
    std::memcpy(buffer, upload->data.constData() + upload->sent, n);
    upload->sent += static_cast<qsizetype>(n);
    return n;
}

// Called about once a second even while waiting: a non-zero answer aborts.
int checkCancelled(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic_bool *>(user)->load() ? 1 : 0;
}

// One submission, on a worker thread. Returns an empty text or why it failed.
QString submit(const SmtpSettings &s, const QString &to, const QByteArray &message,
               std::atomic_bool *cancelled) {
    CURL *curl = curl_easy_init();
    if (!curl)
        return QStringLiteral("curl_easy_init failed");
    const QByteArray url = s.url.toUtf8(), user = s.user.toUtf8(), password = s.password.toUtf8(),
                     ca = s.caFile.toLocal8Bit(),
                     from = '<' + envelopeAddress(s.from).toUtf8() + '>',
                     rcpt = '<' + to.toUtf8() + '>';
    // curl copies string options, but it uses the recipient list and the upload state in place, so
    // both must live until the transfer has returned.
    curl_slist *recipients = curl_slist_append(nullptr, rcpt.constData());
    Upload upload{message, 0};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // smtp:// must switch to TLS before anything is sent; no plain fallback.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    if (!ca.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPayload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    // Keeps curl from using signals for its timeouts, which does not go together with transfers on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Progress is off by default, and checkCancelled() would then not be called.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancelled);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK)
        return QString();
    const QString reason = QString::fromUtf8(curl_easy_strerror(rc));
    const QString more = QString::fromUtf8(detail).trimmed();
    // curl's general text comes first; the detail is added only when it says something more.
    return more.isEmpty() || more == reason ? reason : reason + QStringLiteral(": ") + more;
}

} // namespace

SmtpMailer::SmtpMailer(SmtpSettings settings)
    : m_settings(std::move(settings)), m_cancelled(std::make_shared<std::atomic_bool>(false)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A few at once; the rest queue (each is bounded by the transfer timeout).
    m_pool.setMaxThreadCount(4);
}

SmtpMailer::~SmtpMailer() {
    // The order matters: the flag makes running transfers abort, clear() drops the jobs not yet
    // started, and waitForDone() lets the running ones return before curl's global state goes
    // away.
    m_cancelled->store(true);
    m_pool.clear();
    m_pool.waitForDone();
    curl_global_cleanup();
}

void SmtpMailer::sendSignInLink(const QString &email, const QString &link) {
    SignInMail mail;
    mail.from = m_settings.from;
    mail.to = email;
    mail.subject = m_settings.subject;
    mail.link = link;
    mail.date = QDateTime::currentDateTimeUtc();
    // One random id, 32 hex digits, serves both the boundary and the Message-ID, so the boundary
    // will not turn up in the text by chance.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::Id128);
    mail.boundary = "nookling-" + id;
    const QString domain = envelopeAddress(m_settings.from).section(u'@', 1);
    mail.messageId = '<' + id + '@' + (domain.isEmpty() ? "nookling" : domain.toLatin1()) + '>';
    const QByteArray message = composeSignInMail(mail);
    // The job holds copies, and the flag through its shared pointer, so it touches no member of
    // the mailer.
    m_pool.start([settings = m_settings, email, message, cancelled = m_cancelled] {
        const QString error = submit(settings, email, message, cancelled.get());
        if (!error.isEmpty())
            qCWarning(nookling::log::lcDevserver).noquote()
                << QStringLiteral("[devserver] sign-in mail to %1 not delivered: %2")
                       .arg(email, error);
        else
            qCInfo(nookling::log::lcDevserver).noquote()
                << QStringLiteral("[devserver] sign-in mail to %1 delivered").arg(email);
    });
}

} // namespace devserver
