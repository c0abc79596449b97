/*
 * Checks the arithmetic and decisions behind a settings panel: turning milliseconds into minutes
 * and telling whether a choice needs saving, placing ticks along a row, choosing where the panel
 * opens, and stepping through a deletion. The rules are plain functions, so a main without a GUI
 * is enough. In the table tests a _data function fills named columns and its partner runs once per
 * row. The deletion test gives reduce a state and an action and compares the state that comes
 * back, so nothing carries over between rows.
 */
#include "ui/panels/settingsrules.h"

#include <QTest>

using namespace nookling::ui::panels;

// Both types travel through columns of deletion_data, and Qt Test holds column values by metatype.
Q_DECLARE_METATYPE(DeletionState)
Q_DECLARE_METATYPE(DeletionAction)

class TestSettingsRules : public QObject {
    Q_OBJECT
private slots:
    void minutes_data() {
        QTest::addColumn<double>("ms");
        QTest::addColumn<int>("minutes");
        // 90000 / 60000 = 1.5, and a half goes up; one millisecond less gives 1.49998 and goes
        // down to 1.
        QTest::newRow("90 s rounds up") << 90000.0 << 2;
        QTest::newRow("just under a half") << 89999.0 << 1;
        QTest::newRow("2.5 min rounds up") << 150000.0 << 3;
        QTest::newRow("whole") << 180000.0 << 3;
        QTest::newRow("just over a half") << 210001.0 << 4;
        QTest::newRow("minimum") << 60000.0 << 1;
        QTest::newRow("maximum") << 1800000.0 << 30;
        QTest::newRow("fraction above whole") << 1769999.0 << 29;
    }
    void minutes() {
        QFETCH(double, ms);
        QFETCH(int, minutes);
        QCOMPARE(thresholdMinutes(ms), minutes);
    }

    void saveOnlyWhenDifferent() {
        // The current time is rounded to minutes before the comparison: 90000 ms counts as 2, so
        // choosing 2 changes nothing while 1 does.
        QVERIFY(!canSaveThreshold(2, 90000));
        QVERIFY(canSaveThreshold(1, 90000));
        QVERIFY(canSaveThreshold(7, 90000));
        QVERIFY(!canSaveThreshold(7, 420000));
    }

    // Row 284 px wide, ticks 14 px wide.
    void tickPlacement_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<double>("left");
        // The two ends are not centred: that would put the tick for 1 at -7, and the one for 30 at
        // 277, ending at 291 in a row of 284.
        QTest::newRow("first: left edge at 0") << 1 << 0.0;
        QTest::newRow("last: right edge at the end") << 30 << 284.0 - 14.0;
        // Minute m lies at (m - 1) / 29 of the row, less half a tick: for 5 that is 39.17 - 7 =
        // 32.17.
        QTest::newRow("5: centred") << 5 << 4.0 / 29.0 * 284.0 - 7.0;
        QTest::newRow("15: centred") << 15 << 14.0 / 29.0 * 284.0 - 7.0;
        QTest::newRow("25: centred") << 25 << 24.0 / 29.0 * 284.0 - 7.0;
    }
    void tickPlacement() {
        QFETCH(int, minutes);
        QFETCH(double, left);
        // An absolute tolerance, because the relative one QCOMPARE uses for doubles leaves no
        // slack around the first row's 0.0.
        QVERIFY(qAbs(tickLeft(minutes, 284, 14) - left) < 1e-9);
    }

    // No tick leaves the row, whatever its width; they keep their order.
    void ticksStayInsideRow() {
        for (double width : {60.0, 150.0, 284.0, 500.0}) {
            // Starts below 0 so that a first tick at exactly 0 passes; the strict comparison below
            // also needs kAfkTickMinutes in rising order.
            double previous = -1;
            for (int m : kAfkTickMinutes) {
                const double left = tickLeft(m, width, 14);
                QVERIFY2(left >= 0 && left + 14 <= width + 1e-9, qPrintable(QString::number(m)));
                QVERIFY(left > previous);
                previous = left;
            }
        }
    }

    void defaultPosition_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<QPoint>("position");
        // x is the width less 640, but at least 20: 1920 gives 1280, 660 gives just 20, and 500
        // would give -140.
        QTest::newRow("wide") << 1920 << QPoint(1280, 76);
        QTest::newRow("narrow") << 500 << QPoint(20, 76);
        QTest::newRow("at the bound") << 660 << QPoint(20, 76);
        QTest::newRow("just past it") << 661 << QPoint(21, 76);
    }
    void defaultPosition() {
        QFETCH(int, windowWidth);
        QFETCH(QPoint, position);
        QCOMPARE(defaultSettingsPanelPosition(windowWidth), position);
    }

    void deletion_data() {
        QTest::addColumn<DeletionState>("from");
        QTest::addColumn<DeletionAction>("action");
        QTest::addColumn<DeletionState>("to");
        using S = DeletionState;
        using A = DeletionAction;
        QTest::newRow("idle: delete asks") << S::Idle << A::pressDelete() << S::Confirming;
        QTest::newRow("idle: confirm ignored") << S::Idle << A::confirm(true) << S::Idle;
        QTest::newRow("idle: failure ignored") << S::Idle << A::fail() << S::Idle;
        QTest::newRow("confirming: cancel") << S::Confirming << A::cancel() << S::Idle;
        QTest::newRow("confirming: yes") << S::Confirming << A::confirm(true) << S::Deleting;
        // The flag given to confirm says whether there is a token; without one the state stays
        // put, so the user can still confirm later or cancel.
        QTest::newRow("confirming: yes without token")
            << S::Confirming << A::confirm(false) << S::Confirming;
        QTest::newRow("deleting: failure") << S::Deleting << A::fail() << S::Error;
        // While a deletion runs, only its failure changes the state in these rows; a second
        // confirm or a cancel is ignored.
        QTest::newRow("deleting: no second request")
            << S::Deleting << A::confirm(true) << S::Deleting;
        QTest::newRow("deleting: cancel ignored") << S::Deleting << A::cancel() << S::Deleting;
        QTest::newRow("error: retry") << S::Error << A::confirm(true) << S::Deleting;
        QTest::newRow("error: retry without token") << S::Error << A::confirm(false) << S::Error;
        QTest::newRow("error: cancel") << S::Error << A::cancel() << S::Idle;
    }
    void deletion() {
        QFETCH(DeletionState, from);
        QFETCH(DeletionAction, action);
        QFETCH(DeletionState, to);
        QCOMPARE(reduce(from, action), to);
    }

    void deletionTexts() {
        QCOMPARE(deletionQuestion(DeletionState::Confirming), QStringLiteral("Really delete?"));
        QCOMPARE(deletionConfirmLabel(DeletionState::Confirming), QStringLiteral("Yes, delete"));
        QCOMPARE(deletionQuestion(DeletionState::Error), QStringLiteral("Failed. Retry?"));
        QCOMPARE(deletionConfirmLabel(DeletionState::Error), QStringLiteral("Retry"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
