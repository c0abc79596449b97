/*
 * Lets a test drive a live server in straight-line code by waiting on the child process and on
 * each HTTP reply in place. DevServer launches the binary and learns its address from its standard
 * output; that address goes to Http, which the sign-in helpers take as their first argument.
 * signIn() chains a link request, the dev mailbox and the redirect's fragment into a Session.
 * dumpDatabase() bypasses HTTP and reads the storage belonging to the same data folder. An address
 * exists only after start() has returned true, and requests need a running Qt application object
 * because they spin a nested event loop.
 */
#pragma once

// Runs a real nookling-server process on a free loopback port for a test,
// and talks HTTP to it synchronously. Run under tests/cluster/postgres.sh
// (NOOKLING_TEST_DATABASE_URL set), the server keeps its data in PostgreSQL,
// one database per data folder.

#include "cluster/postgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/types.h>

namespace devtest {

// Same text as kDevKey in clientdevserver.h, which hands it to the server as --publishable-key.
inline const QByteArray kApiKey = "nookling-dev-publishable-key";

// Looked up on each call; an unset variable gives an empty path, and start() then fails at
// waitForStarted().
inline QString serverBinary() {
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("NOOKLING_DEVSERVER"));
}

// Owns one child process. It cannot be copied, since the destructor kills the process and two
// owners would end the same one.
class DevServer {
public:
    DevServer() = default;
    DevServer(const DevServer &) = delete;
    DevServer &operator=(const DevServer &) = delete;
    ~DevServer() { kill(); }

    // The open-file limit the next start() gives the server (0: inherited),
    // for tests of what happens when descriptors run short.
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }

    // Starts the server with `--listen 127.0.0.1:0 --data dataDir` plus `extra`
    // (and the data folder's PostgreSQL database when the test runs against
    // one) and waits for its "listening on" line. Returns false on failure.
    bool start(const QString &dataDir, const QStringList &extra = {}) {
        // Assigning a new QProcess destroys the previous one, whose destructor ends a child that
        // is still running.
        m_process = std::make_unique<QProcess>();
        // Keeps error output out of the stream that is searched for the address line.
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        if (const int limit = m_openFileLimit) {
            // The modifier runs in the child between fork and exec, so the limit binds the server
            // and leaves the test process alone.
            m_process->setChildProcessModifier([limit] {
                const rlimit files{rlim_t(limit), rlim_t(limit)};
                ::setrlimit(RLIMIT_NOFILE, &files);
            });
        }
        QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                         QStringLiteral("--data"), dataDir};
        // A --database-url in `extra` wins: the harness then adds none of its own.
        if (pgtest::enabled() && !extra.contains(QStringLiteral("--database-url")))
            args << QStringLiteral("--database-url") << pgtest::urlFor(dataDir);
        // Appended last so an option repeated in `extra` follows the default; DevServerProcess
        // relies on this for --listen.
        args += extra;
        m_process->start(serverBinary(), args);
        if (!m_process->waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            // Lines already buffered raise no new readyRead, so they are checked before waiting. A
            // wait may also end on half a line; the inner loop then does nothing and the outer one
            // goes round again.
            if (m_process->canReadLine() || m_process->waitForReadyRead(200)) {
                while (m_process->canReadLine()) {
                    const QString line = QString::fromUtf8(m_process->readLine()).trimmed();
                    m_output.append(line);
                    if (line.startsWith(QLatin1String("listening on "))) {
                        // 13 is the length of "listening on " with its trailing space, so what
                        // remains is the URL alone.
                        m_baseUrl = line.mid(13);
                        return true;
                    }
                }
            }
            // A server that exits early ends the wait here instead of using up the 10 seconds.
            if (m_process->state() != QProcess::Running)
                return false;
        }
        return false;
    }

    QString baseUrl() const { return m_baseUrl; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    QProcess *process() { return m_process.get(); }

    // Lines printed since start (drains what is readable now).
    QStringList output() {
        if (m_process) {
            m_process->waitForReadyRead(50);
            while (m_process->canReadLine())
                m_output.append(QString::fromUtf8(m_process->readLine()).trimmed());
        }
        return m_output;
    }

    // SIGTERM and wait; returns the exit code or -1.
    int terminate() {
        // -1 stands for three cases: nothing running, no exit within 5 seconds, or death by a
        // signal. After a timeout the process is still alive and kill() can end it.
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return -1;
        ::kill(static_cast<pid_t>(m_process->processId()), SIGTERM);
        if (!m_process->waitForFinished(5000))
            return -1;
        // Collects the lines printed during shutdown, so output() still has them afterwards.
        output();
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }

    // SIGKILL by PID, no questions asked.
    void kill() {
        // The state check matters: processId() is 0 when nothing runs, and signalling PID 0 would
        // hit the test's own process group.
        if (m_process && m_process->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(m_process->processId()), SIGKILL);
            // Waiting reaps the child, so its port is released before a following start() asks for
            // it again.
            m_process->waitForFinished(5000);
        }
    }

private:
    int m_openFileLimit = 0;
    std::unique_ptr<QProcess> m_process;
    QString m_baseUrl;
    QStringList m_output;
};

struct Reply {
    // Stays 0 when no HTTP answer came, as after a timeout or a failed connection.
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    // A body that is not JSON gives a null document, so object() and array() come back empty
    // instead of failing.
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    const QJsonObject object() const { return json().object(); }
    const QJsonArray array() const { return json().array(); }
    QByteArray header(const QByteArray &name) const {
        for (const auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

class Http {
public:
    explicit Http(QString baseUrl) : m_base(std::move(baseUrl)) {}

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const Headers &headers = {}) {
        // A full URL is used as it is, which lets followLink() pass a mailed link directly; any
        // other path is put behind the base URL.
        QNetworkRequest req(QUrl(path.startsWith(QLatin1String("http")) ? path : m_base + path));
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
        bool hasType = false;
        for (const auto &[k, v] : headers) {
            req.setRawHeader(k, v);
            hasType = hasType || k.compare("content-type", Qt::CaseInsensitive) == 0;
        }
        // Null and empty differ here: the default null body gets no content type, while an empty
        // but non-null one does. A type set by the caller wins in any letter case.
        if (!body.isNull() && !hasType)
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = m_nam.sendCustomRequest(req, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object, so a timer still pending is dropped when the
        // loop goes out of scope.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply r;
        if (reply->isFinished()) {
            r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            r.body = reply->readAll();
            r.headers = reply->rawHeaderPairs();
        } else {
            reply->abort();
        }
        reply->deleteLater();
        return r;
    }

    // Auth/REST requests carry the publishable key like the reference client.
    Reply supa(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QByteArray &bearer = {}) {
        Headers h{{"apikey", kApiKey}, {"X-Supabase-Api-Version", "2024-01-01"}};
        // Without a user token the publishable key doubles as the bearer.
        h.append({"Authorization", "Bearer " + (bearer.isEmpty() ? kApiKey : bearer)});
        return send(method, path, body, h);
    }

    // Presence calls: only the bearer token.
    Reply api(const QByteArray &method, const QString &path, const QJsonValue &body,
              const QByteArray &bearer) {
        // Stays null unless `body` is an object or array, so send() then adds no content type.
        QByteArray raw;
        if (body.isObject())
            raw = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        else if (body.isArray())
            raw = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        Headers h;
        if (!bearer.isEmpty())
            h.append({"Authorization", "Bearer " + bearer});
        return send(method, path, raw, h);
    }

    QString base() const { return m_base; }

private:
    QString m_base;
    QNetworkAccessManager m_nam;
};

struct Session {
    QByteArray accessToken;
    QByteArray refreshToken;
    QString userId;
    QString email;
};

// Parses "a=b&c=d" (form encoding) into a query.
inline QUrlQuery formParams(QString text) {
    // QUrlQuery does not turn '+' into a space. A real plus is still "%2B" at this point and
    // survives: "x+y%2Bz" ends up as "x y+z" once fully decoded.
    text.replace(u'+', u' ');
    return QUrlQuery(text);
}

inline QString lastLink(Http &http, const QString &email) {
    const Reply r = http.send("GET", QStringLiteral("/dev/mailbox?email=") +
                                         QString::fromLatin1(QUrl::toPercentEncoding(email)));
    const QJsonArray mails = r.array();
    return mails.isEmpty() ? QString() : mails.last().toObject().value("link").toString();
}

// Opens a sign-in link and reads the session out of the redirect's fragment.
inline Session followLink(Http &http, const QString &link, const QString &email) {
    Session s;
    const Reply verify = http.send("GET", link);
    const QString location = QString::fromUtf8(verify.header("Location"));
    // Without a '#', indexOf() gives -1 and mid(0) parses the whole text; with an empty Location
    // both tokens stay empty.
    const QUrlQuery frag = formParams(location.mid(location.indexOf(u'#') + 1));
    s.accessToken = frag.queryItemValue("access_token", QUrl::FullyDecoded).toUtf8();
    s.refreshToken = frag.queryItemValue("refresh_token", QUrl::FullyDecoded).toUtf8();
    s.email = email;
    // The fragment is read for tokens only, so the user's id is asked for with the new access
    // token.
    const Reply user = http.supa("GET", QStringLiteral("/auth/v1/user"), {}, s.accessToken);
    s.userId = user.object().value("id").toString();
    return s;
}

// The whole implicit sign-in: request a link, open it, read the fragment.
inline Session signIn(Http &http, const QString &email) {
    const Reply otp = http.supa("POST", QStringLiteral("/auth/v1/otp"),
                                QJsonDocument(QJsonObject{{"email", email}}).toJson());
    if (otp.status != 200)
        return {};
    return followLink(http, lastLink(http, email), email);
}

} // namespace devtest

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace devtest {

// Every row of every table of the server's database, as text, for checking
// that a refused request changed nothing.
inline QString dumpDatabase(const QString &dataDir) {
    if (pgtest::enabled())
        return pgtest::dump(pgtest::urlFor(dataDir));
    // A fresh connection name per call keeps this connection apart from others in the process. The
    // inner block destroys `db` before removeDatabase(), which Qt requires, as a connection must
    // not be in use when it is removed.
    const QString name = QUuid::createUuid().toString();
    QString out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QDir(dataDir).filePath(QStringLiteral("devserver.sqlite3")));
        if (db.open())
            out = pgtest::dumpTables(
                db, QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                   "ORDER BY name"));
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

} // namespace devtest
