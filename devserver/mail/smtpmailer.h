#pragma once

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace devserver {

// Where and as whom sign-in mails are submitted.
struct SmtpSettings {
    QString url; // smtp://host:587 (STARTTLS required) or smtps://host:465
    QString user;
    QString password;
    QString caFile; // extra authority to trust; empty: the system's
    QString from;
    QString subject;
};

// Sends sign-in mails through libcurl on worker threads, so a slow mail
// server never holds up the event loop. A failed delivery is logged with the
// recipient and curl's reason, never with the link.
class SmtpMailer {
public:
    explicit SmtpMailer(SmtpSettings settings);
    ~SmtpMailer(); // cancels what is still being sent and waits for it

    SmtpMailer(const SmtpMailer &) = delete;
    SmtpMailer &operator=(const SmtpMailer &) = delete;

    void sendSignInLink(const QString &email, const QString &link);

private:
    SmtpSettings m_settings;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    QThreadPool m_pool;
};

} // namespace devserver
