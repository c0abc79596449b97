#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace nookling::net {

// Asynchronous secret store (the system's own in the program, a fake in tests).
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

// Where the session's tokens live: the secret store under `key`; when the
// store reports that no keychain service exists, the file `fallbackPath`
// (created readable and writable by the owner only) with one warning line per
// file and process.
//
// A second entry holds the verifier of a pending email-link sign-in, so a link
// asked for before a restart still signs in: in the secret store under
// verifierStorageKey(key), or in verifierFallbackPath() beside the session file.
class SessionStorage : public QObject {
    Q_OBJECT
public:
    enum class Entry { Session, CodeVerifier };

    SessionStorage(SecretStore *secrets, QString key, QString fallbackPath,
                   QObject *parent = nullptr);

    void load(std::function<void(std::optional<QByteArray>)> done) {
        load(Entry::Session, std::move(done));
    }
    void save(const QByteArray &data, std::function<void(bool)> done) {
        save(Entry::Session, data, std::move(done));
    }
    void remove(std::function<void()> done) { remove(Entry::Session, std::move(done)); }

    void load(Entry entry, std::function<void(std::optional<QByteArray>)> done);
    void save(Entry entry, const QByteArray &data, std::function<void(bool)> done);
    void remove(Entry entry, std::function<void()> done);

    bool usesFile() const { return m_useFile; }
    QString fallbackPath() const { return m_fallbackPath; }
    QString verifierFallbackPath() const { return m_verifierPath; }

    // The default file for a profile folder.
    static QString defaultFallbackPath(const QString &profileDir);

private:
    void switchToFile();
    QString keyOf(Entry entry) const;
    QString pathOf(Entry entry) const;

    SecretStore *m_secrets;
    QString m_key;
    QString m_fallbackPath;
    QString m_verifierPath;
    bool m_useFile = false;
};

// The secret store key of the pending sign-in verifier: the session key with
// "-code-verifier" after its first part ("sb-<label>-auth-token-code-verifier:<profile>").
QString verifierStorageKey(const QString &sessionKey);

// The system's secret store for this build: the keychain through QtKeychain,
// or the Windows Credential Manager (chosen by NOOKLING_SECRET_STORE).
SecretStore *createSystemSecretStore(QObject *parent);

// Writes `data` to `path` through a temporary file that is created with
// owner-only permissions before anything is written, then renamed over it.
bool writeOwnerOnlyFile(const QString &path, const QByteArray &data);

} // namespace nookling::net
