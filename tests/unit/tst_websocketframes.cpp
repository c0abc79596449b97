// The WebSocket frame codec and the client's handshake rules, on bytes alone.
#include "core/websocket/websocketframes.h"
#include "core/websocket/websockethandshake.h"

#include <QTest>

using namespace nookling::websocket;
using Kind = FrameEvent::Kind;

namespace {

// The size limit given to the parsers in these tests. The largest round trip, 99,999 bytes, stays
// just under it, and the failure rows go one byte over.
constexpr qint64 kCap = 100'000;

// The bytes run 3, 10, 17 and so on, and repeat only after 256 steps. A lost, doubled or shifted
// byte therefore changes the result, which a run of equal bytes would hide.
QByteArray pattern(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        out[i] = char((i * 7 + 3) & 0xff);
    return out;
}

// A frame with any header bits, for frames the encoder would never make.
QByteArray rawFrame(quint8 firstByte, const QByteArray &payload, bool masked = false) {
    // Takes a well-formed frame and overwrites its first byte, so the length, mask and payload
    // stay right and only the chosen header bits can cause the failure.
    QByteArray f = encodeFrame(Opcode::Binary, payload, true,
                               masked ? std::optional<quint32>(7u) : std::nullopt);
    f[0] = char(firstByte);
    return f;
}

// Everything the parser makes of `bytes`, fed `chunk` bytes at a time.
QList<FrameEvent> parseAll(FrameParser &parser, const QByteArray &bytes, qsizetype chunk) {
    // The parser belongs to the caller, who can still ask it for its state afterwards.
    QList<FrameEvent> events;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        parser.append(bytes.mid(at, chunk));
        // One piece can complete several frames, so events are taken until none is left before
        // more bytes go in.
        while (std::optional<FrameEvent> e = parser.next())
            events << *e;
    }
    return events;
}

} // namespace

// These tests need no sockets or event loop: frames are built with encodeFrame, fed to a
// FrameParser, and the events it returns are compared. The handshake tests work on byte strings in
// the same way.
class TestWebSocketFrames : public QObject {
    Q_OBJECT
private slots:
    // Every length form, both directions, fed whole or in small pieces.
    void roundTrip_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("headerBytes"); // without the mask
        QTest::addColumn<bool>("masked");
        QTest::addColumn<qsizetype>("chunk");
        for (bool masked : {false, true}) {
            const char *who = masked ? "client" : "server";
            // Each pair is a payload size and its header length without the mask. The sizes stand
            // on both sides of the changes from 2 to 4 and from 4 to 10 bytes.
            const QList<QPair<qsizetype, int>> sizes = {
                {0, 2}, {1, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}, {99'999, 10}};
            for (const auto &[size, header] : sizes)
                for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(1 << 20)}) {
                    // Of the sizes above only 99,999 is skipped. 65536 still goes in byte by byte,
                    // so the ten-byte header is tested split at every point.
                    if (chunk == 1 && size > 70'000)
                        continue; // slow and adds nothing
                    QTest::addRow("%s %lld by %lld", who, qlonglong(size), qlonglong(chunk))
                        << size << header << masked << chunk;
                }
        }
    }
    void roundTrip() {
        QFETCH(qsizetype, size);
        QFETCH(int, headerBytes);
        QFETCH(bool, masked);
        QFETCH(qsizetype, chunk);
        const QByteArray payload = pattern(size);
        const QByteArray frame =
            encodeFrame(Opcode::Binary, payload, true,
                        masked ? std::optional<quint32>(0xa1b2c3d4u) : std::nullopt);
        // The mask adds four bytes: a payload of 126 makes 4 + 4 + 126 = 134 bytes from a client
        // and 130 from a server.
        QCOMPARE(frame.size(), headerBytes + (masked ? 4 : 0) + size);
        QCOMPARE(bool(uchar(frame.at(1)) & 0x80), masked);
        if (masked && size > 8) // the payload on the wire is not the payload
            QVERIFY(frame.right(size) != payload);
        // The sender tells the parser whether to demand a mask or to refuse one, so it has to
        // match how the frame was encoded.
        FrameParser parser(masked ? FrameParser::Sender::Client : FrameParser::Sender::Server,
                           kCap);
        // Sending the frame twice shows that the parser stops exactly at the end of the first and
        // starts the second with clean state.
        const QList<FrameEvent> events = parseAll(parser, frame + frame, chunk);
        QCOMPARE(events.size(), 2);
        for (const FrameEvent &e : events) {
            QCOMPARE(e.kind, Kind::Binary);
            QCOMPARE(e.payload, payload);
        }
    }

    // Fragments put together, a ping between them delivered on its own, and
    // a character split across fragments accepted.
    void fragments() {
        // The characters take 2, 3 and 4 bytes. The first fragment holds one byte of the first
        // character, the next holds its other byte and the whole second character, and the last
        // holds the third.
        const QByteArray text = QStringLiteral("é漢🐈").toUtf8();
        QByteArray wire = encodeFrame(Opcode::Text, text.left(1), false);
        wire += encodeFrame(Opcode::Ping, "p");
        wire += encodeFrame(Opcode::Continuation, text.mid(1, 4), false);
        // An empty fragment in the middle is allowed and must neither end the message nor change
        // it.
        wire += encodeFrame(Opcode::Continuation, {}, false);
        wire += encodeFrame(Opcode::Continuation, text.mid(5), true);
        // A second message of another type shows that the type and the gathered bytes of the first
        // are gone.
        wire += encodeFrame(Opcode::Binary, "b1", false);
        wire += encodeFrame(Opcode::Continuation, "b2", true);
        FrameParser parser(FrameParser::Sender::Server, kCap);
        const QList<FrameEvent> events = parseAll(parser, wire, 3);
        QCOMPARE(events.size(), 3);
        // The ping comes first although the text started before it, because a message is reported
        // only when its last fragment is in.
        QCOMPARE(events.at(0).kind, Kind::Ping);
        QCOMPARE(events.at(0).payload, QByteArray("p"));
        QCOMPARE(events.at(1).kind, Kind::Text);
        QCOMPARE(events.at(1).payload, text);
        QCOMPARE(events.at(2).kind, Kind::Binary);
        QCOMPARE(events.at(2).payload, QByteArray("b1b2"));
    }

    void closeFrames_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<quint16>("code");
        QTest::addColumn<QByteArray>("reason");
        // A missing code is not an error: the event reports NoStatus in its place.
        QTest::newRow("no code") << QByteArray() << CloseCode::NoStatus << QByteArray();
        QTest::newRow("normal") << closePayload(1000) << quint16(1000) << QByteArray();
        QTest::newRow("private with reason")
            << closePayload(4001, "bye ü") << quint16(4001) << QByteArray("bye ü");
    }
    void closeFrames() {
        QFETCH(QByteArray, payload);
        QFETCH(quint16, code);
        QFETCH(QByteArray, reason);
        FrameParser parser(FrameParser::Sender::Server, kCap);
        const QList<FrameEvent> events = parseAll(parser, encodeFrame(Opcode::Close, payload), 64);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).kind, Kind::Close);
        QCOMPARE(events.at(0).closeCode, code);
        // The event's payload is only the reason; the two code bytes have been taken off it.
        QCOMPARE(events.at(0).payload, reason);
    }

    // A reason that does not fit is cut before the character that would not.
    void closeReasonFitsAControlFrame() {
        // A control frame holds 125 bytes and the code takes two, leaving 123 for the reason. This
        // one has 124, and a cut at 123 would split the last character, so 122 remain.
        const QByteArray reason = QByteArray(122, 'a') + "é";
        const QByteArray payload = closePayload(1000, reason);
        QCOMPARE(payload.size(), 2 + 122);
        QVERIFY(isValidUtf8(payload.constData() + 2, payload.size() - 2));
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("fromClient");
        QTest::addColumn<quint16>("code");
        const QByteArray ok = encodeFrame(Opcode::Text, "ok");
        // 0x82 is a final binary frame, valid apart from its mask. This row and the next check
        // both directions: a server must not mask, and a client must.
        QTest::newRow("masked server frame") << rawFrame(0x82, "x", true) << false << quint16(1002);
        QTest::newRow("unmasked client frame") << rawFrame(0x82, "x") << true << quint16(1002);
        // 0xC1 is a final text frame, 0x81, with the highest reserved bit, 0x40, added.
        QTest::newRow("rsv1") << rawFrame(0xc1, "x") << false << quint16(1002);
        // 0x92 is a final binary frame, 0x82, with the lowest reserved bit, 0x10, added.
        QTest::newRow("rsv3") << rawFrame(0x92, "x") << false << quint16(1002);
        QTest::newRow("opcode 3") << rawFrame(0x83, "x") << false << quint16(1002);
        QTest::newRow("opcode 0xB") << rawFrame(0x8b, "x") << false << quint16(1002);
        QTest::newRow("ping of 126")
            << encodeFrame(Opcode::Ping, QByteArray(126, 'p')) << false << quint16(1002);
        // 0x09 is a ping without the final bit. Control frames may come between fragments but may
        // not be fragmented themselves.
        QTest::newRow("fragmented ping") << rawFrame(0x09, "p") << false << quint16(1002);
        QTest::newRow("lone continuation")
            << encodeFrame(Opcode::Continuation, "x") << false << quint16(1002);
        QTest::newRow("text inside a fragmented message")
            << encodeFrame(Opcode::Text, "a", false) + ok << false << quint16(1002);
        QTest::newRow("overlong utf-8")
            << encodeFrame(Opcode::Text, "\xc0\xaf") << false << quint16(1007);
        QTest::newRow("surrogate")
            << encodeFrame(Opcode::Text, "\xed\xa0\x80") << false << quint16(1007);
        // The two bytes open a three-byte character, which is fine while the message goes on. The
        // letter in the next fragment cannot continue it, so the check has to carry over from one
        // fragment to the next.
        QTest::newRow("truncated utf-8 across fragments")
            << encodeFrame(Opcode::Text, "\xe6\xbc", false) + encodeFrame(Opcode::Continuation, "a")
            << false << quint16(1007);
        // The cut leaves the ten-byte header and two payload bytes, so the failure has to come
        // from the announced length, before the payload is gathered.
        QTest::newRow("too big") << encodeFrame(Opcode::Binary, pattern(kCap + 1)).left(12) << false
                                 << quint16(1009);
        // The first fragment fills the limit exactly. Of the second only the two header bytes are
        // given, and its announced single byte is already too much.
        QTest::newRow("too big in fragments") << encodeFrame(Opcode::Binary, pattern(kCap), false) +
                                                     encodeFrame(Opcode::Continuation, "x").left(2)
                                              << false << quint16(1009);
        // The top bit of a 64-bit length must be zero, so this is a protocol error, 1002, and not
        // a message that is too big, 1009.
        QTest::newRow("64-bit length with the top bit")
            << QByteArray::fromHex("827f8000000000000001") << false << quint16(1002);
        QTest::newRow("close of one byte")
            << encodeFrame(Opcode::Close, "\x03") << false << quint16(1002);
        // Codes that may not be sent: some lie outside the usable ranges, like 999 and 5000, and
        // others, like 1005 and 1006, are kept for local reporting.
        for (quint16 bad : {999, 1004, 1005, 1006, 1015, 2999, 5000})
            QTest::addRow("close code %d", bad)
                << encodeFrame(Opcode::Close, closePayload(bad)) << false << quint16(1002);
        QTest::newRow("close reason not utf-8")
            << encodeFrame(Opcode::Close, closePayload(1000, "\xff")) << false << quint16(1007);
    }
    void failures() {
        QFETCH(QByteArray, wire);
        QFETCH(bool, fromClient);
        QFETCH(quint16, code);
        FrameParser parser(fromClient ? FrameParser::Sender::Client : FrameParser::Sender::Server,
                           kCap);
        // What comes after a failure is never looked at.
        const QList<FrameEvent> events =
            parseAll(parser, wire + encodeFrame(Opcode::Text, "after"), 1);
        // Only the failure may come out, although a valid text frame follows it. Feeding single
        // bytes also shows that later calls do not report the failure again.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.at(0).kind, Kind::Failure);
        QCOMPARE(events.at(0).closeCode, code);
        QVERIFY(!events.at(0).error.isEmpty());
        QVERIFY(parser.hasFailed());
    }

    void acceptKeyOfTheExample() {
        QCOMPARE(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
        // A handshake key is 16 bytes in Base64. Two keys in a row must differ, since each
        // connection needs a fresh one.
        const QByteArray key = newHandshakeKey();
        QCOMPARE(QByteArray::fromBase64(key).size(), 16);
        QVERIFY(key != newHandshakeKey());
    }

    void request_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("host");
        QTest::newRow("default port")
            << "ws://example.test/socket.io/?EIO=4&transport=websocket"
            << QByteArray("/socket.io/?EIO=4&transport=websocket") << QByteArray("example.test");
        // An empty path becomes a slash in the request line, and the default port is left out of
        // the Host header even when the URL names it.
        QTest::newRow("port 80 named")
            << "ws://example.test:80" << QByteArray("/") << QByteArray("example.test");
        QTest::newRow("own port") << "ws://127.0.0.1:54330/realtime/v1/websocket?vsn=2.0.0"
                                  << QByteArray("/realtime/v1/websocket?vsn=2.0.0")
                                  << QByteArray("127.0.0.1:54330");
        QTest::newRow("wss default")
            << "wss://example.test:443/x" << QByteArray("/x") << QByteArray("example.test");
        // 80 is the default for ws and not for wss, so here it has to stay in the Host header.
        QTest::newRow("wss on 80")
            << "wss://example.test:80/x" << QByteArray("/x") << QByteArray("example.test:80");
        // The brackets must stay, or the colons of the address could not be told from the one
        // before the port.
        QTest::newRow("ipv6") << "ws://[::1]:8080/" << QByteArray("/") << QByteArray("[::1]:8080");
    }
    void request() {
        QFETCH(QString, url);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, host);
        // The key is passed in and not made inside, so the request can be compared with a known
        // header line.
        const QByteArray r = handshakeRequest(QUrl(url), "a2V5a2V5a2V5a2V5a2V5aw==");
        QVERIFY2(r.startsWith("GET " + target + " HTTP/1.1\r\n"), r.constData());
        QVERIFY2(r.contains("\r\nHost: " + host + "\r\n"), r.constData());
        // The line ends on both sides make sure that each header stands as a whole line, in
        // whatever order they come.
        for (const char *h :
             {"Upgrade: websocket", "Connection: Upgrade",
              "Sec-WebSocket-Key: a2V5a2V5a2V5a2V5a2V5aw==", "Sec-WebSocket-Version: 13"})
            QVERIFY2(r.contains(QByteArray("\r\n") + h + "\r\n"), h);
        QVERIFY(r.endsWith("\r\n\r\n"));
    }

    void answer_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status"); // HandshakeAnswer::Status
        // answer() passes this same key to the reader, so the two must be changed together or the
        // good rows will be rejected.
        const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
        const QByteArray good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                acceptKey(key) + "\r\n\r\n";
        using S = HandshakeAnswer::Status;
        QTest::newRow("good") << good << int(S::Accepted);
        // Header names and these values are matched without regard to case, and Connection may be
        // a list in which upgrade is one entry.
        QTest::newRow("cases and lists")
            << QByteArray("HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nconnection: keep-alive, "
                          "upgrade\r\nsec-websocket-accept: ") +
                   acceptKey(key) + "\r\n\r\n"
            << int(S::Accepted);
        // Without its last two bytes the answer lacks the empty line that ends the headers, so
        // more input is needed and nothing is wrong yet.
        QTest::newRow("incomplete") << good.left(good.size() - 2) << int(S::Incomplete);
        QTest::newRow("403") << QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                             << int(S::Rejected);
        // The value has the right form but belongs to another key, so checking that the header is
        // there would not be enough.
        QTest::newRow("wrong accept")
            << QByteArray(good).replace(acceptKey(key), acceptKey("other")) << int(S::Rejected);
        QTest::newRow("no upgrade")
            << QByteArray(good).replace("Upgrade: websocket\r\n", "") << int(S::Rejected);
        // The client did not offer any extension, so a server that names one would use frames the
        // client has not agreed to.
        QTest::newRow("extension not asked for")
            << QByteArray(good).replace("\r\n\r\n",
                                        "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n")
            << int(S::Rejected);
        // The block is complete, so this has to be a refusal and not a wait for more input.
        QTest::newRow("not http") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << int(S::Rejected);
        // No header end ever comes. There has to be a limit, or a peer could keep the client
        // gathering bytes without end.
        QTest::newRow("endless headers") << QByteArray(20'000, 'x') << int(S::Rejected);
    }
    void answer() {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        // A server may send its first frame together with its answer. Those bytes belong to the
        // frame parser, so the reader has to report where the answer ends.
        const QByteArray frames = encodeFrame(Opcode::Text, "first");
        const HandshakeAnswer a = readHandshakeAnswer(
            answer + (status == 1 ? frames : QByteArray()), "dGhlIHNhbXBsZSBub25jZQ==");
        QCOMPARE(int(a.status), status);
        // An error text is there exactly when the answer is rejected; an incomplete one carries
        // none.
        QCOMPARE(a.error.isEmpty(), status != int(HandshakeAnswer::Status::Rejected));
        if (a.status == HandshakeAnswer::Status::Accepted)
            QCOMPARE(a.consumed, answer.size()); // the frame after it is left alone
    }
};

QTEST_GUILESS_MAIN(TestWebSocketFrames)
#include "tst_websocketframes.moc"
