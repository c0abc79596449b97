// The devserver's command line, start-up line, data folder and clean stop.
#include "integration/devserverharness.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

using namespace devtest;

// Runs the server binary as a child process and judges it from outside, by exit code, output and
// the files it leaves. Starts that should fail go through a helper that waits for the process to
// end: 2 means a refused command line, 1 a port that cannot be had. Starts that should work use
// the harness and end with a terminate that has to give 0. Each test has its own temporary
// folders, so none depends on another.
class TestDevserverCli : public QObject {
    Q_OBJECT

    static int runToEnd(const QStringList &args, QString *err) {
        QProcess p;
        p.start(serverBinary(), args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
            return -100;
        }
        *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitCode();
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY2(!serverBinary().isEmpty(), "NOOKLING_DEVSERVER is not set");
    }

    void refusesBadCommandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("any address") << QStringList{"--listen", "0.0.0.0:0"} << "loopback";
        QTest::newRow("lan address") << QStringList{"--listen", "192.168.1.2:0"} << "loopback";
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << "HOST:PORT";
        QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:70000"} << "HOST:PORT";
        QTest::newRow("unknown option") << QStringList{"--frobnicate", "1"} << "unknown option";
        // The test appends "--data" and a folder to the row, so the server sees --data twice and
        // then the path. It must not take the second --data as the value of the first.
        QTest::newRow("missing value") << QStringList{"--data"} << "missing value";
        QTest::newRow("negative interval")
            << QStringList{"--link-interval", "-1"} << "--link-interval";
        QTest::newRow("zero lifetime")
            << QStringList{"--token-lifetime", "0"} << "--token-lifetime";
        QTest::newRow("empty key") << QStringList{"--publishable-key", ""} << "publishable-key";
    }
    void refusesBadCommandLines() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QString err;
        QCOMPARE(runToEnd(args + QStringList{"--data", dir.path()}, &err), 2);
        QVERIFY2(err.contains(message), qPrintable(err));
        // nothing was created for a refused start
        QVERIFY(!QFileInfo::exists(dir.filePath("devserver.sqlite3")));
    }

    void startsPrintsOneLineAndStopsOnSigterm() {
        QTemporaryDir dir;
        DevServer server;
        QVERIFY(server.start(dir.path()));
        const QUrl url(server.baseUrl());
        QCOMPARE(url.scheme(), QString("http"));
        QCOMPARE(url.host(), QString("127.0.0.1"));
        QVERIFY(url.port() > 0);
        QCOMPARE(server.output().filter("listening on").size(), 1);
        Http http(server.baseUrl());
        QCOMPARE(http.send("GET", "/no/such/path").status, 404);
        QCOMPARE(server.terminate(), 0);
    }

    void secretIsOwnerOnlyAndPerFolder() {
        QTemporaryDir tmp;
        // folders the server makes itself
        const QString a = tmp.filePath("a/data"), b = tmp.filePath("b");
        DevServer sa, sb;
        QVERIFY(sa.start(a));
        QVERIFY(sb.start(b));
        QFile fa(a + "/jwt-secret"), fb(b + "/jwt-secret");
        QVERIFY(fa.exists() && fb.exists());
        // Lists every right of group and others, so only the owner's bits may remain: mode 0600
        // leaves nothing after the mask, while 0640 leaves ReadGroup and fails.
        const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                            QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther;
        QCOMPARE(fa.permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(a + "/devserver.sqlite3").permissions() & others, QFile::Permissions());
        QCOMPARE(QFileInfo(a).permissions() & others, QFile::Permissions());
        QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
        const QByteArray secretA = fa.readAll();
        // Trimmed first, so that a line break at the end does not count towards the 64 characters.
        QVERIFY(secretA.trimmed().size() >= 64);
        QVERIFY(secretA != fb.readAll());
        // the same folder keeps its secret across restarts
        QCOMPARE(sa.terminate(), 0);
        DevServer again;
        QVERIFY(again.start(a));
        // Closed and opened again because the first readAll left the position at the end of the
        // file.
        fa.close();
        QVERIFY(fa.open(QIODevice::ReadOnly));
        QCOMPARE(fa.readAll(), secretA);
    }

    void portInUseFailsCleanly() {
        QTemporaryDir a, b;
        DevServer first;
        QVERIFY(first.start(a.path()));
        const QString hostPort = QUrl(first.baseUrl()).authority();
        QString err;
        // The first server still holds the port. The second gets a folder of its own, so the
        // address is the only thing they can clash over.
        QCOMPARE(runToEnd({"--listen", hostPort, "--data", b.path()}, &err), 1);
        QVERIFY2(err.contains("cannot listen"), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TestDevserverCli)
#include "tst_devserver_cli.moc"
