#pragma once

// The real engines a cluster test starts on loopback: redis-server and
// HAProxy, each on a port the test picks, in a temporary folder, stopped by
// PID (SIGTERM, then SIGKILL) when the object goes.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <memory>

namespace clustertest {

// A port nobody listens on now (the kernel's pick, given back at once).
inline quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline bool waitForPort(quint16 port, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// One engine process, stopped by its PID.
class Engine {
public:
    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine() { stop(); }

    bool start(const QString &program, const QStringList &args, quint16 port) {
        const QString path = QStandardPaths::findExecutable(
            program, {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin")});
        if (path.isEmpty())
            return false;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(path, args);
        return m_process->waitForStarted(5000) && waitForPort(port, 5000);
    }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    void stop() {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(5000)) {
            ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
            m_process->waitForFinished(5000);
        }
    }

private:
    std::unique_ptr<QProcess> m_process;
};

// redis-server with nothing saved to disk, on `port`.
inline bool startRedis(Engine &redis, const QString &dir, quint16 port) {
    return redis.start(QStringLiteral("redis-server"),
                       {QStringLiteral("--port"), QString::number(port), QStringLiteral("--bind"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("--save"), QString(),
                        QStringLiteral("--appendonly"), QStringLiteral("no"),
                        QStringLiteral("--dir"), dir},
                       port);
}

// HAProxy balancing HTTP and WebSocket over the nodes' ports: a node that
// stops answering its check (every 300 ms) is taken out, a request that
// cannot reach one goes to another.
inline bool startHaproxy(Engine &haproxy, const QString &dir, quint16 port,
                         const QList<quint16> &nodes) {
    QString cfg = QStringLiteral("global\n  maxconn 4096\n"
                                 "defaults\n  mode http\n  timeout connect 1s\n"
                                 "  timeout client 60s\n  timeout server 60s\n"
                                 "  timeout tunnel 1h\n  option redispatch\n  retries 3\n"
                                 "frontend nodes\n  bind 127.0.0.1:%1\n  default_backend nodes\n"
                                 "backend nodes\n  balance roundrobin\n")
                      .arg(port);
    for (qsizetype i = 0; i < nodes.size(); ++i)
        cfg += QStringLiteral("  server n%1 127.0.0.1:%2 check inter 300 fall 1 rise 1\n")
                   .arg(i + 1)
                   .arg(nodes.at(i));
    const QString path = QDir(dir).filePath(QStringLiteral("haproxy.cfg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(cfg.toUtf8()) < 0)
        return false;
    file.close();
    return haproxy.start(QStringLiteral("haproxy"),
                         {QStringLiteral("-db"), QStringLiteral("-f"), path}, port);
}

} // namespace clustertest
