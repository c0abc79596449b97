#include "devserver/http/websocketconnection.h"

#include "core/websocket/websockethandshake.h"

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

namespace ws = nookling::websocket;
using ws::FrameEvent;

constexpr qsizetype kReadChunkBytes = 64 * 1024;
// How long the close frame may take to leave before the connection just ends.
constexpr int kCloseTimeoutMs = 2000;
// Pings are not answered while this much waits to be written: a peer that
// pings without reading would otherwise grow the queue without bound (a pong
// for the latest ping is all a peer may expect).
constexpr qint64 kPongQueueLimit = 64 * 1024;

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, const QByteArray &pending,
                                         qint64 maxMessageBytes, QObject *parent)
    : QObject(parent), m_parser(ws::FrameParser::Sender::Client, maxMessageBytes) {
    // The descriptor is ours from here on: the handshake's answer goes out,
    // what the socket read ahead joins `pending`, and the QTcpSocket lets go
    // of its copy (closing a duplicate ends nothing).
    socket->flush();
    const QByteArray ahead = pending + socket->readAll();
    m_parser.append(ahead);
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
    if (!ahead.isEmpty())
        QMetaObject::invokeMethod(this, &WebSocketConnection::takeFrames, Qt::QueuedConnection);
}

WebSocketConnection::~WebSocketConnection() {
    if (m_alive)
        *m_alive = false;
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray WebSocketConnection::acceptKey(const QByteArray &key) {
    return ws::acceptKey(key);
}

QByteArray WebSocketConnection::frame(quint8 opcode, const QByteArray &payload) {
    return ws::encodeFrame(ws::Opcode(opcode), payload);
}

QByteArray WebSocketConnection::textFrame(const QByteArray &utf8) {
    return ws::encodeFrame(ws::Opcode::Text, utf8);
}

QByteArray WebSocketConnection::closeFrame(quint16 code, const QByteArray &reason) {
    return ws::encodeFrame(ws::Opcode::Close, ws::closePayload(code, reason));
}

bool WebSocketConnection::isValidUtf8(const char *text, qsizetype size) {
    return ws::isValidUtf8(text, size);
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
    m_parser.clear();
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
        m_parser.append(chunk, n);
        if (n < qsizetype(sizeof chunk))
            break;
    }
    if (m_state == State::Closed) {
        m_parser.clear(); // after a failure only the end is awaited
        return;
    }
    takeFrames();
}

void WebSocketConnection::takeFrames() {
    bool alive = true;
    m_alive = &alive;
    while (m_state != State::Closed) {
        std::optional<FrameEvent> event = m_parser.next();
        if (!event)
            break;
        onFrame(std::move(*event));
        if (!alive)
            return; // a handler deleted this connection
    }
    m_alive = nullptr;
}

void WebSocketConnection::onFrame(FrameEvent event) {
    switch (event.kind) {
    case FrameEvent::Kind::Text:
        // After our close, only the peer's close matters.
        if (m_state == State::Open)
            emit textMessageReceived(event.payload);
        return;
    case FrameEvent::Kind::Binary:
        if (m_state == State::Open)
            emit binaryMessageReceived(event.payload);
        return;
    case FrameEvent::Kind::Ping:
        if (m_state == State::Open && m_outBytes < kPongQueueLimit)
            enqueueAndFlushLater(frame(quint8(ws::Opcode::Pong), event.payload));
        return;
    case FrameEvent::Kind::Pong:
        emit pongReceived(event.payload);
        return;
    case FrameEvent::Kind::Close:
        onClose(event.closeCode);
        return;
    case FrameEvent::Kind::Failure:
        fail(event.closeCode, qPrintable(event.error));
        return;
    }
}

void WebSocketConnection::onClose(quint16 code) {
    // Answer it if it is not the answer to ours, then end the TCP connection
    // (the server's side ends it first).
    const bool answer = m_state == State::Open;
    m_state = State::Closed;
    m_parser.clear();
    if (answer && m_fd >= 0)
        enqueue(code == ws::CloseCode::NoStatus ? frame(quint8(ws::Opcode::Close), {})
                                                : closeFrame(code));
    bool *alive = m_alive;
    emit closeReceived(code);
    if (alive && !*alive)
        return;
    closeAfterWrite();
}

} // namespace devserver
