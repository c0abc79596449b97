#include "host/singleinstance.h"

#include "core/logging.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace nookling::host {

namespace {

QString currentUser() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return user;
}

QString lockDirectory() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

// Messages on the socket: one JSON object per connection, newline-terminated.
constexpr int kHandOverTimeoutMs = 3000;

} // namespace

QString SingleInstance::keyFor(const QString &identifier, const QString &user,
                               const QString &profileDir) {
    const QByteArray digest =
        QCryptographicHash::hash((user + QLatin1Char('\n') + QDir::cleanPath(profileDir)).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return identifier + QLatin1Char('-') + QString::fromLatin1(digest);
}

SingleInstance::SingleInstance(const QString &identifier, const QString &profileDir,
                               QObject *parent)
    : QObject(parent), m_key(keyFor(identifier, currentUser(), profileDir)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

SingleInstance::Outcome SingleInstance::claim(const QStringList &arguments,
                                              const QString &workingDirectory) {
    m_lock = std::make_unique<QLockFile>(lockDirectory() + QLatin1Char('/') + m_key +
                                         QStringLiteral(".lock"));
    // Never stale by age: only a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    // Holding the lock without a socket would leave later launches stuck
    // behind an instance they cannot reach: that is a failed start.
    const auto primary = [this] {
        if (listen())
            return Outcome::Primary;
        m_error = QStringLiteral("single-instance guard cannot listen: ") +
                  (m_server ? m_server->errorString() : QString());
        m_lock->unlock();
        return Outcome::Failed;
    };
    if (m_lock->tryLock(0))
        return primary();
    // Someone holds the guard. Its socket may not be up yet if it started a
    // moment ago, so keep trying for a short while.
    QDeadlineTimer deadline(kHandOverTimeoutMs);
    while (!deadline.hasExpired()) {
        if (handOver(arguments, workingDirectory))
            return Outcome::HandedOver;
        if (m_lock->tryLock(0))
            return primary(); // the holder died meanwhile: we are the instance now
        QThread::msleep(50);
    }
    m_lock.reset();
    return Outcome::Unreachable;
}

bool SingleInstance::handOver(const QStringList &arguments, const QString &workingDirectory) {
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(500))
        return false;
    const QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(arguments)},
                              {QStringLiteral("cwd"), workingDirectory}};
    socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(1000))
        return false;
    // The running instance answers "ok" once it has taken the message.
    if (!socket.waitForReadyRead(1000))
        return false;
    return socket.readAll().startsWith("ok");
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A crashed instance may have left its socket file behind.
    QLocalServer::removeServer(m_key);
    if (!m_server->listen(m_key))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            readConnection(socket);
    });
    return true;
}

void SingleInstance::readConnection(QLocalSocket *socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
            return;
        const QJsonDocument doc = QJsonDocument::fromJson(socket->readLine());
        if (!doc.isObject()) {
            socket->disconnectFromServer();
            return;
        }
        socket->write("ok\n");
        socket->flush();
        const QJsonObject obj = doc.object();
        QStringList args;
        for (const auto &v : obj.value(QStringLiteral("args")).toArray())
            args << v.toString();
        emit secondLaunch(args, obj.value(QStringLiteral("cwd")).toString());
    });
}

} // namespace nookling::host
