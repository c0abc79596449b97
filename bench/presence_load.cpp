// Presence fan-out under load: signs in N users, puts them in groups of four,
// connects one Socket.IO client each and has every client send
// `presence:update` at a steady rate. Each update carries its sender, a
// sequence number and the send time; every receiver checks it got each
// update of each group mate exactly once and notes the latency. Prints
// delivered events per second, p50/p99/max fan-out latency, and what was
// lost or duplicated (exit status 1 if anything was).
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QCommandLineParser>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

using namespace devtest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;

namespace {

QElapsedTimer g_clock;

struct Member {
    Session session;
    int index = 0;
    int group = 0;
    std::unique_ptr<SocketIoClient> client;
    std::unique_ptr<QTimer> timer;
    int sent = 0;
};

struct Stats {
    std::vector<double> latenciesMs;
    // (sender, seq, receiver) → times received
    std::unordered_map<quint64, int> seen;
    int unexpected = 0;
};

void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

quint64 key(int sender, int seq, int receiver) {
    return (quint64(sender) << 40) | (quint64(seq) << 16) | quint64(receiver);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    cli.addHelpOption();
    cli.addOption({"clients", "number of clients (a multiple of 4)", "n", "400"});
    cli.addOption({"rate", "presence updates per client per second", "r", "5"});
    cli.addOption({"seconds", "how long to send", "s", "10"});
    cli.process(app);
    const int clients = cli.value("clients").toInt() / 4 * 4;
    const double rate = cli.value("rate").toDouble();
    const int seconds = cli.value("seconds").toInt();
    if (clients < 4 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "bad arguments\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("NOOKLING_DEVSERVER"))
        qputenv("NOOKLING_DEVSERVER", NOOKLING_DEVSERVER_PATH);

    QTemporaryDir dir;
    DevServer server;
    if (!server.start(dir.path(), {"--link-interval", "0"})) {
        std::fprintf(stderr, "the devserver did not start\n");
        return 1;
    }
    std::printf("devserver %s (pid %lld)\n", qPrintable(server.baseUrl()), server.pid());
    Http http(server.baseUrl());

    std::vector<Member> members(static_cast<size_t>(clients));
    QElapsedTimer setup;
    setup.start();
    for (int i = 0; i < clients; ++i) {
        Member &m = members[size_t(i)];
        m.index = i;
        m.group = i / 4;
        m.session = signIn(http, QStringLiteral("load%1@example.test").arg(i));
        if (m.session.userId.isEmpty()) {
            std::fprintf(stderr, "sign-in %d failed\n", i);
            return 1;
        }
    }
    QHash<QString, int> indexOf;
    for (const Member &m : members)
        indexOf.insert(m.session.userId, m.index);
    for (int g = 0; g < clients / 4; ++g) {
        const Session &owner = members[size_t(g * 4)].session;
        const QString id =
            http.api("POST", "/groups", QJsonObject{{"name", QStringLiteral("G%1").arg(g)}},
                     owner.accessToken)
                .object()["id"]
                .toString();
        for (int k = 1; k < 4; ++k) {
            const QString code =
                http.api("POST", "/groups/" + id + "/invites", QJsonObject{}, owner.accessToken)
                    .object()["invite"]
                    .toObject()["code"]
                    .toString();
            const Reply joined = http.api("POST", "/groups/join", QJsonObject{{"code", code}},
                                          members[size_t(g * 4 + k)].session.accessToken);
            if (joined.status != 200) {
                std::fprintf(stderr, "join failed: %d\n", joined.status);
                return 1;
            }
        }
    }
    std::printf("signed in %d users in %d groups in %.1f s\n", clients, clients / 4,
                setup.elapsed() / 1000.0);

    g_clock.start();
    Stats stats;
    bool measuring = false;
    int connected = 0;
    for (Member &m : members) {
        ClientOptions o;
        o.serverUrl = QUrl(server.baseUrl());
        o.auth = QJsonObject{{"token", QString::fromUtf8(m.session.accessToken)}};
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
                    ++stats.unexpected;
                    return;
                }
                const double latency = (g_clock.nsecsElapsed() - parts[2].toLongLong()) / 1e6;
                stats.latenciesMs.push_back(latency);
                ++stats.seen[key(sender, parts[1].toInt(), receiver)];
            });
        m.client->open();
    }
    QElapsedTimer wait;
    wait.start();
    while (connected < clients && wait.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (connected < clients) {
        std::fprintf(stderr, "only %d of %d clients connected\n", connected, clients);
        return 1;
    }
    std::printf("%d clients connected in %.1f s\n", clients, wait.elapsed() / 1000.0);
    // Let the connect-time traffic settle before measuring.
    waitMs(500);
    measuring = true;

    const int intervalMs = std::max(1, int(1000.0 / rate));
    for (Member &m : members) {
        m.timer = std::make_unique<QTimer>();
        m.timer->setTimerType(Qt::PreciseTimer);
        m.timer->setInterval(intervalMs);
        QObject::connect(m.timer.get(), &QTimer::timeout, [&m] {
            const QString message =
                QStringLiteral("load:%1:%2").arg(m.sent++).arg(g_clock.nsecsElapsed());
            m.client->emitEvent("presence:update",
                                QJsonObject{{"state", "online"},
                                            {"status", QJsonObject{{"message", message},
                                                                   {"mood", "neutral"},
                                                                   {"motion", "working"},
                                                                   {"is_afk", false}}}});
        });
        // Spread the senders over the interval.
        QTimer::singleShot(QRandomGenerator::global()->bounded(intervalMs), m.timer.get(),
                           qOverload<>(&QTimer::start));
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
                const auto it = stats.seen.find(key(m.index, seq, receiver));
                if (it == stats.seen.end())
                    ++lost;
                else if (it->second > 1)
                    duplicated += it->second - 1;
            }
        }
    }
    std::vector<double> &l = stats.latenciesMs;
    std::sort(l.begin(), l.end());
    auto pct = [&](double p) {
        return l.empty() ? 0.0 : l[std::min(l.size() - 1, size_t(p * double(l.size())))];
    };
    std::printf("updates sent: %lld in %.1f s (%.0f/s)\n", sent, sendSeconds, sent / sendSeconds);
    std::printf("events delivered: %zu of %lld expected (%.0f/s)\n", l.size(), expected,
                double(l.size()) / sendSeconds);
    std::printf("fan-out latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", pct(0.5), pct(0.99),
                l.empty() ? 0.0 : l.back());
    std::printf("lost %lld, duplicated %lld, unexpected %d\n", lost, duplicated, stats.unexpected);
    for (Member &m : members)
        m.client->disconnectFromServer();
    server.kill();
    return lost == 0 && duplicated == 0 && stats.unexpected == 0 ? 0 : 1;
}
