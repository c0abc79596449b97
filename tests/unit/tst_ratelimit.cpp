// The devserver's keyed token buckets: bursts, refill over time, keys kept
// apart, and a bounded table.
#include "devserver/http/ratelimit.h"

#include <QTest>

using devserver::RateLimiter;

namespace {
constexpr qint64 kSecond = 1000000;
}

class TestRateLimit : public QObject {
    Q_OBJECT
private slots:
    // How many of `tries` calls spaced `gapMs` apart are allowed.
    void allowsBurstThenRate_data() {
        QTest::addColumn<double>("perSecond");
        QTest::addColumn<double>("burst");
        QTest::addColumn<int>("tries");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("allowed");
        QTest::newRow("at once: the burst") << 1.0 << 5.0 << 20 << 0 << 5;
        QTest::newRow("slower than the rate: all") << 2.0 << 3.0 << 20 << 600 << 20;
        // 10 calls a second against 1 a second: the burst, then one a second.
        QTest::newRow("faster: burst plus rate") << 1.0 << 4.0 << 50 << 100 << 4 + 4;
        QTest::newRow("no rate: the burst only") << 0.0 << 2.0 << 10 << 1000 << 2;
    }
    void allowsBurstThenRate() {
        QFETCH(double, perSecond);
        QFETCH(double, burst);
        QFETCH(int, tries);
        QFETCH(int, gapMs);
        QFETCH(int, allowed);
        RateLimiter limiter(perSecond, burst);
        int got = 0;
        for (int i = 0; i < tries; ++i)
            got += limiter.take(QStringLiteral("k"), i * qint64(gapMs) * 1000);
        QCOMPARE(got, allowed);
    }

    void keysAreApartAndRetryIsTold() {
        RateLimiter limiter(0.5, 2);
        QVERIFY(limiter.take("a", 0));
        QVERIFY(limiter.take("a", 0));
        QVERIFY(!limiter.take("a", 0));
        QVERIFY(limiter.take("b", 0)); // another key is not held up
        QCOMPARE(limiter.retryAfterSeconds("a", 0), 2);
        QCOMPARE(limiter.retryAfterSeconds("unknown", 0), 0);
        QVERIFY(!limiter.take("a", 1 * kSecond));
        QVERIFY(limiter.take("a", 2 * kSecond));
    }

    // Made-up keys cannot grow the table: buckets that are full again are
    // dropped to make room; while none is, a new key is refused.
    void tableIsBounded() {
        RateLimiter limiter(1, 1, 3);
        for (const char *k : {"a", "b", "c"})
            QVERIFY(limiter.take(k, 0));
        QVERIFY(!limiter.take("d", 0));
        QCOMPARE(limiter.size(), 3);
        QVERIFY(limiter.take("d", 2 * kSecond)); // a, b and c have refilled
        QCOMPARE(limiter.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRateLimit)
#include "tst_ratelimit.moc"
