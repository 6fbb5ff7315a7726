/*
 * Connects our socket over loopback to a scripted peer, gives the TLS targets one certificate and
 * key shared by the whole process, and encodes integers as fixed-width big- or little-endian bytes
 * for wire data.
 */
#include "fuzz_socket.h"

#include <QtEndian>

#include <cstdlib>

std::unique_ptr<TTCPSocket> connectToPeer(TLoopbackPeer& peer)
{
    if (!peer.listen())
        return nullptr;
    auto socket = std::make_unique<TTCPSocket>();
    socket->host = QStringLiteral("127.0.0.1");
    socket->port = peer.port();
    socket->start();
    // Both sides must finish, the socket connecting within 5 seconds and the peer accepting; if
    // either fails, the result is null and the socket is destroyed.
    if (!socket->waitConnected(5000) || !peer.accept())
        return nullptr;
    return socket;
}

const TTestTlsIdentity& fuzzTlsIdentity()
{
    static TTestTlsIdentity identity;
    static const bool made = makeTestTlsIdentity(false, identity);
    if (!made)
        std::abort(); // no openssl command: the TLS targets cannot run at all
    return identity;
}

QByteArray int32BE(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<qint32>(value, bytes.data());
    return bytes;
}

QByteArray int32LE(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

QByteArray int64BE(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(value, bytes.data());
    return bytes;
}

QByteArray int64LE(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian<qint64>(value, bytes.data());
    return bytes;
}
