/*
 * Builds the bytes of one sign-in mail in memory, without sending anything. composeSignInMail()
 * writes the headers, a blank line, then the same message as plain text and as HTML between
 * boundary lines, and leaves each value to a helper that encodes it for its place. The sender is
 * read in two ways: with its name for the From header, and as a bare address for the SMTP
 * envelope.
 */
#include "devserver/mail/signinmail.h"

#include <QLocale>
#include <QStringList>

namespace devserver {

namespace {

// RFC 2047 encoded-word for anything beyond printable ASCII.
QByteArray headerText(const QString &text) {
    // Control characters count as non-ASCII too, so a line break in the text ends up inside the
    // base64 and cannot start a header line.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// "Name <address>": the name may need encoding, the address never does.
QByteArray senderHeader(const QString &sender) {
    // The last '<' is taken, so one inside the name stays part of the name.
    const qsizetype open = sender.lastIndexOf(u'<');
    if (open <= 0 || !sender.endsWith(u'>'))
        return sender.toLatin1();
    QString name = sender.left(open).trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2);
    const QByteArray address = sender.mid(open).toLatin1();
    if (name.isEmpty())
        return address;
    const QByteArray encoded = headerText(name);
    // An encoded-word must stand outside quotes, or mail readers would show it undecoded.
    if (encoded.startsWith("=?"))
        return encoded + ' ' + address;
    QByteArray quoted = encoded;
    // Backslashes go first; the other way round, the backslash put before a quote would itself be
    // doubled and the quote would end the string.
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + "\" " + address;
}

QByteArray rfc2822Date(const QDateTime &date) {
    const QDateTime utc = date.toUTC();
    // The C locale keeps day and month names English, as mail dates need, whatever the system's
    // language.
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() +
           " +0000";
}

QString htmlEscaped(const QString &text) {
    return text.toHtmlEscaped();
}

QByteArray plainPart(const SignInMail &mail) {
    const QStringList lines{
        QStringLiteral("Hello,"),
        QString(),
        QStringLiteral("Open this link to sign in to Nookling:"),
        QString(),
        mail.link,
        QString(),
        QStringLiteral("If you did not ask to sign in, you can ignore this mail."),
    };
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

QByteArray htmlPart(const SignInMail &mail) {
    // The link goes into an attribute as well as into visible text; escaping covers double quotes,
    // so it cannot end the href.
    const QString link = htmlEscaped(mail.link);
    const QStringList lines{
        QStringLiteral("<!DOCTYPE html>"),
        QStringLiteral("<html><head><meta charset=\"utf-8\"><title>%1</title></head><body>")
            .arg(htmlEscaped(mail.subject)),
        QStringLiteral("<p>Hello,</p>"),
        QStringLiteral("<p><a href=\"%1\">Sign in to Nookling</a></p>").arg(link),
        QStringLiteral("<p>Or copy this link into your browser:<br>%1</p>").arg(link),
        QStringLiteral("<p>If you did not ask to sign in, you can ignore this mail.</p>"),
        QStringLiteral("</body></html>"),
    };
    return lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

} // namespace

bool safeHeaderValue(const QString &value) {
    for (const QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

QString envelopeAddress(const QString &sender) {
    const qsizetype open = sender.lastIndexOf(u'<');
    if (open >= 0 && sender.endsWith(u'>'))
        return sender.mid(open + 1, sender.size() - open - 2).trimmed();
    return sender.trimmed();
}

QByteArray composeSignInMail(const SignInMail &mail) {
    const QByteArray b = mail.boundary;
    QByteArray out;
    out += "From: " + senderHeader(mail.from) + "\r\n";
    out += "To: <" + mail.to.toLatin1() + ">\r\n";
    out += "Subject: " + headerText(mail.subject) + "\r\n";
    out += "Date: " + rfc2822Date(mail.date) + "\r\n";
    out += "Message-ID: " + mail.messageId + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: multipart/alternative; boundary=\"" + b + "\"\r\n";
    out += "\r\n";
    out += "--" + b + "\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    out += plainPart(mail);
    // HTML comes second because mail readers prefer the last alternative they can show.
    out += "--" + b + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    out += htmlPart(mail);
    out += "--" + b + "--\r\n";
    return out;
}

} // namespace devserver
