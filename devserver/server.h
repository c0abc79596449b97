#pragma once

#include "devserver/options.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace devserver {

// Owns every part of the development server and wires them together.
class Server : public QObject {
    Q_OBJECT
public:
    using Printer = std::function<void(const QString &line)>;
    Server(ServerOptions options, Printer print, QObject *parent = nullptr);
    ~Server() override;

    // Opens the data folder and the database and starts listening. Returns
    // false with `error` set when it cannot.
    bool start(QString *error);
    quint16 port() const { return m_port; }
    QString baseUrl() const;

private:
    // With --redis-url: the link to Redis and this node's part of the cluster.
    bool startCluster(QString *error);
    void wireCluster();

    struct Parts;
    ServerOptions m_options;
    Printer m_print;
    std::unique_ptr<Parts> m_parts;
    quint16 m_port = 0;
};

} // namespace devserver
