// The devserver's epoll event loop, installed as this test's main loop: Qt's
// timers, sockets and posted events must behave on it as on Qt's own loop.
#include "devserver/eventloop/epolleventdispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of local stream sockets, closed on scope exit.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) == 0); }
    ~SocketPair() {
        for (const int f : fd)
            if (f >= 0)
                ::close(f);
    }
    void send(int side) {
        const char c = 'x';
        QCOMPARE(::write(fd[side], &c, 1), 1);
    }
};

} // namespace

class TestEpollEventDispatcher : public QObject {
    Q_OBJECT
private slots:
    void dispatcherIsInstalled();
    void timersFireInOrderAndNotEarly();
    void repeatingTimerKeepsItsRhythm();
    void timerStoppedByAnotherHandlerDoesNotFire();
    void notifierDeletedByAnotherHandlerIsSkipped();
    void postedWorkRunsBetweenReadySockets();
    void readAndWriteOnOneDescriptor();
    void reusedDescriptorNumbersAreWatched();
    void manyConnectionsEchoAndClose();
    void largeWriteToSlowReaderArrivesWhole();
    void postFromAnotherThreadWakesTheLoop();
};

void TestEpollEventDispatcher::dispatcherIsInstalled() {
    QVERIFY(dynamic_cast<devserver::EpollEventDispatcher *>(QAbstractEventDispatcher::instance()));
}

void TestEpollEventDispatcher::timersFireInOrderAndNotEarly() {
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<int, qint64>> fired;
    for (const int ms : {60, 20, 40, 0}) {
        QTimer::singleShot(ms, Qt::PreciseTimer, this,
                           [&, ms] { fired.emplace_back(ms, clock.elapsed()); });
    }
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), size_t(4), 2000);
    QCOMPARE(fired.at(0).first, 0);
    QCOMPARE(fired.at(1).first, 20);
    QCOMPARE(fired.at(2).first, 40);
    QCOMPARE(fired.at(3).first, 60);
    for (const auto &[ms, at] : fired)
        QVERIFY2(at >= ms, qPrintable(QStringLiteral("%1 ms timer at %2 ms").arg(ms).arg(at)));

    // remainingTime counts down from the interval.
    QTimer timer;
    timer.start(500);
    QVERIFY(timer.remainingTime() > 400 && timer.remainingTime() <= 500);
}

void TestEpollEventDispatcher::repeatingTimerKeepsItsRhythm() {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int ticks = 0;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(20);
    QTest::qWait(410);
    timer.stop();
    // 20 ticks are due; a loaded machine may lose a few, never gain any.
    QVERIFY2(ticks >= 14 && ticks <= 20, qPrintable(QString::number(ticks)));
    const int stopped = ticks;
    QTest::qWait(60);
    QCOMPARE(ticks, stopped);
}

void TestEpollEventDispatcher::timerStoppedByAnotherHandlerDoesNotFire() {
    // Both are due in the same turn; whichever runs first stops the other.
    QTimer a, b;
    int fired = 0;
    for (QTimer *t : {&a, &b}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        QTimer *other = t == &a ? &b : &a;
        connect(t, &QTimer::timeout, this, [&fired, other] {
            ++fired;
            other->stop();
        });
    }
    a.start(10);
    b.start(10);
    QTest::qWait(20); // both due by now, fired in one turn
    QTest::qWait(50);
    QCOMPARE(fired, 1);

    // A timer restarted from its own handler waits its whole interval again.
    QTimer again;
    again.setTimerType(Qt::PreciseTimer);
    again.setSingleShot(true);
    QElapsedTimer clock;
    std::vector<qint64> at;
    connect(&again, &QTimer::timeout, this, [&] {
        at.push_back(clock.elapsed());
        if (at.size() < 3)
            again.start(30);
    });
    clock.start();
    again.start(30);
    QTRY_COMPARE_WITH_TIMEOUT(at.size(), size_t(3), 2000);
    QVERIFY(at.at(1) - at.at(0) >= 30 && at.at(2) - at.at(1) >= 30);
}

void TestEpollEventDispatcher::notifierDeletedByAnotherHandlerIsSkipped() {
    SocketPair one, two;
    auto first = std::make_unique<QSocketNotifier>(one.fd[0], QSocketNotifier::Read);
    auto second = std::make_unique<QSocketNotifier>(two.fd[0], QSocketNotifier::Read);
    int calls = 0;
    // Both become readable in the same turn; the first one to run deletes
    // the other, which must then not be called (nor touched: ASan).
    char c;
    connect(first.get(), &QSocketNotifier::activated, this, [&] {
        ++calls;
        QCOMPARE(::read(one.fd[0], &c, 1), 1);
        second.reset();
    });
    connect(second.get(), &QSocketNotifier::activated, this, [&] {
        ++calls;
        QCOMPARE(::read(two.fd[0], &c, 1), 1);
        first.reset();
    });
    one.send(1);
    two.send(1);
    QTest::qWait(50);
    QCOMPARE(calls, 1);
    QVERIFY(!first || !second);
}

void TestEpollEventDispatcher::postedWorkRunsBetweenReadySockets() {
    // Both sockets are ready in one turn. What the first one's handler
    // queues (a server's write) must not wait for the second one's handler.
    SocketPair one, two;
    QSocketNotifier first(one.fd[0], QSocketNotifier::Read);
    QSocketNotifier second(two.fd[0], QSocketNotifier::Read);
    QStringList order;
    char c;
    for (auto [notifier, fd, name] :
         {std::tuple{&first, one.fd[0], "first"}, std::tuple{&second, two.fd[0], "second"}}) {
        connect(notifier, &QSocketNotifier::activated, this, [&, fd, name] {
            QCOMPARE(::read(fd, &c, 1), 1);
            order << QString::fromLatin1(name);
            QMetaObject::invokeMethod(
                this, [&, name] { order << QStringLiteral("posted by ") + name; },
                Qt::QueuedConnection);
        });
    }
    one.send(1);
    two.send(1);
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 1000);
    // Either may be reported first; each one's posted work follows it.
    QCOMPARE(order.at(1), QStringLiteral("posted by ") + order.at(0));
    QCOMPARE(order.at(3), QStringLiteral("posted by ") + order.at(2));
}

void TestEpollEventDispatcher::readAndWriteOnOneDescriptor() {
    SocketPair pair;
    QSocketNotifier reader(pair.fd[0], QSocketNotifier::Read);
    QSocketNotifier writer(pair.fd[0], QSocketNotifier::Write);
    QSignalSpy reads(&reader, &QSocketNotifier::activated);
    QSignalSpy writes(&writer, &QSocketNotifier::activated);
    QVERIFY(writes.wait(1000)); // an empty socket is writable at once
    QCOMPARE(reads.size(), 0);

    // With the writer off, the reader alone is still watched.
    writer.setEnabled(false);
    writes.clear();
    pair.send(1);
    QVERIFY(reads.wait(1000));
    QCOMPARE(writes.size(), 0);

    // And the writer comes back on the same descriptor.
    char c;
    QCOMPARE(::read(pair.fd[0], &c, 1), 1);
    writer.setEnabled(true);
    QVERIFY(writes.wait(1000));
}

void TestEpollEventDispatcher::reusedDescriptorNumbersAreWatched() {
    // A descriptor closed while its notifier is still on leaves epoll with
    // the file; the next file under the same number must still be watched.
    auto pair = std::make_unique<SocketPair>();
    const int number = pair->fd[0];
    auto stale = std::make_unique<QSocketNotifier>(number, QSocketNotifier::Read);
    QTest::qWait(10); // registered with the kernel
    pair.reset();
    SocketPair fresh;
    QCOMPARE(fresh.fd[0], number);
    QSocketNotifier notifier(number, QSocketNotifier::Read);
    QSignalSpy spy(&notifier, &QSocketNotifier::activated);
    stale.reset(); // its late goodbye must not take the new one away
    fresh.send(1);
    QVERIFY(spy.wait(1000));
}

void TestEpollEventDispatcher::manyConnectionsEchoAndClose() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            connect(s, &QTcpSocket::readyRead, s, [s] {
                s->write(s->readAll());
                s->disconnectFromHost();
            });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    // Rounds of connections that come and go reuse the same descriptor
    // numbers over and over, on both ends.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        int echoed = 0;
        for (int i = 0; i < 100; ++i) {
            auto c = std::make_unique<QTcpSocket>();
            QTcpSocket *raw = c.get();
            const QByteArray hello = QByteArray::number(round * 1000 + i);
            connect(raw, &QTcpSocket::connected, raw, [raw, hello] { raw->write(hello); });
            connect(raw, &QTcpSocket::disconnected, this, [&echoed, raw, hello] {
                if (raw->readAll() == hello)
                    ++echoed;
            });
            raw->connectToHost(QHostAddress::LocalHost, server.serverPort());
            clients.push_back(std::move(c));
        }
        QTRY_COMPARE_WITH_TIMEOUT(echoed, 100, 10000);
    }
}

void TestEpollEventDispatcher::largeWriteToSlowReaderArrivesWhole() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QByteArray payload(8 << 20, 'n');
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        s->setParent(&server);
        s->write(payload); // far more than the kernel buffers: Qt waits to write
    });
    QTcpSocket client;
    client.setReadBufferSize(64 * 1024); // reads only what it has room for
    QByteArray received;
    connect(&client, &QTcpSocket::readyRead, this, [&] {
        // Take it in small bites, a turn at a time.
        QTimer::singleShot(0, this, [&] { received += client.read(64 * 1024); });
    });
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), payload.size(), 20000);
    QVERIFY(received == payload);
}

void TestEpollEventDispatcher::postFromAnotherThreadWakesTheLoop() {
    QEventLoop loop;
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    // No timer is pending, so the loop blocks until the post wakes it.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                ran = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    });
    loop.exec();
    poster.join();
    QVERIFY(ran);
    QVERIFY(clock.elapsed() < 2000);

    // deleteLater is carried out by the loop too.
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    QTRY_VERIFY_WITH_TIMEOUT(doomed.isNull(), 1000);
}

int main(int argc, char **argv) {
    QCoreApplication::setEventDispatcher(new devserver::EpollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestEpollEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_epolleventdispatcher.moc"
