#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace nookling::host {

// Parses `input` with the WHATWG URL rules (no base URL) and returns the
// serialised URL, or nullopt when parsing fails. Special schemes (http, file,
// ...) are not normalised beyond their scheme: the host only acts on its own,
// non-special scheme, and for those this is exactly the standard's output.
struct ParsedUrl {
    QString scheme;
    QString href;
};
std::optional<ParsedUrl> parseUrl(const QString &input);

// The link a launch hands over: the argument list must hold exactly the
// program path and one entry that parses as a URL with the scheme "nookling".
std::optional<QString> deepLinkFromArguments(const QStringList &arguments);

} // namespace nookling::host
