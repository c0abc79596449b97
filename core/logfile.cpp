#include "core/logfile.h"

#include <QDir>
#include <QFileInfo>

namespace nookling::log {

namespace {

// Cuts `entry` to at most `max` bytes, ending in '\n' and never inside a UTF-8
// sequence.
QByteArray fitted(QByteArray entry, qint64 max) {
    if (entry.size() <= max)
        return entry;
    qsizetype keep = qMax<qsizetype>(max - 1, 0);
    while (keep > 0 && (static_cast<unsigned char>(entry.at(keep)) & 0xC0) == 0x80)
        --keep;
    entry.truncate(keep);
    if (max > 0)
        entry.append('\n');
    return entry;
}

} // namespace

LogFile::LogFile(const QString &path, qint64 maxBytes)
    : m_path(path), m_maxBytes(qMax<qint64>(maxBytes, 1)), m_file(path) {}

bool LogFile::ensureOpen() {
    if (m_file.isOpen())
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    return m_file.open(QIODevice::Append);
}

void LogFile::rotate() {
    m_file.close();
    QFile::remove(rotatedPath());
    if (!QFile::rename(m_path, rotatedPath())) {
        // The file cannot be moved (held elsewhere, read-only folder): start it
        // over in place so it still stays within the cap.
        m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return;
    }
    m_file.open(QIODevice::Append);
}

bool LogFile::append(QByteArray entry) {
    if (!ensureOpen())
        return false;
    entry = fitted(std::move(entry), m_maxBytes);
    // size() asks the file system, so lines appended by another process count too.
    const qint64 size = m_file.size();
    if (size > 0 && size + entry.size() > m_maxBytes) {
        rotate();
        if (!m_file.isOpen())
            return false;
    }
    const bool ok = m_file.write(entry) == entry.size();
    m_file.flush();
    return ok;
}

} // namespace nookling::log
