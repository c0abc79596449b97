// The official socket.io-client (npm, pinned in package-lock.json) against
// nookling-server: three signed-in clients play out presence, chats,
// refusals, nudges and disconnects (socketio-client/conformance.js).
#include "conformance/nodepeer.h"
#include "integration/devserverharness.h"

#include <QStandardPaths>
#include <QTest>

using namespace devtest;

// Starts one server on its own data folder, runs a Node script against it and compares the steps
// the script reports with a fixed list. The server has to be up first, because its address goes to
// the script as an argument.
class TestSocketIoClientConformance : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the folder is removed.
    DevServer m_server;
    QString m_node;
    QString m_peerDir;

    // Both durations go to the server as flags and to the script as arguments, so the two sides
    // agree on them.
    static constexpr int kExpiryMs = 1000;
    static constexpr int kCooldownMs = 800;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        m_node = QStandardPaths::findExecutable(QStringLiteral("node"));
        m_peerDir = qEnvironmentVariable("NOOKLING_SOCKETIO_CLIENT_PEER_DIR");
        QVERIFY2(!m_node.isEmpty(), "node is not installed (scripts/install-deps.sh)");
        QVERIFY2(QDir(m_peerDir).exists("node_modules/socket.io-client"),
                 "the npm peer is missing (run scripts/npm-setup.sh)");
        QVERIFY(m_server.start(m_dir.path(), {"--link-interval", "0", "--chat-request-expiry-ms",
                                              QString::number(kExpiryMs), "--nudge-cooldown-ms",
                                              QString::number(kCooldownMs)}));
    }
    void cleanupTestCase() { m_server.kill(); }

    void officialClient() {
        const auto run = nookling::testing::runNodePeer(
            m_node, m_peerDir,
            {"conformance.js", m_server.baseUrl(), QString::fromLatin1(kApiKey),
             QString::number(kExpiryMs), QString::number(kCooldownMs)},
            60000);
        // Also false when Node did not start within 5 s, not just when the 60 s ran out.
        QVERIFY2(run.finished, "the node client did not finish");
        // Checked before the exit code and the steps, so a failing script shows its own error and
        // stderr.
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure + "\n" + run.errorOutput));
        QCOMPARE(run.exitCode, 0);
        // Compares order as well as content: a step added, dropped or moved in the script needs
        // the same change here.
        QCOMPARE(
            run.steps,
            QStringList({"bad-token-refused", "connected", "presence-fanout",
                         "visible-members-live", "avatar-fanout", "chat-requested", "chat-accepted",
                         "chat-messages", "chat-typing", "chat-closed", "refusals", "group-chat",
                         "group-rejoin", "decline-and-cancel", "request-expiry", "nudges",
                         "nonsense-ignored", "groups-refresh", "offline-on-disconnect"}));
        // The server survived all of it.
        QCOMPARE(m_server.process()->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSocketIoClientConformance)
#include "tst_socketio_client_conformance.moc"
