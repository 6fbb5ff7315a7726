#pragma once

// Shared by the framed-transport tests: wire helpers written from the format alone,
// Python's zlib as an independent codec, and a fixture with a transport over a
// socket connected to a scripted loopback peer.

#include <gtest/gtest.h>

#include <QByteArray>

#include <limits>
#include <memory>

#include "hostlink/msg_transport_thread.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/my_encryption.h"
#include "peers/loopback_peer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtEndian>

namespace msgtransport {

QByteArray int64BE(qint64 value);
// The length field is the data's size unless `announced` gives another one.
constexpr qint64 DataSize = std::numeric_limits<qint64>::min();
QByteArray record(qint32 code, const QByteArray& data, qint64 announced = DataSize);
QByteArray pythonInflate(const QByteArray& stream);
QByteArray pythonDeflate(const QByteArray& data);
// A zlib stream of stored (uncompressed) deflate blocks, built by hand so that its
// exact size can be chosen: 2 header bytes, 5 bytes per block, the data, 4 Adler-32 bytes.
QByteArray storedZlibStream(const QByteArray& data);

} // namespace msgtransport

// A transport over a socket connected to peer, which the test drives.
class MsgTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.listen());
        socket = std::make_unique<TTCPSocket>();
        socket->host = QStringLiteral("127.0.0.1");
        socket->port = peer.port();
        socket->start();
        ASSERT_TRUE(socket->waitConnected(5000));
        ASSERT_TRUE(peer.accept());
    }

    void TearDown() override
    {
        TMsgTransportThread::fSilenceTimeoutMs = TMsgTransportThread::SilenceTimeoutMs;
        if (key != 0)
            TMyEncryption::removeOpenSSLKey(key);
    }

    void startTransport(unsigned keyHandle = 0)
    {
        transport = std::make_unique<TMsgTransportThread>(*socket, keyHandle);
        transport->start();
        ASSERT_TRUE(transport->waitForInit());
    }

    // The next frame that is not a keep-alive: its payload, or empty at the time-out.
    QByteArray readFrame(int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            const QByteArray head = peer.read(8, ms - static_cast<int>(timer.elapsed()));
            if (head.size() < 8)
                return QByteArray();
            const qint64 length = qFromBigEndian<qint64>(head.constData());
            if (length > 0)
                return peer.read(static_cast<int>(length), ms);
        }
        return QByteArray();
    }

    bool waitEnded(int ms) { return transport->wait(static_cast<unsigned long>(ms)); }

    bool readRecord(int& code, QByteArray& data, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            if (transport->read(code, data))
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    unsigned key = 0;
    TLoopbackPeer peer;
    std::unique_ptr<TTCPSocket> socket;
    std::unique_ptr<TMsgTransportThread> transport;
};
