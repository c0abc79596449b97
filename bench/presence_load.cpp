// Presence fan-out under load. The generator runs apart from the server, so
// the server's CPU is measured alone: this process starts nookling-devserver
// (or takes the URL and PID of a running server) and splits the clients over
// worker processes (this binary with --worker). Each worker signs its users
// in, puts them in groups of four, connects one Socket.IO client each and,
// on "go", has every client send `presence:update` at a steady rate. Each
// update carries its sender, a sequence number and the send time; every
// receiver checks it got each update of each group mate exactly once and
// notes the latency (sender and receivers of a group share a worker, so one
// clock serves both).
//
// The parent reports, from /proc/PID of the server: its CPU share over the
// run, CPU µs per delivered event (gross, and marginal: the idle CPU rate
// measured while every client is connected but quiet is taken off), and its
// RSS; and from the workers: delivered events/s, p50/p99/max latency and
// what was lost or duplicated (exit status 1 if anything was).
//
// --reference drives the Node reference server (bench/reference): users are
// "load<N>", the token is the user id, and groups are made by the server.
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace devtest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;

namespace {

QElapsedTimer g_clock;

struct Member {
    QString userId;
    QByteArray token;
    int index = 0;
    int group = 0;
    std::unique_ptr<SocketIoClient> client;
    std::unique_ptr<QTimer> timer;
    int sent = 0;
};

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint64 key(int sender, int seq, int receiver) {
    return (quint64(sender) << 40) | (quint64(seq) << 16) | quint64(receiver);
}

void raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// utime + stime of a process, in microseconds.
qint64 cpuMicros(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = f.readAll();
    // Fields after the command name, which sits in parentheses.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM).
qint64 statusKb(qint64 pid, const char *field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// ---- worker ---------------------------------------------------------------

int runWorker(const QCommandLineParser &cli) {
    const int first = cli.value("first").toInt();
    const int count = cli.value("count").toInt();
    const double rate = cli.value("rate").toDouble();
    const int seconds = cli.value("seconds").toInt();
    const bool reference = cli.isSet("reference");
    const QString url = cli.value("url");
    auto say = [](const QByteArray &line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    std::vector<Member> members(static_cast<size_t>(count));
    QHash<QString, int> indexOf; // user id → local index
    if (reference) {
        for (int i = 0; i < count; ++i) {
            Member &m = members[size_t(i)];
            m.userId = QStringLiteral("load%1").arg(first + i);
            m.token = m.userId.toUtf8();
        }
    } else {
        Http http(url);
        for (int i = 0; i < count; ++i) {
            const Session s = signIn(http, QStringLiteral("load%1@example.test").arg(first + i));
            if (s.userId.isEmpty()) {
                std::fprintf(stderr, "sign-in %d failed\n", first + i);
                return 1;
            }
            members[size_t(i)].userId = s.userId;
            members[size_t(i)].token = s.accessToken;
        }
        for (int g = 0; g < count / 4; ++g) {
            const QByteArray &owner = members[size_t(g * 4)].token;
            const QString id = http.api("POST", "/groups",
                                        QJsonObject{{"name", QStringLiteral("G%1").arg(g)}}, owner)
                                   .object()["id"]
                                   .toString();
            for (int k = 1; k < 4; ++k) {
                const QString code =
                    http.api("POST", "/groups/" + id + "/invites", QJsonObject{}, owner)
                        .object()["invite"]
                        .toObject()["code"]
                        .toString();
                const Reply joined = http.api("POST", "/groups/join", QJsonObject{{"code", code}},
                                              members[size_t(g * 4 + k)].token);
                if (joined.status != 200) {
                    std::fprintf(stderr, "join failed: %d\n", joined.status);
                    return 1;
                }
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        members[size_t(i)].index = i;
        members[size_t(i)].group = i / 4;
        indexOf.insert(members[size_t(i)].userId, i);
    }

    g_clock.start();
    std::vector<double> latencies;
    std::unordered_map<quint64, int> seen;
    int unexpected = 0;
    bool measuring = false;
    int connected = 0;
    for (Member &m : members) {
        ClientOptions o;
        o.serverUrl = QUrl(url);
        o.auth = QJsonObject{{"token", QString::fromUtf8(m.token)}};
        m.client = std::make_unique<SocketIoClient>(o);
        const int receiver = m.index;
        QObject::connect(m.client.get(), &SocketIoClient::connected, [&] { ++connected; });
        QObject::connect(
            m.client.get(), &SocketIoClient::eventReceived,
            [&, receiver](const QString &name, const QJsonValue &payload) {
                if (name != QLatin1String("presence:changed") || !measuring)
                    return;
                const QStringList parts =
                    payload["user"]["status"]["message"].toString().split(u':');
                const int sender = indexOf.value(payload["user"]["user_id"].toString(), -1);
                if (parts.size() != 3 || parts[0] != QLatin1String("load") || sender < 0 ||
                    members[size_t(sender)].group != members[size_t(receiver)].group) {
                    ++unexpected;
                    return;
                }
                latencies.push_back((g_clock.nsecsElapsed() - parts[2].toLongLong()) / 1e6);
                ++seen[key(sender, parts[1].toInt(), receiver)];
            });
        m.client->open();
        // A few at a time, so the server's accept queue never overflows.
        if (m.index % 50 == 49)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QElapsedTimer wait;
    wait.start();
    while (connected < count && wait.elapsed() < 180000)
        waitMs(50);
    if (connected < count) {
        std::fprintf(stderr, "only %d of %d clients connected\n", connected, count);
        return 1;
    }
    say("ready");

    // Wait for "go" on stdin without stopping the event loop.
    bool go = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        const auto n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0 || QByteArray(buf, int(n)).contains("go"))
            go = true;
    });
    while (!go)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    input.setEnabled(false);
    measuring = true;

    const int intervalMs = std::max(1, int(1000.0 / rate));
    for (Member &m : members) {
        m.timer = std::make_unique<QTimer>();
        m.timer->setTimerType(Qt::PreciseTimer);
        m.timer->setInterval(intervalMs);
        auto send = [&m] {
            const QString message =
                QStringLiteral("load:%1:%2").arg(m.sent++).arg(g_clock.nsecsElapsed());
            m.client->emitEvent("presence:update",
                                QJsonObject{{"state", "online"},
                                            {"status", QJsonObject{{"message", message},
                                                                   {"mood", "neutral"},
                                                                   {"motion", "working"},
                                                                   {"is_afk", false}}}});
        };
        QObject::connect(m.timer.get(), &QTimer::timeout, send);
        // Spread the senders over the interval.
        QTimer::singleShot(QRandomGenerator::global()->bounded(intervalMs), m.timer.get(),
                           [&m, send] {
                               send();
                               m.timer->start();
                           });
    }
    QElapsedTimer run;
    run.start();
    waitMs(seconds * 1000);
    for (Member &m : members)
        m.timer->stop();
    const double sendSeconds = run.elapsed() / 1000.0;
    waitMs(2000); // drain
    measuring = false;

    qint64 sent = 0;
    qint64 expected = 0;
    for (const Member &m : members) {
        sent += m.sent;
        expected += qint64(m.sent) * 3;
    }
    qint64 lost = 0;
    qint64 duplicated = 0;
    for (const Member &m : members) {
        for (int seq = 0; seq < m.sent; ++seq) {
            for (int k = 0; k < 4; ++k) {
                const int receiver = m.group * 4 + k;
                if (receiver == m.index)
                    continue;
                const auto it = seen.find(key(m.index, seq, receiver));
                if (it == seen.end())
                    ++lost;
                else if (it->second > 1)
                    duplicated += it->second - 1;
            }
        }
    }
    QFile out(cli.value("out"));
    if (out.open(QIODevice::WriteOnly))
        out.write(reinterpret_cast<const char *>(latencies.data()),
                  qint64(latencies.size() * sizeof(double)));
    out.close();
    say(QStringLiteral("result %1 %2 %3 %4 %5 %6 %7")
            .arg(sent)
            .arg(expected)
            .arg(latencies.size())
            .arg(lost)
            .arg(duplicated)
            .arg(unexpected)
            .arg(sendSeconds)
            .toUtf8());
    for (Member &m : members)
        m.client->disconnectFromServer();
    waitMs(200);
    return 0;
}

// ---- parent ---------------------------------------------------------------

struct Worker {
    std::unique_ptr<QProcess> process;
    QString outFile;
    bool ready = false;
    QList<QByteArray> result;
};

int runParent(const QCommandLineParser &cli, const QString &self) {
    const int clients = cli.value("clients").toInt() / 4 * 4;
    const double updates = cli.value("updates").toDouble();
    const int seconds = cli.value("seconds").toInt();
    const int idleSeconds = cli.value("idle-seconds").toInt();
    int workers = cli.value("workers").toInt();
    if (workers <= 0)
        workers = std::max(1, (clients + 2499) / 2500);
    if (clients < 4 || updates <= 0 || seconds <= 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    const double rate = updates / clients;

    QTemporaryDir dir;
    DevServer server;
    QString url = cli.value("url");
    qint64 pid = cli.value("server-pid").toLongLong();
    if (url.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("NOOKLING_DEVSERVER"))
            qputenv("NOOKLING_DEVSERVER", NOOKLING_DEVSERVER_PATH);
        if (!server.start(dir.path(), {"--link-interval", "0"})) {
            std::fprintf(stderr, "the devserver did not start\n");
            return 1;
        }
        url = server.baseUrl();
        pid = server.pid();
    }
    if (pid <= 0 || cpuMicros(pid) < 0) {
        std::fprintf(stderr, "no server process to measure (--server-pid)\n");
        return 2;
    }
    std::printf("server %s (pid %lld); %d clients in %d groups, %d workers, %.0f updates/s\n",
                qPrintable(url), pid, clients, clients / 4, workers, updates);
    std::fflush(stdout);

    // Whole groups per worker.
    const int groups = clients / 4;
    std::vector<Worker> pool(static_cast<size_t>(workers));
    QElapsedTimer setup;
    setup.start();
    int firstGroup = 0;
    for (int w = 0; w < workers; ++w) {
        const int n = groups / workers + (w < groups % workers ? 1 : 0);
        Worker &wk = pool[size_t(w)];
        wk.outFile = dir.filePath(QStringLiteral("latencies-%1").arg(w));
        wk.process = std::make_unique<QProcess>();
        wk.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{"--worker",
                         "--url",
                         url,
                         "--first",
                         QString::number(firstGroup * 4),
                         "--count",
                         QString::number(n * 4),
                         "--rate",
                         QString::number(rate, 'g', 10),
                         "--seconds",
                         QString::number(seconds),
                         "--out",
                         wk.outFile};
        if (cli.isSet("reference"))
            args << "--reference";
        wk.process->start(self, args);
        firstGroup += n;
    }
    auto readLines = [&](Worker &wk) {
        while (wk.process->canReadLine()) {
            const QByteArray line = wk.process->readLine().trimmed();
            if (line == "ready")
                wk.ready = true;
            else if (line.startsWith("result "))
                wk.result = line.split(' ');
        }
    };
    auto all = [&](auto pred) { return std::all_of(pool.begin(), pool.end(), pred); };
    while (!all([](const Worker &w) { return w.ready; })) {
        waitMs(50);
        for (Worker &wk : pool) {
            readLines(wk);
            if (wk.process->state() == QProcess::NotRunning && !wk.ready) {
                std::fprintf(stderr, "a worker gave up\n");
                return 1;
            }
        }
    }
    std::printf("%d clients signed in and connected in %.1f s\n", clients,
                setup.elapsed() / 1000.0);
    std::fflush(stdout);

    // Idle: connected and quiet; only heartbeats.
    waitMs(1000);
    const qint64 idleStart = cpuMicros(pid);
    QElapsedTimer idle;
    idle.start();
    waitMs(idleSeconds * 1000);
    const double idleCpuPerSecond = double(cpuMicros(pid) - idleStart) / (idle.elapsed() / 1e3);

    const qint64 cpuStart = cpuMicros(pid);
    QElapsedTimer window;
    window.start();
    for (Worker &wk : pool)
        wk.process->write("go\n");
    // The window ends after the workers' 2 s drain.
    waitMs(seconds * 1000 + 2000);
    const qint64 cpuUsed = cpuMicros(pid) - cpuStart;
    const double windowSeconds = window.elapsed() / 1000.0;
    const qint64 rssKb = statusKb(pid, "VmRSS:");
    const qint64 peakKb = statusKb(pid, "VmHWM:");

    while (!all([](const Worker &w) { return !w.result.isEmpty(); })) {
        waitMs(50);
        for (Worker &wk : pool) {
            readLines(wk);
            if (wk.process->state() == QProcess::NotRunning && wk.result.isEmpty()) {
                readLines(wk);
                if (wk.result.isEmpty()) {
                    std::fprintf(stderr, "a worker ended without a result\n");
                    return 1;
                }
            }
        }
    }
    for (Worker &wk : pool)
        wk.process->waitForFinished(5000);

    qint64 sent = 0, expected = 0, delivered = 0, lost = 0, duplicated = 0, unexpected = 0;
    double sendSeconds = 0;
    std::vector<double> l;
    for (Worker &wk : pool) {
        sent += wk.result.value(1).toLongLong();
        expected += wk.result.value(2).toLongLong();
        delivered += wk.result.value(3).toLongLong();
        lost += wk.result.value(4).toLongLong();
        duplicated += wk.result.value(5).toLongLong();
        unexpected += wk.result.value(6).toLongLong();
        sendSeconds = std::max(sendSeconds, wk.result.value(7).toDouble());
        QFile f(wk.outFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            const auto *p = reinterpret_cast<const double *>(bytes.constData());
            l.insert(l.end(), p, p + bytes.size() / qsizetype(sizeof(double)));
        }
    }
    std::sort(l.begin(), l.end());
    auto pct = [&](double p) {
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(p * double(l.size())))];
    };
    const double perEvent = delivered ? double(cpuUsed) / double(delivered) : 0;
    const double marginal =
        delivered ? (double(cpuUsed) - idleCpuPerSecond * windowSeconds) / double(delivered) : 0;
    std::printf("updates sent: %lld in %.1f s (%.0f/s)\n", sent, sendSeconds, sent / sendSeconds);
    std::printf("events delivered: %lld of %lld expected (%.0f/s)\n", delivered, expected,
                double(delivered) / sendSeconds);
    std::printf("fan-out latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
                l.empty() ? 0.0 : l.back());
    std::printf("lost %lld, duplicated %lld, unexpected %lld\n", lost, duplicated, unexpected);
    std::printf("server CPU: %.1f%% of one core over %.1f s (idle %.1f%%)\n",
                100.0 * double(cpuUsed) / (windowSeconds * 1e6), windowSeconds,
                idleCpuPerSecond / 1e4);
    std::printf("server CPU per delivered event: %.1f us (marginal %.1f us)\n", perEvent, marginal);
    std::printf("server RSS: %.1f MB (peak %.1f MB)\n", rssKb / 1024.0, peakKb / 1024.0);
    // One line for scripts.
    std::printf("RESULT clients=%d updates_per_s=%.0f delivered_per_s=%.0f cpu_us=%.1f "
                "marginal_us=%.1f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f rss_mb=%.1f lost=%lld "
                "dup=%lld\n",
                clients, sent / sendSeconds, double(delivered) / sendSeconds, perEvent, marginal,
                pct(0.5), pct(0.99), l.empty() ? 0.0 : l.back(), rssKb / 1024.0, lost, duplicated);
    std::fflush(stdout);
    server.kill();
    return lost == 0 && duplicated == 0 && unexpected == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    raiseFileLimit();
    // Thousands of sockets: the plain Unix event loop registers notifiers in
    // a hash, the GLib one in a list.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOption({"clients", "number of clients (a multiple of 4)", "n", "400"});
    cli.addOption({"updates", "presence updates per second, all clients together", "u", "2000"});
    cli.addOption({"seconds", "how long to send", "s", "10"});
    cli.addOption({"idle-seconds", "how long to measure the idle server", "s", "3"});
    cli.addOption({"workers", "load processes (default: one per 2,500 clients)", "n", "0"});
    cli.addOption({"url", "a running server instead of starting one", "url"});
    cli.addOption({"server-pid", "that server's process id, for its CPU and memory", "pid"});
    cli.addOption({"reference", "drive the Node reference server (no sign-in)"});
    // Internal: one load process.
    cli.addOption({"worker", "run as a worker"});
    cli.addOption({"first", "worker: first client index", "i", "0"});
    cli.addOption({"count", "worker: clients", "n", "0"});
    cli.addOption({"rate", "worker: updates per client per second", "r", "1"});
    cli.addOption({"out", "worker: latency file", "path"});
    cli.process(app);
    if (cli.isSet("worker"))
        return runWorker(cli);
    return runParent(cli, QCoreApplication::applicationFilePath());
}
