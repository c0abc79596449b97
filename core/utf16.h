#pragma once

#include <QString>

namespace nookling {

// The first `limit` UTF-16 code units of `text`, one fewer when the cut would
// split a surrogate pair.
QString truncateUtf16(const QString &text, int limit);

// `text` as it can be stored and read back unchanged through SQLite's and
// Qt's UTF-16 conversions: unpaired surrogates (which would take the next
// letter with them) and the noncharacters U+FFFE and U+FFFF (which SQLite
// reads back as U+FFFD) become U+FFFD, and a leading U+FEFF (which readers
// take for a byte-order mark and drop) becomes U+2060, the word joiner that
// carries the same zero-width no-break meaning.
QString storableText(const QString &text);

} // namespace nookling
