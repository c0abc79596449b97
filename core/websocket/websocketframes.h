#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// WebSocket (RFC 6455) framing without sockets: an encoder for single frames
// and a parser that turns bytes, in pieces of any size, into messages and
// control frames. Both the program's client and the development server's
// connections use it; they differ only in who masks.
namespace nookling::websocket {

enum class Opcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

namespace CloseCode {
constexpr quint16 Normal = 1000;
constexpr quint16 GoingAway = 1001;
constexpr quint16 ProtocolError = 1002;
constexpr quint16 UnsupportedData = 1003;
constexpr quint16 NoStatus = 1005; // a close frame without a code
constexpr quint16 Abnormal = 1006; // no close frame at all
constexpr quint16 InvalidPayload = 1007;
constexpr quint16 PolicyViolation = 1008;
constexpr quint16 TooBig = 1009;
constexpr quint16 InternalError = 1011;
} // namespace CloseCode

// A control frame holds at most this much.
constexpr qsizetype kMaxControlPayload = 125;

// One frame, header and payload in one array. Masked with `maskKey` when one
// is given (every frame a client sends), plain otherwise (a server's).
QByteArray encodeFrame(Opcode opcode, const QByteArray &payload, bool fin = true,
                       std::optional<quint32> maskKey = std::nullopt);
// The payload of a close frame: the code, then as much of `reason` as fits
// in a control frame without cutting a character.
QByteArray closePayload(quint16 code, const QByteArray &reason = {});
// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool isValidUtf8(const char *text, qsizetype size);
// Codes a peer may put in a close frame; the rest are reserved or local.
bool isValidCloseCode(quint16 code);

// What the parser took off the wire: a whole message or one control frame,
// or the failure that ends the connection.
struct FrameEvent {
    enum class Kind { Text, Binary, Ping, Pong, Close, Failure };
    Kind kind = Kind::Text;
    // The message (Text: valid UTF-8), a ping's or pong's payload, or a
    // close frame's reason (valid UTF-8).
    QByteArray payload;
    // Close: the peer's code (NoStatus when it gave none). Failure: the code
    // to close the connection with.
    quint16 closeCode = 0;
    // Failure: what was wrong, for the log.
    QString error;
};

// Parses the frames of one direction of a connection. Fragmented messages
// are put together (control frames may come between their fragments);
// messages over the size cap fail from their header, before the payload is
// held. After a failure the parser takes nothing more.
class FrameParser {
public:
    // Who writes the frames parsed: a client's must be masked, a server's
    // must not be.
    enum class Sender { Client, Server };

    FrameParser(Sender sender, qint64 maxMessageBytes);

    void append(const QByteArray &bytes) { m_in.append(bytes); }
    void append(const char *bytes, qsizetype size) { m_in.append(bytes, size); }
    // The next message or control frame, or nothing until more bytes come.
    std::optional<FrameEvent> next();
    bool hasFailed() const { return m_failed; }
    // Forgets whatever is buffered (a connection that only awaits its end).
    void clear();

private:
    struct Header {
        bool fin = false;
        quint8 opcode = 0;
        qsizetype size = 0; // header bytes, the mask included
        quint64 length = 0; // payload bytes
        const uchar *mask = nullptr;
    };
    // Reads the header at the front; false when it is not whole yet. Sets
    // `failure` when the header breaks a rule.
    bool readHeader(Header &h, std::optional<FrameEvent> &failure) const;
    std::optional<FrameEvent> checkHeader(const Header &h) const;
    std::optional<FrameEvent> onData(const Header &h, QByteArray payload);
    static FrameEvent onControl(quint8 opcode, QByteArray payload);
    FrameEvent fail(quint16 code, const QString &why);
    void compact();

    Sender m_sender;
    qint64 m_maxMessageBytes;
    QByteArray m_in;
    qsizetype m_inPos = 0;
    // A fragmented message being put together; 0 when none.
    quint8 m_messageOpcode = 0;
    QByteArray m_message;
    bool m_failed = false;
};

} // namespace nookling::websocket
