#pragma once

#include <QString>

#include <functional>

// Diagnostic lines of the form "[Tag] text …" at three levels. They go through
// Qt's message handler, so tests can capture them and the program's handler
// can copy them to stderr and the log file in the profile.
namespace nookling::log {

void info(const QString &line);
void warning(const QString &line);
void error(const QString &line);

// Installs the program's handler: every message is written to stderr and
// appended to `logFilePath` (created if needed). Safe to call once at start.
void installFileHandler(const QString &logFilePath);

} // namespace nookling::log
