#include "devserver/auth/secret.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

QByteArray loadOrCreateSecret(const QString &dataDir, QString *error) {
    const QString path = QDir(dataDir).filePath(QStringLiteral("jwt-secret"));
    const QByteArray nativePath = QFile::encodeName(path);
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(path);
            return {};
        }
        const QByteArray secret = QByteArray::fromHex(existing.readAll().trimmed());
        if (secret.size() < 32) {
            *error = QStringLiteral("%1 does not hold a usable secret").arg(path);
            return {};
        }
        // Someone may have loosened it; the secret signs every session.
        ::chmod(nativePath.constData(), S_IRUSR | S_IWUSR);
        return secret;
    }
    QByteArray secret(64, Qt::Uninitialized);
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
    const bool ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) ==
                        static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(nativePath.constData());
        *error = QStringLiteral("cannot write %1").arg(path);
        return {};
    }
    return secret;
}

QByteArray readSecretFile(const QString &path, QString *error) {
    error->clear();
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error =
            QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return {};
    }
    struct stat st = {};
    QByteArray content;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = QStringLiteral("%1 is not a file").arg(path);
    } else if (st.st_mode & (S_IROTH | S_IWOTH)) {
        *error = QStringLiteral("%1 can be read or changed by every user of this machine; "
                                "make it the server's alone (chmod 600 %1)")
                     .arg(path);
    } else {
        content.resize(4096);
        const ssize_t n = ::read(fd, content.data(), size_t(content.size()));
        content.resize(n > 0 ? qsizetype(n) : 0);
        const qsizetype end = content.indexOf('\n');
        if (end >= 0)
            content.truncate(end);
        if (content.endsWith('\r'))
            content.chop(1);
        if (content.isEmpty())
            *error = QStringLiteral("%1 holds no secret").arg(path);
    }
    ::close(fd);
    return error->isEmpty() ? content : QByteArray();
}

QByteArray readSigningSecret(const QString &path, QString *error) {
    error->clear();
    const QByteArray text = readSecretFile(path, error).trimmed();
    if (text.isEmpty()) {
        if (error->isEmpty())
            *error = QStringLiteral("%1 holds no secret").arg(path);
        return {};
    }
    const bool hex = text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), [](char c) {
                         return std::isxdigit(uchar(c));
                     });
    const QByteArray secret = hex ? QByteArray::fromHex(text) : text;
    if (secret.size() < kMinSecretBytes) {
        *error = QStringLiteral("%1 holds %2 bytes; a signing secret needs at least %3 "
                                "(openssl rand -hex 32 makes one)")
                     .arg(path)
                     .arg(secret.size())
                     .arg(kMinSecretBytes);
        return {};
    }
    return secret;
}

} // namespace devserver
