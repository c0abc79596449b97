#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <optional>

namespace devserver {

// The one SQLite connection of the server thread. Every statement is
// prepared with bound values; every write runs inside write().
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &filePath, QString *error);
    void close();

    // Runs `body` in one transaction: committed when it returns true, rolled
    // back when it returns false or a statement failed.
    bool write(const std::function<bool()> &body);

    // Runs one prepared statement with positional ('?') values. On failure the
    // error is logged, `ok` is false and the current transaction will roll back.
    QSqlQuery run(const QString &sql, const QVariantList &values = {}, bool *ok = nullptr);
    // The first column of the first row, or nullopt.
    std::optional<QVariant> scalar(const QString &sql, const QVariantList &values = {});
    bool exec(const QString &sql, const QVariantList &values = {});

    QSqlDatabase &handle() { return m_db; }

    // Whether the last failure was a write refused for want of disk space
    // (false again once a write commits): a failed answer can say why.
    bool outOfSpace() const { return m_outOfSpace; }

private:
    bool openWith(const QStringList &pragmas, QString *error, int *code);
    bool migrate(QString *error);
    void noteFailure(const QSqlError &error);

    QString m_name;
    QString m_path;
    QSqlDatabase m_db;
    bool m_failed = false;
    bool m_outOfSpace = false;
    int m_depth = 0;
};

} // namespace devserver
