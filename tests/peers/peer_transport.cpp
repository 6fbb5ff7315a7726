/*
 * Implements the server side of the batch transport as separate steps that a session calls in
 * order: encryptAsServer on the socket, exchangeVersions once, then readTurn alternating with
 * writing the bytes of turn or closeTurn. Reads go through the caller's TReadExact, so time-outs
 * and stopping stay with the session.
 */
#include "peers/peer_transport.h"

#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QtEndian>

#include "hostlink/openssl_msg_transport_thread.h"
#include "peers/peer_codec.h"

bool TPeerTransport::encryptAsServer(QSslSocket& socket, const QByteArray& certificatePem,
                                     const QByteArray& keyPem)
{
    socket.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    socket.setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem));
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.startServerEncryption();
    // Blocks the session thread until the handshake ends or TlsTimeoutMs passes.
    return socket.waitForEncrypted(TlsTimeoutMs);
}

bool TPeerTransport::exchangeVersions(const TReadExact& read, const TWriteBytes& write,
                                      qint32& clientVersion)
{
    QByteArray bytes;
    if (!read(4, bytes))
        return false;
    clientVersion = TPeerCodec::readInt32LE(bytes);
    // Our version is written whatever the client sent; comparing the two is left to the caller.
    return write(TPeerCodec::int32LE(TOpenSSLMsgTransportThread::ProtocolVersion));
}

TPeerTransport::TTurn
TPeerTransport::readTurn(const TReadExact& read, qint64 maxMessage,
                         const std::function<void(const QByteArray&)>& onMessage)
{
    QByteArray bytes;
    if (!read(4, bytes))
        return TTurn::NoCommand;
    const qint32 command = TPeerCodec::readInt32LE(bytes);
    if (command == CommandClose)
        return TTurn::Close;
    // Any command other than batch or close, such as nothing, ends the turn with no messages.
    if (command != CommandBatch)
        return TTurn::Messages;
    for (;;) {
        if (!read(8, bytes))
            return TTurn::Cut;
        const qint64 length = qFromLittleEndian<qint64>(bytes.constData());
        // A zero length marks the batch end; a negative one also ends the turn as Messages.
        if (length <= 0)
            return TTurn::Messages;
        // Bounded before anything is allocated for it.
        if (length > maxMessage || !read(length, bytes))
            return TTurn::Refused;
        // Messages are handed out as they arrive, so any before a cut or refused one have already
        // been delivered.
        onMessage(bytes);
    }
}

QByteArray TPeerTransport::turn(const QList<QByteArray>& messages)
{
    if (messages.isEmpty())
        return TPeerCodec::int32LE(CommandNothing);
    QByteArray bytes = TPeerCodec::int32LE(CommandBatch);
    for (const QByteArray& message : messages)
        bytes += TPeerCodec::int64LE(message.size()) + message;
    // Example: one 3-byte message gives 4 + 8 + 3 + 8 = 23 bytes.
    return bytes + TPeerCodec::int64LE(0);
}

QByteArray TPeerTransport::closeTurn()
{
    return TPeerCodec::int32LE(CommandClose);
}
