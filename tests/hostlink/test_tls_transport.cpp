#include <gtest/gtest.h>

#include <QTest>

#include <QElapsedTimer>
#include <QThread>

#include <memory>

#include <unistd.h>

#include "hostlink/my_message.h"
#include "hostlink/openssl_msg_transport_thread.h"
#include "hostlink/tcp_socket.h"
#include "peers/loopback_peer.h"
#include "support/support_wait.h"

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

QByteArray int32LE(qint32 value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((static_cast<quint32>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

QByteArray int64LE(qint64 value)
{
    QByteArray bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((static_cast<quint64>(value) >> (8 * i)) & 0xFF);
    return bytes;
}

const TTestTlsIdentity& identity()
{
    static TTestTlsIdentity made;
    static const bool ok = makeTestTlsIdentity(false, made);
    EXPECT_TRUE(ok);
    return made;
}

// Our transport as TLS client against a loopback peer that plays the server.
class TlsTransportClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(identity().certificatePem.isEmpty());
        ASSERT_TRUE(peer.listen());
        socket = std::make_unique<TTCPSocket>();
        socket->host = QStringLiteral("127.0.0.1");
        socket->port = peer.port();
        socket->start();
        ASSERT_TRUE(socket->waitConnected(5000));
        ASSERT_TRUE(peer.accept());
        QByteArray none;
        transport = std::make_unique<TOpenSSLMsgTransportThread>(*socket, false, none, none);
    }

    void TearDown() override
    {
        transport.reset();
        socket.reset();
    }

    // Starts the transport and completes TLS and the version exchange as server.
    void startAndExchangeVersions(qint32 peerVersion = 70250)
    {
        transport->start();
        ASSERT_TRUE(peer.startServerTls(identity().certificatePem, identity().keyPem, 12000));
        EXPECT_EQ(peer.read(4).toHex(), QByteArray("6a120100"));
        ASSERT_TRUE(peer.write(int32LE(peerVersion)));
        ASSERT_TRUE(QTest::qWaitFor([this]() { return transport->ready.load(); }, 5000));
    }

    TLoopbackPeer peer;
    std::unique_ptr<TTCPSocket> socket;
    std::unique_ptr<TOpenSSLMsgTransportThread> transport;
};

TEST_F(TlsTransportClientTest, ClientWritesVersionThenNothingMarkersInTurn)
{
    startAndExchangeVersions(12345);
    EXPECT_EQ(transport->peerVersion, 12345);
    EXPECT_EQ(transport->realCertificate(), identity().certificatePem);
    // First cycle: the client skips its read turn and has nothing to send.
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    // It then waits for our turn before it writes again.
    EXPECT_TRUE(peer.read(1, 500).isEmpty());
    ASSERT_TRUE(peer.write(hex("14000000")));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    EXPECT_EQ(transport->errorCode, 0);
}

TEST_F(TlsTransportClientTest, QueuedMessagesGoOutAsOneBatch)
{
    QByteArray first("ab");
    QByteArray second("c");
    QByteArray empty;
    transport->sendMsg(first);
    transport->sendMsg(empty);
    transport->sendMsg(second);
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(33).toHex(), QByteArray("0a000000"
                                                "0200000000000000"
                                                "6162"
                                                "0100000000000000"
                                                "63"
                                                "0000000000000000"));
    // The queue was emptied: the next turn has nothing to send.
    ASSERT_TRUE(peer.write(hex("14000000")));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
}

TEST_F(TlsTransportClientTest, ReceivedBatchesAreReadInOrder)
{
    TMyMessage message;
    message.code = 600;
    message.string_param = QStringLiteral("hello");
    QByteArray record;
    ASSERT_TRUE(message.serialize(record));

    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    // A batch of the record and one byte, ended by 0.
    ASSERT_TRUE(
        peer.write(int32LE(10) + int64LE(record.size()) + record + int64LE(1) + "x" + int64LE(0)));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    // A batch whose first length is 0 adds nothing; a negative length also ends one.
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(0)));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(2) + "yz" + int64LE(-1)));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));

    QByteArray received;
    ASSERT_TRUE(transport->readMsg(received));
    TMyMessage back;
    ASSERT_TRUE(back.unSerialize(received));
    EXPECT_EQ(back.code, 600);
    EXPECT_EQ(back.string_param, QStringLiteral("hello"));
    ASSERT_TRUE(transport->readMsg(received));
    EXPECT_EQ(received, QByteArray("x"));
    ASSERT_TRUE(transport->readMsg(received));
    EXPECT_EQ(received, QByteArray("yz"));
    EXPECT_FALSE(transport->readMsg(received));
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(TlsTransportClientTest, CloseCommandEndsWithoutErrorAndKeepsMessages)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(3) + "one" + int64LE(0)));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    ASSERT_TRUE(peer.write(hex("1e000000")));
    ASSERT_TRUE(transport->wait(6000));
    EXPECT_EQ(transport->errorCode, 0);
    EXPECT_TRUE(transport->ready);
    QByteArray received;
    ASSERT_TRUE(transport->readMsg(received));
    EXPECT_EQ(received, QByteArray("one"));
}

TEST_F(TlsTransportClientTest, AnnouncedLengthAboveTheBoundIsRefusedAtOnce)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(104857601)));
    // A transport that waited for the bytes would end with the same code, after the
    // 15 s read time-out.
    ASSERT_TRUE(transport->wait(LoadMarginMs));
    EXPECT_LT(timer.elapsed(), LoadMarginMs);
    EXPECT_EQ(transport->errorCode, 10);
    QByteArray received;
    EXPECT_FALSE(transport->readMsg(received));
}

TEST_F(TlsTransportClientTest, AnnouncedLengthAtTheBoundIsAwaited)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(104857600) + "abc"));
    // The transport waits for the rest of the message instead of refusing it.
    EXPECT_FALSE(transport->wait(1500));
    EXPECT_EQ(transport->errorCode, 0);
    peer.close();
    ASSERT_TRUE(transport->wait(6000));
    EXPECT_EQ(transport->errorCode, 10);
}

TEST_F(TlsTransportClientTest, PeerThatSkipsItsTurnEndsTransportAfterReadTimeOut)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    QElapsedTimer timer;
    timer.start();
    // The read began a moment before the timer, when the transport had sent its turn.
    ASSERT_TRUE(transport->wait(socket->readTimeout + LoadMarginMs));
    EXPECT_GE(timer.elapsed(), socket->readTimeout - 1000);
    EXPECT_LT(timer.elapsed(), socket->readTimeout + LoadMarginMs);
    EXPECT_EQ(transport->errorCode, 10);
    EXPECT_TRUE(socket->terminated);
}

TEST_F(TlsTransportClientTest, PeerThatNeverHandshakesEndsTransportAfterTenSeconds)
{
    const int handshakeTimeoutMs = 10000;
    QElapsedTimer timer;
    timer.start();
    transport->start();
    ASSERT_TRUE(transport->wait(handshakeTimeoutMs + LoadMarginMs));
    EXPECT_GE(timer.elapsed(), handshakeTimeoutMs - 1000);
    EXPECT_LT(timer.elapsed(), handshakeTimeoutMs + LoadMarginMs);
    EXPECT_EQ(transport->errorCode, 20);
    EXPECT_FALSE(transport->ready);
}

TEST_F(TlsTransportClientTest, PeerClosingEndsTransportPromptly)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    ASSERT_TRUE(peer.write(int32LE(10) + int64LE(2) + "hi" + int64LE(0)));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    peer.close();
    ASSERT_TRUE(transport->wait(LoadMarginMs)); // not the 15 s read time-out
    QByteArray received;
    ASSERT_TRUE(transport->readMsg(received));
    EXPECT_EQ(received, QByteArray("hi"));
}

// What the peer sent right before it closed the connection, and how the transport
// ends: turns that arrived before the close are read and kept in every case; only the
// close command (30) makes the end an orderly one (error 0), which owners tell from a
// lost link (error 10).
TEST_F(TlsTransportClientTest, TurnsSentJustBeforeThePeersClose)
{
    struct
    {
        const char* name;
        QByteArray lastTurns;
        int errorCode;
        QList<QByteArray> kept;
    } cases[] = {
        // The batch used to be dropped (no message, no error) because the transport saw
        // the closed socket before reading what had arrived.
        {"whole batch, nothing and closing turns",
         int32LE(10) + int64LE(3) + "one" + int64LE(3) + "two" + int64LE(0) + int32LE(20) +
             int32LE(30),
         0,
         {"one", "two"}},
        {"a turn cut short by the close",
         int32LE(10) + int64LE(3) + "one" + int64LE(0) + int32LE(10) + int64LE(5) + "tw",
         10,
         {"one"}},
        {"complete turns without the close command",
         int32LE(10) + int64LE(3) + "one" + int64LE(0) + int32LE(20),
         10,
         {"one"}},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            // A fresh connection and transport for every case.
            TearDown();
            SetUp();
        }
        first = false;
        startAndExchangeVersions();
        EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
        ASSERT_TRUE(peer.write(c.lastTurns));
        peer.close();
        ASSERT_TRUE(transport->wait(6000));
        EXPECT_EQ(transport->errorCode, c.errorCode);
        QList<QByteArray> kept;
        QByteArray received;
        while (transport->readMsg(received))
            kept << received;
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(TlsTransportClientTest, DestroyingWhileWaitingForThePeerReturnsPromptly)
{
    startAndExchangeVersions();
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("14000000"));
    // The transport now blocks reading the peer's turn.
    QThread::msleep(300);
    ASSERT_TRUE(transport->isRunning());
    TOpenSSLMsgTransportThread* raw = transport.get();
    raw->requestInterruption();
    ASSERT_TRUE(raw->wait(LoadMarginMs)); // not the 15 s read time-out
    EXPECT_EQ(raw->errorCode, 0);
    transport.reset();
}

TEST_F(TlsTransportClientTest, RequestedCloseSendsCloseAndCutsOffAPeerThatStays)
{
    transport->closeRequested = true;
    startAndExchangeVersions();
    // The cycle opens with the close command instead of a turn.
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("1e000000"));
    QElapsedTimer timer;
    timer.start();
    // The peer gets two seconds to hang up; the 15 s read time-out does not end it.
    const int closeGraceMs = 2000;
    ASSERT_TRUE(transport->wait(closeGraceMs + LoadMarginMs));
    EXPECT_GE(timer.elapsed(), closeGraceMs - 500);
    EXPECT_LT(timer.elapsed(), closeGraceMs + LoadMarginMs);
    EXPECT_EQ(transport->errorCode, 0);
    EXPECT_TRUE(socket->terminated);
}

// Our transport as server on an adopted connection, against a loopback client.
TEST(TlsTransportServer, ServerReadsFirstAndAnswersInTurn)
{
    QByteArray certificate = identity().certificatePem;
    QByteArray key = identity().keyPem;
    ASSERT_FALSE(certificate.isEmpty());

    TLoopbackPeer listener;
    ASSERT_TRUE(listener.listen());
    TLoopbackPeer client;
    ASSERT_TRUE(client.connectTo(listener.port()));
    ASSERT_TRUE(listener.accept());
    TTCPSocket socket;
    socket.descriptor = ::dup(static_cast<int>(listener.descriptor()));
    ASSERT_GT(socket.descriptor, 0);
    listener.socket()->abort();
    // The client's hello may arrive before the server starts its handshake: it must
    // stay in the device instead of being taken as plain data.
    socket.readPaused = true;
    socket.start();
    ASSERT_TRUE(socket.waitConnected(5000));

    TOpenSSLMsgTransportThread transport(socket, true, certificate, key);
    QByteArray answer("reply");
    transport.sendMsg(answer);
    transport.start();
    ASSERT_TRUE(client.startClientTls(12000));
    EXPECT_EQ(client.socket()->peerCertificate().toPem(), certificate);
    EXPECT_TRUE(transport.realCertificate().isEmpty());

    ASSERT_TRUE(client.write(hex("6a120100")));
    EXPECT_EQ(client.read(4).toHex(), QByteArray("6a120100"));
    ASSERT_TRUE(QTest::qWaitFor([&transport]() { return transport.ready.load(); }, 5000));

    // The server reads our turn before it writes its own.
    EXPECT_TRUE(client.read(1, 500).isEmpty());
    ASSERT_TRUE(client.write(int32LE(10) + int64LE(5) + "hello" + int64LE(0)));
    EXPECT_EQ(client.read(25).toHex(), QByteArray("0a000000"
                                                  "0500000000000000"
                                                  "7265706c79"
                                                  "0000000000000000"));
    ASSERT_TRUE(client.write(hex("14000000")));
    EXPECT_EQ(client.read(4).toHex(), QByteArray("14000000"));
    QByteArray received;
    ASSERT_TRUE(QTest::qWaitFor([&]() { return transport.readMsg(received); }, 5000));
    EXPECT_EQ(received, QByteArray("hello"));

    ASSERT_TRUE(client.write(hex("1e000000")));
    ASSERT_TRUE(transport.wait(6000));
    EXPECT_EQ(transport.errorCode, 0);
}

} // namespace
