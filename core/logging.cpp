#include "core/logging.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QtGlobal>

#include <cstdio>

namespace nookling::log {

void info(const QString &line) {
    qInfo().noquote() << line;
}

void warning(const QString &line) {
    qWarning().noquote() << line;
}

void error(const QString &line) {
    qCritical().noquote() << line;
}

namespace {

QMutex s_mutex;
QFile *s_file = nullptr;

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
    if (s_file && s_file->isOpen()) {
        const QByteArray stamp =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8();
        s_file->write(stamp + ' ' + levelName(type) + ' ' + text + '\n');
        s_file->flush();
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void installFileHandler(const QString &logFilePath) {
    {
        QMutexLocker lock(&s_mutex);
        if (!s_file) {
            s_file = new QFile(logFilePath);
            if (!s_file->open(QIODevice::Append | QIODevice::Text)) {
                delete s_file;
                s_file = nullptr;
            }
        }
    }
    qInstallMessageHandler(handler);
}

} // namespace nookling::log
