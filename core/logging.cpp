/*
 * Sends Qt's log messages to stderr and to a size-capped file. Installing sets the shared file
 * pointer first and registers the handler second. The swap and each write hold the same mutex, so
 * a thread that logs during a second install meets either the old file or the new one.
 */
#include "core/logging.h"

#include "core/logfile.h"

#include <QDateTime>
#include <QMutex>
#include <QtGlobal>

#include <cstdio>

namespace nookling::log {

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
    // Comes after both writes, each of which flushes, so the last message is handed over before
    // the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void installFileHandler(const QString &logFilePath, qint64 maxBytes) {
    {
        QMutexLocker lock(&s_mutex);
        delete s_file;
        // Nothing is opened yet: the folder and the file are made at the first append.
        s_file = new LogFile(logFilePath, maxBytes);
    }
    qInstallMessageHandler(handler);
}

void printBareLines() {
    qSetMessagePattern(QStringLiteral("%{message}"));
}

} // namespace nookling::log
