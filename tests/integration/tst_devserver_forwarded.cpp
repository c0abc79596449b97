// Whose address a request is judged by behind a reverse proxy: the
// X-Forwarded-For rule and the parsing of --trusted-proxy networks.
#include "devserver/http/forwarded.h"

#include <QTest>

using namespace devserver;

namespace {

// Every text must be a valid network, because the parse result is dereferenced without a check. An
// empty list gives an empty set, which is how a row says that no proxy is configured.
TrustedProxies networks(const QStringList &texts) {
    TrustedProxies out;
    for (const QString &t : texts)
        out.append(*parseTrustedNetwork(t));
    return out;
}

} // namespace

// Both tests are driven by tables: Qt Test runs the `_data` slot first and then the test slot once
// per row. `clientAddress` judges a request from its peer, its header fields and the trusted
// networks; `parseTrustedNetwork` checks the parser by asking `isTrustedProxy` about an address on
// either side of the network's edge.
class TestDevserverForwarded : public QObject {
    Q_OBJECT

private slots:
    void clientAddress_data() {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QList<QByteArray>>("fields");
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("forwarded");
        using L = QList<QByteArray>;
        const QStringList local{"127.0.0.1"};
        // A peer that is no proxy of ours: whatever it writes is ignored.
        QTest::newRow("no proxies configured")
            << "127.0.0.1" << L{"203.0.113.9"} << QStringList{} << "127.0.0.1" << false;
        QTest::newRow("spoof from an untrusted peer")
            << "198.51.100.7" << L{"127.0.0.1"} << local << "198.51.100.7" << false;
        QTest::newRow("untrusted peer in the trusted /8's neighbour")
            << "10.1.0.1" << L{"127.0.0.1"} << QStringList{"10.0.0.0/16"} << "10.1.0.1" << false;
        // From a trusted proxy: the address it appended.
        QTest::newRow("one hop") << "127.0.0.1" << L{"203.0.113.9"} << local << "203.0.113.9"
                                 << true;
        QTest::newRow("client's own entry left of the proxy's is not believed")
            << "127.0.0.1" << L{"127.0.0.1, 203.0.113.9"} << local << "203.0.113.9" << true;
        QTest::newRow("client's garbage left of the proxy's")
            << "127.0.0.1" << L{"garbage, 203.0.113.9"} << local << "203.0.113.9" << true;
        QTest::newRow("two fields read in order")
            << "127.0.0.1" << L{"127.0.0.1", "203.0.113.9"} << local << "203.0.113.9" << true;
        QTest::newRow("chain of trusted proxies")
            << "127.0.0.1" << L{"198.51.100.1, 203.0.113.9, 10.0.0.5"}
            << QStringList{"127.0.0.1", "10.0.0.0/8"} << "203.0.113.9" << true;
        // Client and peer are the same address here, so only the forwarded flag shows that the
        // header was used.
        QTest::newRow("every hop trusted: the leftmost")
            << "127.0.0.1" << L{"127.0.0.1"} << local << "127.0.0.1" << true;
        QTest::newRow("IPv6 client, bracketed")
            << "127.0.0.1" << L{"[2001:db8::7]"} << local << "2001:db8::7" << true;
        QTest::newRow("IPv6 proxy network")
            << "::1" << L{"2001:db8::7"} << QStringList{"::1/128"} << "2001:db8::7" << true;
        QTest::newRow("IPv4-mapped peer is the IPv4 proxy")
            << "::ffff:127.0.0.1" << L{"203.0.113.9"} << local << "203.0.113.9" << true;
        QTest::newRow("IPv4-mapped client is the IPv4 client")
            << "127.0.0.1" << L{"::ffff:203.0.113.9"} << local << "203.0.113.9" << true;
        // Nothing usable on the way: the peer's, and not as forwarded.
        QTest::newRow("no field") << "127.0.0.1" << L{} << local << "127.0.0.1" << false;
        QTest::newRow("empty field") << "127.0.0.1" << L{""} << local << "127.0.0.1" << false;
        // The broken entry is the one nearest the proxy, so the valid address to its left must not
        // be taken instead.
        QTest::newRow("malformed last entry")
            << "127.0.0.1" << L{"203.0.113.9, nonsense"} << local << "127.0.0.1" << false;
        QTest::newRow("address with a port")
            << "127.0.0.1" << L{"203.0.113.9:4711"} << local << "127.0.0.1" << false;
        QTest::newRow("unknown") << "127.0.0.1" << L{"unknown"} << local << "127.0.0.1" << false;
        QTest::newRow("empty hop")
            << "127.0.0.1" << L{"203.0.113.9,,"} << local << "127.0.0.1" << false;
        // Prefix notation is fine for a configured network but not for an entry in the header.
        QTest::newRow("network, not an address")
            << "127.0.0.1" << L{"203.0.113.0/24"} << local << "127.0.0.1" << false;
    }

    void clientAddress() {
        QFETCH(QString, peer);
        QFETCH(QList<QByteArray>, fields);
        QFETCH(QStringList, trusted);
        QFETCH(QString, client);
        QFETCH(bool, forwarded);
        // The namespace is spelled out because the slot of the same name hides the free function.
        const ClientAddress got =
            devserver::clientAddress(QHostAddress(peer), fields, networks(trusted));
        QCOMPARE(got.address, QHostAddress(client));
        QCOMPARE(got.forwarded, forwarded);
        // viaProxy depends on the peer alone. In the "unknown" row it is true while forwarded is
        // false.
        QCOMPARE(got.viaProxy, isTrustedProxy(networks(trusted), QHostAddress(peer)));
    }

    void parseTrustedNetwork_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Rows that are not valid leave inside and outside empty; the test returns before it reads
        // them.
        QTest::addColumn<QString>("inside");
        QTest::addColumn<QString>("outside");
        QTest::newRow("one IPv4 address") << "127.0.0.1" << true << "127.0.0.1"
                                          << "127.0.0.2";
        QTest::newRow("IPv4 /24") << "192.0.2.0/24" << true << "192.0.2.200"
                                  << "192.0.3.1";
        // Even the widest IPv4 network holds no plain IPv6 address.
        QTest::newRow("IPv4 /0") << "0.0.0.0/0" << true << "203.0.113.9"
                                 << "::1";
        QTest::newRow("one IPv6 address") << "::1" << true << "::1"
                                          << "::2";
        QTest::newRow("IPv6 /32") << "2001:db8::/32" << true << "2001:db8:ffff::1"
                                  << "2001:db9::1";
        QTest::newRow("IPv4-mapped /104") << "::ffff:10.0.0.0/104" << true << "10.9.9.9"
                                          << "11.0.0.1";
        QTest::newRow("spaces around") << " 10.0.0.1 " << true << "10.0.0.1"
                                       << "10.0.0.2";
        QTest::newRow("IPv4 prefix too long") << "10.0.0.0/33" << false << ""
                                              << "";
        QTest::newRow("negative prefix") << "10.0.0.0/-1" << false << ""
                                         << "";
        // Qt's own number parsing accepts a leading plus, so this row holds the parser to digits
        // only.
        QTest::newRow("signed prefix") << "10.0.0.0/+8" << false << ""
                                       << "";
        QTest::newRow("IPv6 prefix too long") << "::1/129" << false << ""
                                              << "";
        QTest::newRow("empty prefix") << "10.0.0.0/" << false << ""
                                      << "";
        QTest::newRow("a name") << "localhost" << false << ""
                                << "";
        QTest::newRow("empty") << "" << false << ""
                               << "";
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0" << false << ""
                                          << "";
    }

    void parseTrustedNetwork() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, inside);
        QFETCH(QString, outside);
        const auto network = devserver::parseTrustedNetwork(text);
        QCOMPARE(network.has_value(), valid);
        if (!valid)
            return;
        QVERIFY(isTrustedProxy({*network}, QHostAddress(inside)));
        QVERIFY(!isTrustedProxy({*network}, QHostAddress(outside)));
    }
};

QTEST_GUILESS_MAIN(TestDevserverForwarded)
#include "tst_devserver_forwarded.moc"
