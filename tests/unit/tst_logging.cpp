#include "core/logfile.h"
#include "core/logging.h"
#include "support/logcapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using nookling::testing::LogCapture;
namespace nlog = nookling::log;

namespace {

struct Emitted {
    QtMsgType level;
    QString text;
};

// One line per level and area, some areas sharing a category.
const QList<Emitted> kLines = {
    {QtInfoMsg, QStringLiteral("[host] deep-link://new-url nookling://auth/callback")},
    {QtWarningMsg, QStringLiteral("[tray] no tray area")},
    {QtInfoMsg, QStringLiteral("[socket.io] chat request expired")},
    {QtCriticalMsg, QStringLiteral("[AuthGate] status = loading")},
    {QtInfoMsg, QStringLiteral("[AFK] → sleep")},
    {QtWarningMsg, QStringLiteral("no tag at all")},
};

void emitAll() {
    for (const auto &l : kLines) {
        if (l.level == QtInfoMsg)
            nlog::info(l.text);
        else if (l.level == QtWarningMsg)
            nlog::warning(l.text);
        else
            nlog::error(l.text);
    }
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Child mode: prints every line through Qt's own handler, so the parent can see
// what QT_LOGGING_RULES lets through and that nothing is prefixed.
constexpr char kChildVariable[] = "TST_LOGGING_CHILD";

} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    void tagChoosesArea_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("category");
        QTest::newRow("host") << "[host] no compositor"
                              << "nookling.host";
        QTest::newRow("tray shares host") << "[tray] no tray area"
                                          << "nookling.host";
        QTest::newRow("client socket.io") << "[SocketIoClient] connected: x"
                                          << "nookling.socketio";
        QTest::newRow("server socket.io") << "[socket.io] binary frame ignored"
                                          << "nookling.socketio";
        QTest::newRow("presence socket") << "[PresenceSocketLayer] connected: x"
                                         << "nookling.presence";
        QTest::newRow("click-through") << "[click-through] ON -> OFF"
                                       << "nookling.clickthrough";
        QTest::newRow("tag is a prefix only") << "[hostile] x"
                                              << "nookling";
        QTest::newRow("tag case matters") << "[HOST] x"
                                          << "nookling";
        QTest::newRow("not at the start") << " [host] x"
                                          << "nookling";
        QTest::newRow("no closing bracket") << "[host x"
                                            << "nookling";
        QTest::newRow("empty tag") << "[] x"
                                   << "nookling";
        QTest::newRow("empty line") << ""
                                    << "nookling";
    }
    void tagChoosesArea() {
        QFETCH(QString, line);
        QFETCH(QString, category);
        QCOMPARE(QString::fromLatin1(nlog::categoryFor(line).categoryName()), category);
    }

    void silencedAreaDropsOnlyItsLines_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QList<int>>("kept"); // indexes into kLines
        QTest::newRow("no rules") << QString() << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("host area") << "nookling.host=false" << QList<int>{2, 3, 4, 5};
        QTest::newRow("host info only") << "nookling.host.info=false" << QList<int>{1, 2, 3, 4, 5};
        QTest::newRow("two areas")
            << "nookling.socketio=false\nnookling.auth=false" << QList<int>{0, 1, 4, 5};
        QTest::newRow("every area") << "nookling.*=false" << QList<int>{5};
        QTest::newRow("untagged lines") << "nookling=false" << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("warnings and worse stay") << "nookling.*.info=false" << QList<int>{1, 3, 5};
    }
    void silencedAreaDropsOnlyItsLines() {
        QFETCH(QString, rules);
        QFETCH(QList<int>, kept);
        QLoggingCategory::setFilterRules(rules);
        LogCapture capture;
        emitAll();
        const auto lines = capture.lines();
        QCOMPARE(lines.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(lines[i].text, kLines[kept[i]].text);
            QCOMPARE(lines[i].level, kLines[kept[i]].level);
        }
    }

    // Through the environment and Qt's own handler (as the development server
    // prints): the lines come out exactly as written, minus the silenced area.
    void environmentRulesAndUnprefixedText() {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("nookling.auth=false"));
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QByteArray expected;
        for (const auto &l : kLines)
            if (!l.text.startsWith(QStringLiteral("[AuthGate]")))
                expected += l.text.toUtf8() + '\n';
        QCOMPARE(child.readAllStandardError(), expected);
    }

    void rotationKeepsOneBoundedOldFile_data() {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("entryBytes");
        QTest::addColumn<int>("reopenEvery"); // a new LogFile, as after a restart; 0 = never
        QTest::newRow("entries fill the cap exactly") << 90 << 30 << 0;
        QTest::newRow("uneven") << 100 << 30 << 0;
        QTest::newRow("reopened between entries") << 100 << 30 << 2;
        QTest::newRow("one entry per file") << 40 << 30 << 1;
    }
    void rotationKeepsOneBoundedOldFile() {
        QFETCH(int, cap);
        QFETCH(int, entryBytes);
        QFETCH(int, reopenEvery);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logs/nookling.log"));
        QDir().mkpath(dir.filePath(QStringLiteral("logs")));
        {
            QFile stale(path + QStringLiteral(".1"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("stale\n");
        }
        const int count = 25;
        auto file = std::make_unique<nlog::LogFile>(path, cap);
        for (int i = 0; i < count; ++i) {
            if (reopenEvery && i > 0 && i % reopenEvery == 0)
                file = std::make_unique<nlog::LogFile>(path, cap);
            QByteArray entry = QByteArray::number(i).rightJustified(4, '0') + ' ';
            entry = entry.leftJustified(entryBytes - 1, 'x') + '\n';
            QVERIFY(file->append(entry));
        }
        file.reset();

        QCOMPARE(QDir(dir.filePath(QStringLiteral("logs"))).entryList(QDir::Files),
                 (QStringList{"nookling.log", "nookling.log.1"}));
        const QByteArray current = readAll(path);
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QVERIFY(current.size() <= cap);
        QVERIFY(old.size() <= cap);
        QVERIFY(!old.contains("stale"));
        // Together the two files hold the newest entries, in order, with no gap;
        // each file is as full as whole entries allow.
        const QList<QByteArray> entries = (old + current).split('\n');
        QVERIFY(entries.size() > 2);
        QCOMPARE(entries.last(), QByteArray());
        const int perFile = cap / entryBytes;
        QCOMPARE(old.size(), perFile * entryBytes);
        for (int i = 0; i < entries.size() - 1; ++i) {
            const int expected = count - (entries.size() - 1) + i;
            QCOMPARE(entries[i].left(4).toInt(), expected);
        }
    }

    void oversizedEntryIsCutToTheCap() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nookling.log"));
        nlog::LogFile file(path, 64);
        // Two-byte characters, so a cut at the byte cap would land inside one.
        QVERIFY(file.append(QStringLiteral("[host] ").toUtf8() +
                            QString(100, QChar(0xe9)).toUtf8() + '\n'));
        QVERIFY(file.append("[host] after\n"));
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QVERIFY(old.size() <= 64);
        QVERIFY(old.size() >= 62);
        QVERIFY(old.endsWith('\n'));
        QCOMPARE(QString::fromUtf8(old).toUtf8(), old); // no broken sequence
        QCOMPARE(readAll(path), QByteArray("[host] after\n"));
    }

    // The program's handler: stamped lines in the file, silenced areas absent,
    // rotated at the given cap.
    void fileHandlerWritesAndRotates() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nookling.log"));
        QLoggingCategory::setFilterRules(QStringLiteral("nookling.host=false"));
        nlog::installFileHandler(path, 400);
        for (int i = 0; i < 20; ++i) {
            nlog::info(QStringLiteral("[host] hidden %1").arg(i));
            nlog::warning(QStringLiteral("[startup] shown %1").arg(i));
        }
        qInstallMessageHandler(nullptr);

        const QByteArray current = readAll(path);
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QVERIFY(!old.isEmpty());
        QVERIFY(current.size() <= 400);
        QVERIFY(old.size() <= 400);
        QVERIFY(!(old + current).contains("hidden"));
        QVERIFY(current.endsWith(" warning [startup] shown 19\n"));
        const QList<QByteArray> first = old.split('\n').first().split(' ');
        QCOMPARE(first.size(), 5);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(first[0]), Qt::ISODateWithMs).isValid());
        QCOMPARE(first[1], QByteArray("warning"));
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        QCoreApplication app(argc, argv);
        emitAll();
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLogging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
