// The official @supabase/supabase-js (npm, pinned in package-lock.json) signs
// in against nookling-server, reads `status` with .eq().maybeSingle() and
// receives postgres_changes, in both flows and both Realtime frame formats.
#include "conformance/nodepeer.h"
#include "integration/devserverharness.h"

#include <QStandardPaths>
#include <QTest>

using namespace devtest;

// Runs the same scripted Node client against one nookling-server for each pairing of protocol
// version and sign-in flow. initTestCase finds node and the npm peer, then starts the server in a
// temporary directory; the four rows of officialClient share that server, so whatever one row
// leaves there is present for the next. Each row starts a fresh Node process and judges it by the
// steps it reports.
class TestSupabaseConformance : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first, while its directory still exists.
    DevServer m_server;
    QString m_node;
    QString m_peerDir;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        m_peerDir = qEnvironmentVariable("NOOKLING_SUPABASE_PEER_DIR");
        QVERIFY2(!m_node.isEmpty(), "node is not installed (scripts/install-deps.sh)");
        QVERIFY2(QDir(m_peerDir).exists("node_modules/@supabase/supabase-js"),
                 "the npm peer is missing (run scripts/npm-setup.sh)");
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0"}));
    }
    void cleanupTestCase() { m_server.kill(); }

    void officialClient_data() {
        QTest::addColumn<QString>("vsn");
        QTest::addColumn<QString>("flow");
        for (const char *vsn : {"1.0.0", "2.0.0"})
            for (const char *flow : {"pkce", "implicit"})
                QTest::addRow("vsn %s %s", vsn, flow) << QString(vsn) << QString(flow);
    }
    void officialClient() {
        QFETCH(QString, vsn);
        QFETCH(QString, flow);
        const auto run = nookling::testing::runNodePeer(
            m_node, m_peerDir,
            {"conformance.js", m_server.baseUrl(), QString::fromLatin1(kApiKey), vsn, flow}, 30000);
        // These checks run from most to least telling: a timeout, then the script's own failure
        // text with its stderr, then the bare exit code.
        QVERIFY2(run.finished, "the node client did not finish");
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure + "\n" + run.errorOutput));
        QCOMPARE(run.exitCode, 0);
        // The whole list is compared, so a skipped, repeated or reordered step fails the row.
        QCOMPARE(run.steps,
                 QStringList({"otp", "signed-in", "get-user", "maybe-single-empty", "subscribed",
                              "postgres-changes-insert", "maybe-single-row",
                              "postgres-changes-update", "heartbeats", "signed-out"}));
    }
};

QTEST_GUILESS_MAIN(TestSupabaseConformance)
#include "tst_supabase_conformance.moc"
