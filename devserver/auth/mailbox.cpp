/*
 * Keeps the latest mails of each address in a hash and hands them out as JSON.
 */
#include "devserver/auth/mailbox.h"

#include <QJsonObject>

namespace devserver {

void Mailbox::deliver(const Mail &mail) {
    auto &list = m_mail[mail.email];
    list.append(mail);
    // The list is in order of delivery, so the oldest goes first: mail 21 pushes out mail 1.
    while (list.size() > kKeepPerAddress)
        list.removeFirst();
}

QJsonArray Mailbox::messagesFor(const QString &email) const {
    QJsonArray out;
    const auto it = m_mail.constFind(email);
    if (it == m_mail.constEnd())
        return out;
    for (const Mail &m : *it)
        out.append(QJsonObject{{"email", m.email}, {"link", m.link}, {"sent_at", m.sentAt}});
    return out;
}

} // namespace devserver
