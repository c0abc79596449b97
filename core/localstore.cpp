/*
 * Loads the JSON file into a hash once at construction, answers reads from that hash and rewrites
 * the whole file on changes.
 */
#include "core/localstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace nookling {

LocalStore::LocalStore(QString filePath) : m_filePath(std::move(filePath)) {
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &err);
    // An array at the top level, like a parse error, leaves the hash empty, and the next set()
    // then replaces that file.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return;
    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (it.value().isString())
            m_values.insert(it.key(), it.value().toString());
    }
}

std::optional<QString> LocalStore::get(const QString &key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool LocalStore::set(const QString &key, const QString &value) {
    // Memory changes first, so get() returns the new value even when flush() fails.
    m_values.insert(key, value);
    return flush();
}

bool LocalStore::remove(const QString &key) {
    // An absent key leaves nothing to write, which counts as success.
    if (m_values.remove(key) == 0)
        return true;
    return flush();
}

bool LocalStore::flush() const {
    QJsonObject obj;
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it)
        obj.insert(it.key(), it.value());
    // QSaveFile does not create directories, so on a fresh profile open() would fail without this.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // QSaveFile writes a temporary file and renames it over the old one only
    // once everything is written, so the old values survive a crash mid-write.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    // After a short write the temporary file is dropped and the previous file stays.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    // The rename happens here, so only this result tells whether the new file is in place.
    return file.commit();
}

} // namespace nookling
