#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace nookling::ui {

inline const QString kAuthCallbackUrl = QStringLiteral("nookling://auth/callback");

// The URL strings of a "deep-link://new-url" payload (a list of strings; a
// lone string is taken as a list of one), in order; anything else is dropped.
QStringList deepLinkUrls(const QJsonValue &payload);

// The authorisation code of a sign-in callback: only
// "nookling://auth/callback?code=<non-empty>" with nothing else in front of
// the path (no user, port or other host). Tokens in a fragment, errors, other
// paths and other schemes give none.
std::optional<QString> callbackCode(const QString &url);

// The address the login form sends: trimmed of surrounding white space.
QString trimmedEmail(const QString &typed);

// Whether `email` (already trimmed) has the form of an email address, as the
// field's own validation would accept it: one "@", a non-empty local part of
// allowed characters, and a domain of dot-separated labels.
bool isPlausibleEmail(const QString &email);

} // namespace nookling::ui
