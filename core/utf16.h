#pragma once

#include <QString>

namespace nookling {

// The first `limit` UTF-16 code units of `text`, one fewer when the cut would
// split a surrogate pair.
QString truncateUtf16(const QString &text, int limit);

} // namespace nookling
