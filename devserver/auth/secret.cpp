/*
 * Reads the signing secret from a hex file, or creates that file when there is none. An existing
 * file that cannot be read or is too short is reported, not replaced. An empty result means
 * failure, with the reason in `error`, which must point to a string.
 */
#include "devserver/auth/secret.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

QByteArray loadSecretFile(const QString &path, QString *error) {
    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    const QByteArray secret = QByteArray::fromHex(existing.read(4096).trimmed());
    if (secret.size() < 32) {
        *error = QStringLiteral("%1 does not hold a usable secret").arg(path);
        return {};
    }
    return secret;
}

QByteArray loadOrCreateSecret(const QString &dataDir, QString *error) {
    const QString path = QDir(dataDir).filePath(QStringLiteral("jwt-secret"));
    const QByteArray nativePath = QFile::encodeName(path);
    if (QFile::exists(path)) {
        const QByteArray secret = loadSecretFile(path, error);
        // Someone may have loosened it; the secret signs every session.
        if (!secret.isEmpty())
            ::chmod(nativePath.constData(), S_IRUSR | S_IWUSR);
        return secret;
    }
    QByteArray secret(64, Qt::Uninitialized);
    // Filled as 16 words of 4 bytes, so the size must stay a multiple of 4.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(secret.data()),
                                         reinterpret_cast<quint32 *>(secret.data() + 64));
    // Created owner-only from the start: no moment where others could read it.
    const int fd =
        ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return {};
    }
    const QByteArray text = secret.toHex() + '\n';
    // The secret is returned only once it is on disk; otherwise tokens signed with it could
    // outlive it after a crash.
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) ==
                        static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    // A half-written file must go, or the next start would find it and try to load it.
    if (!ok) {
        ::unlink(nativePath.constData());
        *error = QStringLiteral("cannot write %1").arg(path);
        return {};
    }
    return secret;
}

} // namespace devserver
