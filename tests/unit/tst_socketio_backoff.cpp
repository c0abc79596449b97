#include "net/socketio/backoff.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>

using namespace nookling::net::socketio;

class TestSocketIoBackoff : public QObject {
    Q_OBJECT

private slots:
    void defaults() {
        const BackoffPolicy p;
        QCOMPARE(p.initialDelayMs, 1000);
        QCOMPARE(p.maxDelayMs, 5000);
        QCOMPARE(p.randomizationFactor, 0.5);
    }

    // Worked by hand: base = 1000·2^a, deviation = floor(r·0.5·base), minus
    // when floor(10r) is even, plus when odd, capped at 5000.
    void delays_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("random");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("a0 r0") << 0 << 0.0 << qint64(1000);
        QTest::newRow("a0 even decile") << 0 << 0.25 << qint64(875);
        QTest::newRow("a0 odd decile") << 0 << 0.15 << qint64(1075);
        QTest::newRow("a0 top") << 0 << 0.999 << qint64(1499);
        QTest::newRow("a0 even 0.8") << 0 << 0.8 << qint64(600);
        QTest::newRow("a1 odd") << 1 << 0.95 << qint64(2950);
        QTest::newRow("a1 even") << 1 << 0.8 << qint64(1200);
        QTest::newRow("a2 even") << 2 << 0.05 << qint64(3900);
        QTest::newRow("a2 odd capped") << 2 << 0.5 << qint64(5000);
        QTest::newRow("a3 even below cap") << 3 << 0.85 << qint64(4600);
        QTest::newRow("a3 even capped") << 3 << 0.45 << qint64(5000);
        QTest::newRow("a4 any") << 4 << 0.99 << qint64(5000);
        QTest::newRow("a10") << 10 << 0.3 << qint64(5000);
    }
    void delays() {
        QFETCH(int, attempt);
        QFETCH(double, random);
        QFETCH(qint64, expected);
        QCOMPARE(backoffDelayMs(attempt, random), expected);
    }

    // Every delay lies within ±factor of the doubled base, never above the
    // maximum, never zero: over many seeded random numbers and attempts.
    void bounds() {
        QRandomGenerator rng(6);
        const BackoffPolicy p;
        for (int attempt = 0; attempt < 40; ++attempt) {
            const double base = p.initialDelayMs * std::pow(2.0, attempt);
            const double low =
                std::min(std::floor(base * (1 - p.randomizationFactor)), double(p.maxDelayMs));
            const double high = std::min(base * (1 + p.randomizationFactor), double(p.maxDelayMs));
            for (int i = 0; i < 500; ++i) {
                const double r = rng.generateDouble();
                const qint64 d = backoffDelayMs(attempt, r, p);
                QVERIFY2(d >= low && d <= high,
                         qPrintable(QStringLiteral("a=%1 r=%2 d=%3").arg(attempt).arg(r).arg(d)));
                QVERIFY(d > 0);
            }
        }
    }

    // The reference client's base overflows to infinity after about a
    // thousand attempts and half of its delays turn into 0 (a busy loop);
    // here a long outage stays at the maximum.
    void longOutageStaysAtMaximum() {
        QRandomGenerator rng(42);
        for (int attempt = 1000; attempt < 1200; ++attempt)
            QCOMPARE(backoffDelayMs(attempt, rng.generateDouble()), qint64(5000));
        QCOMPARE(backoffDelayMs(std::numeric_limits<int>::max(), 0.0), qint64(5000));
        QCOMPARE(backoffDelayMs(std::numeric_limits<int>::max(), 0.31), qint64(5000));
    }

    void customPolicy() {
        BackoffPolicy p;
        p.initialDelayMs = 50;
        p.maxDelayMs = 300;
        p.randomizationFactor = 0;
        QCOMPARE(backoffDelayMs(0, 0.7, p), qint64(50));
        QCOMPARE(backoffDelayMs(1, 0.7, p), qint64(100));
        QCOMPARE(backoffDelayMs(2, 0.1, p), qint64(200));
        QCOMPARE(backoffDelayMs(3, 0.9, p), qint64(300));
        QCOMPARE(backoffDelayMs(-1, 0.9, p), qint64(50));
    }

    void outOfRangeRandom() {
        // Clamped into [0, 1]: never negative, never beyond the maximum.
        QCOMPARE(backoffDelayMs(0, -3.0), qint64(1000));
        QCOMPARE(backoffDelayMs(0, std::nan("")), qint64(1000));
        const qint64 d = backoffDelayMs(0, 7.0);
        QVERIFY(d >= 500 && d <= 1500);
    }
};

QTEST_GUILESS_MAIN(TestSocketIoBackoff)
#include "tst_socketio_backoff.moc"
