#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace nookling::log {

// An append-only text file that never grows past `maxBytes`: when the next
// entry would not fit, the file becomes "<path>.1" (replacing the previous
// one) and a new file starts, so at most two files of `maxBytes` each exist.
class LogFile {
public:
    LogFile(const QString &path, qint64 maxBytes);
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Appends `entry` (expected to end in '\n'); an entry larger than the cap is
    // cut to fit. Returns false when the file cannot be written.
    bool append(QByteArray entry);

    QString path() const { return m_path; }
    QString rotatedPath() const { return m_path + QStringLiteral(".1"); }

private:
    bool ensureOpen();
    void rotate();

    QString m_path;
    qint64 m_maxBytes;
    QFile m_file;
};

} // namespace nookling::log
