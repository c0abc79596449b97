// A server whose certificate the system does not trust: the program's HTTP
// calls and WebSocket connections fail, and each says why in the log (the
// host and port, never the path or query, where tokens travel).
#include "net/supabase/httpcall.h"
#include "net/websocket/websocketclient.h"
#include "support/logcapture.h"

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace nookling::net;
using nookling::testing::LogCapture;

class TestCertificateRefused : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QSslServer m_server;
    QSslCertificate m_cert;
    quint16 m_port = 0;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A self-signed certificate for 127.0.0.1, made for this run.
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                       "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                       m_dir.filePath("key.pem"), "-out", m_dir.filePath("cert.pem")});
        QVERIFY(openssl.waitForFinished(20000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(m_dir.filePath("cert.pem")), keyFile(m_dir.filePath("key.pem"));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        m_cert = QSslCertificate(&certFile, QSsl::Pem);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(m_cert);
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        m_port = m_server.serverPort();
    }

    void refusedCertificateIsLogged_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("tag");
        QTest::newRow("HTTP call") << "https"
                                   << "[http]";
        QTest::newRow("WebSocket") << "wss"
                                   << "[WebSocket]";
    }

    void refusedCertificateIsLogged() {
        QFETCH(QString, scheme);
        QFETCH(QString, tag);
        const QUrl url(QStringLiteral("%1://127.0.0.1:%2/socket.io/?token=secret-token")
                           .arg(scheme)
                           .arg(m_port));
        LogCapture log;
        bool failed = false;
        QNetworkAccessManager nam;
        WebSocketClient ws;
        QSignalSpy wsError(&ws, &WebSocketClient::errorOccurred);
        if (scheme == QLatin1String("https")) {
            HttpCall::start(&nam, QNetworkRequest(url), "GET", {}, this,
                            [&](const HttpResult &r) { failed = r.status == 0; });
            QTRY_VERIFY_WITH_TIMEOUT(failed, 10000);
        } else {
            ws.open(url);
            QVERIFY(wsError.wait(10000));
            QCOMPARE(ws.error(), WebSocketClient::Error::Connect);
        }
        const QStringList lines = log.matching(tag + QStringLiteral(" certificate of"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines.first().startsWith(
                QStringLiteral("%1 certificate of 127.0.0.1:%2 refused: ").arg(tag).arg(m_port)),
            qPrintable(lines.first()));
        QVERIFY2(lines.first().contains(QLatin1String("self-signed")), qPrintable(lines.first()));
        QVERIFY(!log.contains(QStringLiteral("secret-token")));
    }

    // A deployment's own authority given to the WebSocket client: no refusal.
    void trustedAuthorityIsNotLogged() {
        WebSocketClient::Options options;
        options.extraCaCertificates = {m_cert};
        options.handshakeTimeoutMs = 500;
        WebSocketClient ws(options);
        LogCapture log;
        QSignalSpy wsError(&ws, &WebSocketClient::errorOccurred);
        ws.open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(m_port)));
        QVERIFY(wsError.wait(10000));
        // The TLS connection stands; this server just never answers the upgrade.
        QCOMPARE(ws.error(), WebSocketClient::Error::Timeout);
        QVERIFY(log.matching(QStringLiteral("[WebSocket] certificate of")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCertificateRefused)
#include "tst_certificaterefused.moc"
