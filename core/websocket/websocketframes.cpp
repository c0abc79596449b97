/*
 * Builds WebSocket frames and takes received bytes apart into events. FrameParser reads m_in from
 * m_inPos: next() checks a header, waits until the whole payload is there, unmasks it and passes
 * it to onControl() or onData(). A fragment yields no event but is gathered in m_message, and
 * m_messageOpcode is nonzero while such a message is open. A failure is final: fail() empties the
 * buffers, and next() gives nothing more.
 */
#include "core/websocket/websocketframes.h"

#include <cstring>

namespace nookling::websocket {

namespace {

// Does no bounds check; the caller makes sure that `bytes` bytes are there.
quint64 readBigEndian(const uchar *p, int bytes) {
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The top bit of the four-bit opcode marks control frames, so 0x8 to 0xF count, including those
// checkHeader() then refuses as unknown.
bool isControl(quint8 opcode) {
    return opcode & 0x8;
}

} // namespace

QByteArray encodeFrame(Opcode opcode, const QByteArray &payload, bool fin,
                       std::optional<quint32> maskKey) {
    const qsizetype size = payload.size();
    // The shortest length form that fits, as the protocol demands: 125 bytes need no extra length
    // field, 126 need two bytes and 70000 need eight.
    const int lengthBytes = size < 126 ? 0 : size <= 0xffff ? 2 : 8;
    const int header = 2 + lengthBytes + (maskKey ? 4 : 0);
    // Left uninitialised because the header, mask and body writes below fill every byte.
    QByteArray out(header + size, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = uchar((fin ? 0x80 : 0) | quint8(opcode));
    const uchar maskBit = maskKey ? 0x80 : 0;
    if (size < 126) {
        p[1] = uchar(maskBit | size);
    } else {
        p[1] = uchar(maskBit | (lengthBytes == 2 ? 126 : 127));
        for (int i = 0; i < lengthBytes; ++i)
            p[2 + i] = uchar(quint64(size) >> (8 * (lengthBytes - 1 - i)));
    }
    uchar *body = p + header;
    if (!maskKey) {
        if (size)
            std::memcpy(body, payload.constData(), size_t(size));
        return out;
    }
    uchar *mask = body - 4;
    // The key goes out high byte first: 0x01020304 is sent as 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        mask[i] = uchar(*maskKey >> (24 - 8 * i));
    const auto *in = reinterpret_cast<const uchar *>(payload.constData());
    // The four key bytes repeat along the payload. XOR undoes itself, so next() unmasks with the
    // same step.
    for (qsizetype i = 0; i < size; ++i)
        body[i] = in[i] ^ mask[i & 3];
    return out;
}

// The code comes first, high byte leading: 1000 becomes 03 E8. The reason is shortened so that
// both fit in one control frame.
QByteArray closePayload(quint16 code, const QByteArray &reason) {
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xff));
    qsizetype keep = std::min<qsizetype>(reason.size(), kMaxControlPayload - 2);
    // Back to the start of a character when the cut falls inside one.
    while (keep < reason.size() && keep > 0 && (uchar(reason.at(keep)) & 0xc0) == 0x80)
        --keep;
    payload.append(reason.constData(), keep);
    return payload;
}

// Left out are 1004, which is reserved, and 1005, 1006 and 1015, which stand for local conditions
// and must not be sent in a frame.
bool isValidCloseCode(quint16 code) {
    if (code >= 3000 && code <= 4999)
        return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

bool isValidUtf8(const char *text, qsizetype size) {
    const auto *p = reinterpret_cast<const uchar *>(text);
    const uchar *end = p + size;
    while (p < end) {
        // ASCII, eight bytes at a time.
        if (end - p >= 8) {
            quint64 word;
            // Copied because `p` may not be aligned for a quint64. A byte with its high bit set is
            // not ASCII and sends the block to the slow path.
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        uint cp;
        // The smallest code point that needs this many bytes. It exposes overlong forms: C0 80
        // decodes to 0, below 0x80.
        uint min;
        if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
            min = 0x80;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
            min = 0x800;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            // A continuation byte without a lead byte, or a lead byte of F8 or above.
            return false;
        }
        // The count includes the lead byte, so a character needs extra + 1 bytes; text that ends
        // inside a character is invalid.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // Also refuses surrogates and values past the end of Unicode: ED A0 80 gives 0xD800 and F4
        // 90 80 80 gives 0x110000.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += extra + 1;
    }
    return true;
}

FrameParser::FrameParser(Sender sender, qint64 maxMessageBytes)
    : m_sender(sender), m_maxMessageBytes(maxMessageBytes) {}

// Leaves m_failed as it is, so a failed parser stays failed.
void FrameParser::clear() {
    m_in.clear();
    m_inPos = 0;
    m_message.clear();
    m_messageOpcode = 0;
}

FrameEvent FrameParser::fail(quint16 code, const QString &why) {
    m_failed = true;
    clear();
    FrameEvent event;
    event.kind = FrameEvent::Kind::Failure;
    event.closeCode = code;
    event.error = why;
    return event;
}

// Called when no complete frame is left, so the remaining bytes move once and not after each
// frame. It invalidates pointers into m_in, such as Header::mask.
void FrameParser::compact() {
    if (m_inPos == m_in.size())
        m_in.clear();
    else if (m_inPos > 0)
        m_in.remove(0, m_inPos);
    m_inPos = 0;
}

// False means more bytes are needed; true means either `failure` is set or `h` is filled. It
// consumes nothing, so an incomplete header is read again from its start next time.
bool FrameParser::readHeader(Header &h, std::optional<FrameEvent> &failure) const {
    const qsizetype available = m_in.size() - m_inPos;
    if (available < 2)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(m_in.constData()) + m_inPos;
    h.fin = p[0] & 0x80;
    h.opcode = p[0] & 0x0f;
    if (p[0] & 0x70) {
        failure = FrameEvent{FrameEvent::Kind::Failure,
                             {},
                             CloseCode::ProtocolError,
                             QStringLiteral("reserved bits set")};
        return true;
    }
    const bool masked = p[1] & 0x80;
    // Clients must mask their frames and servers must not, so the bit has to agree with the
    // sender.
    if (masked != (m_sender == Sender::Client)) {
        failure = FrameEvent{FrameEvent::Kind::Failure,
                             {},
                             CloseCode::ProtocolError,
                             masked ? QStringLiteral("masked server frame")
                                    : QStringLiteral("unmasked client frame")};
        return true;
    }
    // Up to 125 this is the length itself; 126 and 127 announce a two-byte or eight-byte length
    // after it.
    h.length = p[1] & 0x7f;
    h.size = 2;
    if (h.length >= 126) {
        const int bytes = h.length == 126 ? 2 : 8;
        if (available < 2 + bytes)
            return false;
        h.length = readBigEndian(p + 2, bytes);
        h.size += bytes;
    }
    if (masked) {
        // Points into m_in, perhaps at bytes not yet received; next() compares the available bytes
        // with h.size before reading the key.
        h.mask = p + h.size;
        h.size += 4;
    }
    failure = checkHeader(h);
    return true;
}

std::optional<FrameEvent> FrameParser::checkHeader(const Header &h) const {
    const auto failure = [](quint16 code, const char *why) {
        return FrameEvent{FrameEvent::Kind::Failure, {}, code, QString::fromLatin1(why)};
    };
    // The protocol wants the top bit clear. The test also keeps the later conversion to qint64
    // from turning negative.
    if (h.length >> 63)
        return failure(CloseCode::ProtocolError, "length out of range");
    if (isControl(h.opcode)) {
        const auto op = Opcode(h.opcode);
        if (op != Opcode::Close && op != Opcode::Ping && op != Opcode::Pong)
            return failure(CloseCode::ProtocolError, "unknown opcode");
        if (!h.fin || h.length > quint64(kMaxControlPayload))
            return failure(CloseCode::ProtocolError, "bad control frame");
        // Returns ahead of the continuation test, so a ping may arrive between the fragments of a
        // message.
        return std::nullopt;
    }
    if (h.opcode > quint8(Opcode::Binary))
        return failure(CloseCode::ProtocolError, "unknown opcode");
    // A continuation continues something; anything else starts anew.
    if ((h.opcode == quint8(Opcode::Continuation)) != (m_messageOpcode != 0))
        return failure(CloseCode::ProtocolError, "unexpected continuation");
    // Judged from the header, before any of the payload is held.
    if (h.length > quint64(m_maxMessageBytes) ||
        qint64(h.length) + m_message.size() > m_maxMessageBytes)
        return failure(CloseCode::TooBig, "message too big");
    return std::nullopt;
}

std::optional<FrameEvent> FrameParser::next() {
    while (!m_failed) {
        Header h;
        std::optional<FrameEvent> failure;
        if (!readHeader(h, failure)) {
            compact();
            return std::nullopt;
        }
        if (failure)
            return fail(failure->closeCode, failure->error);
        const qsizetype available = m_in.size() - m_inPos;
        // The header is tested first, so the subtraction cannot go below zero.
        if (available < h.size || quint64(available - h.size) < h.length) {
            compact();
            return std::nullopt;
        }
        const qsizetype length = qsizetype(h.length);
        const auto *in = reinterpret_cast<const uchar *>(m_in.constData()) + m_inPos + h.size;
        QByteArray payload;
        if (h.mask) {
            payload = QByteArray(length, Qt::Uninitialized);
            auto *out = reinterpret_cast<uchar *>(payload.data());
            for (qsizetype i = 0; i < length; ++i)
                out[i] = in[i] ^ h.mask[i & 3];
        } else {
            payload = QByteArray(reinterpret_cast<const char *>(in), length);
        }
        // Moves past the frame before it is handled; the payload is already a copy of its own.
        m_inPos += h.size + length;
        std::optional<FrameEvent> event = isControl(h.opcode)
                                              ? onControl(h.opcode, std::move(payload))
                                              : onData(h, std::move(payload));
        if (event && event->kind == FrameEvent::Kind::Failure)
            return fail(event->closeCode, event->error);
        if (event)
            return event;
    }
    return std::nullopt;
}

// Text "Hel" without fin followed by a continuation "lo" with fin gives one Text event, "Hello".
// The type comes from the first fragment through m_messageOpcode.
std::optional<FrameEvent> FrameParser::onData(const Header &h, QByteArray payload) {
    quint8 opcode = h.opcode;
    if (opcode == quint8(Opcode::Continuation)) {
        m_message.append(payload);
        opcode = m_messageOpcode;
        if (h.fin)
            payload = std::exchange(m_message, {});
    } else if (!h.fin) {
        m_message = std::move(payload);
    }
    if (!h.fin) {
        m_messageOpcode = opcode;
        return std::nullopt;
    }
    m_messageOpcode = 0;
    // Checked on the joined message, because a character may be split between two fragments.
    if (opcode == quint8(Opcode::Text) && !isValidUtf8(payload.constData(), payload.size()))
        return FrameEvent{FrameEvent::Kind::Failure,
                          {},
                          CloseCode::InvalidPayload,
                          QStringLiteral("invalid UTF-8")};
    const auto kind =
        opcode == quint8(Opcode::Text) ? FrameEvent::Kind::Text : FrameEvent::Kind::Binary;
    return FrameEvent{kind, std::move(payload), 0, {}};
}

FrameEvent FrameParser::onControl(quint8 opcode, QByteArray payload) {
    if (opcode == quint8(Opcode::Ping))
        return {FrameEvent::Kind::Ping, std::move(payload), 0, {}};
    if (opcode == quint8(Opcode::Pong))
        return {FrameEvent::Kind::Pong, std::move(payload), 0, {}};
    const auto failure = [](quint16 code, const char *why) {
        return FrameEvent{FrameEvent::Kind::Failure, {}, code, QString::fromLatin1(why)};
    };
    // A close frame may be empty; the event then carries NoStatus in place of a received code.
    if (payload.isEmpty())
        return {FrameEvent::Kind::Close, {}, CloseCode::NoStatus, {}};
    // A payload that is not empty must begin with the two-byte code.
    if (payload.size() == 1)
        return failure(CloseCode::ProtocolError, "close frame of one byte");
    const auto code =
        quint16(readBigEndian(reinterpret_cast<const uchar *>(payload.constData()), 2));
    if (!isValidCloseCode(code))
        return failure(CloseCode::ProtocolError, "invalid close code");
    if (!isValidUtf8(payload.constData() + 2, payload.size() - 2))
        return failure(CloseCode::InvalidPayload, "invalid close reason");
    return {FrameEvent::Kind::Close, payload.mid(2), code, {}};
}

} // namespace nookling::websocket
