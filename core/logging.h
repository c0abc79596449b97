#pragma once

#include <QString>
#include <QtGlobal>

// Diagnostic lines of the form "[Tag] text …", logged with qCInfo, qCWarning
// and qCCritical under the area categories of core/logcategories.h. They go
// through Qt's message handler, so tests can capture them and the program's
// handler can copy them to stderr and the log file in the profile.
namespace nookling::log {

// The profile's log file stops growing at this size: it is moved aside to
// "<path>.1" (replacing the older one) and a new file starts.
inline constexpr qint64 kMaxLogFileBytes = 1024 * 1024;

// Installs the program's handler: every message is written to stderr and
// appended to `logFilePath` (created if needed), rotated at `maxBytes`.
// Called once at start; a second call switches to the new file.
void installFileHandler(const QString &logFilePath, qint64 maxBytes = kMaxLogFileBytes);

// For processes that keep Qt's own handler (the development server): lines
// are printed as written, without their category's name in front. The
// QT_MESSAGE_PATTERN environment variable still wins.
void printBareLines();

} // namespace nookling::log
