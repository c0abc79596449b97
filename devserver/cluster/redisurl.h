#pragma once

#include <QString>

#include <optional>

namespace devserver {

// Where the shared Redis is: `redis://HOST:PORT[/DB]`. A password never
// comes in the URL (the command line shows it): it is read from a file.
struct RedisEndpoint {
    QString host;
    int port = 6379;
    int db = 0;
};

// Pure: the endpoint, or nullopt with `error` saying what is wrong.
std::optional<RedisEndpoint> parseRedisUrl(const QString &url, QString *error);

// A node id as channels and keys carry it: 1 to 64 of [A-Za-z0-9._-].
bool isValidNodeId(const QString &id);

} // namespace devserver
