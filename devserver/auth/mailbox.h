#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace devserver {

// The development mailbox: without SMTP settings sign-in mails are "sent"
// here (and printed); with them it stays empty, so only the recipient's real
// mailbox holds a link. It lives in memory only, so the database never holds
// a usable link.
class Mailbox {
public:
    struct Mail {
        QString email;
        QString link;
        QString sentAt;
    };
    void deliver(const Mail &mail);
    // {"email","link","sent_at"} objects, newest last.
    QJsonArray messagesFor(const QString &email) const;

    static constexpr int kKeepPerAddress = 20;

private:
    QHash<QString, QList<Mail>> m_mail;
};

} // namespace devserver
