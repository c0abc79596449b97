#pragma once

#include "core/websocket/websocketframes.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QTcpSocket;
class QTimer;

namespace nookling::net {

// A WebSocket (RFC 6455) client over QTcpSocket, or QSslSocket for wss://
// (verified against the system's CA store). Never goes through a proxy.
// Answers pings, puts fragmented messages together, fragments long ones it
// sends, and closes with 1002 / 1007 / 1009 when the server breaks the
// framing rules, sends bad UTF-8 or too long a message. Keep-alive is the
// protocol's above it (Engine.IO and Phoenix have their own heartbeats).
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        qint64 maxMessageBytes = 16 * 1024 * 1024;
        // Messages longer than this leave in fragments of this size.
        qsizetype maxFrameBytes = 512 * 1024;
        // From open() until the server's 101 has been checked.
        int handshakeTimeoutMs = 30'000;
        // How long a close handshake may take before the connection is cut.
        int closeTimeoutMs = 2'000;
        // Trusted for wss:// besides the system's CA store (a deployment's
        // own authority).
        QList<QSslCertificate> extraCaCertificates;
    };

    enum class Error {
        None,
        Connect,   // no TCP or TLS connection (socketError() tells which)
        Handshake, // the answer to the upgrade request was not a good 101
        Timeout,   // the handshake or the close took too long
        Protocol,  // the server's frames broke the rules (closeCode() tells which)
        Dropped,   // the connection ended without a close handshake
        Network,   // any other socket error while open
    };
    Q_ENUM(Error)

    explicit WebSocketClient(QObject *parent = nullptr);
    explicit WebSocketClient(Options options, QObject *parent = nullptr);
    // Cuts the connection without signals.
    ~WebSocketClient() override;

    // Connects to a ws:// or wss:// URL; ignored unless unconnected.
    void open(const QUrl &url);
    // False when not connected; long messages leave in fragments.
    bool sendTextMessage(const QString &message);
    bool sendBinaryMessage(const QByteArray &message);
    bool ping(const QByteArray &payload = {});
    // Starts the close handshake; the connection ends when the server
    // answers (or after the close timeout).
    void close(quint16 code = websocket::CloseCode::Normal, const QString &reason = {});
    // Ends the connection at once (signals included).
    void abort();

    // Connecting while the TCP connection or the handshake is under way,
    // Connected once the 101 is checked, Closing after a close frame left.
    QAbstractSocket::SocketState state() const { return m_state; }
    // The close code of the last connection: the server's (NoStatus when it
    // gave none), the one this client closed with, or Abnormal.
    quint16 closeCode() const { return m_closeCode; }
    QString closeReason() const { return m_closeReason; }
    Error error() const { return m_error; }
    QAbstractSocket::SocketError socketError() const { return m_socketError; }
    QString errorString() const { return m_errorString; }

signals:
    void stateChanged(QAbstractSocket::SocketState state);
    void connected();
    // The connection has ended, after errorOccurred() if it failed.
    void disconnected();
    void errorOccurred(nookling::net::WebSocketClient::Error error);
    void textMessageReceived(const QString &message);
    void binaryMessageReceived(const QByteArray &message);
    void pongReceived(const QByteArray &payload);

private:
    void onSocketConnected();
    void onReadyRead();
    void readHandshake();
    void readFrames();
    // Handles one frame event; false when the connection is over or this
    // object is gone (`self` tells which).
    bool handle(websocket::FrameEvent event);
    void onSocketError(QAbstractSocket::SocketError error);
    void onSocketDisconnected();
    bool sendMessage(websocket::Opcode opcode, const QByteArray &payload);
    void writeFrame(websocket::Opcode opcode, const QByteArray &payload, bool fin = true);
    void sendClose(quint16 code, const QByteArray &reason);
    // Fails the connection: records the error, closes with `closeCode` when
    // that is not 0, and emits errorOccurred().
    void fail(Error error, const QString &why, quint16 closeCode = 0);
    void setState(QAbstractSocket::SocketState state);
    // The end of the connection, once: stops the socket and emits
    // disconnected().
    void finish();

    Options m_options;
    QTcpSocket *m_socket = nullptr;
    QTimer *m_timer = nullptr; // the handshake or the close timeout
    QAbstractSocket::SocketState m_state = QAbstractSocket::UnconnectedState;
    QUrl m_url;
    QByteArray m_key;
    QByteArray m_handshakeIn;
    bool m_upgraded = false;
    websocket::FrameParser m_parser;
    quint16 m_closeCode = websocket::CloseCode::Normal;
    QString m_closeReason;
    bool m_closeSent = false;
    Error m_error = Error::None;
    QAbstractSocket::SocketError m_socketError = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
};

} // namespace nookling::net
