#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nookling::net {

// Asynchronous secret store (the OS keychain in the program, a fake in tests).
class SecretStore : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Ok, NotFound, Unavailable, Failed };

    using QObject::QObject;
    virtual void read(const QString &key, std::function<void(Outcome, QByteArray)> done) = 0;
    virtual void write(const QString &key, const QByteArray &data,
                       std::function<void(Outcome)> done) = 0;
    virtual void remove(const QString &key, std::function<void(Outcome)> done) = 0;
};

// The OS keychain through QtKeychain (Secret Service / KWallet, Windows
// Credential Manager, macOS Keychain), under the application's service name.
class KeychainSecretStore : public SecretStore {
    Q_OBJECT
public:
    explicit KeychainSecretStore(QObject *parent = nullptr);

    void read(const QString &key, std::function<void(Outcome, QByteArray)> done) override;
    void write(const QString &key, const QByteArray &data,
               std::function<void(Outcome)> done) override;
    void remove(const QString &key, std::function<void(Outcome)> done) override;
};

// Where the session's tokens live: the secret store under `key`; when the
// store reports that no keychain service exists, the file `fallbackPath`
// (created readable and writable by the owner only) with one warning line per
// file and process.
class SessionStorage : public QObject {
    Q_OBJECT
public:
    SessionStorage(SecretStore *secrets, QString key, QString fallbackPath,
                   QObject *parent = nullptr);

    void load(std::function<void(std::optional<QByteArray>)> done);
    void save(const QByteArray &data, std::function<void(bool)> done);
    void remove(std::function<void()> done);

    bool usesFile() const { return m_useFile; }
    QString fallbackPath() const { return m_fallbackPath; }

    // The default file for a profile folder.
    static QString defaultFallbackPath(const QString &profileDir);

private:
    void switchToFile();
    std::optional<QByteArray> readFile() const;
    bool writeFile(const QByteArray &data) const;
    void removeFile() const;

    SecretStore *m_secrets;
    QString m_key;
    QString m_fallbackPath;
    bool m_useFile = false;
};

// Writes `data` to `path` through a temporary file that is created with
// owner-only permissions before anything is written, then renamed over it.
bool writeOwnerOnlyFile(const QString &path, const QByteArray &data);

} // namespace nookling::net
