// The Socket.IO contract from the server's side: every event the client may
// send reaches a handler of the real server process (none of them is turned
// away as unknown).
#include "core/contract/socketevents.h"
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace devtest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;
namespace ev = nookling::contract::socketevent;

class TestSocketContract : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    DevServer m_server;

    // The server's log so far, one line each.
    QStringList serverLog() {
        return QString::fromUtf8(m_server.process()->readAllStandardError())
            .split(u'\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0"}));
    }
    void cleanupTestCase() { m_server.kill(); }

    void everyClientEventHasAHandler() {
        Http http(m_server.baseUrl());
        const Session ann = signIn(http, QStringLiteral("ann@example.com"));
        QVERIFY(!ann.userId.isEmpty());
        ClientOptions options;
        options.serverUrl = QUrl(m_server.baseUrl());
        options.auth = QJsonObject{{"token", QString::fromUtf8(ann.accessToken)}};
        SocketIoClient client(options);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        client.open();
        QVERIFY(connected.wait(5000));

        // Without payloads: a handler may refuse what it gets, only the
        // name matters here. The last event is unknown on purpose; once it is
        // turned away, everything before it has been read.
        const QString probe = QStringLiteral("contract:probe");
        for (const QString &name : ev::clientEvents())
            client.emitEvent(name);
        client.emitEvent(probe);

        const QString unknown = QStringLiteral("[socket.io] unknown event ignored: ");
        QStringList turnedAway;
        QElapsedTimer t;
        t.start();
        while (!turnedAway.contains(probe) && t.elapsed() < 5000) {
            QTest::qWait(20);
            for (const QString &line : serverLog())
                if (line.startsWith(unknown))
                    turnedAway << line.mid(unknown.size());
        }
        QVERIFY2(turnedAway.contains(probe), "the server's log never mentioned the probe");
        turnedAway.removeAll(probe);
        QCOMPARE(turnedAway, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSocketContract)
#include "tst_socket_contract.moc"
