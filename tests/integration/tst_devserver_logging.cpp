// The development server's log as a real process prints it: each line as
// written (no category name in front), and an area silenced by
// QT_LOGGING_RULES drops only its own lines.
#include "integration/devserverharness.h"
#include "net/socketio/socketioclient.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace devtest;
using nookling::net::socketio::ClientOptions;
using nookling::net::socketio::SocketIoClient;

class TestDevserverLogging : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void areasAndBareLines_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("requestsShown");
        QTest::newRow("no rules") << QString() << true;
        QTest::newRow("requests silenced") << "nookling.devserver=false" << false;
        QTest::newRow("other area silenced") << "nookling.database=false" << true;
    }
    void areasAndBareLines() {
        QFETCH(QString, rules);
        QFETCH(bool, requestsShown);
        // The server inherits the environment it starts in.
        const QByteArray before = qgetenv("QT_LOGGING_RULES");
        qputenv("QT_LOGGING_RULES", rules.toUtf8());
        qunsetenv("QT_MESSAGE_PATTERN");
        QTemporaryDir dir;
        DevServer server;
        const bool started = server.start(dir.path(), {"--link-interval", "0"});
        qputenv("QT_LOGGING_RULES", before);
        QVERIFY(started);

        // Sign-in requests are logged as "[devserver] …"; an unknown socket
        // event as "[socket.io] …", which also marks the end of the log.
        Http http(server.baseUrl());
        const Session ann = signIn(http, QStringLiteral("ann@example.com"));
        QVERIFY(!ann.userId.isEmpty());
        ClientOptions options;
        options.serverUrl = QUrl(server.baseUrl());
        options.auth = QJsonObject{{"token", QString::fromUtf8(ann.accessToken)}};
        SocketIoClient client(options);
        QSignalSpy connected(&client, &SocketIoClient::connected);
        client.open();
        QVERIFY(connected.wait(5000));
        client.emitEvent(QStringLiteral("log:probe"));

        const QString probe = QStringLiteral("[socket.io] unknown event ignored: log:probe");
        QStringList lines;
        QElapsedTimer t;
        t.start();
        while (!lines.contains(probe) && t.elapsed() < 5000) {
            QTest::qWait(20);
            lines += QString::fromUtf8(server.process()->readAllStandardError())
                         .split(u'\n', Qt::SkipEmptyParts);
        }
        QVERIFY2(lines.contains(probe), qPrintable(lines.join(u'\n')));
        const QStringList requests = lines.filter(QStringLiteral("[devserver] "));
        QCOMPARE(!requests.isEmpty(), requestsShown);
        for (const QString &line : requests)
            QVERIFY2(line.startsWith(QStringLiteral("[devserver] ")), qPrintable(line));
        server.kill();
    }
};

QTEST_GUILESS_MAIN(TestDevserverLogging)
#include "tst_devserver_logging.moc"
