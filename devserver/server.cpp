/*
 * Builds one server process from its options and takes it down again. start() creates the parts in
 * the order they depend on each other: folder, signing secret, database, listening HTTP server,
 * then the stores and the interfaces that register their routes. With a Redis URL it also joins a
 * cluster, and wireCluster() connects both directions, so that local changes go out to other nodes
 * and theirs reach the clients connected here. A step that fails sets `error` and ends start()
 * with false. The parts refer to one another by reference or raw pointer, so the order of creation
 * and destruction matters throughout.
 */
#include "devserver/server.h"

#include "devserver/auth/authapi.h"
#include "devserver/auth/authstore.h"
#include "devserver/auth/devclock.h"
#include "devserver/auth/mailbox.h"
#include "devserver/auth/secret.h"
#include "devserver/auth/tokens.h"
#include "devserver/cluster/cluster.h"
#include "devserver/database/clock.h"
#include "devserver/database/database.h"
#include "devserver/http/httpserver.h"
#include "devserver/http/jsonbody.h"
#include "devserver/mail/smtpmailer.h"
#include "devserver/presence/groups.h"
#include "devserver/presence/presenceapi.h"
#include "devserver/presence/presenceregistry.h"
#include "devserver/realtime/realtimeserver.h"
#include "devserver/rest/restapi.h"
#include "devserver/rows/rowstore.h"
#include "devserver/socketio/socketioservice.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <unistd.h>

namespace devserver {

namespace {

// The SMTP settings with the password read from its file.
std::optional<SmtpSettings> smtpSettings(const ServerOptions &o, QString *error) {
    // The fields are filled by position; the empty braces hold the place of the password, which
    // stays empty when no password file is given.
    SmtpSettings s{o.smtpUrl, o.smtpUser, {}, o.smtpCaFile, o.mailFrom, o.mailSubject};
    if (!o.smtpPasswordFile.isEmpty()) {
        QString why;
        const QByteArray password = readSecretFile(o.smtpPasswordFile, &why);
        // An empty result counts as a failure, so a configured password file must hold something.
        if (password.isEmpty()) {
            *error = QStringLiteral("cannot read the SMTP password file: ") + why;
            return std::nullopt;
        }
        s.password = QString::fromUtf8(password);
    }
    // Found at startup, a wrong path stops the server with a clear message instead of surfacing
    // when the first mail is sent. Only the file's existence is tested here, not its content.
    if (!s.caFile.isEmpty() && !QFile::exists(s.caFile)) {
        *error = QStringLiteral("cannot find the SMTP CA file %1").arg(s.caFile);
        return std::nullopt;
    }
    return s;
}

// SQLite in the data folder, or the PostgreSQL database of --database-url.
bool openDatabase(const ServerOptions &o, const QDir &dir, Database &db, QString *error) {
    QString dbError;
    // Without a database URL everything stays in one SQLite file in the data folder, and the
    // PostgreSQL settings below are not looked at.
    if (o.databaseUrl.isEmpty()) {
        if (db.open(dir.filePath(QStringLiteral("devserver.sqlite3")), &dbError))
            return true;
        *error = QStringLiteral("cannot open the database: %1").arg(dbError);
        return false;
    }
    // parseDatabaseUrl() is handed `error` itself, so its message is passed on as it is, while the
    // text from opening a database is wrapped in one that names the target.
    auto target = parseDatabaseUrl(o.databaseUrl, error);
    if (!target)
        return false;
    if (!o.databasePasswordFile.isEmpty()) {
        QString why;
        const QByteArray password = readSecretFile(o.databasePasswordFile, &why);
        if (password.isEmpty()) {
            *error = QStringLiteral("cannot read the database password file: ") + why;
            return false;
        }
        // The password from the file takes the place of whatever the parsed URL put there.
        target->password = QString::fromUtf8(password);
    }
    if (db.openPostgres(*target, &dbError))
        return true;
    *error = QStringLiteral("cannot open the PostgreSQL database %1 on %2:%3: %4")
                 .arg(target->database, target->host)
                 .arg(target->port)
                 .arg(dbError);
    return false;
}

// What a request that needed the database gets while it is unavailable, in
// the error shape of the interface it asked.
HttpReply unavailableReply(const HttpRequest &request) {
    const QString message = QStringLiteral("The database is unavailable. Try again in a moment.");
    HttpReply r;
    // The path prefix picks the shape: Auth paths go through authError(), REST paths get the four
    // keys of a PostgREST error, and anything else a plain "error" text.
    if (request.path.startsWith(QLatin1String("/auth/v1/")))
        r = authError(request, 503, QStringLiteral("database_unavailable"), message);
    else if (request.path.startsWith(QLatin1String("/rest/v1/")))
        r = HttpReply::json(503, QJsonObject{{"code", "database_unavailable"},
                                             {"message", message},
                                             {"details", QJsonValue()},
                                             {"hint", QJsonValue()}});
    else
        r = HttpReply::json(503, QJsonObject{{"error", message}});
    r.setHeader("Retry-After", "1");
    return r;
}

// Sign-in links go out by mail when SMTP is configured; false (with `error`)
// when its settings cannot be read.
bool startMailer(const ServerOptions &o, AuthApi &api, std::unique_ptr<SmtpMailer> *mailer,
                 QString *error) {
    // Having no SMTP server is not an error: the mailer stays null and no link sender is set.
    if (o.smtpUrl.isEmpty())
        return true;
    auto settings = smtpSettings(o, error);
    if (!settings)
        return false;
    *mailer = std::make_unique<SmtpMailer>(std::move(*settings));
    // The sender keeps a bare pointer to the mailer, which Parts owns. ~Server() therefore stops
    // the HTTP server before it frees the mailer.
    api.setLinkSender([m = mailer->get()](const QString &email, const QString &link) {
        m->sendSignInLink(email, link);
    });
    return true;
}

// A write refused for want of disk space is answered 507 with a reason both
// clients' error readers show ("error" for the presence interface,
// "message" for Auth), not a bare 500.
void explainFullDisk(const Database &db, HttpReply &reply) {
    // Both conditions are needed: other statuses are deliberate answers of a handler, and a 500
    // with disk space left has some other cause that must not be hidden behind this text.
    if (reply.status != 500 || !db.outOfSpace())
        return;
    const QString text =
        QStringLiteral("The server's disk is full: nothing can be saved until space is freed.");
    reply = HttpReply::json(507, QJsonObject{{"error", text},
                                             {"code", "insufficient_storage"},
                                             {"message", text},
                                             {"msg", text}});
}

// Without --node-id: the host's name and this process's id, which no other
// live node on the host has.
QString defaultNodeId() {
    QString host = QHostInfo::localHostName();
    // Reduces the name to letters, digits, dots, underscores and hyphens. A host called "my host"
    // with process id 812 becomes "my-host-812".
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("-"));
    // Without a host name the process id alone could match that of a node on another machine, so a
    // random number stands in for the name.
    if (host.isEmpty())
        host = QString::number(QRandomGenerator::system()->generate(), 16);
    // The name is cut before the process id is added, so a long name cannot push out the part that
    // tells processes on one host apart.
    return host.left(40) + u'-' + QString::number(::getpid());
}

} // namespace

// Owns everything start() builds. Members are destroyed in reverse order, so what others refer to
// is declared first: the clock and database outlive the stores, and the stores outlive the
// interfaces using them. Keep a new member below whatever it refers to. The pointers are null
// until start() reaches them, and some stay null for good when their option is not set.
struct Server::Parts {
    Clock clock;
    Database db;
    QByteArray secret;
    std::unique_ptr<AuthStore> authStore;
    std::unique_ptr<AccessTokens> tokens;
    Mailbox mailbox;
    // Null unless an SMTP URL is configured.
    std::unique_ptr<SmtpMailer> mailer;
    std::unique_ptr<AuthApi> authApi;
    std::unique_ptr<RowStore> rows;
    std::unique_ptr<GroupStore> groups;
    std::unique_ptr<RowAccess> access;
    PresenceRegistry presence;
    std::unique_ptr<RestApi> restApi;
    std::unique_ptr<PresenceApi> presenceApi;
    std::unique_ptr<RealtimeServer> realtime;
    std::unique_ptr<sio::SocketIoService> socketio;
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<RedisLink> redis;
    // Null for a server without Redis, which is how the rest of the code tells whether it is in a
    // cluster. Declared after the link it uses, so it is destroyed before it.
    std::unique_ptr<Cluster> cluster;
};

// Only stores the options and makes an empty set of parts; folders, files and sockets are left to
// start(), which can report a failure.
Server::Server(ServerOptions options, Printer print, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_print(std::move(print)),
      m_parts(std::make_unique<Parts>()) {}

Server::~Server() {
    // Stop taking requests and close sockets before the stores go away.
    m_parts->http.reset();
    m_parts->realtime.reset();
    // Goes before the cluster, because the service was given a bare pointer to it.
    m_parts->socketio.reset();
    // Nothing may reach the cluster once it is gone.
    m_parts->presence.setSharing({});
    // The group store is missing if start() failed early, for example because the database could
    // not be opened.
    if (m_parts->groups)
        m_parts->groups->setForgotten({});
    // The cluster works through the Redis link, so the link has to be freed after it.
    m_parts->cluster.reset();
    m_parts->redis.reset();
    m_parts->mailer.reset();
}

QString Server::baseUrl() const {
    // An IPv6 address contains colons itself and needs brackets to keep it apart from the port.
    const QString host = m_options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + m_options.address.toString() + u']'
                             : m_options.address.toString();
    // Uses the port that listen() returned, so the result is meaningful only once start() has got
    // past that call.
    return QStringLiteral("http://%1:%2").arg(host).arg(m_port);
}

bool Server::start(QString *error) {
    Parts &p = *m_parts;
    QDir dir(m_options.dataDir);
    // Has to be asked before mkpath(), after which the folder exists in either case.
    const bool existed = dir.exists();
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("cannot create the data folder %1").arg(m_options.dataDir);
        return false;
    }
    // A folder we make is ours alone; an existing one (maybe a home folder)
    // keeps its permissions, the files in it are owner-only anyway.
    if (!existed)
        QFile::setPermissions(dir.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner);
    // A cluster shares one signing secret, from a file; one server alone
    // keeps its own in the data folder.
    p.secret = m_options.jwtSecretFile.isEmpty()
                   ? loadOrCreateSecret(dir.absolutePath(), error)
                   : readSigningSecret(m_options.jwtSecretFile, error);
    if (p.secret.isEmpty())
        return false;
    if (!openDatabase(m_options, dir, p.db, error))
        return false;

    HttpLimits limits;
    limits.requestTimeoutMs = m_options.requestTimeoutMs;
    limits.maxConnections = m_options.maxConnections;
    limits.idleTimeoutMs = m_options.idleTimeoutMs;
    p.http = std::make_unique<HttpServer>(limits);
    // Filter and wrapper refer to the database inside Parts, which ~Server() leaves in place until
    // after the HTTP server is gone.
    p.http->setReplyFilter([&db = p.db](HttpReply &reply) { explainFullDisk(db, reply); });
    // A request whose statements found the database gone is answered 503,
    // whatever its handler made of the failure.
    p.http->setRequestWrapper(
        [db = &p.db](const HttpRequest &request, const std::function<HttpReply()> &handle) {
            // Compares a running count rather than a flag, so an outage during an earlier request
            // does not affect this one: if the count is 4 before the handler and 5 after, the
            // handler's reply is dropped for a 503; if it is still 4, the reply is kept.
            const quint64 before = db->unavailableCount();
            HttpReply reply = handle();
            return db->unavailableCount() == before ? reply : unavailableReply(request);
        });
    // Comes before the stores and interfaces because the default public URL contains the port
    // returned here, and the token issuer and sign-in links are built from that URL.
    m_port = p.http->listen(m_options.address, m_options.port);
    if (m_port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2")
                     .arg(m_options.address.toString())
                     .arg(m_options.port);
        return false;
    }

    p.authStore =
        std::make_unique<AuthStore>(p.db, p.clock, p.secret, m_options.refreshReuseSeconds);
    p.http->setTrustedProxies(m_options.trustedProxies);
    // Links and the token issuer name the address clients reach us at.
    const QString publicUrl = m_options.publicUrl.isEmpty() ? baseUrl() : m_options.publicUrl;
    p.tokens = std::make_unique<AccessTokens>(*p.authStore, p.clock, p.secret,
                                              publicUrl + QStringLiteral("/auth/v1"),
                                              m_options.tokenLifetimeSeconds);
    p.authApi =
        std::make_unique<AuthApi>(m_options, *p.authStore, *p.tokens, p.mailbox, p.clock, m_print);
    p.authApi->setBaseUrl(publicUrl);
    // Needs the AuthApi to exist already, since it hands it the function that sends the links.
    if (!startMailer(m_options, *p.authApi, &p.mailer, error))
        return false;
    p.authApi->registerRoutes(*p.http);
    registerDevClock(*p.http, p.clock);

    // From here on, each constructor dereferences parts made above it, so these lines cannot be
    // reordered freely: RowAccess needs the groups, and RestApi needs the tokens, rows, groups and
    // access.
    p.rows = std::make_unique<RowStore>(p.db, p.clock);
    p.groups = std::make_unique<GroupStore>(p.db, p.clock, m_options.inviteLifetimeSeconds);
    p.access = std::make_unique<RowAccess>(*p.groups);
    p.restApi = std::make_unique<RestApi>(m_options, *p.tokens, *p.rows, *p.groups, *p.access);
    p.restApi->registerRoutes(*p.http);
    p.presenceApi = std::make_unique<PresenceApi>(p.db, *p.tokens, *p.authStore, *p.groups, *p.rows,
                                                  p.presence, p.clock);
    p.presenceApi->registerRoutes(*p.http);
    p.realtime =
        std::make_unique<RealtimeServer>(m_options, *p.tokens, *p.authStore, *p.access, p.clock);
    p.realtime->registerOn(*p.http);
    // Carries writes made on this node to the change feed. Writes of other nodes reach publish()
    // through wireCluster() instead.
    connect(p.rows.get(), &RowStore::rowChanged, p.realtime.get(), &RealtimeServer::publish);
    // Lets the row store ask who else could read a row at the moment it is deleted, without
    // knowing about groups itself.
    p.rows->setReadersOf([access = p.access.get()](const QString &table, const QString &owner) {
        return access->readersBesidesOwner(table, owner);
    });
    // Sign-out and account deletion end that user's channels and sockets at once.
    p.authStore->setSessionsEnded([&p] {
        p.realtime->endStaleSessions();
        // The Socket.IO service is created further down, so it can still be null when this handler
        // is set.
        if (p.socketio)
            p.socketio->endStaleSessions();
    });

    sio::SocketIoSettings sioSettings;
    sioSettings.engine.pingIntervalMs = m_options.pingIntervalMs;
    sioSettings.engine.pingTimeoutMs = m_options.pingTimeoutMs;
    sioSettings.chat.requestExpiryMs = m_options.chatRequestExpiryMs;
    sioSettings.nudgeCooldownMs = m_options.nudgeCooldownMs;
    // Runs before the Socket.IO service is built, because that takes the cluster pointer in its
    // constructor. Without Redis the pointer is null and the service runs alone.
    if (!startCluster(error))
        return false;
    p.socketio = std::make_unique<sio::SocketIoService>(sioSettings, *p.tokens, *p.groups, *p.rows,
                                                        p.presence, p.clock, p.cluster.get());
    p.socketio->registerOn(*p.http);
    // A group change made through the presence interface is passed on to the Socket.IO service.
    // The handler holds a bare pointer and can be set only now that the service exists.
    p.presenceApi->setGroupChanged(
        [socketio = p.socketio.get()](const QString &groupId) { socketio->groupChanged(groupId); });
    // Last, because it connects the cluster to the row store, the realtime server and the
    // Socket.IO service, which all have to exist.
    if (p.cluster)
        wireCluster();
    return true;
}

bool Server::startCluster(QString *error) {
    // Success without a cluster: p.cluster stays null and start() skips wireCluster().
    if (m_options.redisUrl.isEmpty())
        return true;
    Parts &p = *m_parts;
    const auto endpoint = parseRedisUrl(m_options.redisUrl, error);
    if (!endpoint)
        return false;
    QByteArray password;
    // A Redis server without a password is allowed, so the password stays empty unless a file is
    // named; a named file that yields nothing is an error.
    if (!m_options.redisPasswordFile.isEmpty()) {
        QString why;
        password = readSecretFile(m_options.redisPasswordFile, &why);
        if (password.isEmpty()) {
            *error = QStringLiteral("cannot read the Redis password file: ") + why;
            return false;
        }
    }
    p.redis = std::make_unique<RedisLink>(*endpoint, password);
    ClusterSettings settings;
    settings.nodeId = m_options.nodeId.isEmpty() ? defaultNodeId() : m_options.nodeId;
    settings.nodeTtlMs = m_options.nodeTtlMs;
    // A third of the lifetime leaves room for a late or lost beat before the node counts as gone.
    // A lifetime of 15000 ms gives a beat every 5000 ms, while 240 ms would give 80 and is raised
    // to the floor of 100.
    settings.beatMs = std::max(100, m_options.nodeTtlMs / 3);
    p.cluster = std::make_unique<Cluster>(settings, *p.redis, endpoint->db);
    p.cluster->start();
    // Names the node and the Redis database but leaves out the password.
    m_print(QStringLiteral("node %1 shares live state through redis://%2:%3/%4")
                .arg(settings.nodeId, endpoint->host)
                .arg(endpoint->port)
                .arg(endpoint->db));
    return true;
}

// Call once, after start() has made the cluster and the Socket.IO service; both are used here
// without a null check.
void Server::wireCluster() {
    Parts &p = *m_parts;
    Cluster *c = p.cluster.get();
    sio::SocketIoService *s = p.socketio.get();
    // What this node changes, the others hear.
    p.groups->setForgotten([c](const QString &groupId, const QStringList &users) {
        c->membershipChanged(groupId, users);
    });
    // Sends only rows written through this node's store, as the signal comes from there.
    connect(p.rows.get(), &RowStore::rowChanged, c, &Cluster::rowChanged);
    // Two callbacks make up the sharing: the first tells other nodes about a user's live presence
    // here, the second asks what they know about a user. ~Server() clears both before the cluster
    // goes.
    p.presence.setSharing({[c](const QString &userId, const std::optional<LivePresence> &live) {
                               c->shareLive(userId, live);
                           },
                           [c](const QString &userId) { return c->liveElsewhere(userId); }});
    // Does the same local work as the handler set in start() and then tells the other nodes.
    // Neither pointer needs a test here, as both parts exist by now.
    p.authStore->setSessionsEnded([&p] {
        p.realtime->endStaleSessions();
        p.socketio->endStaleSessions();
        p.cluster->sessionsEnded();
    });
    // What the others change, this node hears.
    connect(c, &Cluster::groupFrame, s, &sio::SocketIoService::deliverToGroup);
    connect(c, &Cluster::userFrame, s, &sio::SocketIoService::deliverToUser);
    connect(c, &Cluster::connectionFrame, s, &sio::SocketIoService::deliverTo);
    // The frame is addressed to a group, but it is handed out user by user, following the member
    // list in this node's group store at that moment.
    connect(c, &Cluster::groupUpdated, s, [&p](const QString &groupId, const QByteArray &frame) {
        for (const QString &member : p.groups->memberIds(groupId))
            p.socketio->deliverToUser(member, frame);
    });
    connect(c, &Cluster::membershipsChangedElsewhere, s,
            [&p](const QString &groupId, const QStringList &users) {
                // The group store is told first, so that the service reacts to the membership as
                // it is after the change.
                p.groups->forgetFromElsewhere(groupId, users);
                p.socketio->membershipsChanged(users);
            });
    connect(c, &Cluster::sessionsEndedElsewhere, s, [&p] {
        // Comes before the two checks below, so that they do not rely on session state remembered
        // from before the other node ended sessions.
        p.authStore->forgetAllLive();
        p.realtime->endStaleSessions();
        p.socketio->endStaleSessions();
    });
    // Calls the two services directly instead of emitting RowStore::rowChanged. That signal also
    // leads to Cluster::rowChanged, which would send the change back out to the nodes it came
    // from.
    connect(c, &Cluster::rowChangedElsewhere, s, [&p](const RowChange &change) {
        p.realtime->publish(change);
        p.socketio->rowChanged(change);
    });
    // The remaining signals map one to one onto methods of the service: chat events forwarded by
    // other nodes, chat users who are gone, and users who are offline on every node.
    connect(c, &Cluster::chatEvent, s, &sio::SocketIoService::handleForwardedChat);
    connect(c, &Cluster::chatUserGone, s, &sio::SocketIoService::chatUserGone);
    connect(c, &Cluster::offlineEverywhere, s, &sio::SocketIoService::announceOffline);
}

} // namespace devserver
