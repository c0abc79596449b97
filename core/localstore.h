#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace nookling {

// Per-user string store under keys like "nookling.<name>.v1" (the program's
// counterpart of a web page's local storage). Kept as one JSON object in a
// file of the profile. Reads never fail: a missing, truncated or corrupt file
// reads as empty, values that are not strings are dropped. Writes replace the
// file atomically, so a process killed mid-write leaves the previous file.
// Failed writes are ignored; the value stays in memory for this run.
class LocalStore {
public:
    explicit LocalStore(QString filePath);

    std::optional<QString> get(const QString &key) const;
    // Returns whether the value reached the disk; callers may ignore it.
    bool set(const QString &key, const QString &value);
    bool remove(const QString &key);

    QString filePath() const { return m_filePath; }

private:
    bool flush() const;

    QString m_filePath;
    QHash<QString, QString> m_values;
};

} // namespace nookling
