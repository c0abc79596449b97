#include "host/deeplink.h"

#include <QByteArray>

#include <array>
#include <utility>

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

// Parsing stages of parseUrl, each a small piece of the WHATWG URL parser for
// a non-special scheme.

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
QString stripInput(const QString &raw) {
    qsizetype b = 0;
    qsizetype e = raw.size();
    while (b < e && isC0ControlOrSpace(raw.at(b)))
        ++b;
    while (e > b && isC0ControlOrSpace(raw.at(e - 1)))
        --e;
    QString input;
    for (qsizetype i = b; i < e; ++i) {
        const QChar c = raw.at(i);
        if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            input += c;
    }
    return input;
}

// The lower-cased scheme and everything after its ':'; nullopt without one.
std::optional<std::pair<QString, QString>> splitScheme(const QString &input) {
    if (input.isEmpty() || !(input.at(0).isLetter() && input.at(0).unicode() < 0x80))
        return std::nullopt;
    qsizetype i = 1;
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
    return std::pair{input.left(i).toLower(), input.mid(i + 1)};
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int hexValue(QChar c) {
    if (isAsciiDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// The text after a host's ':'. Empty means no port (this scheme has no
// default port); anything but ASCII digits, or a value above 65535, fails.
// Leading zeros go.
std::optional<QString> parsePort(QStringView text) {
    if (text.isEmpty())
        return QString();
    uint value = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        if (value > 65535)
            return std::nullopt;
    }
    return QString::number(value);
}

// The eight 16-bit pieces of an IPv6 address written between brackets,
// including the "::" shorthand and a trailing dotted IPv4 part.
// The dotted IPv4 form of an address's last two pieces, from `p` to the end.
bool parseIpv4Tail(QStringView in, qsizetype p, std::array<quint16, 8> &address, int &piece) {
    const auto at = [&](qsizetype i) { return i < in.size() ? in.at(i) : QChar(); };
    int numbersSeen = 0;
    while (p < in.size()) {
        if (numbersSeen > 0) {
            if (at(p) != QLatin1Char('.') || numbersSeen >= 4)
                return false;
            ++p;
        }
        if (!isAsciiDigit(at(p)))
            return false;
        std::optional<uint> part;
        while (isAsciiDigit(at(p))) {
            const uint digit = at(p).unicode() - '0';
            if (part && *part == 0)
                return false; // no leading zeros
            part = part ? *part * 10 + digit : digit;
            if (*part > 255)
                return false;
            ++p;
        }
        address[piece] = static_cast<quint16>(address[piece] * 0x100 + *part);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4)
            ++piece;
    }
    return numbersSeen == 4;
}

std::optional<std::array<quint16, 8>> parseIpv6(QStringView in) {
    std::array<quint16, 8> address{};
    int piece = 0;
    std::optional<int> compress;
    qsizetype p = 0;
    const auto at = [&](qsizetype i) { return i < in.size() ? in.at(i) : QChar(); };
    if (at(p) == QLatin1Char(':')) {
        if (at(p + 1) != QLatin1Char(':'))
            return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8)
            return std::nullopt;
        if (at(p) == QLatin1Char(':')) {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        uint value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hexValue(at(p)) >= 0) {
            value = value * 0x10 + static_cast<uint>(hexValue(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == QLatin1Char('.')) {
            // IPv4 in the last two pieces.
            if (length == 0 || piece > 6)
                return std::nullopt;
            if (!parseIpv4Tail(in, p - length, address, piece))
                return std::nullopt;
            break;
        }
        if (at(p) == QLatin1Char(':')) {
            ++p;
            if (p >= in.size())
                return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<quint16>(value);
    }
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces
// written as "::".
QString serialiseIpv6(const std::array<quint16, 8> &address) {
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    QString out;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += i == 0 ? QLatin1String("::") : QLatin1String(":");
            i += bestLength - 1;
            continue;
        }
        out += QString::number(address[i], 16);
        if (i != 7)
            out += QLatin1Char(':');
    }
    return out;
}

// A host of a non-special URL: "[IPv6]" or an opaque host.
std::optional<QString> parseHost(const QString &text) {
    if (text.startsWith(QLatin1Char('['))) {
        if (!text.endsWith(QLatin1Char(']')))
            return std::nullopt;
        const auto address = parseIpv6(QStringView(text).mid(1, text.size() - 2));
        if (!address)
            return std::nullopt;
        return QLatin1Char('[') + serialiseIpv6(*address) + QLatin1Char(']');
    }
    for (QChar c : text)
        if (isForbiddenHostCodePoint(c))
            return std::nullopt;
    return percentEncode(text, EncodeSet::C0Control);
}

// "user[:password]" as serialised: both encoded, an empty password dropped.
// Every '@' but the last one of the authority belongs to it.
QString parseUserinfo(const QString &info) {
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    QString out = percentEncode(colon >= 0 ? info.left(colon) : info, EncodeSet::Userinfo);
    if (colon >= 0) {
        const QString pass = percentEncode(info.mid(colon + 1), EncodeSet::Userinfo);
        if (!pass.isEmpty())
            out += QLatin1Char(':') + pass;
    }
    return out;
}

struct Authority {
    QString userinfo; // serialised, empty when none
    QString host;     // serialised
    QString port;     // empty when none
};

// What stands between "//" and the path: [userinfo@]host[:port].
std::optional<Authority> parseAuthority(const QString &text) {
    Authority out;
    QString hostPort = text;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        out.userinfo = parseUserinfo(text.left(at));
        hostPort = text.mid(at + 1);
        if (hostPort.isEmpty())
            return std::nullopt; // credentials need a host
    }
    // The host ends at the first ':' outside brackets.
    qsizetype colon = -1;
    bool inBrackets = false;
    for (qsizetype i = 0; i < hostPort.size() && colon < 0; ++i) {
        const QChar c = hostPort.at(i);
        if (c == QLatin1Char('['))
            inBrackets = true;
        else if (c == QLatin1Char(']'))
            inBrackets = false;
        else if (c == QLatin1Char(':') && !inBrackets)
            colon = i;
    }
    if (colon == 0)
        return std::nullopt; // a port needs a host
    if (colon > 0) {
        const auto port = parsePort(QStringView(hostPort).mid(colon + 1));
        if (!port)
            return std::nullopt;
        out.port = *port;
    }
    const auto host = parseHost(colon > 0 ? hostPort.left(colon) : hostPort);
    if (!host)
        return std::nullopt;
    out.host = *host;
    return out;
}

// A hierarchical path ("/a/b"): dot segments resolved, segments encoded.
QStringList parsePath(const QString &text) {
    QStringList path;
    if (!text.startsWith(QLatin1Char('/')))
        return path;
    const QStringList segments = text.mid(1).split(QLatin1Char('/'));
    for (qsizetype s = 0; s < segments.size(); ++s) {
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
    return path;
}

struct UrlParts {
    QString scheme;
    std::optional<Authority> authority;
    std::optional<QString> opaquePath; // "nookling:hello"
    QStringList path;                  // otherwise
    std::optional<QString> query;
    std::optional<QString> fragment;
};

QString serialise(const UrlParts &url) {
    QString href = url.scheme + QLatin1Char(':');
    if (url.authority) {
        href += QLatin1String("//");
        if (!url.authority->userinfo.isEmpty())
            href += url.authority->userinfo + QLatin1Char('@');
        href += url.authority->host;
        if (!url.authority->port.isEmpty())
            href += QLatin1Char(':') + url.authority->port;
    } else if (!url.opaquePath && url.path.size() > 1 && url.path.first().isEmpty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        href += QLatin1String("/.");
    }
    if (url.opaquePath) {
        QString opaque = percentEncode(*url.opaquePath, EncodeSet::C0Control);
        // Trailing spaces of an opaque path go when nothing follows it.
        if (!url.query && !url.fragment)
            while (opaque.endsWith(QLatin1Char(' ')))
                opaque.chop(1);
        href += opaque;
    } else {
        for (const QString &seg : url.path)
            href += QLatin1Char('/') + seg;
    }
    if (url.query)
        href += QLatin1Char('?') + percentEncode(*url.query, EncodeSet::Query);
    if (url.fragment)
        href += QLatin1Char('#') + percentEncode(*url.fragment, EncodeSet::Fragment);
    return href;
}

} // namespace

std::optional<ParsedUrl> parseUrl(const QString &rawInput) {
    const auto scheme = splitScheme(stripInput(rawInput));
    if (!scheme)
        return std::nullopt;
    UrlParts url;
    url.scheme = scheme->first;
    QString rest = scheme->second;

    if (isSpecialScheme(url.scheme)) {
        // Not ours: report the scheme so the caller can ignore it.
        return ParsedUrl{url.scheme, url.scheme + QLatin1Char(':') + rest};
    }

    // Fragment, then query: "#" ends the query, a "?" inside a fragment stays.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        url.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype qm = rest.indexOf(QLatin1Char('?'));
    if (qm >= 0) {
        url.query = rest.mid(qm + 1);
        rest.truncate(qm);
    }

    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        url.authority = parseAuthority(rest.mid(2, slash >= 0 ? slash - 2 : -1));
        if (!url.authority)
            return std::nullopt;
        rest = slash >= 0 ? rest.mid(slash) : QString();
    }
    if (url.authority || rest.startsWith(QLatin1Char('/')))
        url.path = parsePath(rest);
    else
        url.opaquePath = rest;
    return ParsedUrl{url.scheme, serialise(url)};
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
