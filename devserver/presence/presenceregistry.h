#pragma once

#include <QHash>
#include <QObject>
#include <QString>

namespace devserver {

// Who is connected right now and how: "online" or "afk"; anyone not here is
// "offline". In memory only; the realtime socket fills it.
class PresenceRegistry : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString presenceOf(const QString &userId) const;
    void set(const QString &userId, const QString &presence);
    void remove(const QString &userId);

signals:
    void presenceChanged(const QString &userId, const QString &presence);

private:
    QHash<QString, QString> m_presence;
};

} // namespace devserver
