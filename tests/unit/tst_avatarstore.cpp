#include "core/avatar/afkthreshold.h"
#include "core/avatar/avatarstore.h"
#include "core/localstore.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling;

class TestAvatarStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void readsAndWritesStoredThreshold_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("threshold");
        QTest::addColumn<QString>("writtenAtCreation");
        QTest::newRow("clamped low") << "30000" << 60000.0 << "60000";
        QTest::newRow("garbage") << "abc" << 180000.0 << "180000";
        QTest::newRow("kept") << "240000" << 240000.0 << "240000";
    }
    void readsAndWritesStoredThreshold() {
        QFETCH(QString, stored);
        QFETCH(double, threshold);
        QFETCH(QString, writtenAtCreation);
        QTemporaryDir dir;
        const QString path = dir.filePath("store.json");
        {
            LocalStore seed(path);
            seed.set(afk::kThresholdKey, stored);
        }
        LocalStore local(path);
        AvatarStore store(AvatarInit{}, local);
        QCOMPARE(store.state().afkThresholdMs, threshold);
        // A cleaned copy replaces what was stored, on disk too.
        QCOMPARE(LocalStore(path).get(afk::kThresholdKey).value_or(QString()), writtenAtCreation);
    }

    void initialThresholdWinsOverStorage() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("s.json"));
        local.set(afk::kThresholdKey, "240000");
        AvatarInit init;
        init.afkThresholdMs = 70000;
        AvatarStore store(init, local);
        QCOMPARE(store.state().afkThresholdMs, 70000.0);
        QCOMPARE(local.get(afk::kThresholdKey).value_or(QString()), QStringLiteral("70000"));
    }

    void writesThresholdOnChange() {
        QTemporaryDir dir;
        const QString path = dir.filePath("s.json");
        LocalStore local(path);
        AvatarStore store(AvatarInit{}, local);
        QCOMPARE(local.get(afk::kThresholdKey).value_or(QString()), QStringLiteral("180000"));
        store.dispatch(actions::SetAfkThreshold{5000000});
        QCOMPARE(LocalStore(path).get(afk::kThresholdKey).value_or(QString()),
                 QStringLiteral("1800000"));
    }

    void unwritableStorageKeepsThresholdInMemory() {
        LocalStore local(QStringLiteral("/proc/nookling-cannot-write/store.json"));
        AvatarStore store(AvatarInit{}, local);
        store.dispatch(actions::SetAfkThreshold{90000});
        QCOMPARE(store.state().afkThresholdMs, 90000.0);
    }

    void notifiesEachNewRecordInOrder() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("s.json"));
        AvatarInit init;
        init.motionState = motion::kWorking;
        AvatarStore store(init, local);
        QList<AvatarState> seen;
        connect(&store, &AvatarStore::stateChanged, this,
                [&](const AvatarState &s) { seen.append(s); });
        // Entering and leaving idle as the scene does: each dispatch sees the one before.
        store.dispatch(actions::SetAfk{true});
        store.dispatch(actions::SetMotion{motion::kSleep});
        store.dispatch(actions::SetAfk{false});
        store.dispatch(
            actions::SetMotion{store.state().isWorking ? motion::kWorking : motion::kIdle});
        QCOMPARE(seen.size(), 4);
        QVERIFY(seen[0].isAfk && seen[0].motionState == motion::kWorking);
        QVERIFY(seen[1].isAfk && seen[1].motionState == motion::kSleep);
        QVERIFY(!seen[2].isAfk && seen[2].motionState == motion::kSleep);
        QCOMPARE(seen[3].motionState, motion::kWorking);
        QCOMPARE(store.state(), seen.last());
    }

    void sameRecordIsNotAnnounced() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("s.json"));
        AvatarStore store(AvatarInit{}, local);
        QSignalSpy spy(&store, &AvatarStore::stateChanged);
        store.dispatch(actions::SetLayerVisible{"body", false});
        store.dispatch(actions::Other{"NOPE"});
        QCOMPARE(spy.count(), 0);
        store.dispatch(actions::SetLayerVisible{"hat", true});
        QCOMPARE(spy.count(), 1);
    }

    void dispatchFromListenerAppliesAfterCurrent() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("s.json"));
        AvatarStore store(AvatarInit{}, local);
        QStringList order;
        connect(&store, &AvatarStore::stateChanged, this, [&](const AvatarState &s) {
            order << s.expression;
            if (s.expression == QLatin1String("smile"))
                store.dispatch(actions::SetExpression{"sad"});
        });
        connect(&store, &AvatarStore::stateChanged, this,
                [&](const AvatarState &s) { order << ("2:" + s.expression); });
        store.dispatch(actions::SetExpression{"smile"});
        // Both listeners see "smile" before anyone sees "sad".
        QCOMPARE(order, (QStringList{"smile", "2:smile", "sad", "2:sad"}));
    }

    void displayedFollowsPreview() {
        QTemporaryDir dir;
        LocalStore local(dir.filePath("s.json"));
        AvatarStore store(AvatarInit{}, local);
        store.dispatch(actions::OpenEditor{});
        store.dispatch(
            actions::SetEditorPreview{"cry", "shaggy", "axe", motion::kWorking, false, {}});
        QCOMPARE(store.displayed().motionState, motion::kWorking);
        QCOMPARE(store.state().motionState, motion::kIdle);
        store.dispatch(actions::CloseEditor{});
        QCOMPARE(store.displayed().motionState, motion::kIdle);
    }
};

QTEST_GUILESS_MAIN(TestAvatarStore)
#include "tst_avatarstore.moc"
