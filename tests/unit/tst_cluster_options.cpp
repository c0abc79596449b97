// The cluster options: where Redis is (never with a password in the URL),
// the node's id, and the options that make sense only with a Redis.
#include "devserver/cluster/redisurl.h"
#include "devserver/options.h"

#include <QTest>

using namespace devserver;

// Both tests are table driven: Qt Test runs each _data function first and then calls the matching
// test once per row. A new rule for a URL or an option usually needs only a new row.
class TestClusterOptions : public QObject {
    Q_OBJECT
private slots:
    // Rows with ok set to false carry filler for host, port and db, which the test never reads.
    void redisUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("db");
        QTest::newRow("host and port")
            << "redis://127.0.0.1:6380" << true << "127.0.0.1" << 6380 << 0;
        // Without a port 6379 is used, and the path "/3" selects database 3.
        QTest::newRow("default port, db")
            << "redis://cache.internal/3" << true << "cache.internal" << 6379 << 3;
        // A lone slash counts as no database given, so db is 0.
        QTest::newRow("trailing slash")
            << "redis://10.0.0.5:7000/" << true << "10.0.0.5" << 7000 << 0;
        QTest::newRow("password in the URL")
            << "redis://:hunter2@127.0.0.1:6379" << false << "" << 0 << 0;
        QTest::newRow("user in the URL") << "redis://admin@127.0.0.1" << false << "" << 0 << 0;
        QTest::newRow("other scheme") << "rediss://127.0.0.1:6379" << false << "" << 0 << 0;
        QTest::newRow("no host") << "redis:///0" << false << "" << 0 << 0;
        // The path must be a number within range: /3 above is accepted, 16 is refused.
        QTest::newRow("db out of range") << "redis://127.0.0.1/16" << false << "" << 0 << 0;
        QTest::newRow("db not a number") << "redis://127.0.0.1/x" << false << "" << 0 << 0;
        // The host and database are fine here; the query alone is reason to refuse.
        QTest::newRow("query") << "redis://127.0.0.1/0?password=x" << false << "" << 0 << 0;
    }
    void redisUrl() {
        QFETCH(QString, url);
        QFETCH(bool, ok);
        QString error;
        const auto e = parseRedisUrl(url, &error);
        QCOMPARE(e.has_value(), ok);
        if (!ok) {
            QVERIFY(!error.isEmpty());
            // Checked for every refused row, though only the row with a password in its URL can
            // trip it. The error text may reach a terminal or a log.
            QVERIFY2(!error.contains("hunter2"), "the refusal repeats the password");
            // A refused URL leaves the optional empty, so the comparisons through e below must not
            // be reached.
            return;
        }
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, db);
        QCOMPARE(e->host, host);
        QCOMPARE(e->port, port);
        QCOMPARE(e->db, db);
    }

    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("ok");
        // Running without arguments must stay valid, since Redis is optional.
        QTest::newRow("none: one node as before") << QStringList{} << true;
        QTest::newRow("redis and node id")
            << QStringList{"--redis-url", "redis://127.0.0.1:6379/1", "--node-id", "eu-1.a_b"}
            << true;
        // The id is well formed, so the missing Redis URL is the only reason for the refusal.
        QTest::newRow("node id without redis") << QStringList{"--node-id", "n1"} << false;
        QTest::newRow("password file without redis")
            << QStringList{"--redis-password-file", "/run/secret"} << false;
        QTest::newRow("node id with a colon")
            << QStringList{"--redis-url", "redis://127.0.0.1", "--node-id", "a:b"} << false;
        // Shows that a URL refused by the Redis parser's rules also fails the options as a whole.
        QTest::newRow("bad url") << QStringList{"--redis-url", "redis://u:p@h"} << false;
        QTest::newRow("ttl") << QStringList{"--redis-url", "redis://h", "--node-ttl-ms", "1500"}
                             << true;
        // 1500 ms passes and 10 ms does not, so the lower limit lies somewhere between the two.
        QTest::newRow("ttl too short")
            << QStringList{"--redis-url", "redis://h", "--node-ttl-ms", "10"} << false;
    }
    // Checks only whether the arguments are accepted and that a refusal comes with a message; the
    // parsed values are not compared.
    void options() {
        QFETCH(QStringList, args);
        QFETCH(bool, ok);
        const ParsedOptions parsed = parseOptions(args, "/tmp/x");
        QCOMPARE(parsed.options.has_value(), ok);
        if (!ok)
            QVERIFY(!parsed.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClusterOptions)
#include "tst_cluster_options.moc"
