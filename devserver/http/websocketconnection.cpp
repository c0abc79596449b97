#include "devserver/http/websocketconnection.h"

#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace devserver {

namespace {

constexpr quint8 kContinuation = 0x0;
constexpr quint8 kText = 0x1;
constexpr quint8 kBinary = 0x2;
constexpr quint8 kClose = 0x8;
constexpr quint8 kPing = 0x9;
constexpr quint8 kPong = 0xA;

constexpr qsizetype kReadChunkBytes = 64 * 1024;
// How long the close frame may take to leave before the connection just ends.
constexpr int kCloseTimeoutMs = 2000;
// Pings are not answered while this much waits to be written: a peer that
// pings without reading would otherwise grow the queue without bound (a pong
// for the latest ping is all a peer may expect).
constexpr qint64 kPongQueueLimit = 64 * 1024;

quint64 readBigEndian(const uchar *p, int bytes) {
    quint64 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Codes a peer may put in a close frame; the rest are reserved or local.
bool isValidCloseCode(quint16 code) {
    if (code >= 3000 && code <= 4999)
        return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, const QByteArray &pending,
                                         qint64 maxMessageBytes, QObject *parent)
    : QObject(parent), m_maxMessageBytes(maxMessageBytes), m_in(pending) {
    // The descriptor is ours from here on: the handshake's answer goes out,
    // what the socket read ahead joins `pending`, and the QTcpSocket lets go
    // of its copy (closing a duplicate ends nothing).
    socket->flush();
    m_in.append(socket->readAll());
    if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0)
        m_fd = ::fcntl(int(socket->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
    if (m_fd < 0) {
        m_state = State::Closed;
        QMetaObject::invokeMethod(this, &WebSocketConnection::disconnected, Qt::QueuedConnection);
        return;
    }
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WebSocketConnection::onReadable);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WebSocketConnection::onWritable);
    // Whatever came with the handshake is handled once the owner listens.
    if (!m_in.isEmpty())
        QMetaObject::invokeMethod(this, &WebSocketConnection::takeFrames, Qt::QueuedConnection);
}

WebSocketConnection::~WebSocketConnection() {
    if (m_alive)
        *m_alive = false;
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray WebSocketConnection::acceptKey(const QByteArray &key) {
    return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray WebSocketConnection::frame(quint8 opcode, const QByteArray &payload) {
    const qsizetype size = payload.size();
    const int header = size < 126 ? 2 : size <= 0xffff ? 4 : 10;
    QByteArray out(header + size, Qt::Uninitialized);
    auto *p = reinterpret_cast<uchar *>(out.data());
    p[0] = uchar(0x80 | opcode);
    if (size < 126) {
        p[1] = uchar(size);
    } else if (size <= 0xffff) {
        p[1] = 126;
        p[2] = uchar(size >> 8);
        p[3] = uchar(size);
    } else {
        p[1] = 127;
        for (int i = 0; i < 8; ++i)
            p[2 + i] = uchar(quint64(size) >> (56 - 8 * i));
    }
    if (size)
        std::memcpy(p + header, payload.constData(), size_t(size));
    return out;
}

QByteArray WebSocketConnection::textFrame(const QByteArray &utf8) {
    return frame(kText, utf8);
}

QByteArray WebSocketConnection::closeFrame(quint16 code, const QByteArray &reason) {
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xff));
    payload.append(reason.left(123)); // a control frame holds 125 bytes
    return frame(kClose, payload);
}

bool WebSocketConnection::isValidUtf8(const char *text, qsizetype size) {
    const auto *p = reinterpret_cast<const uchar *>(text);
    const uchar *end = p + size;
    while (p < end) {
        // ASCII, eight bytes at a time.
        if (end - p >= 8) {
            quint64 word;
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
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        p += extra + 1;
    }
    return true;
}

bool WebSocketConnection::send(const QByteArray &wireFrame) {
    if (m_state != State::Open || m_fd < 0)
        return false;
    enqueue(wireFrame);
    return true;
}

void WebSocketConnection::enqueue(const QByteArray &wireFrame) {
    // Kept as it is (shared with every other peer of the frame) until written.
    m_out.push_back(wireFrame);
    m_outBytes += wireFrame.size();
}

void WebSocketConnection::enqueueAndFlushLater(const QByteArray &wireFrame) {
    enqueue(wireFrame);
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &WebSocketConnection::flush, Qt::QueuedConnection);
    }
}

void WebSocketConnection::flush() {
    m_flushPosted = false;
    if (m_fd < 0 || m_writeFailed)
        return;
    // All queued frames in one call, as many times as the kernel takes them.
    while (!m_out.empty()) {
        constexpr size_t kMaxIov = 64;
        iovec iov[kMaxIov];
        size_t n = 0;
        for (auto it = m_out.begin(); it != m_out.end() && n < kMaxIov; ++it, ++n) {
            const qsizetype skip = n == 0 ? m_outSent : 0;
            iov[n].iov_base = const_cast<char *>(it->constData() + skip);
            iov[n].iov_len = size_t(it->size() - skip);
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = n;
        const ssize_t written = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // Reported from the event loop, never to a caller of flush().
            m_writeFailed = true;
            m_out.clear();
            m_outSent = 0;
            m_outBytes = 0;
            QMetaObject::invokeMethod(this, &WebSocketConnection::closeSocket,
                                      Qt::QueuedConnection);
            return;
        }
        qint64 left = written;
        m_outBytes -= written;
        while (left > 0) {
            const qint64 rest = m_out.front().size() - m_outSent;
            if (left < rest) {
                m_outSent += left;
                break;
            }
            left -= rest;
            m_out.pop_front();
            m_outSent = 0;
        }
    }
    // The rest goes when the kernel has room again.
    if (m_writeWatched != !m_out.empty()) {
        m_writeWatched = !m_out.empty();
        m_writeNotifier->setEnabled(m_writeWatched);
    }
    if (m_out.empty() && m_closeWhenWritten)
        QMetaObject::invokeMethod(this, &WebSocketConnection::closeSocket, Qt::QueuedConnection);
}

void WebSocketConnection::onWritable() {
    flush();
}

void WebSocketConnection::close(quint16 code, const QString &reason) {
    if (m_state != State::Open)
        return;
    if (m_fd >= 0)
        enqueueAndFlushLater(closeFrame(code, reason.toUtf8()));
    m_state = State::Closing;
    m_message.clear();
    m_messageOpcode = 0;
}

void WebSocketConnection::abort() {
    m_state = State::Closed;
    m_out.clear();
    m_outSent = 0;
    m_outBytes = 0;
    closeSocket();
}

void WebSocketConnection::closeSocket() {
    if (m_fd < 0)
        return;
    m_state = State::Closed;
    // Possibly inside one of their own signals: off now, gone later.
    for (QSocketNotifier *n : {m_readNotifier, m_writeNotifier}) {
        n->setEnabled(false);
        n->deleteLater();
    }
    m_readNotifier = m_writeNotifier = nullptr;
    ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_outSent = 0;
    m_outBytes = 0;
    emit disconnected();
}

void WebSocketConnection::closeAfterWrite() {
    // What is queued (the close frame) goes first; a peer that takes nothing
    // is cut off after a while.
    m_closeWhenWritten = true;
    flush();
    QTimer::singleShot(kCloseTimeoutMs, this, &WebSocketConnection::closeSocket);
}

void WebSocketConnection::fail(quint16 code, const char *why) {
    Q_UNUSED(why);
    if (m_state == State::Open && m_fd >= 0)
        enqueue(closeFrame(code));
    m_state = State::Closed;
    m_in.clear();
    m_inPos = 0;
    m_message.clear();
    closeAfterWrite();
}

void WebSocketConnection::onReadable() {
    // Up to a few reads a turn, so one busy peer cannot hold up the rest.
    char chunk[kReadChunkBytes];
    for (int i = 0; i < 4 && m_fd >= 0; ++i) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            closeSocket(); // the peer closed, or the connection failed
            return;
        }
        m_in.append(chunk, n);
        if (n < qsizetype(sizeof chunk))
            break;
    }
    if (m_state == State::Closed) {
        m_in.clear(); // after a failure only the end is awaited
        return;
    }
    takeFrames();
}

void WebSocketConnection::takeFrames() {
    bool alive = true;
    m_alive = &alive;
    while (m_state != State::Closed && takeFrame()) {
        if (!alive)
            return; // a handler deleted this connection
    }
    if (!alive)
        return;
    m_alive = nullptr;
    if (m_inPos == m_in.size())
        m_in.clear();
    else if (m_inPos > 0)
        m_in.remove(0, m_inPos);
    m_inPos = 0;
}

bool WebSocketConnection::takeFrame() {
    const qsizetype available = m_in.size() - m_inPos;
    if (available < 2)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(m_in.constData()) + m_inPos;
    const bool fin = p[0] & 0x80;
    const quint8 opcode = p[0] & 0x0f;
    if (p[0] & 0x70) {
        fail(ProtocolError, "reserved bits set");
        return false;
    }
    if (!(p[1] & 0x80)) {
        fail(ProtocolError, "unmasked client frame");
        return false;
    }
    quint64 length = p[1] & 0x7f;
    qsizetype header = 2;
    if (length == 126) {
        if (available < 4)
            return false;
        length = readBigEndian(p + 2, 2);
        header = 4;
    } else if (length == 127) {
        if (available < 10)
            return false;
        length = readBigEndian(p + 2, 8);
        header = 10;
        if (length >> 63) {
            fail(ProtocolError, "length out of range");
            return false;
        }
    }
    header += 4; // the mask

    const bool control = opcode & 0x8;
    if (control) {
        if (!fin || length > 125 || (opcode != kClose && opcode != kPing && opcode != kPong)) {
            fail(ProtocolError, "bad control frame");
            return false;
        }
    } else if (!acceptsDataFrame(opcode, length)) {
        return false;
    }
    if (available < header || quint64(available - header) < length)
        return false;

    const qsizetype size = qsizetype(length);
    QByteArray payload(size, Qt::Uninitialized);
    const uchar *mask = p + header - 4;
    const uchar *in = p + header;
    auto *out = reinterpret_cast<uchar *>(payload.data());
    for (qsizetype i = 0; i < size; ++i)
        out[i] = in[i] ^ mask[i & 3];
    m_inPos += header + size;

    if (control) {
        onControl(opcode, std::move(payload));
        return true;
    }
    return onDataFrame(opcode, fin, std::move(payload));
}

// A data frame's header: a known opcode, in order, within the message limit
// (judged before any of the payload is held).
bool WebSocketConnection::acceptsDataFrame(quint8 opcode, quint64 length) {
    if (opcode != kContinuation && opcode != kText && opcode != kBinary) {
        fail(ProtocolError, "unknown opcode");
        return false;
    }
    // A continuation continues something; anything else starts anew.
    if ((opcode == kContinuation) != (m_messageOpcode != 0)) {
        fail(ProtocolError, "unexpected continuation");
        return false;
    }
    if (length > quint64(m_maxMessageBytes) ||
        qint64(length) + m_message.size() > m_maxMessageBytes) {
        fail(TooBig, "message too big");
        return false;
    }
    return true;
}

// Joins fragments; a whole message goes to its listeners.
bool WebSocketConnection::onDataFrame(quint8 opcode, bool fin, QByteArray payload) {
    quint8 messageOpcode = opcode;
    if (opcode == kContinuation) {
        m_message.append(payload);
        messageOpcode = m_messageOpcode;
        if (fin)
            payload = std::exchange(m_message, {});
    } else if (!fin) {
        m_message = std::move(payload);
    }
    if (!fin) {
        m_messageOpcode = messageOpcode;
        return true;
    }
    m_messageOpcode = 0;
    if (m_state != State::Open)
        return true; // after our close, only the peer's close matters
    if (messageOpcode == kText) {
        if (!isValidUtf8(payload.constData(), payload.size())) {
            fail(InvalidPayload, "invalid UTF-8");
            return false;
        }
        emit textMessageReceived(payload);
    } else {
        emit binaryMessageReceived(payload);
    }
    return true;
}

void WebSocketConnection::onControl(quint8 opcode, QByteArray payload) {
    switch (opcode) {
    case kPing:
        if (m_state == State::Open && m_outBytes < kPongQueueLimit)
            enqueueAndFlushLater(frame(kPong, payload));
        return;
    case kPong: // we send no pings; an unasked pong is allowed and ignored
        return;
    default:
        break;
    }
    // A close: check it, answer it if it is not the answer to ours, then end
    // the TCP connection (the server's side ends it first).
    quint16 code = 1005; // none given
    if (payload.size() == 1) {
        fail(ProtocolError, "close frame of one byte");
        return;
    }
    if (payload.size() >= 2) {
        code = quint16(readBigEndian(reinterpret_cast<const uchar *>(payload.constData()), 2));
        if (!isValidCloseCode(code)) {
            fail(ProtocolError, "invalid close code");
            return;
        }
        if (!isValidUtf8(payload.constData() + 2, payload.size() - 2)) {
            fail(InvalidPayload, "invalid close reason");
            return;
        }
    }
    const bool answer = m_state == State::Open;
    m_state = State::Closed;
    m_message.clear();
    m_messageOpcode = 0;
    if (answer && m_fd >= 0)
        enqueue(code == 1005 ? frame(kClose, {}) : closeFrame(code));
    bool *alive = m_alive;
    emit closeReceived(code);
    if (alive && !*alive)
        return;
    closeAfterWrite();
}

} // namespace devserver
