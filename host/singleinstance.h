#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace nookling::host {

// One running instance per identifier, OS user and profile folder. The first
// process holds a lock file (so two launches at the same moment cannot both
// start; the lock of a crashed instance is taken over) and listens on a local
// socket. A later launch sends its argument list and working directory there
// and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Primary,     // we hold the guard: start normally
        HandedOver,  // the running instance has our arguments: exit 0
        Unreachable, // someone holds the guard but cannot be reached: start normally
        Failed       // we hold the lock but cannot listen for later launches: see error()
    };

    SingleInstance(const QString &identifier, const QString &profileDir, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the guard or hands `arguments` over. Blocks for at most a few
    // seconds while a just-started instance brings up its socket.
    Outcome claim(const QStringList &arguments, const QString &workingDirectory);

    // Why the last claim() failed.
    QString error() const { return m_error; }

    // The name shared by the lock file and the socket (exposed for tests).
    QString key() const { return m_key; }

    // Pure: the key for the identifier, user and profile folder.
    static QString keyFor(const QString &identifier, const QString &user,
                          const QString &profileDir);

signals:
    void secondLaunch(const QStringList &arguments, const QString &workingDirectory);

private:
    bool handOver(const QStringList &arguments, const QString &workingDirectory);
    bool listen();
    void readConnection(QLocalSocket *socket);

    QString m_key;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace nookling::host
