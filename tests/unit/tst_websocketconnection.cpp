// The devserver's own WebSocket framing, over a real loopback TCP connection:
// a raw client writes frames byte for byte and reads what the server sends.
#include "devserver/http/websocketconnection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <memory>

using devserver::WebSocketConnection;

namespace {

// The message limit given to the server side of each Pair. It covers a whole message, so the
// payloads of its fragments count together, and the rows at and just over the limit are built from
// it.
constexpr qint64 kMaxMessage = 1000;

// A client frame, masked unless told otherwise.
QByteArray clientFrame(quint8 opcode, const QByteArray &payload, bool fin = true,
                       bool masked = true, quint8 firstByteExtra = 0) {
    QByteArray out;
    // The top bit marks the last fragment and the low four bits hold the opcode; firstByteExtra
    // can set the reserved bits between them. A whole text message starts with 0x81, and with 0x40
    // added it starts with 0xC1.
    out.append(char((fin ? 0x80 : 0) | firstByteExtra | opcode));
    const quint8 maskBit = masked ? 0x80 : 0;
    const qsizetype n = payload.size();
    // The length takes the shortest form that holds it. 125 fits in the second byte itself, while
    // 300 is 0x012C and goes out as the marker 126 followed by 0x01 and 0x2C.
    if (n < 126) {
        out.append(char(maskBit | n));
    } else if (n <= 0xffff) {
        out.append(char(maskBit | 126));
        out.append(char(n >> 8));
        out.append(char(n & 0xff));
    } else {
        out.append(char(maskBit | 127));
        // Eight bytes, highest first: 70000 is 0x11170, so five zero bytes are followed by 0x01,
        // 0x11 and 0x70.
        for (int i = 7; i >= 0; --i)
            out.append(char((quint64(n) >> (8 * i)) & 0xff));
    }
    if (!masked)
        return out + payload;
    // The mask travels in the frame ahead of the payload, so a fixed one will do and keeps the
    // bytes the same on every run. Payload byte i is XORed with mask byte i modulo 4, so the fifth
    // byte uses the first mask byte again.
    const char mask[4] = {char(0x37), char(0xfa), char(0x21), char(0x3d)};
    out.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i)
        out.append(char(payload.at(i) ^ mask[i & 3]));
    return out;
}

// A close payload is the code in two bytes, high byte first, then the reason. 1000 becomes 0x03
// 0xE8. The code is not checked, so rows can also build payloads with codes that must not be sent.
QByteArray closePayload(quint16 code, const QByteArray &reason = {}) {
    QByteArray p;
    p.append(char(code >> 8));
    p.append(char(code & 0xff));
    return p + reason;
}

// One frame as the server sent it, with the header already decoded and the payload copied out of
// the read buffer.
struct ServerFrame {
    bool fin;
    int opcode;
    QByteArray payload;
};

// Takes whole server frames off the front of `buffer`; server frames are
// never masked.
QList<ServerFrame> takeServerFrames(QByteArray &buffer, bool *maskedSeen) {
    // Bytes leave the buffer only when a whole frame is there. A frame cut off in its header or
    // payload stays in front, and the next call, made with more bytes appended, decodes it from
    // its start again.
    QList<ServerFrame> out;
    for (;;) {
        if (buffer.size() < 2)
            return out;
        // Read as unsigned bytes, since a plain char of 0x80 or more could be negative and would
        // spoil the shifts and comparisons below.
        const auto *p = reinterpret_cast<const uchar *>(buffer.constData());
        // The flag is set here and never cleared, so one masked frame at any time shows at the end
        // of a test. The mask itself is not skipped or undone.
        if (p[1] & 0x80)
            *maskedSeen = true;
        quint64 len = p[1] & 0x7f;
        int header = 2;
        if (len == 126) {
            if (buffer.size() < 4)
                return out;
            len = (quint64(p[2]) << 8) | p[3];
            header = 4;
        } else if (len == 127) {
            if (buffer.size() < 10)
                return out;
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = (len << 8) | p[2 + i];
            header = 10;
        }
        // The checks above made sure the header is complete, so the subtraction cannot go below
        // zero. Comparing as unsigned 64-bit also keeps a huge announced length from turning
        // negative.
        if (quint64(buffer.size() - header) < len)
            return out;
        out.append({bool(p[0] & 0x80), p[0] & 0x0f, buffer.mid(header, qsizetype(len))});
        buffer.remove(0, header + qsizetype(len));
    }
}

// One server-side WebSocketConnection and the raw client talking to it.
class Pair {
public:
    Pair() {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The blocking waits that follow make sure both ends exist before the connection object is
        // built.
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(m_server.waitForNewConnection(5000));
        QTcpSocket *socket = m_server.nextPendingConnection();
        QVERIFY(socket);
        ws = std::make_unique<WebSocketConnection>(socket, QByteArray(), kMaxMessage);
        // The handlers only record what arrives, and the tests compare the lists afterwards. They
        // capture this, so a Pair has to stay where it was built.
        QObject::connect(ws.get(), &WebSocketConnection::textMessageReceived, ws.get(),
                         [this](const QByteArray &m) { texts.append(m); });
        QObject::connect(ws.get(), &WebSocketConnection::binaryMessageReceived, ws.get(),
                         [this](const QByteArray &m) { binaries.append(m); });
        QObject::connect(ws.get(), &WebSocketConnection::closeReceived, ws.get(),
                         [this](quint16 code) { closeCodes.append(code); });
        QObject::connect(ws.get(), &WebSocketConnection::disconnected, ws.get(),
                         [this] { serverDisconnected = true; });
        // A read may end in the middle of a frame or hold several. The bytes therefore gather in
        // m_in, and only whole frames move on to the list.
        QObject::connect(&client, &QTcpSocket::readyRead, &client, [this] {
            m_in.append(client.readAll());
            frames.append(takeServerFrames(m_in, &maskedSeen));
        });
    }
    // Sends `bytes` in pieces of `chunk` bytes, each given its own read.
    void write(const QByteArray &bytes, qsizetype chunk = 0) {
        // A chunk of zero or less means everything in one write.
        if (chunk <= 0)
            chunk = bytes.size();
        for (qsizetype at = 0; at < bytes.size(); at += chunk) {
            client.write(bytes.mid(at, chunk));
            client.flush();
            // The wait runs the event loop, so the server can read this piece before the next is
            // sent; without it the pieces would probably arrive joined. A single write needs no
            // wait, because the callers' own waits run the loop.
            if (chunk < bytes.size())
                QTest::qWait(2);
        }
    }
    // True once the TCP connection has ended, which is more than having received a close frame.
    bool clientGone() const { return client.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket client;
    std::unique_ptr<WebSocketConnection> ws;
    QList<QByteArray> texts, binaries;
    QList<quint16> closeCodes;
    QList<ServerFrame> frames;
    bool serverDisconnected = false;
    bool maskedSeen = false;

private:
    QTcpServer m_server;
    QByteArray m_in;
};

} // namespace

// Each test builds its own Pair, so no connection state passes from one row to the next. Both ends
// live in this one thread, and nothing is received unless a wait macro or qWait runs the event
// loop.
class TestWebSocketConnection : public QObject {
    Q_OBJECT
private slots:
    // The expected value is the published handshake example of RFC 6455, so it does not depend on
    // the code under test.
    void acceptKeyOfTheRfcSample() {
        QCOMPARE(WebSocketConnection::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
                 QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    void messagesArriveWhole_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("chunk"); // 0: all at once
        QTest::addColumn<QList<QByteArray>>("texts");
        QTest::addColumn<QList<QByteArray>>("binaries");
        QTest::addColumn<QList<QByteArray>>("pongs");

        const QByteArray hello = clientFrame(0x1, "hello");
        QTest::newRow("one frame") << hello << 0 << QList<QByteArray>{"hello"}
                                   << QList<QByteArray>{} << QList<QByteArray>{};
        // At one byte per write even the header and the mask arrive split. The second message
        // shows that the decoder starts afresh after the first.
        QTest::newRow("byte by byte")
            << hello + clientFrame(0x1, "again") << 1 << QList<QByteArray>{"hello", "again"}
            << QList<QByteArray>{} << QList<QByteArray>{};
        const QByteArray mid(300, 'm');
        // The header is 2 + 2 + 4 = 8 bytes, so pieces of 7 put the last mask byte into the second
        // read.
        QTest::newRow("16-bit length, split")
            << clientFrame(0x1, mid) << 7 << QList<QByteArray>{mid} << QList<QByteArray>{}
            << QList<QByteArray>{};
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end.
        const QByteArray bin("\x00\x01\xff", 3);
        QTest::newRow("binary") << clientFrame(0x2, bin) << 0 << QList<QByteArray>{}
                                << QList<QByteArray>{bin} << QList<QByteArray>{};
        // "é" split between two fragments is valid once the message is whole.
        QTest::newRow("fragments with a ping between")
            << clientFrame(0x1, "ab\xc3", false) + clientFrame(0x9, "p1") +
                   clientFrame(0x0,
                               "\xa9"
                               "c",
                               false) +
                   clientFrame(0x0, "d")
            << 3
            << QList<QByteArray>{"ab\xc3\xa9"
                                 "cd"}
            << QList<QByteArray>{} << QList<QByteArray>{"p1"};
        // A zero length is still a message: the empty text must be delivered, and the empty ping
        // must get an empty pong.
        QTest::newRow("empty text and ping")
            << clientFrame(0x1, "") + clientFrame(0x9, "") << 0 << QList<QByteArray>{""}
            << QList<QByteArray>{} << QList<QByteArray>{""};
        // 990 and 10 bytes make exactly 1000, so the limit itself is still allowed and only more
        // than that fails.
        QTest::newRow("message exactly at the limit")
            << clientFrame(0x1, QByteArray(kMaxMessage - 10, 'a'), false) +
                   clientFrame(0x0, QByteArray(10, 'b'))
            << 0 << QList<QByteArray>{QByteArray(kMaxMessage - 10, 'a') + QByteArray(10, 'b')}
            << QList<QByteArray>{} << QList<QByteArray>{};
    }
    void messagesArriveWhole() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, chunk);
        QFETCH(QList<QByteArray>, texts);
        QFETCH(QList<QByteArray>, binaries);
        QFETCH(QList<QByteArray>, pongs);
        Pair pair;
        pair.write(bytes, chunk);
        // Waits on the total first, then compares the contents, so a wrong message gives a
        // readable difference instead of a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(pair.texts.size() + pair.binaries.size(),
                                  texts.size() + binaries.size(), 3000);
        // Pongs are the only frames the server should send here. A close frame would make the
        // count wrong.
        QTRY_COMPARE_WITH_TIMEOUT(pair.frames.size(), pongs.size(), 3000);
        QCOMPARE(pair.texts, texts);
        QCOMPARE(pair.binaries, binaries);
        for (qsizetype i = 0; i < pongs.size(); ++i) {
            QCOMPARE(pair.frames.at(i).opcode, 0xA);
            QCOMPARE(pair.frames.at(i).payload, pongs.at(i));
        }
        QVERIFY(!pair.maskedSeen);
        QVERIFY(!pair.clientGone());
    }

    // Every failure closes with its code, delivers nothing more and ends the
    // TCP connection.
    void badInputClosesWithItsCode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code");

        QTest::newRow("unmasked frame") << clientFrame(0x1, "hi", true, false) << 1002;
        // 0x40 sets a reserved bit, which has no meaning unless an extension was agreed on.
        QTest::newRow("reserved bit") << clientFrame(0x1, "hi", true, true, 0x40) << 1002;
        QTest::newRow("unknown opcode") << clientFrame(0x3, "hi") << 1002;
        QTest::newRow("continuation without start") << clientFrame(0x0, "hi") << 1002;
        // Later fragments must use the continuation opcode, so a second text opcode before the
        // final fragment is an error.
        QTest::newRow("new message inside a fragmented one")
            << clientFrame(0x1, "a", false) + clientFrame(0x1, "b") << 1002;
        QTest::newRow("fragmented ping") << clientFrame(0x9, "p", false) << 1002;
        // Control frames may carry at most 125 bytes. 126 is the first size that needs the longer
        // length form.
        QTest::newRow("control frame over 125 bytes")
            << clientFrame(0x9, QByteArray(126, 'p')) << 1002;
        // A close payload is either empty or starts with a two-byte code, so a single byte fits
        // neither.
        QTest::newRow("close of one byte") << clientFrame(0x8, "x") << 1002;
        // 1005 stands for a close that carried no code. It is only reported locally and may not
        // appear in a frame.
        QTest::newRow("close with a reserved code") << clientFrame(0x8, closePayload(1005)) << 1002;
        QTest::newRow("close with bad UTF-8 reason")
            << clientFrame(0x8, closePayload(1000, "\xc3\x28")) << 1007;
        // Only the header has to arrive for an oversized frame to be refused.
        QTest::newRow("frame over the limit")
            << clientFrame(0x1, QByteArray(kMaxMessage + 1, 'x')).left(20) << 1009;
        // The cut at 14 bytes keeps exactly the header: 2 bytes, 8 of length and 4 of mask. The
        // length alone has to cause the refusal.
        QTest::newRow("64-bit length over the limit")
            << clientFrame(0x2, QByteArray(70000, 'x')).left(14) << 1009;
        // Neither fragment is over the limit alone, but 1000 + 1 is, so the sum has to be checked
        // as fragments come in.
        QTest::newRow("fragments over the limit")
            << clientFrame(0x1, QByteArray(kMaxMessage, 'a'), false) + clientFrame(0x0, "b")
            << 1009;
        QTest::newRow("stray continuation byte") << clientFrame(0x1, "ok\x80") << 1007;
        // 0xC0 0xAF spells a slash in two bytes. UTF-8 allows only the shortest form, so it must
        // fail.
        QTest::newRow("overlong slash") << clientFrame(0x1, "\xc0\xaf") << 1007;
        // These three bytes would decode to U+D800, a surrogate, which UTF-8 may not encode.
        QTest::newRow("surrogate") << clientFrame(0x1, "\xed\xa0\x80") << 1007;
        // These would decode to U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << clientFrame(0x1, "\xf4\x90\x80\x80") << 1007;
        // 0xE2 opens a three-byte character and only two bytes are there. That is an error only
        // because the message ends.
        QTest::newRow("cut short at the end") << clientFrame(0x1, "abcdefghij\xe2\x82") << 1007;
        // The literal is split after 0xFF because the letters that follow are hex digits and would
        // be taken into the escape.
        QTest::newRow("bad byte after an ASCII run") << clientFrame(0x1, "abcdefgh\xff"
                                                                         "abcdefgh")
                                                     << 1007;
    }
    void badInputClosesWithItsCode() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        Pair pair;
        // Then a good message, which must not be delivered.
        pair.write(bytes + clientFrame(0x1, "after"));
        // Both ends are waited for, since the client and the server object learn of the end in
        // separate events.
        QTRY_VERIFY_WITH_TIMEOUT(pair.clientGone(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(pair.serverDisconnected, 3000);
        // The close must be the only frame, so the failure is reported once and "after" draws no
        // answer.
        QCOMPARE(pair.frames.size(), 1);
        QCOMPARE(pair.frames.at(0).opcode, 0x8);
        // Only the code is compared, which leaves the wording of the reason free.
        QCOMPARE(pair.frames.at(0).payload.left(2), closePayload(quint16(code)));
        QVERIFY(pair.texts.isEmpty());
        QVERIFY(pair.binaries.isEmpty());
    }

    void peerCloseIsEchoed_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("echo");
        QTest::addColumn<int>("reported");
        // The answer repeats the code and drops the reason.
        QTest::newRow("normal with reason")
            << closePayload(1000, "bye") << closePayload(1000) << 1000;
        QTest::newRow("application code") << closePayload(4001) << closePayload(4001) << 4001;
        // With no code in the close, the answer is empty too, while the signal reports 1005 to say
        // that none was given.
        QTest::newRow("no code") << QByteArray() << QByteArray() << 1005;
    }
    void peerCloseIsEchoed() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, echo);
        QFETCH(int, reported);
        Pair pair;
        // The text follows the close in the same write, so it may already be in the server's
        // buffer when the close is handled. It must still not be delivered.
        pair.write(clientFrame(0x8, payload) + clientFrame(0x1, "late"));
        QTRY_VERIFY_WITH_TIMEOUT(pair.clientGone(), 3000);
        QCOMPARE(pair.frames.size(), 1);
        QCOMPARE(pair.frames.at(0).opcode, 0x8);
        QCOMPARE(pair.frames.at(0).payload, echo);
        QCOMPARE(pair.closeCodes, QList<quint16>{quint16(reported)});
        QVERIFY(pair.texts.isEmpty());
        // After the close exchange send refuses and says so by returning false.
        QVERIFY(!pair.ws->send(WebSocketConnection::textFrame("no")));
    }

    // Ours first: messages after it are not delivered, and the peer's answer
    // ends the connection.
    void ownCloseWaitsForTheAnswer() {
        Pair pair;
        QVERIFY(pair.ws->send(WebSocketConnection::textFrame("before")));
        pair.ws->close(WebSocketConnection::Normal, QStringLiteral("done"));
        // Refused as soon as close has been called, although the peer has not answered yet. The
        // close frame must be the last one sent.
        QVERIFY(!pair.ws->send(WebSocketConnection::textFrame("after")));
        QTRY_COMPARE_WITH_TIMEOUT(pair.frames.size(), 2, 3000);
        QCOMPARE(pair.frames.at(0).payload, QByteArray("before"));
        QCOMPARE(pair.frames.at(1).opcode, 0x8);
        QCOMPARE(pair.frames.at(1).payload, closePayload(1000, "done"));
        pair.write(clientFrame(0x1, "ignored"));
        // Gives the server time to read the text. The connection must stay open, since only the
        // peer's close frame may end the wait.
        QTest::qWait(50);
        QVERIFY(!pair.clientGone());
        pair.write(clientFrame(0x8, closePayload(1000)));
        QTRY_VERIFY_WITH_TIMEOUT(pair.clientGone(), 3000);
        QVERIFY(pair.texts.isEmpty());
        QCOMPARE(pair.frames.size(), 2); // no second close
    }

    // One frame made once goes out to several peers as the same bytes, with
    // the length in the form its size calls for.
    void sharedFrameReachesEveryPeer_data() {
        QTest::addColumn<int>("size");
        // The sizes lie on both sides of each change of length form: 125 and 126, then 65535 and
        // 65536.
        for (const int size : {0, 125, 126, 65535, 65536})
            QTest::addRow("%d bytes", size) << size;
    }
    void sharedFrameReachesEveryPeer() {
        QFETCH(int, size);
        QByteArray text(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            text[i] = char('a' + i % 26);
        const QByteArray frame = WebSocketConnection::textFrame(text);
        // Server frames have no mask, so the header is 2, 4 or 10 bytes. That is also why the same
        // bytes can go to every peer.
        const int header = size < 126 ? 2 : size <= 0xffff ? 4 : 10;
        QCOMPARE(frame.size(), header + size);
        Pair a, b;
        QVERIFY(a.ws->send(frame));
        QVERIFY(b.ws->send(frame));
        a.ws->flush();
        b.ws->flush();
        for (Pair *p : {&a, &b}) {
            QTRY_COMPARE_WITH_TIMEOUT(p->frames.size(), 1, 5000);
            QVERIFY(p->frames.at(0).fin);
            QCOMPARE(p->frames.at(0).opcode, 0x1);
            QCOMPARE(p->frames.at(0).payload, text);
            QVERIFY(!p->maskedSeen);
        }
    }

    // More than the kernel takes at once: what it leaves waits and still
    // goes out whole and in order, behind frames queued later.
    // A peer that pings and never reads: the pongs stop once some wait, so
    // what the server holds for it stays small.
    void pingsWithoutReadingStayBounded() {
        Pair pair;
        // Removes the handler set up by Pair, which would otherwise keep emptying the socket.
        QObject::disconnect(&pair.client, &QTcpSocket::readyRead, nullptr, nullptr);
        pair.client.setReadBufferSize(1024); // Qt stops taking from the kernel
        // 125 bytes is the largest ping allowed, so each one asks for the largest pong.
        const QByteArray ping = clientFrame(0x9, QByteArray(125, 'p'));
        QByteArray burst;
        for (int i = 0; i < 1000; ++i)
            burst += ping;
        qint64 most = 0;
        // The short wait in each round lets the server read the pings and answer. The highest
        // backlog is kept, because a peak between rounds would not show in the final value.
        for (int round = 0; round < 120; ++round) { // about 16 MB of pings
            pair.client.write(burst);
            pair.client.flush();
            QTest::qWait(1);
            most = std::max(most, pair.ws->bytesToWrite());
        }
        // The client can hand over all its pings only if the server goes on reading them while its
        // pongs are held up.
        QTRY_COMPARE(pair.client.bytesToWrite(), qint64(0));
        QTest::qWait(50);
        most = std::max(most, pair.ws->bytesToWrite());
        // Without a backlog the bound below would prove nothing, so the test first makes sure that
        // some pongs were really waiting.
        QVERIFY2(pair.ws->bytesToWrite() > 0, "the kernel's buffers never filled");
        // Answering everything would take 120,000 pongs of 127 bytes, about 15 MB, far above this
        // bound.
        QVERIFY2(most < 128 * 1024, QByteArray::number(most));
        QVERIFY(pair.ws->isOpen());
    }

    void slowReaderGetsEveryFrameInOrder() {
        Pair pair;
        // Nothing is read until all is sent: no event is processed till then.
        QByteArrayList sent;
        for (int batch = 0; batch < 8; ++batch) {
            for (int i = 0; i < 8; ++i) {
                // The number sits at the end of 100,000 bytes padded with dots, so each payload is
                // different and a swapped or cut frame shows. All 64 together make 6.4 MB.
                sent.append(QByteArray::number(batch * 8 + i).rightJustified(100000, '.'));
                QVERIFY(pair.ws->send(WebSocketConnection::textFrame(sent.last())));
            }
            pair.ws->flush();
        }
        // Confirms that the case was reached: part of the data is still waiting on the server's
        // side when the client starts to read.
        QVERIFY(pair.ws->bytesToWrite() > 0); // the kernel did not take it all
        // The wait runs the event loop for the first time since sending began, so the client reads
        // and the server can send the rest.
        QTRY_COMPARE_WITH_TIMEOUT(pair.frames.size(), sent.size(), 10000);
        for (qsizetype i = 0; i < sent.size(); ++i)
            QCOMPARE(pair.frames.at(i).payload, sent.at(i));
        // Once everything is delivered the count must return to zero, so nothing sent is still
        // counted as waiting.
        QTRY_COMPARE_WITH_TIMEOUT(pair.ws->bytesToWrite(), qint64(0), 3000);
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the sockets and waits depend on. The
// moc file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestWebSocketConnection)
#include "tst_websocketconnection.moc"
