#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>

namespace nookling::ui {

// The realtime connection to the presence server as the presence layer uses
// it, so the transport stays out of the user interface (the real one is
// services/socketiopresenceconnection.h). Reconnecting after a lost
// transport is the connection's own business.
class PresenceConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting.
    virtual void open() = 0;
    // Closes from this side for good and drops the emits still waiting.
    virtual void disconnectFromServer() = 0;
    // Emits `name` with one argument, or none when `payload` is undefined;
    // kept in order while not connected, sent on the next connection.
    virtual void emitEvent(const QString &name, const QJsonValue &payload) = 0;
    virtual bool isConnected() const = 0;

signals:
    // After the waiting emits have been written.
    void connected(const QString &socketId);
    // A failed attempt, or the server's refusal.
    void connectError(const QString &message);
    void disconnected(const QString &reason);
    // An event from the server with its first argument (undefined if none).
    void eventReceived(const QString &name, const QJsonValue &payload);
};

} // namespace nookling::ui
