#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringView>

#include <functional>

// Diagnostic lines of the form "[Tag] text …" at three levels. They go through
// Qt's message handler, so tests can capture them and the program's handler
// can copy them to stderr and the log file in the profile.
//
// Each tag belongs to an area with its own logging category, so an area can be
// silenced without touching the code, e.g.
//   QT_LOGGING_RULES="nookling.socketio=false;nookling.host.info=false"
// Areas: nookling.host ([host], [single-instance], [tray]), nookling.startup,
// nookling.clickthrough, nookling.idle ([AFK]), nookling.auth ([SupabaseAuth],
// [AuthContext], [AuthGate], [SessionStorage]), nookling.realtime,
// nookling.socketio ([SocketIoClient], [socket.io]), nookling.avatar ([AvatarSyncLayer],
// [AvatarSession], [AvatarCanvas]), nookling.devserver, nookling.database; any other
// line falls under "nookling".
namespace nookling::log {

void info(const QString &line);
void warning(const QString &line);
void error(const QString &line);

// The area category of a line, chosen by its leading "[Tag]".
const QLoggingCategory &categoryFor(QStringView line);

// The profile's log file stops growing at this size: it is moved aside to
// "<path>.1" (replacing the older one) and a new file starts.
inline constexpr qint64 kMaxLogFileBytes = 1024 * 1024;

// Installs the program's handler: every message is written to stderr and
// appended to `logFilePath` (created if needed), rotated at `maxBytes`.
// Called once at start; a second call switches to the new file.
void installFileHandler(const QString &logFilePath, qint64 maxBytes = kMaxLogFileBytes);

} // namespace nookling::log
