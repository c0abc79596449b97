#pragma once

#include "core/websocket/websocketframes.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>

class QSocketNotifier;
class QTcpSocket;

namespace devserver {

// The server side of one WebSocket (RFC 6455) on a TCP socket whose opening
// handshake is done. Client frames must be masked; messages may come in
// fragments; pings are answered and a close is echoed. Frames to send are
// whole wire frames (textFrame()), so one frame made for many peers is shared
// by all of them: queued frames are written with one sendmsg() at flush(),
// without a copy of their own. Only flush() writes (what the kernel does not
// take waits for the write notifier), and it never reports a disconnection
// synchronously: a failed write surfaces from the event loop.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    enum CloseCode : quint16 {
        Normal = 1000,
        GoingAway = 1001,
        ProtocolError = 1002,
        UnsupportedData = 1003,
        InvalidPayload = 1007,
        PolicyViolation = 1008,
        TooBig = 1009,
        InternalError = 1011,
    };

    // Takes over the connection of `socket` (which it then disposes of) and
    // works on the descriptor itself; `pending` is what was read past the
    // handshake. Messages longer than `maxMessageBytes` close with 1009.
    WebSocketConnection(QTcpSocket *socket, const QByteArray &pending, qint64 maxMessageBytes,
                        QObject *parent = nullptr);
    ~WebSocketConnection() override;

    // Sec-WebSocket-Accept for a Sec-WebSocket-Key.
    static QByteArray acceptKey(const QByteArray &key);
    // Unmasked server frames, header and payload in one array.
    static QByteArray textFrame(const QByteArray &utf8);
    static QByteArray frame(quint8 opcode, const QByteArray &payload);
    static QByteArray closeFrame(quint16 code, const QByteArray &reason = {});
    // True when `text` is well-formed UTF-8 (no overlong forms, surrogates
    // or code points past U+10FFFF).
    static bool isValidUtf8(const char *text, qsizetype size);

    bool isOpen() const { return m_state == State::Open; }
    // False once the TCP connection is gone.
    bool isConnected() const { return m_fd >= 0; }
    // Queues a frame from frame()/textFrame(); false once closing or gone.
    bool send(const QByteArray &wireFrame);
    qint64 bytesToWrite() const { return m_outBytes; }
    // Writes out what is queued; may report the disconnection at once.
    void flush();
    // Starts the closing handshake: no more messages are delivered, and the
    // TCP connection ends when the peer answers.
    void close(quint16 code = Normal, const QString &reason = {});
    // Ends the TCP connection at once (and reports it).
    void abort();

signals:
    void textMessageReceived(const QByteArray &utf8);
    void binaryMessageReceived(const QByteArray &data);
    void pongReceived(const QByteArray &payload);
    // The peer's close frame: its code (1005 when it gave none).
    void closeReceived(quint16 code);
    void disconnected();

private:
    enum class State { Open, Closing, Closed };

    void onReadable();
    void onWritable();
    void takeFrames();
    // Ends the TCP connection once the queue is written.
    void closeAfterWrite();
    void closeSocket();
    void enqueue(const QByteArray &wireFrame);
    // For frames of our own (pongs, closes), which no caller flushes.
    void enqueueAndFlushLater(const QByteArray &wireFrame);
    void onFrame(nookling::websocket::FrameEvent event);
    void onClose(quint16 code);
    void fail(quint16 code, const char *why);

    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    // Client frames; messages longer than the cap fail with 1009.
    nookling::websocket::FrameParser m_parser;
    // Frames not yet written, the first one m_outSent bytes in.
    std::deque<QByteArray> m_out;
    qsizetype m_outSent = 0;
    qint64 m_outBytes = 0;
    bool m_flushPosted = false;
    bool m_writeWatched = false; // the write notifier is on
    bool m_closeWhenWritten = false;
    bool m_writeFailed = false;
    State m_state = State::Open;
    // Set while frames are handed out, so a handler that drops this
    // connection ends the loop.
    bool *m_alive = nullptr;
};

} // namespace devserver
