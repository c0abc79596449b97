/*
 * Keeps two entries, the session and the verifier of a pending sign-in, in the secret store or in
 * owner-only files. Each operation goes to the store first, and the first answer of Unavailable
 * moves the whole object over to files for the rest of its life. In file mode the callbacks run
 * before load, save or remove returns, while the store decides when its own callbacks run, so
 * callers have to cope with both. A callback that arrives after the storage object is gone is
 * dropped without calling done.
 */
#include "net/supabase/sessionstorage.h"

#include "core/deployment.h"
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QSet>

#include <filesystem>
#include <system_error>

namespace nookling::net {

namespace {

// One warning per file and process, however many clients use the profile.
bool firstWarningFor(const QString &path) {
    // Shared by the whole process, so the mutex covers storages that live on different threads.
    static QMutex mutex;
    static QSet<QString> warned;
    QMutexLocker lock(&mutex);
    if (warned.contains(path))
        return false;
    warned.insert(path);
    return true;
}

} // namespace

// Returns true once the new content is in place. On a failure before the rename, the previous file
// at path is left as it was.
bool writeOwnerOnlyFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString tmp = path + QStringLiteral(".tmp");
    // NewOnly refuses an existing file, so a leftover from an interrupted run would block each
    // later save.
    QFile::remove(tmp);
    QFile file(tmp);
    // Created with these permissions: the tokens are never readable by others,
    // not even for a moment.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // A short write or a failed flush, for example on a full disk, must not reach the rename, or
    // it would replace a good file with a cut one.
    const bool written = file.write(data) == data.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(tmp);
        return false;
    }
    std::error_code ec;
    // Replaces an existing target, which QFile::rename refuses to do. The temporary file lies in
    // the same folder, so the rename stays within one directory.
    std::filesystem::rename(tmp.toStdString(), path.toStdString(), ec);
    if (ec) {
        QFile::remove(tmp);
        return false;
    }
    return true;
}

// The suffix goes before the first colon: "a-token:p1" becomes "a-token-code-verifier:p1". Without
// a colon it is simply appended.
QString verifierStorageKey(const QString &sessionKey) {
    const QString suffix = QStringLiteral("-code-verifier");
    const qsizetype colon = sessionKey.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return sessionKey + suffix;
    return sessionKey.left(colon) + suffix + sessionKey.mid(colon);
}

namespace {

// nullopt means the file could not be opened, which includes a missing one; an empty file gives an
// empty array instead.
std::optional<QByteArray> readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Puts the suffix before the last extension: "/p/auth-session.json" with "-code-verifier" becomes
// "/p/auth-session-code-verifier.json".
QString siblingPath(const QString &path, const QString &suffix) {
    const QFileInfo info(path);
    QString name = info.completeBaseName() + suffix;
    if (!info.suffix().isEmpty())
        name += QLatin1Char('.') + info.suffix();
    return info.dir().filePath(name);
}

} // namespace

// Without a secret store the object starts in file mode, and m_secrets is then not touched.
// m_verifierPath is derived from m_fallbackPath, so the latter has to stay declared first.
SessionStorage::SessionStorage(SecretStore *secrets, QString key, QString fallbackPath,
                               QObject *parent)
    : QObject(parent), m_secrets(secrets), m_key(std::move(key)),
      m_fallbackPath(std::move(fallbackPath)),
      m_verifierPath(siblingPath(m_fallbackPath, QStringLiteral("-code-verifier"))),
      m_useFile(secrets == nullptr) {}

QString SessionStorage::defaultFallbackPath(const QString &profileDir) {
    return profileDir + QStringLiteral("/auth-session.json");
}

QString SessionStorage::keyOf(Entry entry) const {
    return entry == Entry::Session ? m_key : verifierStorageKey(m_key);
}

QString SessionStorage::pathOf(Entry entry) const {
    return entry == Entry::Session ? m_fallbackPath : m_verifierPath;
}

// A one-way switch for both entries: nothing sets m_useFile back. The warning is skipped when
// another storage already gave it for the same file.
void SessionStorage::switchToFile() {
    if (m_useFile)
        return;
    m_useFile = true;
    if (firstWarningFor(m_fallbackPath))
        log::warning(QStringLiteral("[SessionStorage] no keychain service available; keeping the "
                                    "session in a file readable only by this user: %1")
                         .arg(m_fallbackPath));
}

void SessionStorage::load(Entry entry, std::function<void(std::optional<QByteArray>)> done) {
    const QString path = pathOf(entry);
    if (m_useFile) {
        done(readFile(path));
        return;
    }
    QPointer<SessionStorage> self(this);
    m_secrets->read(keyOf(entry), [self, path, done = std::move(done)](SecretStore::Outcome outcome,
                                                                       const QByteArray &data) {
        if (!self)
            return;
        switch (outcome) {
        case SecretStore::Outcome::Ok:
            done(data);
            return;
        case SecretStore::Outcome::Unavailable:
            self->switchToFile();
            done(readFile(path));
            return;
        // A failed read looks like an empty entry to the caller. It does not switch to the file,
        // since only a missing keychain service does that.
        case SecretStore::Outcome::NotFound:
        case SecretStore::Outcome::Failed:
            done(std::nullopt);
            return;
        }
    });
}

void SessionStorage::save(Entry entry, const QByteArray &data, std::function<void(bool)> done) {
    const QString path = pathOf(entry);
    if (m_useFile) {
        done(writeOwnerOnlyFile(path, data));
        return;
    }
    QPointer<SessionStorage> self(this);
    m_secrets->write(keyOf(entry), data,
                     [self, path, data, done = std::move(done)](SecretStore::Outcome outcome) {
                         if (!self)
                             return;
                         // The data was captured by value so that it can still be written to the
                         // file after the store has turned it down.
                         if (outcome == SecretStore::Outcome::Unavailable) {
                             self->switchToFile();
                             done(writeOwnerOnlyFile(path, data));
                             return;
                         }
                         done(outcome == SecretStore::Outcome::Ok);
                     });
}

void SessionStorage::remove(Entry entry, std::function<void()> done) {
    // Done in both modes, so tokens left in a file by an earlier run without a keychain do not
    // outlive a removal from the store.
    QFile::remove(pathOf(entry));
    if (m_useFile) {
        done();
        return;
    }
    QPointer<SessionStorage> self(this);
    m_secrets->remove(keyOf(entry), [self, done = std::move(done)](SecretStore::Outcome outcome) {
        if (!self)
            return;
        // The file is already deleted above, so the switch leaves nothing more to remove.
        if (outcome == SecretStore::Outcome::Unavailable)
            self->switchToFile();
        done();
    });
}

} // namespace nookling::net
