#include "core/logging.h"

#include "core/logfile.h"

#include <QDateTime>
#include <QMutex>
#include <QtGlobal>

#include <cstdio>

namespace nookling::log {

namespace {

Q_LOGGING_CATEGORY(lcGeneral, "nookling")
Q_LOGGING_CATEGORY(lcHost, "nookling.host")
Q_LOGGING_CATEGORY(lcStartup, "nookling.startup")
Q_LOGGING_CATEGORY(lcClickThrough, "nookling.clickthrough")
Q_LOGGING_CATEGORY(lcIdle, "nookling.idle")
Q_LOGGING_CATEGORY(lcAuth, "nookling.auth")
Q_LOGGING_CATEGORY(lcRealtime, "nookling.realtime")
Q_LOGGING_CATEGORY(lcSocketIo, "nookling.socketio")
Q_LOGGING_CATEGORY(lcAvatar, "nookling.avatar")
Q_LOGGING_CATEGORY(lcPresence, "nookling.presence")
Q_LOGGING_CATEGORY(lcDevserver, "nookling.devserver")
Q_LOGGING_CATEGORY(lcDatabase, "nookling.database")

struct TagArea {
    QLatin1StringView tag;
    const QLoggingCategory &(*category)();
};

const TagArea kAreas[] = {
    {QLatin1StringView("host"), lcHost},
    {QLatin1StringView("single-instance"), lcHost},
    {QLatin1StringView("tray"), lcHost},
    {QLatin1StringView("startup"), lcStartup},
    {QLatin1StringView("click-through"), lcClickThrough},
    {QLatin1StringView("AFK"), lcIdle},
    {QLatin1StringView("SupabaseAuth"), lcAuth},
    {QLatin1StringView("AuthContext"), lcAuth},
    {QLatin1StringView("AuthGate"), lcAuth},
    {QLatin1StringView("SessionStorage"), lcAuth},
    {QLatin1StringView("Realtime"), lcRealtime},
    {QLatin1StringView("SocketIoClient"), lcSocketIo},
    {QLatin1StringView("socket.io"), lcSocketIo},
    {QLatin1StringView("AvatarSyncLayer"), lcAvatar},
    {QLatin1StringView("AvatarSession"), lcAvatar},
    {QLatin1StringView("AvatarCanvas"), lcAvatar},
    {QLatin1StringView("PresenceSocketLayer"), lcPresence},
    {QLatin1StringView("devserver"), lcDevserver},
    {QLatin1StringView("Database"), lcDatabase},
};

void emitLine(QtMsgType type, const QString &line) {
    if (!categoryFor(line).isEnabled(type))
        return;
    // The area only decides whether the line is printed. It is emitted under Qt's
    // default category so that Qt's own handler (in processes that keep it) prints
    // the line as it is, without a "nookling.area: " prefix.
    QMessageLogger logger;
    switch (type) {
    case QtInfoMsg:
        logger.info().noquote() << line;
        break;
    case QtWarningMsg:
        logger.warning().noquote() << line;
        break;
    default:
        logger.critical().noquote() << line;
        break;
    }
}

} // namespace

const QLoggingCategory &categoryFor(QStringView line) {
    if (line.startsWith(u'[')) {
        const qsizetype end = line.indexOf(u']');
        if (end > 0) {
            const QStringView tag = line.mid(1, end - 1);
            for (const TagArea &area : kAreas)
                if (tag == area.tag)
                    return area.category();
        }
    }
    return lcGeneral();
}

void info(const QString &line) {
    emitLine(QtInfoMsg, line);
}

void warning(const QString &line) {
    emitLine(QtWarningMsg, line);
}

void error(const QString &line) {
    emitLine(QtCriticalMsg, line);
}

namespace {

QMutex s_mutex;
// Never freed: Qt may still log while static objects are being destroyed.
LogFile *s_file = nullptr;

const char *levelName(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "info";
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &msg) {
    const QByteArray text = msg.toUtf8();
    QMutexLocker lock(&s_mutex);
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
    if (s_file) {
        const QByteArray stamp =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        s_file->append(stamp + ' ' + levelName(type) + ' ' + text + '\n');
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void installFileHandler(const QString &logFilePath, qint64 maxBytes) {
    {
        QMutexLocker lock(&s_mutex);
        delete s_file;
        s_file = new LogFile(logFilePath, maxBytes);
    }
    qInstallMessageHandler(handler);
}

} // namespace nookling::log
