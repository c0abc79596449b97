// Presence fan-out under load. The generator runs apart from the server, so
// the server's CPU is measured alone: this process starts nookling-server
// (or takes the URL and PID of a running server) and splits the clients over
// worker processes (this binary with --worker). Each worker signs its users
// in, puts them in groups of four, connects one Socket.IO client each (a
// lean epoll client, see runClients) and, on "go", has every client send
// `presence:update` at a steady rate. Each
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
#include "cluster/engines.h"
#include "integration/devserverharness.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace devtest;

namespace {

// One simulated user. `index` counts from 0 within the worker, and `sent` is both the number of
// updates sent and the next sequence number.
struct Member {
    QString userId;
    QByteArray token;
    int index = 0;
    int group = 0;
    int sent = 0;
};

// Waits in a nested event loop instead of sleeping, so that output and state changes of the worker
// processes are still handled meanwhile.
void waitMs(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Packs the three numbers into one map key: receiver in the low 16 bits, sequence number in the
// next 24, sender above. key(1, 2, 3) is (1 << 40) + (2 << 16) + 3. Keys are unique only while
// receivers stay below 65536 and sequence numbers below 2^24.
quint64 key(int sender, int seq, int receiver) {
    return (quint64(sender) << 40) | (quint64(seq) << 16) | quint64(receiver);
}

// Lifts the soft limit on open files to the hard limit, which needs no privilege. If the call
// fails, the old limit stays in force.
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
    // The list starts at the process state, the third field of the file, so indexes 11 and 12 are
    // its fields 14 and 15, utime and stime.
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    // Multiplying first keeps the precision: at 100 ticks per second, 250 ticks give 2,500,000 µs,
    // in steps of 10,000.
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

// A field of /proc/PID/status in kB (VmRSS, VmHWM).
qint64 statusKb(qint64 pid, const char *field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // `field` has to include the colon. For "VmRSS:" the rest of the line is trimmed and cut at
    // the space, so "1234 kB" gives 1234; a missing field gives -1.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// ---- load clients ---------------------------------------------------------
//
// The clients of a worker on one epoll loop with just enough WebSocket,
// Engine.IO and Socket.IO to join, answer pings, send updates and read
// `presence:changed`: a Qt event loop polls every socket on every turn,
// which at thousands of sockets costs more than the server it measures.

qint64 nowNs() {
    // The monotonic clock does not jump when the system time is set, so latencies and deadlines
    // hold.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// One connection. It goes from connecting to `upgraded` (HTTP 101 received) to `joined` (namespace
// acknowledged); `closed` is final. `index` is the client's place in both the clients and the
// members, and the id that epoll hands back.
struct LoadClient {
    int fd = -1;
    int index = 0;
    // Bytes received but not yet parsed; a partial frame stays here until the rest arrives.
    std::string in;
    // Bytes queued but not yet taken by the kernel.
    std::string out;
    bool upgraded = false;
    bool joined = false;
    bool closed = false;
    // Mirrors whether EPOLLOUT is registered for the socket, so that epoll_ctl is called only when
    // this changes.
    bool wantWrite = false;
    int sent = 0;
};

// A masked text frame; a zero key leaves the payload as it is.
void appendFrame(std::string &out, std::string_view text) {
    // 0x81 marks a complete, unfragmented text message.
    out.push_back(char(0x81));
    const size_t n = text.size();
    // Lengths up to 125 fit in the second byte. Larger ones put a marker there, 126 or 127,
    // followed by 2 or 8 length bytes with the highest first: 300 becomes 0xFE 0x01 0x2C, where
    // the top bit of 0xFE says the frame is masked.
    if (n < 126) {
        out.push_back(char(0x80 | n));
    } else if (n < 65536) {
        out.push_back(char(0x80 | 126));
        out.push_back(char(n >> 8));
        out.push_back(char(n & 0xff));
    } else {
        out.push_back(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            out.push_back(char((quint64(n) >> (8 * i)) & 0xff));
    }
    out.append(4, '\0');
    out.append(text);
}

// The string value after `"key":"` in a JSON text, without unescaping.
std::string_view jsonString(std::string_view json, std::string_view key) {
    // `key` carries its quotes and colon, so the value starts right behind the match: with key
    // "message":" the text {"message":"load:3:99"} gives load:3:99. The value ends at the next
    // quote. The result points into `json` and is valid only as long as that is; it is empty if
    // the key or the closing quote is missing.
    const size_t at = json.find(key);
    if (at == std::string_view::npos)
        return {};
    const size_t start = at + key.size();
    const size_t end = json.find('"', start);
    return end == std::string_view::npos ? std::string_view{} : json.substr(start, end - start);
}

// Where each client connects when the server runs as several nodes:
// `spread` puts the four members of a group on different nodes (so every
// event crosses to another node when there are four), `same` keeps a whole
// group on one node (groups taking turns over the nodes). Clients bind to
// `sources` loopback addresses from 127.0.0.1 on, in turn, so more
// connections fit than one address has ports for.
struct Placement {
    QList<QUrl> nodes;
    bool spread = true;
    // The number of the worker's first group over the whole run. Without it each worker would
    // begin at node 0 again in `same` mode.
    int firstGroup = 0;
    int sources = 1;
    // Handshakes a worker keeps in flight: all workers together must stay
    // under what a node lets wait to join (256), or it drops the oldest.
    int inFlight = 40;
    int nodeOf(int i) const {
        // Needs at least one node. With two nodes, `spread` puts clients 0 to 3 on nodes 0, 1, 0,
        // 1. With `same` and firstGroup 5, clients 0 to 3 go to node 1 and clients 4 to 7 to node
        // 0.
        const int n = int(nodes.size());
        return spread ? (i % 4) % n : (firstGroup + i / 4) % n;
    }
};

// Runs one worker's load in phases: connect every client, say "ready", wait for "go" on stdin,
// send for `seconds`, drain for two seconds, then compare what arrived with what was sent. It all
// happens on one thread; the lambdas share the state below by reference, and turn() drives them.
// Returns 1 if not all clients could join.
int runClients(std::vector<Member> &members, const QHash<QString, int> &indexOf,
               const Placement &placement, double rate, int seconds, const QString &outPath,
               const std::function<void(const QByteArray &)> &say) {
    const int count = int(members.size());
    std::unordered_map<std::string, int> senderOf;
    for (auto it = indexOf.begin(); it != indexOf.end(); ++it)
        senderOf.emplace(it.key().toStdString(), it.value());
    const int ep = ::epoll_create1(0);
    std::vector<LoadClient> clients;
    // Sized once and never resized, since the lambdas hold references to the elements.
    clients.resize(size_t(count));
    std::vector<sockaddr_in> addrs;
    std::vector<std::string> upgrades;
    // `addrs` and `upgrades` keep the order of placement.nodes, because nodeOf gives an index into
    // all three. The port has to be written in the URL and the host has to be a dotted IPv4
    // address, as inet_pton does not look names up.
    for (const QUrl &url : placement.nodes) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(url.port()));
        ::inet_pton(AF_INET, url.host().toLatin1().constData(), &addr.sin_addr);
        addrs.push_back(addr);
        upgrades.push_back(QStringLiteral("GET /socket.io/?EIO=4&transport=websocket "
                                          "HTTP/1.1\r\nHost: %1:%2\r\nUpgrade: websocket\r\n"
                                          "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                          "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-"
                                          "Version: 13\r\n\r\n")
                               .arg(url.host())
                               .arg(url.port())
                               .toStdString());
    }

    std::vector<double> latencies;
    // How often each update reached each receiver: a missing key is a loss, a count above 1 a
    // duplicate.
    std::unordered_map<quint64, int> seen;
    int unexpected = 0;
    int joined = 0;
    // Clients closed before they joined. They count as settled, so that their place among the
    // handshakes in flight is freed.
    int failed = 0;
    bool measuring = false;

    // Asks for EPOLLOUT only while bytes are queued. A socket with room to write is reported on
    // every wait, so a permanent registration would make the loop spin.
    auto watch = [&](LoadClient &c) {
        const bool want = !c.out.empty();
        if (want == c.wantWrite)
            return;
        c.wantWrite = want;
        epoll_event ev{};
        ev.events = want ? quint32(EPOLLIN | EPOLLOUT) : quint32(EPOLLIN);
        ev.data.u32 = quint32(c.index);
        ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    };
    // Sends until the queue is empty or the kernel takes no more. The rest waits for EPOLLOUT,
    // which watch() then registers. MSG_NOSIGNAL keeps a broken connection from ending the process
    // with SIGPIPE.
    auto flush = [&](LoadClient &c) {
        while (!c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            c.out.erase(0, size_t(n));
        }
        watch(c);
    };
    // Can be called twice without harm. A client lost after joining is not counted as failed; the
    // updates it misses show up as lost.
    auto close = [&](LoadClient &c) {
        if (c.closed)
            return;
        c.closed = true;
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        if (!c.joined)
            ++failed;
    };
    // Handles one text message. The first digit is the Engine.IO type (0 open, 2 ping, 3 pong, 4
    // message); after a 4 comes the Socket.IO type (0 connect, 2 event, 4 connect error). Answers
    // are only queued here, and onReadable flushes them after the whole batch.
    auto onText = [&](LoadClient &c, std::string_view t) {
        if (t.empty())
            return;
        if (t[0] == '0') { // open: join the main namespace
            appendFrame(c.out,
                        "40{\"token\":\"" + members[size_t(c.index)].token.toStdString() + "\"}");
        } else if (t == "2") {
            appendFrame(c.out, "3");
        } else if (t.substr(0, 3) == "40{") {
            // Checked first so that a repeated acknowledgement is not counted twice.
            if (!c.joined)
                ++joined;
            c.joined = true;
        } else if (t.substr(0, 2) == "44") {
            std::fprintf(stderr, "refused: %.*s\n", int(t.size()), t.data());
            close(c);
        } else if (t.substr(0, 22) == "42[\"presence:changed\",") {
            // No load message exists before the sending phase, so an event that arrives earlier
            // would be miscounted as unexpected.
            if (!measuring)
                return;
            const std::string_view message = jsonString(t, "\"message\":\"");
            const std::string_view user = jsonString(t, "\"user_id\":\"");
            const auto it = senderOf.find(std::string(user));
            unsigned seq = 0;
            long long stamp = 0;
            // An event counts only if its sender is known, belongs to the same four clients and
            // its message has the load format. Sender 6 and receiver 5 both divide to group 1;
            // sender 8 is in group 2 and would be unexpected.
            if (it == senderOf.end() || it->second / 4 != c.index / 4 ||
                std::sscanf(std::string(message).c_str(), "load:%u:%lld", &seq, &stamp) != 2) {
                ++unexpected;
                return;
            }
            // `stamp` is the nowNs() value the sender wrote into the message; the result is in
            // milliseconds.
            latencies.push_back(double(nowNs() - stamp) / 1e6);
            ++seen[key(it->second, int(seq), c.index)];
        }
    };
    auto onReadable = [&](LoadClient &c) {
        char buf[65536];
        // Reads until the socket has nothing left, then parses everything that came in at once.
        for (;;) {
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n == 0) {
                close(c);
                return;
            }
            if (n < 0)
                break;
            c.in.append(buf, size_t(n));
        }
        if (!c.upgraded) {
            // The reply can arrive in pieces, so nothing happens before the blank line that ends
            // its headers. Bytes after it are already WebSocket frames and stay in the buffer.
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos)
                return;
            if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) {
                std::fprintf(stderr, "upgrade refused: %s\n", c.in.substr(0, 40).c_str());
                close(c);
                return;
            }
            c.upgraded = true;
            c.in.erase(0, end + 4);
        }
        size_t pos = 0;
        // A frame that has not arrived completely ends the loop, and its bytes wait for the next
        // read. The bytes 0x81 0x7E 0x01 0x2C announce 300 bytes of payload after a 4 byte header,
        // so 304 bytes must be there.
        while (c.in.size() - pos >= 2) {
            const auto *p = reinterpret_cast<const unsigned char *>(c.in.data() + pos);
            size_t len = p[1] & 0x7f;
            size_t head = 2;
            if (len == 126) {
                if (c.in.size() - pos < 4)
                    break;
                len = (size_t(p[2]) << 8) | p[3];
                head = 4;
            } else if (len == 127) {
                if (c.in.size() - pos < 10)
                    break;
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = (len << 8) | p[2 + i];
                head = 10;
            }
            if (c.in.size() - pos < head + len)
                break;
            const int opcode = p[0] & 0x0f;
            // This view points into c.in, so the buffer may only be shortened after the loop.
            // Doing it once also saves moving the remaining bytes for each frame.
            const std::string_view payload(c.in.data() + pos + head, len);
            pos += head + len;
            // 1 is a text frame and 8 a close; frames with other opcodes are passed over.
            if (opcode == 1)
                onText(c, payload);
            else if (opcode == 8) {
                close(c);
                return;
            }
        }
        // onText may have closed the client on a refusal, in which case there is no socket left to
        // flush to.
        c.in.erase(0, pos);
        if (!c.closed)
            flush(c);
    };

    // Starts a connection without waiting for it. The socket does not block, so connect returns at
    // once, and the upgrade request waits in c.out until the first EPOLLOUT says the connection
    // stands.
    auto open = [&](int i) {
        LoadClient &c = clients[size_t(i)];
        c.index = i;
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // TCP_NODELAY sends small frames at once; otherwise the sender could hold them back and
        // that delay would count as latency.
        const int one = 1;
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (placement.sources > 1) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(0x7f000001u + quint32(i % placement.sources));
            ::bind(c.fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
        }
        const int node = placement.nodeOf(i);
        ::connect(c.fd, reinterpret_cast<const sockaddr *>(&addrs[size_t(node)]),
                  sizeof(sockaddr_in));
        c.out = upgrades[size_t(node)];
        // Has to match the EPOLLOUT registered below, or watch() would skip a change it should
        // make.
        c.wantWrite = true;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT;
        ev.data.u32 = quint32(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
    };
    epoll_event stdinEv{};
    stdinEv.events = EPOLLIN;
    // An id that no client index reaches marks stdin.
    stdinEv.data.u32 = quint32(-1);
    bool go = false;

    std::vector<epoll_event> events(1024);
    // One round of the loop: waits up to `timeoutMs` and serves the sockets that are ready, as
    // well as stdin while it is watched.
    auto turn = [&](int timeoutMs) {
        const int n = ::epoll_wait(ep, events.data(), int(events.size()), timeoutMs);
        for (int k = 0; k < n; ++k) {
            const quint32 id = events[size_t(k)].data.u32;
            if (id == quint32(-1)) {
                char b[64];
                const auto r = ::read(STDIN_FILENO, b, sizeof b);
                // The end of stdin also counts as "go", so a worker does not wait forever for a
                // parent that is gone.
                if (r <= 0 || std::string_view(b, size_t(r)).find("go") != std::string_view::npos)
                    go = true;
                continue;
            }
            LoadClient &c = clients[id];
            if (c.closed)
                continue;
            // Errors and hang-ups take the read path too, where recv tells about the end of the
            // connection.
            if (events[size_t(k)].events & (EPOLLIN | EPOLLERR | EPOLLHUP))
                onReadable(c);
            if (!c.closed && (events[size_t(k)].events & EPOLLOUT))
                flush(c);
        }
    };

    // A few dozen handshakes in flight at a time: a burst of thousands
    // overflows the server's accept queue and waits out SYN retries.
    const qint64 connectStart = nowNs();
    int opened = 0;
    // Opened minus joined minus failed is the number in flight: 100 opened, 55 joined and 5 failed
    // make 40, so at a limit of 40 no new one starts. The whole phase gets at most 300 seconds.
    while (joined + failed < count && nowNs() - connectStart < 300 * 1000000000LL) {
        while (opened < count && opened - joined - failed < placement.inFlight)
            open(opened++);
        turn(20);
    }
    // A missing client would make every update meant for it look lost, so the worker gives up
    // before the measurement.
    if (joined < count) {
        std::fprintf(stderr, "only %d of %d clients joined\n", joined, count);
        return 1;
    }
    say("ready");
    ::epoll_ctl(ep, EPOLL_CTL_ADD, STDIN_FILENO, &stdinEv);
    // Stdin is watched only for this wait. A "go" written earlier stays in the pipe until then,
    // and afterwards a closed stdin would wake every round.
    while (!go)
        turn(50);
    ::epoll_ctl(ep, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
    measuring = true;

    // Every client sends once per interval, at its own offset in it.
    const qint64 interval = qint64(1e9 / rate);
    const qint64 start = nowNs();
    std::vector<std::pair<qint64, int>> schedule;
    for (int i = 0; i < count; ++i)
        schedule.emplace_back(start + qint64(QRandomGenerator::global()->bounded(double(interval))),
                              i);
    // Sorted once, this stays in order as a ring. All offsets are below one interval and each
    // entry moves on by exactly one interval, so the entry after the one just sent is again the
    // earliest. Offsets 10, 50 and 90 with interval 100 become 50, 90, 110 after the first send.
    std::sort(schedule.begin(), schedule.end());
    const qint64 stop = start + qint64(seconds) * 1000000000;
    size_t next = 0;
    for (;;) {
        const qint64 now = nowNs();
        if (now >= stop)
            break;
        // Sends everything that is due, so after a slow round the late updates are caught up and
        // the rate holds on average.
        while (schedule[next].first <= now) {
            LoadClient &c = clients[size_t(schedule[next].second)];
            Member &m = members[size_t(c.index)];
            // The sequence number and the send time travel inside the message; onText reads both
            // back from there.
            const std::string frame =
                "42[\"presence:update\",{\"state\":\"online\",\"status\":{\"message\":\"load:" +
                std::to_string(m.sent++) + ":" + std::to_string(nowNs()) +
                "\",\"mood\":\"neutral\",\"motion\":\"working\",\"is_afk\":false}}]";
            appendFrame(c.out, frame);
            flush(c);
            schedule[next].first += interval;
            next = (next + 1) % schedule.size();
        }
        // Sleeps until the next update or the end, whichever comes first. Less than a millisecond
        // rounds down to 0, which polls without sleeping instead of sending late.
        const qint64 wait = std::min(schedule[next].first, stop) - nowNs();
        turn(int(std::clamp<qint64>(wait / 1000000, 0, 50)));
    }
    // Taken before the drain, so that rates refer to the sending time only.
    const double sendSeconds = double(nowNs() - start) / 1e9;
    const qint64 drainUntil = nowNs() + 2000000000LL;
    // Gives updates still under way time to arrive, as whatever is missing after this counts as
    // lost.
    while (nowNs() < drainUntil)
        turn(20);
    measuring = false;

    qint64 sent = 0;
    qint64 expected = 0;
    for (const Member &m : members) {
        sent += m.sent;
        // Each update should reach the three other members of the group: 10 updates make 30
        // events.
        expected += qint64(m.sent) * 3;
    }
    qint64 lost = 0;
    qint64 duplicated = 0;
    for (int s = 0; s < count; ++s) {
        const Member &m = members[size_t(s)];
        for (int seq = 0; seq < m.sent; ++seq) {
            for (int k = 0; k < 4; ++k) {
                // For sender 6 this visits receivers 4, 5 and 7.
                const int receiver = (s / 4) * 4 + k;
                if (receiver == s)
                    continue;
                const auto it = seen.find(key(s, seq, receiver));
                if (it == seen.end())
                    ++lost;
                else if (it->second > 1)
                    duplicated += it->second - 1;
            }
        }
    }
    // Written as raw doubles in the machine's own byte order; addUp reads them back the same way.
    // The file is closed before the result line goes out, so whoever sees the line can read the
    // whole file.
    QFile out(outPath);
    if (out.open(QIODevice::WriteOnly))
        out.write(reinterpret_cast<const char *>(latencies.data()),
                  qint64(latencies.size() * sizeof(double)));
    out.close();
    // addUp picks these fields by position, with the word "result" at 0, so both places must
    // change together.
    say(QStringLiteral("result %1 %2 %3 %4 %5 %6 %7")
            .arg(sent)
            .arg(expected)
            .arg(latencies.size())
            .arg(lost)
            .arg(duplicated)
            .arg(unexpected)
            .arg(sendSeconds)
            .toUtf8());
    for (LoadClient &c : clients)
        if (!c.closed)
            ::close(c.fd);
    ::close(ep);
    return 0;
}

// ---- worker ---------------------------------------------------------------

int runWorker(const QCommandLineParser &cli) {
    // `first` is this worker's first client index over the whole run, which keeps the user names
    // of different workers apart.
    const int first = cli.value("first").toInt();
    const int count = cli.value("count").toInt();
    const double rate = cli.value("rate").toDouble();
    const int seconds = cli.value("seconds").toInt();
    const bool reference = cli.isSet("reference");
    const QString url = cli.value("url");
    Placement placement;
    for (const QString &u : cli.value("nodes-urls").split(u',', Qt::SkipEmptyParts))
        placement.nodes.append(QUrl(u));
    if (placement.nodes.isEmpty())
        placement.nodes.append(QUrl(url));
    placement.spread = cli.value("placement") != QLatin1String("same");
    placement.firstGroup = first / 4;
    placement.sources = std::max(1, cli.value("sources").toInt());
    placement.inFlight = std::max(1, cli.value("in-flight").toInt());
    // Output to a pipe is buffered in blocks, so without the flush the parent would not see
    // "ready" while the worker waits for "go".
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
        // Signing in and making groups goes through this one URL, even if the clients connect to
        // several nodes later.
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
        // The first of each four users owns the group, and the other three each join with an
        // invite code of their own. `count` is expected to be a multiple of 4.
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
    // The position in `members` decides the group. nodeOf, onText and the final count all divide
    // it by 4, so this order must stay the one the groups were made in.
    for (int i = 0; i < count; ++i) {
        members[size_t(i)].index = i;
        members[size_t(i)].group = i / 4;
        indexOf.insert(members[size_t(i)].userId, i);
    }

    return runClients(members, indexOf, placement, rate, seconds, cli.value("out"), say);
}

// ---- parent ---------------------------------------------------------------

struct Worker {
    std::unique_ptr<QProcess> process;
    QString outFile;
    bool ready = false;
    // The split result line, with the word "result" at index 0; empty until the worker has
    // finished measuring.
    QList<QByteArray> result;
};

struct LoadPlan {
    int clients = 0;
    double updates = 0;
    int seconds = 0;
    int idleSeconds = 0;
    int workers = 0;
    double rate = 0; // updates per client per second
};

// What the server spent: idle, over the sending window, and its memory after.
struct ServerCost {
    // In microseconds of CPU per second, so 10,000 is one percent of a core.
    double idleCpuPerSecond = 0;
    qint64 cpuUsed = 0;
    double windowSeconds = 0;
    qint64 rssKb = 0;
    qint64 peakKb = 0;
};

// The workers' results added up, with every latency sorted.
struct Totals {
    qint64 sent = 0, expected = 0, delivered = 0, lost = 0, duplicated = 0, unexpected = 0;
    double sendSeconds = 0;
    std::vector<double> latencies;

    // Needs `latencies` sorted. Takes the value at p times the count, rounded down: with 200
    // values, 0.99 picks index 198. The cap keeps p = 1 on the last one.
    double percentile(double p) const {
        return latencies.empty() ? 0.0
                                 : latencies[std::min(latencies.size() - 1,
                                                      size_t(p * double(latencies.size())))];
    }
    double maxLatency() const { return latencies.empty() ? 0.0 : latencies.back(); }
};

bool readPlan(const QCommandLineParser &cli, LoadPlan &plan) {
    // Rounds down to whole groups of four, so 402 becomes 400.
    plan.clients = cli.value("clients").toInt() / 4 * 4;
    plan.updates = cli.value("updates").toDouble();
    plan.seconds = cli.value("seconds").toInt();
    plan.idleSeconds = cli.value("idle-seconds").toInt();
    plan.workers = cli.value("workers").toInt();
    // Rounds up: 2,500 clients get one worker, 2,501 get two.
    if (plan.workers <= 0)
        plan.workers = std::max(1, (plan.clients + 2499) / 2500);
    if (plan.clients < 4 || plan.updates <= 0 || plan.seconds <= 0) {
        std::fprintf(stderr, "bad arguments\n");
        return false;
    }
    // 2,000 updates per second over 400 clients make 5 per client.
    plan.rate = plan.updates / plan.clients;
    return true;
}

// What is measured: the nodes and, with several, the Redis between them.
struct Servers {
    std::vector<std::unique_ptr<DevServer>> nodes;
    clustertest::Engine redis;
    QStringList urls;
    QList<qint64> pids; // every process whose CPU counts
    // Nodes go down before the Redis they use. A server given by --url is not in `nodes`, so it
    // keeps running.
    ~Servers() {
        for (auto &n : nodes)
            n->kill();
        redis.stop();
    }
};

// The CPU of all the servers' processes together.
qint64 cpuMicros(const QList<qint64> &pids) {
    qint64 sum = 0;
    // A process that cannot be read returns -1, which must not lower the sum.
    for (const qint64 pid : pids)
        sum += std::max<qint64>(0, cpuMicros(pid));
    return sum;
}

qint64 statusKb(const QList<qint64> &pids, const char *field) {
    qint64 sum = 0;
    for (const qint64 pid : pids)
        sum += std::max<qint64>(0, statusKb(pid, field));
    return sum;
}

// Starts `--nodes` nodes (sharing a Redis when more than one, or with
// --redis) unless --url names a running server; 0 when there is something
// to measure, else the exit status.
int serverToMeasure(const QCommandLineParser &cli, const QTemporaryDir &dir, Servers &servers) {
    const QString url = cli.value("url");
    if (!url.isEmpty()) {
        servers.urls = {url};
        // Without --server-pid this becomes 0, which the check at the end rejects.
        servers.pids = {cli.value("server-pid").toLongLong()};
    } else {
        if (qEnvironmentVariableIsEmpty("NOOKLING_DEVSERVER"))
            qputenv("NOOKLING_DEVSERVER", NOOKLING_DEVSERVER_PATH);
        const int count = std::max(1, cli.value("nodes").toInt());
        QStringList common{"--link-interval", "0"};
        if (count > 1 || cli.isSet("redis")) {
            const quint16 port = clustertest::freePort();
            QDir(dir.path()).mkpath("redis");
            if (!clustertest::startRedis(servers.redis, dir.filePath("redis"), port)) {
                std::fprintf(stderr, "redis-server did not start\n");
                return 1;
            }
            // Redis is part of the price of running several nodes, so its CPU and memory count as
            // well.
            servers.pids.append(servers.redis.pid());
            // All nodes get the same secret file, since users sign in at one node and may connect
            // to another.
            QFile secret(dir.filePath("secret"));
            QByteArray bytes(64, '\0');
            for (char &b : bytes)
                b = char(QRandomGenerator::system()->bounded(256));
            if (!secret.open(QIODevice::WriteOnly) || secret.write(bytes.toHex() + '\n') < 0)
                return 1;
            // Closing writes out buffered bytes before the first node starts and reads the file.
            secret.close();
            secret.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            common << "--redis-url" << QStringLiteral("redis://127.0.0.1:%1/0").arg(port)
                   << "--jwt-secret-file" << secret.fileName();
        }
        for (int i = 0; i < count; ++i) {
            auto node = std::make_unique<DevServer>();
            // A node may hold more clients than the inherited limit allows.
            node->setOpenFileLimit(200000);
            QStringList args = common;
            if (count > 1 || cli.isSet("redis"))
                args << "--node-id" << QStringLiteral("n%1").arg(i + 1);
            // If the node does not start with the raised limit, it gets one more try with the
            // limit set to 0; only a second failure ends the run.
            if (!node->start(dir.path(), args) &&
                !(node->setOpenFileLimit(0), node->start(dir.path(), args))) {
                std::fprintf(stderr, "node %d did not start\n", i + 1);
                return 1;
            }
            servers.urls.append(node->baseUrl());
            servers.pids.append(node->pid());
            servers.nodes.push_back(std::move(node));
        }
    }
    // Each process must be readable before any load starts, or its cost would silently count as 0.
    for (const qint64 pid : servers.pids)
        if (pid <= 0 || cpuMicros(pid) < 0) {
            std::fprintf(stderr, "no server process to measure (--server-pid)\n");
            return 2;
        }
    return 0;
}

// Whole groups per worker.
std::vector<Worker> startWorkers(const LoadPlan &plan, const QStringList &urls,
                                 const QTemporaryDir &dir, const QString &self,
                                 const QStringList &extra) {
    const int groups = plan.clients / 4;
    std::vector<Worker> pool(static_cast<size_t>(plan.workers));
    int firstGroup = 0;
    for (int w = 0; w < plan.workers; ++w) {
        // The remainder goes to the first workers: 10 groups over 4 workers make 3, 3, 2, 2, so
        // their first clients are 0, 12, 24 and 32.
        const int n = groups / plan.workers + (w < groups % plan.workers ? 1 : 0);
        Worker &wk = pool[size_t(w)];
        wk.outFile = dir.filePath(QStringLiteral("latencies-%1").arg(w));
        wk.process = std::make_unique<QProcess>();
        // Error messages of a worker go straight to the parent's stderr, while its stdout stays
        // reserved for the lines that readLines understands.
        wk.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // --url takes the nodes in turn, which spreads the sign-ins; --nodes-urls gives each
        // worker the full list for its connections.
        QStringList args{"--worker",
                         "--url",
                         urls.at(w % urls.size()),
                         "--nodes-urls",
                         urls.join(u','),
                         "--first",
                         QString::number(firstGroup * 4),
                         "--count",
                         QString::number(n * 4),
                         "--rate",
                         QString::number(plan.rate, 'g', 10),
                         "--seconds",
                         QString::number(plan.seconds),
                         "--out",
                         wk.outFile};
        args += extra;
        wk.process->start(self, args);
        firstGroup += n;
    }
    return pool;
}

// Takes only complete lines; one that is still arriving stays in the process buffer for the next
// call.
void readLines(Worker &wk) {
    while (wk.process->canReadLine()) {
        const QByteArray line = wk.process->readLine().trimmed();
        if (line == "ready")
            wk.ready = true;
        else if (line.startsWith("result "))
            wk.result = line.split(' ');
    }
}

bool waitUntilReady(std::vector<Worker> &pool) {
    while (!std::all_of(pool.begin(), pool.end(), [](const Worker &w) { return w.ready; })) {
        waitMs(50);
        for (Worker &wk : pool) {
            readLines(wk);
            // Output is read before this check, so a worker that has reported "ready" is not taken
            // for one that gave up.
            if (wk.process->state() == QProcess::NotRunning && !wk.ready) {
                std::fprintf(stderr, "a worker gave up\n");
                return false;
            }
        }
    }
    return true;
}

bool waitForResults(std::vector<Worker> &pool) {
    while (!std::all_of(pool.begin(), pool.end(),
                        [](const Worker &w) { return !w.result.isEmpty(); })) {
        waitMs(50);
        for (Worker &wk : pool) {
            readLines(wk);
            if (wk.process->state() == QProcess::NotRunning && wk.result.isEmpty()) {
                // Lines can still be waiting when a process has ended, so they are read once more
                // before the worker counts as failed.
                readLines(wk);
                if (wk.result.isEmpty()) {
                    std::fprintf(stderr, "a worker ended without a result\n");
                    return false;
                }
            }
        }
    }
    for (Worker &wk : pool)
        wk.process->waitForFinished(5000);
    return true;
}

// Measures the connected, quiet server, then tells the workers to go and
// measures the sending window.
ServerCost measureServer(std::vector<Worker> &pool, const QList<qint64> &pid,
                         const LoadPlan &plan) {
    ServerCost cost;
    // Idle: connected and quiet; only heartbeats.
    waitMs(1000);
    // The pause above lets the work of connecting settle, so that it does not count as idle cost.
    const qint64 idleStart = cpuMicros(pid);
    QElapsedTimer idle;
    idle.start();
    waitMs(plan.idleSeconds * 1000);
    // Divides by the time that really passed, as the wait can run longer than planned.
    cost.idleCpuPerSecond = double(cpuMicros(pid) - idleStart) / (idle.elapsed() / 1e3);

    // Read before the first "go", so that no work caused by the load is missed.
    const qint64 cpuStart = cpuMicros(pid);
    QElapsedTimer window;
    window.start();
    for (Worker &wk : pool)
        wk.process->write("go\n");
    // The window ends after the workers' 2 s drain.
    waitMs(plan.seconds * 1000 + 2000);
    cost.cpuUsed = cpuMicros(pid) - cpuStart;
    // Covers the drain as well, so it is longer than the sending time; it must belong to the same
    // span as cpuUsed.
    cost.windowSeconds = window.elapsed() / 1000.0;
    cost.rssKb = statusKb(pid, "VmRSS:");
    cost.peakKb = statusKb(pid, "VmHWM:");
    return cost;
}

Totals addUp(const std::vector<Worker> &pool) {
    Totals t;
    for (const Worker &wk : pool) {
        t.sent += wk.result.value(1).toLongLong();
        t.expected += wk.result.value(2).toLongLong();
        t.delivered += wk.result.value(3).toLongLong();
        t.lost += wk.result.value(4).toLongLong();
        t.duplicated += wk.result.value(5).toLongLong();
        t.unexpected += wk.result.value(6).toLongLong();
        // The workers send side by side, so the longest time counts, not the sum.
        t.sendSeconds = std::max(t.sendSeconds, wk.result.value(7).toDouble());
        QFile f(wk.outFile);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            const auto *p = reinterpret_cast<const double *>(bytes.constData());
            // The byte count divided by 8 gives the number of values, so 800 bytes add 100
            // latencies.
            t.latencies.insert(t.latencies.end(), p, p + bytes.size() / qsizetype(sizeof(double)));
        }
    }
    // percentile() and maxLatency() rely on this order.
    std::sort(t.latencies.begin(), t.latencies.end());
    return t;
}

void report(int clients, const ServerCost &cost, const Totals &t) {
    const double perEvent = t.delivered ? double(cost.cpuUsed) / double(t.delivered) : 0;
    // Takes off what the idle server would have used in the same time. With 5,000,000 µs used,
    // 20,000 µs per second idle, 12 s and 100,000 events, the gross cost is 50 µs and the marginal
    // one 47.6 µs.
    const double marginal =
        t.delivered ? (double(cost.cpuUsed) - cost.idleCpuPerSecond * cost.windowSeconds) /
                          double(t.delivered)
                    : 0;
    std::printf("updates sent: %lld in %.1f s (%.0f/s)\n", t.sent, t.sendSeconds,
                t.sent / t.sendSeconds);
    std::printf("events delivered: %lld of %lld expected (%.0f/s)\n", t.delivered, t.expected,
                double(t.delivered) / t.sendSeconds);
    std::printf("fan-out latency: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", t.percentile(0.5),
                t.percentile(0.99), t.maxLatency());
    std::printf("lost %lld, duplicated %lld, unexpected %lld\n", t.lost, t.duplicated,
                t.unexpected);
    // Relative to one core, so several processes or threads can exceed 100%.
    std::printf("server CPU: %.1f%% of one core over %.1f s (idle %.1f%%)\n",
                100.0 * double(cost.cpuUsed) / (cost.windowSeconds * 1e6), cost.windowSeconds,
                cost.idleCpuPerSecond / 1e4);
    std::printf("server CPU per delivered event: %.1f us (marginal %.1f us)\n", perEvent, marginal);
    std::printf("server RSS: %.1f MB (peak %.1f MB)\n", cost.rssKb / 1024.0, cost.peakKb / 1024.0);
    // One line for scripts.
    std::printf("RESULT clients=%d updates_per_s=%.0f delivered_per_s=%.0f cpu_us=%.1f "
                "marginal_us=%.1f p50_ms=%.2f p99_ms=%.2f max_ms=%.2f rss_mb=%.1f lost=%lld "
                "dup=%lld\n",
                clients, t.sent / t.sendSeconds, double(t.delivered) / t.sendSeconds, perEvent,
                marginal, t.percentile(0.5), t.percentile(0.99), t.maxLatency(),
                cost.rssKb / 1024.0, t.lost, t.duplicated);
    std::fflush(stdout);
}

int runParent(const QCommandLineParser &cli, const QString &self) {
    LoadPlan plan;
    if (!readPlan(cli, plan))
        return 2;

    // Declared before the servers, so the directory is removed only after they have been stopped.
    QTemporaryDir dir;
    Servers servers;
    if (const int status = serverToMeasure(cli, dir, servers); status != 0)
        return status;
    std::printf("servers %s (pids", qPrintable(servers.urls.join(u' ')));
    for (const qint64 pid : servers.pids)
        std::printf(" %lld", pid);
    std::printf("); %d clients in %d groups, %d workers, %.0f updates/s, placement %s\n",
                plan.clients, plan.clients / 4, plan.workers, plan.updates,
                servers.urls.size() > 1 ? qPrintable(cli.value("placement")) : "one node");
    std::fflush(stdout);
    QStringList extra;
    if (cli.isSet("reference"))
        extra << "--reference";
    // About 160 handshakes per node are shared among the workers: one node gives 4 workers 40 each
    // and 16 workers 10 each. The lower bound of 4 keeps a large number of workers moving.
    extra << "--placement" << cli.value("placement") << "--sources" << cli.value("sources")
          << "--in-flight"
          << QString::number(
                 std::clamp(160 * int(servers.urls.size()) / std::max(1, plan.workers), 4, 40));

    QElapsedTimer setup;
    setup.start();
    // Declared after the servers, so on an early return the workers go first; destroying a
    // QProcess kills a process that is still running.
    std::vector<Worker> pool = startWorkers(plan, servers.urls, dir, self, extra);
    if (!waitUntilReady(pool))
        return 1;
    std::printf("%d clients signed in and connected in %.1f s\n", plan.clients,
                setup.elapsed() / 1000.0);
    std::fflush(stdout);

    // This sends the "go", so it has to come before the wait for results.
    const ServerCost cost = measureServer(pool, servers.pids, plan);
    if (!waitForResults(pool))
        return 1;
    const Totals totals = addUp(pool);
    report(plan.clients, cost, totals);
    return totals.lost == 0 && totals.duplicated == 0 && totals.unexpected == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // Comes before any socket or child process; the workers inherit the limit and run through this
    // line themselves.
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
    cli.addOption(
        {"nodes", "server nodes to start, sharing one Redis when more than one", "n", "1"});
    cli.addOption({"redis", "give a single node a Redis too (the cluster code path)"});
    cli.addOption(
        {"placement", "spread: a group's members on different nodes; same: on one", "p", "spread"});
    cli.addOption(
        {"sources", "loopback source addresses for the clients (127.0.0.1 on)", "n", "1"});
    cli.addOption({"nodes-urls", "worker: every node's URL, comma-separated", "urls"});
    cli.addOption({"in-flight", "worker: handshakes in flight at once", "n", "40"});
    // Internal: one load process.
    cli.addOption({"worker", "run as a worker"});
    cli.addOption({"first", "worker: first client index", "i", "0"});
    cli.addOption({"count", "worker: clients", "n", "0"});
    cli.addOption({"rate", "worker: updates per client per second", "r", "1"});
    cli.addOption({"out", "worker: latency file", "path"});
    // Handles --help and ends the program with a message on an unknown option.
    cli.process(app);
    if (cli.isSet("worker"))
        return runWorker(cli);
    // The parent starts its workers from this same executable, so both sides agree on the options
    // and the result line.
    return runParent(cli, QCoreApplication::applicationFilePath());
}
