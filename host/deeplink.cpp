#include "host/deeplink.h"

#include <QByteArray>

namespace nookling::host {

namespace {

bool isC0ControlOrSpace(QChar c) {
    return c.unicode() <= 0x20;
}

bool isSpecialScheme(const QString &s) {
    return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("ws") ||
           s == QLatin1String("wss") || s == QLatin1String("ftp") || s == QLatin1String("file");
}

enum class EncodeSet { C0Control, Fragment, Query, Path, Userinfo };

bool inSet(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E)
        return true; // C0 controls and everything beyond ASCII
    switch (set) {
    case EncodeSet::C0Control:
        return false;
    case EncodeSet::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::Path:
        return inSet(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
               c == '}';
    case EncodeSet::Userinfo:
        return inSet(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
               c == '@' || (c >= '[' && c <= ']') || c == '|';
    }
    return false;
}

// UTF-8 percent-encodes the code points of `s` that are in `set`; existing
// escapes are left as they are.
QString percentEncode(const QString &s, EncodeSet set) {
    QString out;
    const QList<uint> points = s.toUcs4();
    for (uint cp : points) {
        if (!inSet(cp, set)) {
            out += QChar(static_cast<char16_t>(cp));
            continue;
        }
        const QByteArray bytes =
            QString::fromUcs4(reinterpret_cast<const char32_t *>(&cp), 1).toUtf8();
        for (unsigned char b : bytes)
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

bool isForbiddenHostCodePoint(QChar c) {
    switch (c.unicode()) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool isSingleDot(const QString &seg) {
    return seg == QLatin1String(".") || seg.compare(QLatin1String("%2e"), Qt::CaseInsensitive) == 0;
}

bool isDoubleDot(const QString &seg) {
    const QString s = seg.toLower();
    return s == QLatin1String("..") || s == QLatin1String(".%2e") || s == QLatin1String("%2e.") ||
           s == QLatin1String("%2e%2e");
}

} // namespace

std::optional<ParsedUrl> parseUrl(const QString &rawInput) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
    int b = 0;
    int e = rawInput.size();
    while (b < e && isC0ControlOrSpace(rawInput.at(b)))
        ++b;
    while (e > b && isC0ControlOrSpace(rawInput.at(e - 1)))
        --e;
    QString input;
    for (int i = b; i < e; ++i) {
        const QChar c = rawInput.at(i);
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            input += c;
    }

    // Scheme.
    if (input.isEmpty() || !(input.at(0).isLetter() && input.at(0).unicode() < 0x80))
        return std::nullopt;
    int i = 1;
    while (i < input.size()) {
        const QChar c = input.at(i);
        if (c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('+') ||
                                   c == QLatin1Char('-') || c == QLatin1Char('.')))
            ++i;
        else
            break;
    }
    if (i >= input.size() || input.at(i) != QLatin1Char(':'))
        return std::nullopt;
    ParsedUrl url;
    url.scheme = input.left(i).toLower();
    QString rest = input.mid(i + 1);

    if (isSpecialScheme(url.scheme)) {
        // Not ours: report the scheme so the caller can ignore it.
        url.href = url.scheme + QLatin1Char(':') + rest;
        return url;
    }

    // Split off fragment and query first; neither can contain the other's start
    // in a way that matters here ("#" ends the query, "?" inside a fragment stays).
    std::optional<QString> fragment;
    const int hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    std::optional<QString> query;
    const int qm = rest.indexOf(QLatin1Char('?'));
    if (qm >= 0) {
        query = rest.mid(qm + 1);
        rest.truncate(qm);
    }

    std::optional<QString> host;
    QString userinfo;
    QString port;
    bool opaquePath = false;
    QStringList path;

    if (rest.startsWith(QLatin1String("//"))) {
        rest = rest.mid(2);
        const int slash = rest.indexOf(QLatin1Char('/'));
        QString authority = slash >= 0 ? rest.left(slash) : rest;
        rest = slash >= 0 ? rest.mid(slash) : QString();
        const int at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QString info = authority.left(at);
            authority = authority.mid(at + 1);
            const int colon = info.indexOf(QLatin1Char(':'));
            const QString user = colon >= 0 ? info.left(colon) : info;
            userinfo = percentEncode(user, EncodeSet::Userinfo);
            if (colon >= 0) {
                const QString pass = percentEncode(info.mid(colon + 1), EncodeSet::Userinfo);
                if (!pass.isEmpty())
                    userinfo += QLatin1Char(':') + pass;
            }
        }
        QString hostText = authority;
        if (!authority.startsWith(QLatin1Char('['))) {
            const int colon = authority.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0) {
                hostText = authority.left(colon);
                const QString portText = authority.mid(colon + 1);
                for (QChar c : portText)
                    if (!c.isDigit() || c.unicode() >= 0x80)
                        return std::nullopt;
                if (!portText.isEmpty()) {
                    bool ok = false;
                    const uint value = portText.toUInt(&ok);
                    if (!ok || value > 65535)
                        return std::nullopt;
                    port = QString::number(value);
                }
            }
        } else {
            const int close = authority.indexOf(QLatin1Char(']'));
            if (close < 0)
                return std::nullopt;
            const QString after = authority.mid(close + 1);
            if (!after.isEmpty()) {
                if (!after.startsWith(QLatin1Char(':')))
                    return std::nullopt;
                const QString portText = after.mid(1);
                for (QChar c : portText)
                    if (!c.isDigit() || c.unicode() >= 0x80)
                        return std::nullopt;
                if (!portText.isEmpty()) {
                    bool ok = false;
                    const uint value = portText.toUInt(&ok);
                    if (!ok || value > 65535)
                        return std::nullopt;
                    port = QString::number(value);
                }
            }
            hostText = authority.left(close + 1).toLower();
            for (QChar c : hostText.mid(1, hostText.size() - 2))
                if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                      c == QLatin1Char(':') || c == QLatin1Char('.')))
                    return std::nullopt;
        }
        if (hostText.isEmpty() && (!userinfo.isEmpty() || at >= 0 || !port.isEmpty()))
            return std::nullopt;
        if (!hostText.startsWith(QLatin1Char('['))) {
            for (QChar c : hostText)
                if (isForbiddenHostCodePoint(c))
                    return std::nullopt;
            hostText = percentEncode(hostText, EncodeSet::C0Control);
        }
        host = hostText;
    }

    if (host || rest.startsWith(QLatin1Char('/'))) {
        if (rest.startsWith(QLatin1Char('/'))) {
            const QStringList segments = rest.mid(1).split(QLatin1Char('/'));
            for (int s = 0; s < segments.size(); ++s) {
                const bool last = s == segments.size() - 1;
                const QString &seg = segments.at(s);
                if (isDoubleDot(seg)) {
                    if (!path.isEmpty())
                        path.removeLast();
                    if (last)
                        path.append(QString());
                } else if (isSingleDot(seg)) {
                    if (last)
                        path.append(QString());
                } else {
                    path.append(percentEncode(seg, EncodeSet::Path));
                }
            }
        }
    } else {
        opaquePath = true;
    }

    QString href = url.scheme + QLatin1Char(':');
    if (host) {
        href += QLatin1String("//");
        if (!userinfo.isEmpty())
            href += userinfo + QLatin1Char('@');
        href += *host;
        if (!port.isEmpty())
            href += QLatin1Char(':') + port;
    } else if (!opaquePath && path.size() > 1 && path.first().isEmpty()) {
        href += QLatin1String("/.");
    }
    if (opaquePath) {
        QString opaque = percentEncode(rest, EncodeSet::C0Control);
        // Trailing spaces of an opaque path go when nothing follows it.
        if (!query && !fragment)
            while (opaque.endsWith(QLatin1Char(' ')))
                opaque.chop(1);
        href += opaque;
    } else {
        for (const QString &seg : path)
            href += QLatin1Char('/') + seg;
    }
    if (query)
        href += QLatin1Char('?') + percentEncode(*query, EncodeSet::Query);
    if (fragment)
        href += QLatin1Char('#') + percentEncode(*fragment, EncodeSet::Fragment);
    url.href = href;
    return url;
}

std::optional<QString> deepLinkFromArguments(const QStringList &arguments) {
    if (arguments.size() != 2)
        return std::nullopt;
    const auto url = parseUrl(arguments.at(1));
    if (!url || url->scheme != QLatin1String("nookling"))
        return std::nullopt;
    return url->href;
}

} // namespace nookling::host
