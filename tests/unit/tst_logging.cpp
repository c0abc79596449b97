/*
 * Tests the logging set-up from category names to files on disk. One table of sample lines,
 * `kLines`, serves as both input and expectation: it is emitted under various filter rules, and
 * what comes out is compared with the rows that should remain. This happens inside the process
 * through a capture, and in a child process through the real environment and standard error. The
 * remaining tests check the rotating log file, first directly with entries of known size, then
 * through the message handler that stamps and writes lines.
 */
#include "core/logcategories.h"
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

// One sample line with everything needed to emit and recognise it. The category is kept as a
// function pointer, the form in which Qt declares logging categories. Some test rows name entries
// of the table below by index, so a line inserted in the middle shifts those expectations.
struct Emitted {
    QtMsgType level;
    const QLoggingCategory &(*category)();
    QLatin1StringView name; // the category's name, as the rules spell it
    QString text;
};

// One line per area, at the levels the areas use.
const QList<Emitted> kLines = {
    {QtInfoMsg, nlog::lcHost, QLatin1StringView("nookling.host"),
     QStringLiteral("[host] deep-link://new-url nookling://auth/callback")},
    {QtWarningMsg, nlog::lcHost, QLatin1StringView("nookling.host"),
     QStringLiteral("[tray] no tray area")},
    {QtInfoMsg, nlog::lcStartup, QLatin1StringView("nookling.startup"),
     QStringLiteral("[startup] first cat drawn at 1")},
    {QtInfoMsg, nlog::lcClickThrough, QLatin1StringView("nookling.clickthrough"),
     QStringLiteral("[click-through] OFF -> ON (empty area)")},
    {QtInfoMsg, nlog::lcIdle, QLatin1StringView("nookling.idle"), QStringLiteral("[AFK] → sleep")},
    {QtCriticalMsg, nlog::lcAuth, QLatin1StringView("nookling.auth"),
     QStringLiteral("[AuthGate] status = loading")},
    {QtWarningMsg, nlog::lcRealtime, QLatin1StringView("nookling.realtime"),
     QStringLiteral("[Realtime] heartbeat timeout")},
    {QtInfoMsg, nlog::lcSocketIo, QLatin1StringView("nookling.socketio"),
     QStringLiteral("[socket.io] chat request expired")},
    {QtInfoMsg, nlog::lcAvatar, QLatin1StringView("nookling.avatar"),
     QStringLiteral("[AvatarSyncLayer] remote status applied (3 characters)")},
    {QtInfoMsg, nlog::lcPresence, QLatin1StringView("nookling.presence"),
     QStringLiteral("[PresenceSocketLayer] connected: x")},
    {QtCriticalMsg, nlog::lcFriends, QLatin1StringView("nookling.friends"),
     QStringLiteral("[FriendAvatarsLayer] failed to load members: 503")},
    {QtInfoMsg, nlog::lcChat, QLatin1StringView("nookling.chat"),
     QStringLiteral("[ChatLayer] start direct chat: {}")},
    {QtCriticalMsg, nlog::lcGroups, QLatin1StringView("nookling.groups"),
     QStringLiteral("[GroupsPanel] failed to load groups: 503")},
    {QtInfoMsg, nlog::lcDevserver, QLatin1StringView("nookling.devserver"),
     QStringLiteral("[devserver] GET /health -> 200")},
    {QtCriticalMsg, nlog::lcDatabase, QLatin1StringView("nookling.database"),
     QStringLiteral("[Database] begin failed: locked")},
    {QtWarningMsg, nlog::lcNetwork, QLatin1StringView("nookling.network"),
     QStringLiteral("[http] certificate of example.org:443 refused: expired")},
};

// Qt's category macros call their argument, so the stored function pointer fits where a category
// name normally stands. `noquote()` keeps QDebug from putting quotation marks round the string.
// Any level other than info and warning goes out as critical, so a debug entry would need a branch
// of its own.
void emitLine(const Emitted &l) {
    if (l.level == QtInfoMsg)
        qCInfo(l.category).noquote() << l.text;
    else if (l.level == QtWarningMsg)
        qCWarning(l.category).noquote() << l.text;
    else
        qCCritical(l.category).noquote() << l.text;
}

void emitAll() {
    for (const auto &l : kLines)
        emitLine(l);
}

// The indexes of the lines whose category is not in `silenced`.
QList<int> linesOutside(const QStringList &silenced) {
    // Names are compared whole, without wildcards, and the indexes come out in ascending order,
    // the order in which `emitAll` prints. An empty list of silenced names gives every index.
    QList<int> out;
    for (int i = 0; i < kLines.size(); ++i)
        if (!silenced.contains(kLines[i].name))
            out << i;
    return out;
}

// A file that cannot be opened reads as empty, so callers have to check for content and cannot
// rely on an error.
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
    // Filter rules apply to the whole process. QTest calls this after each row, so no rule leaks
    // into the next one.
    void cleanup() { QLoggingCategory::setFilterRules(QString()); }

    // The names are what users write in their rules.
    void categoriesHaveTheirNames() {
        // Renaming a category would make the rules users already have stop matching without any
        // message, so each name is pinned here.
        for (const Emitted &l : kLines)
            QCOMPARE(QLatin1StringView(l.category().categoryName()), l.name);
    }

    void silencedAreaDropsOnlyItsLines_data() {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QList<int>>("kept"); // indexes into kLines
        QTest::newRow("no rules") << QString() << linesOutside({});
        // Every area alone.
        QStringList areas;
        // An area can own several lines, as `nookling.host` does, but should give one row.
        for (const Emitted &l : kLines)
            if (!areas.contains(l.name))
                areas << l.name;
        for (const QString &area : areas)
            QTest::newRow(qPrintable(area))
                << area + QStringLiteral("=false") << linesOutside({area});
        // Drops index 0 alone: the host's warning at index 1 has the same category but another
        // level, and stays.
        QTest::newRow("host info only")
            << "nookling.host.info=false"
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        QTest::newRow("two areas") << "nookling.socketio=false\nnookling.auth=false"
                                   << linesOutside({"nookling.socketio", "nookling.auth"});
        QTest::newRow("every area") << "nookling.*=false" << QList<int>{};
        // What remains are the warnings and critical lines of the table, picked by level across
        // all areas.
        QTest::newRow("warnings and worse stay")
            << "nookling.*.info=false" << QList<int>{1, 5, 6, 10, 12, 14, 15};
    }
    void silencedAreaDropsOnlyItsLines() {
        QFETCH(QString, rules);
        QFETCH(QList<int>, kept);
        QLoggingCategory::setFilterRules(rules);
        // Created before anything is emitted, since it can hold just the lines that arrive during
        // its lifetime.
        LogCapture capture;
        emitAll();
        const auto lines = capture.lines();
        // Sizes first: QCOMPARE leaves the function on a mismatch, so the loop cannot index past
        // the end of `lines`.
        QCOMPARE(lines.size(), kept.size());
        for (int i = 0; i < kept.size(); ++i) {
            QCOMPARE(lines[i].text, kLines[kept[i]].text);
            QCOMPARE(lines[i].level, kLines[kept[i]].level);
        }
    }

    // Through the environment and Qt's own handler, set up as the development
    // server sets it: the lines come out exactly as written, without the
    // category's name in front, minus the silenced area.
    void environmentRulesAndUnprefixedText() {
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("nookling.auth=false"));
        // A pattern inherited from the caller's shell could add a prefix and make the comparison
        // depend on the machine.
        env.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QByteArray expected;
        // The text tag stands in for the category here: the one line of `nookling.auth` is the one
        // that begins with [AuthGate].
        for (const auto &l : kLines)
            if (!l.text.startsWith(QStringLiteral("[AuthGate]")))
                expected += l.text.toUtf8() + '\n';
        // Compared byte for byte, so a prefix, a missing newline or the arrow of the idle line in
        // another encoding would all show.
        QCOMPARE(child.readAllStandardError(), expected);
    }

    void rotationKeepsOneBoundedOldFile_data() {
        QTest::addColumn<int>("cap");
        QTest::addColumn<int>("entryBytes");
        QTest::addColumn<int>("reopenEvery"); // a new LogFile, as after a restart; 0 = never
        QTest::newRow("entries fill the cap exactly") << 90 << 30 << 0;
        QTest::newRow("uneven") << 100 << 30 << 0;
        // Three entries fit in a file, but a new object takes over after every second one. It must
        // go on from the size already on disk: starting at zero would overrun the cap, and
        // truncating would leave a gap.
        QTest::newRow("reopened between entries") << 100 << 30 << 2;
        // 40 / 30 leaves room for one entry, so each append after the first rotates, every time
        // through a new object.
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
            // A leftover from an earlier run occupies the name of the old file. The first rotation
            // has to replace it, not fail or add to it.
            QFile stale(path + QStringLiteral(".1"));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("stale\n");
        }
        const int count = 25;
        auto file = std::make_unique<nlog::LogFile>(path, cap);
        for (int i = 0; i < count; ++i) {
            // Testing `reopenEvery` first also avoids a division by zero for the rows that never
            // reopen. The new LogFile is built before the assignment destroys the previous one, so
            // for a moment both exist on the same path.
            if (reopenEvery && i > 0 && i % reopenEvery == 0)
                file = std::make_unique<nlog::LogFile>(path, cap);
            // Each entry is exactly `entryBytes` long: four digits, a space, a padding of x and
            // the newline. The number in front identifies it later.
            QByteArray entry = QByteArray::number(i).rightJustified(4, '0') + ' ';
            entry = entry.leftJustified(entryBytes - 1, 'x') + '\n';
            QVERIFY(file->append(entry));
        }
        // Destroys the LogFile before the files are read back, so nothing is left unwritten in it.
        file.reset();

        // Exactly two files: rotation must not go on to a ".2" or leave temporary files behind.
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
        // The newline at the very end yields an empty last piece, so more than two pieces means at
        // least two entries.
        QVERIFY(entries.size() > 2);
        QCOMPARE(entries.last(), QByteArray());
        // Whole entries per file: 100 / 30 = 3, so the old file must hold 90 bytes and not stop
        // short of that.
        const int perFile = cap / entryBytes;
        QCOMPARE(old.size(), perFile * entryBytes);
        for (int i = 0; i < entries.size() - 1; ++i) {
            // With three per file, 25 entries leave 21 to 23 in the old file and 24 in the current
            // one. Four entries give 25 - 4 + 0 = 21 for the first, and the rest follow one by
            // one.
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
        // The cut entry leaves no room for these 13 bytes, so this append moves it to ".1", where
        // it can be examined alone.
        QVERIFY(file.append("[host] after\n"));
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QVERIFY(old.size() <= 64);
        // The prefix takes 7 bytes and the newline 1, so 28 two-byte characters make 64 and 27
        // make 62. Anything shorter would have lost more text than the cap demands.
        QVERIFY(old.size() >= 62);
        QVERIFY(old.endsWith('\n'));
        // Decoding turns a broken sequence into a replacement character, which would encode to
        // different bytes than those read.
        QCOMPARE(QString::fromUtf8(old).toUtf8(), old); // no broken sequence
        QCOMPARE(readAll(path), QByteArray("[host] after\n"));
    }

    // The program's handler: stamped lines in the file, silenced areas absent,
    // rotated at the given cap.
    void fileHandlerWritesAndRotates() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nookling.log"));
        // Set before the loop, so the host lines are filtered out by their category and never
        // reach the handler.
        QLoggingCategory::setFilterRules(QStringLiteral("nookling.host=false"));
        // Twenty shown lines of some fifty bytes each come to far more than 400, so at least one
        // rotation is certain.
        nlog::installFileHandler(path, 400);
        for (int i = 0; i < 20; ++i) {
            qCInfo(nlog::lcHost).noquote() << QStringLiteral("[host] hidden %1").arg(i);
            qCWarning(nlog::lcStartup).noquote() << QStringLiteral("[startup] shown %1").arg(i);
        }
        // Brings back Qt's default handler, so later messages do not go to a file whose directory
        // is about to be removed.
        qInstallMessageHandler(nullptr);

        const QByteArray current = readAll(path);
        const QByteArray old = readAll(path + QStringLiteral(".1"));
        QVERIFY(!old.isEmpty());
        QVERIFY(current.size() <= 400);
        QVERIFY(old.size() <= 400);
        QVERIFY(!(old + current).contains("hidden"));
        // The newest line must be in the current file, with its level and text after the stamp and
        // nothing behind them.
        QVERIFY(current.endsWith(" warning [startup] shown 19\n"));
        // Five fields: stamp, level, "[startup]", "shown" and the number. The count holds as long
        // as the stamp itself contains no space.
        const QList<QByteArray> first = old.split('\n').first().split(' ');
        QCOMPARE(first.size(), 5);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(first[0]), Qt::ISODateWithMs).isValid());
        QCOMPARE(first[1], QByteArray("warning"));
    }
};

// The child branch comes first, as the parent test starts this same executable: a child that ran
// the tests would start further children. `printBareLines` must precede `emitAll` so that the
// lines come out without a prefix, and the parent checks the exit code 0.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        QCoreApplication app(argc, argv);
        nlog::printBareLines();
        emitAll();
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestLogging test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logging.moc"
