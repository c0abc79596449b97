/*
 * Tests a key-value store kept in one JSON file: values survive a new instance, damaged files read
 * as empty, and a failed write still leaves the value in memory. The hardest case is a writer
 * killed in mid-work. For that the test starts its own executable again with an environment
 * variable set, and `main` then turns the process into an endless writer instead of running the
 * tests.
 */
#include "core/localstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using nookling::LocalStore;

class TestLocalStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void roundTripAcrossInstances() {
        QTemporaryDir dir;
        // Nobody creates `sub`, so the first write has to make the directory itself.
        const QString path = dir.filePath("sub/store.json");
        {
            // The scope ends before the second instance opens the path, so what that one returns
            // has come from the file.
            LocalStore store(path);
            QVERIFY(!store.get("nookling.a.v1").has_value());
            QVERIFY(store.set("nookling.a.v1", "180000"));
            QVERIFY(store.set("nookling.b.v1", "[\"g1\",\"g2\"]"));
            QVERIFY(store.remove("nookling.b.v1"));
        }
        LocalStore again(path);
        QCOMPARE(again.get("nookling.a.v1").value_or(QString()), QStringLiteral("180000"));
        QVERIFY(!again.get("nookling.b.v1").has_value());
    }

    void unreadableFilesReadAsEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("presentKeys");
        QTest::newRow("corrupt") << QByteArray("\x01\x02not json") << QStringList{};
        QTest::newRow("truncated") << QByteArray("{\"nookling.a.v1\":\"18") << QStringList{};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        QTest::newRow("array at top") << QByteArray("[\"x\"]") << QStringList{};
        // Values that are not strings are dropped one by one; they do not spoil the valid "s"
        // beside them.
        QTest::newRow("wrong value types")
            << QByteArray("{\"n\":5,\"o\":{},\"s\":\"ok\",\"nul\":null}") << QStringList{"s"};
    }
    void unreadableFilesReadAsEmpty() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, presentKeys);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        LocalStore store(path);
        // The key "0" makes sure that the top-level array is not read as if its index were a key.
        for (const char *key : {"n", "o", "s", "nul", "nookling.a.v1", "0"})
            QCOMPARE(store.get(key).has_value(), presentKeys.contains(QString::fromLatin1(key)));
        // A later write replaces the damaged file with a valid one.
        QVERIFY(store.set("k", "v"));
        // A fresh instance, so the value must come from disk and not from the memory of `store`.
        QCOMPARE(LocalStore(path).get("k").value_or(QString()), QStringLiteral("v"));
    }

    void failedWriteIsIgnoredButKeptInMemory() {
        QTemporaryDir dir;
        // The store's path is a directory: every write fails.
        const QString path = dir.filePath("blocked");
        // The child directory keeps the path from being an empty directory, which could simply be
        // removed to make room for a file.
        QVERIFY(QDir().mkpath(path + "/child"));
        LocalStore store(path);
        QVERIFY(!store.set("k", "v"));
        QCOMPARE(store.get("k").value_or(QString()), QStringLiteral("v"));
    }

    // A writer process killed at random moments never leaves a file that has
    // lost the value written before it started.
    void killedWriterKeepsEarlierValues() {
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        QVERIFY(LocalStore(path).set("nookling.keep.v1", "kept"));
        for (int round = 0; round < 8; ++round) {
            QProcess writer;
            writer.setProgram(QCoreApplication::applicationFilePath());
            // `setProcessEnvironment` replaces the whole environment, so the copy starts from the
            // system's and the child keeps what it needs to start.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("NOOKLING_LOCALSTORE_WRITER", path);
            writer.setProcessEnvironment(env);
            writer.start();
            QVERIFY(writer.waitForStarted());
            // 20 to 79 ms, so that the eight rounds hit the child at different stages of starting,
            // loading and writing.
            QThread::msleep(20 + QRandomGenerator::global()->bounded(60));
            writer.kill();
            // Wait until the process is gone; otherwise the file could be read while it is still
            // being written.
            writer.waitForFinished();
            LocalStore after(path);
            // The writer never sets this key itself. It survives just because the writer loaded it
            // and carries it along in each rewrite.
            QCOMPARE(after.get("nookling.keep.v1").value_or(QString()), QStringLiteral("kept"));
        }
    }
};

// Child mode for killedWriterKeepsEarlierValues: rewrite the store in a tight
// loop with large values until killed.
static int runWriter(const QString &path) {
    LocalStore store(path);
    // The size stretches each write, so a kill has a fair chance of landing inside one. With four
    // keys in turn the file stays below about a megabyte.
    const QString big(200000, QChar('x'));
    for (int i = 0;; ++i)
        store.set(QStringLiteral("nookling.big%1.v1").arg(i % 4), big + QString::number(i));
}

int main(int argc, char **argv) {
    // Has to be decided before the tests run: a child that went on to `qExec` would start writers
    // of its own.
    const QString writerPath = qEnvironmentVariable("NOOKLING_LOCALSTORE_WRITER");
    if (!writerPath.isEmpty())
        return runWriter(writerPath);
    QCoreApplication app(argc, argv);
    TestLocalStore t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_localstore.moc"
