#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace devserver {

// What a sign-in mail says and who sends it.
struct SignInMail {
    QString from; // "Name <address>" or a bare address
    QString to;   // a validated address
    QString subject;
    QString link;
    QDateTime date;
    QByteArray boundary;  // separates the plain-text and HTML parts
    QByteArray messageId; // "<id@host>"
};

// Pure: the whole message (headers and a multipart/alternative body with a
// plain-text and an HTML part), CRLF line ends, ready for SMTP DATA.
QByteArray composeSignInMail(const SignInMail &mail);

// The bare address of a "Name <address>" sender, for the envelope.
QString envelopeAddress(const QString &sender);

// Whether a header value may be used as is: no line breaks, no control
// characters, so nothing can add a header of its own.
bool safeHeaderValue(const QString &value);

} // namespace devserver
