#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "hostlink/tcp_socket.h"
#include "peers/loopback_peer.h"
#include "peers/refusing_port.h"
#include "support/support_wait.h"

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// A connect time-out for tests whose connect must end before it: long enough that one
// that waited for it stands apart from any delay a loaded machine adds.
constexpr int LongConnectTimeoutMs = 30000;

// connectTimeoutMs 0 keeps the socket's own.
std::unique_ptr<TTCPSocket> startSocket(quint16 port, int connectTimeoutMs = 0)
{
    auto socket = std::make_unique<TTCPSocket>();
    socket->host = QStringLiteral("127.0.0.1");
    socket->port = port;
    if (connectTimeoutMs > 0)
        socket->connectTimeout = connectTimeoutMs;
    socket->start();
    return socket;
}

// A socket connected to a loopback peer that the test drives.
class SocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.listen());
        socket = startSocket(peer.port());
        ASSERT_TRUE(socket->waitConnected(5000));
        ASSERT_TRUE(peer.accept());
    }

    TLoopbackPeer peer;
    std::unique_ptr<TTCPSocket> socket;
};

struct WriteCase
{
    const char* name;
    bool is64;
    qint64 value;
    bool bigEndian;
    const char* wire;
};

const WriteCase WriteCases[] = {
    {"int32 1 big", false, 1, true, "00000001"},
    {"int32 1 little", false, 1, false, "01000000"},
    {"int32 70250 little", false, 70250, false, "6a120100"},
    {"int32 -2 big", false, -2, true, "fffffffe"},
    {"int32 0x12345678 little", false, 0x12345678, false, "78563412"},
    {"int64 1 little", true, 1, false, "0100000000000000"},
    {"int64 1 big", true, 1, true, "0000000000000001"},
    {"int64 0x0102030405060708 big", true, 0x0102030405060708LL, true, "0102030405060708"},
    {"int64 0x0102030405060708 little", true, 0x0102030405060708LL, false, "0807060504030201"},
    {"int64 -1 little", true, -1, false, "ffffffffffffffff"},
};

TEST_F(SocketTest, IntegersGoOutInTheChosenByteOrder)
{
    for (const WriteCase& c : WriteCases) {
        SCOPED_TRACE(c.name);
        const bool sent = c.is64 ? socket->writeInt64(c.value, c.bigEndian)
                                 : socket->writeInt32(static_cast<int>(c.value), c.bigEndian);
        ASSERT_TRUE(sent);
        const QByteArray expected = hex(c.wire);
        EXPECT_EQ(peer.read(expected.size()).toHex(), expected.toHex());
    }
    // The unsigned overload sends the same bits.
    ASSERT_TRUE(socket->writeInt32(0xFFFFFFFEu, true));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("fffffffe"));
}

TEST_F(SocketTest, IntegersAreReadInTheChosenByteOrder)
{
    for (const WriteCase& c : WriteCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.write(hex(c.wire)));
        if (c.is64) {
            qint64 value = 0;
            ASSERT_TRUE(socket->readInt64(value, c.bigEndian));
            EXPECT_EQ(value, c.value);
        } else {
            int value = 0;
            ASSERT_TRUE(socket->readInt32(value, c.bigEndian));
            EXPECT_EQ(value, static_cast<int>(c.value));
        }
    }
}

TEST_F(SocketTest, ChunksMakeOneReadAndSurplusStays)
{
    // The peer sends ten bytes in three chunks from another thread while we wait.
    const int fd = static_cast<int>(peer.descriptor());
    std::thread sender([fd]() {
        const char* chunks[] = {"\x01\x02\x03", "\x04\x05", "\x06\x07\x08\x09\x0a"};
        const int sizes[] = {3, 2, 5};
        for (int i = 0; i < 3; ++i) {
            QThread::msleep(150);
            ::send(fd, chunks[i], static_cast<size_t>(sizes[i]), 0);
        }
    });
    QByteArray data;
    const bool ok = socket->readData(8, data);
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.toHex(), QByteArray("0102030405060708"));
    ASSERT_TRUE(socket->readData(2, data));
    EXPECT_EQ(data.toHex(), QByteArray("090a"));
}

TEST_F(SocketTest, ManySmallReadsOfALongBufferKeepOrder)
{
    QByteArray sent;
    for (int i = 0; i < 300000; ++i)
        sent.append(static_cast<char>((i * 7 + i / 256) & 0xFF));
    ASSERT_TRUE(peer.write(sent, 10000));
    QByteArray received;
    QByteArray chunk;
    const int sizes[] = {1, 8, 4, 1000, 3};
    for (int i = 0; received.size() < sent.size(); ++i) {
        const int count = std::min(sizes[i % 5], static_cast<int>(sent.size() - received.size()));
        ASSERT_TRUE(socket->readData(count, chunk));
        ASSERT_EQ(chunk.size(), count);
        received.append(chunk);
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(socket->bufferedBytes(), 0);
}

TEST_F(SocketTest, BlocksReadIntoOneReusedBufferStayWhole)
{
    // Blocks large and small, sent in pieces while the reader waits for whole ones:
    // the socket fills its buffer from the device, moves untaken bytes forward and
    // wakes the reader when a block is complete; the reader reuses one QByteArray.
    // A block the caller kept (sharing the buffer) must survive the next read.
    const int sizes[] = {100000, 3, 2 * 1024 * 1024, 17, 65536, 65537, 1, 700000, 5};
    QByteArray sent;
    QList<int> offsets;
    for (const int size : sizes) {
        offsets.append(sent.size());
        for (int i = 0; i < size; ++i)
            sent.append(static_cast<char>((sent.size() * 13 + size) & 0xFF));
    }
    const int fd = static_cast<int>(peer.descriptor());
    std::thread sender([fd, sent]() {
        for (int at = 0; at < sent.size();) {
            const int piece = std::min(4096 + (at % 7) * 1000, sent.size() - at);
            const ssize_t written = ::send(fd, sent.constData() + at, size_t(piece), 0);
            if (written <= 0)
                return;
            at += int(written);
            if (at % 5 == 0)
                QThread::usleep(200);
        }
    });
    QByteArray data;
    QList<QByteArray> kept;
    bool allRead = true;
    for (const int size : sizes) {
        allRead = allRead && socket->readData(size, data);
        kept.append(data);
    }
    sender.join();
    ASSERT_TRUE(allRead);
    for (int i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kept[i], sent.mid(offsets[i], sizes[i]));
    }
    EXPECT_EQ(socket->bufferedBytes(), 0);
}

TEST_F(SocketTest, EmptyAndNegativeReadsReturnAtOnce)
{
    ASSERT_TRUE(peer.write(hex("aabb")));
    ASSERT_TRUE(socket->checkForDataOnSource(5000));
    for (qint64 count : {0LL, -1LL, -100000LL}) {
        QByteArray data("junk");
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(socket->readData(count, data));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
    }
    // Nothing was taken from the buffer.
    QByteArray data;
    ASSERT_TRUE(socket->readData(2, data));
    EXPECT_EQ(data.toHex(), QByteArray("aabb"));
}

TEST_F(SocketTest, SilentPeerFailsReadAfterTimeOutAndEndsTheSocket)
{
    // Started before the byte goes out: the time-out counts from its arrival, so the
    // read ends no earlier on this clock (the clocks may differ by their rounding).
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(peer.write(hex("01")));
    QByteArray data;
    EXPECT_FALSE(socket->readData(4, data));
    EXPECT_GE(timer.elapsed(), socket->readTimeout - 50);
    EXPECT_LT(timer.elapsed(), socket->readTimeout + LoadMarginMs);
    EXPECT_TRUE(socket->terminated);

    timer.restart();
    int value = 7;
    EXPECT_FALSE(socket->readInt32(value, true));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(socket->writeInt32(1, true));
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(socket->wait(5000));
}

TEST_F(SocketTest, ClosingPeerServesBufferedBytesThenFailsAtOnce)
{
    ASSERT_TRUE(peer.write(hex("0102030405")));
    peer.close();
    QByteArray data;
    ASSERT_TRUE(socket->readData(4, data));
    EXPECT_EQ(data.toHex(), QByteArray("01020304"));

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(socket->readData(4, data));
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_FALSE(socket->writeData(hex("01")));
    EXPECT_FALSE(socket->writeInt64(1, false));
    EXPECT_TRUE(socket->wait(5000));
}

TEST_F(SocketTest, PeerClosingDuringAWaitingReadEndsItAtOnce)
{
    const int fd = static_cast<int>(peer.descriptor());
    std::thread closer([fd]() {
        QThread::msleep(300);
        ::shutdown(fd, SHUT_RDWR);
    });
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    const bool ok = socket->readData(4, data);
    closer.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
}

TEST_F(SocketTest, TerminateFromAnotherThreadWakesAWaitingRead)
{
    TTCPSocket* raw = socket.get();
    std::thread stopper([raw]() {
        QThread::msleep(300);
        raw->myTerminate();
    });
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    const bool ok = socket->readData(4, data);
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(socket->wait(5000));
}

// A reader thread that is asked to stop leaves its read within one 500 ms step.
class ReaderThread : public QThread
{
public:
    explicit ReaderThread(TMySocketBase& aSocket) : socket(aSocket) {}
    void run() override
    {
        QByteArray data;
        result = socket.readData(4, data);
    }
    TMySocketBase& socket;
    bool result = true;
};

TEST_F(SocketTest, InterruptedReaderThreadStopsWaiting)
{
    ReaderThread reader(*socket);
    reader.start();
    QThread::msleep(200);
    reader.requestInterruption();
    ASSERT_TRUE(reader.wait(LoadMarginMs)); // not the 15 s read time-out
    EXPECT_FALSE(reader.result);
    // The socket itself goes on.
    EXPECT_FALSE(socket->terminated);
    ASSERT_TRUE(peer.write(hex("01020304")));
    QByteArray data;
    EXPECT_TRUE(socket->readData(4, data));
}

// The same reads with readers that wake every 500 ms to look for a stop and with
// readers that sleep until bytes, the link's end or the time-out wake them
// (stopWakesReaders, set by owners whose stop always calls myTerminate).
class SocketReaderWaitTest : public SocketTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        socket->stopWakesReaders = GetParam();
    }
};

TEST_P(SocketReaderWaitTest, BytesTricklingInSlowerThanTheTimeOutKeepTheReadAlive)
{
    // Each byte comes well within the time-out, all of them together only after it:
    // the time-out counts from the last byte, also when the reader was not woken
    // for the bytes that did not complete its read.
    socket->readTimeout = 2000;
    const int fd = static_cast<int>(peer.descriptor());
    std::thread sender([fd]() {
        for (char byte = 1; byte <= 8; ++byte) {
            QThread::msleep(400);
            ::send(fd, &byte, 1, 0);
        }
    });
    QByteArray data;
    const bool ok = socket->readData(8, data);
    sender.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(data.toHex(), QByteArray("0102030405060708"));
    EXPECT_FALSE(socket->terminated);
}

TEST_P(SocketReaderWaitTest, TimeOutAfterTheLastByteStillEndsTheReadAndTheSocket)
{
    socket->readTimeout = 1500;
    // Started before the bytes go out: never before the time-out after the last of
    // them (the clocks may differ by their rounding).
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(peer.write(hex("0102")));
    QByteArray data;
    EXPECT_FALSE(socket->readData(4, data));
    EXPECT_GE(timer.elapsed(), 1500 - 50);
    EXPECT_LT(timer.elapsed(), 1500 + LoadMarginMs);
    EXPECT_TRUE(socket->terminated);
    EXPECT_TRUE(socket->wait(5000));
}

TEST_P(SocketReaderWaitTest, TerminateWakesAReaderThreadAtOnce)
{
    ReaderThread reader(*socket);
    reader.start();
    QThread::msleep(200);
    reader.requestInterruption();
    socket->myTerminate();
    ASSERT_TRUE(reader.wait(LoadMarginMs)); // not the 15 s read time-out
    EXPECT_FALSE(reader.result);
}

INSTANTIATE_TEST_SUITE_P(ReaderWaits, SocketReaderWaitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WokenByStop" : "StepsOf500ms");
                         });

TEST_F(SocketTest, HeldBytesArriveAfterResume)
{
    socket->readQuota = 0;
    ASSERT_TRUE(peer.write(hex("0a0b0c")));
    EXPECT_FALSE(socket->checkForDataOnSource(500));
    socket->readQuota = -1;
    socket->resumeReadData();
    QByteArray data;
    ASSERT_TRUE(socket->readData(3, data));
    EXPECT_EQ(data.toHex(), QByteArray("0a0b0c"));
}

TEST(SocketLifecycle, ReadOnSocketThatNeverStartedFailsAtOnce)
{
    TTCPSocket socket;
    QByteArray data("keep");
    int value = 5;
    EXPECT_FALSE(socket.readData(4, data));
    EXPECT_EQ(data, QByteArray("keep"));
    EXPECT_FALSE(socket.readInt32(value, false));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(socket.writeInt32(1, false));
    EXPECT_FALSE(socket.waitConnected(0));
}

TEST(SocketLifecycle, RefusedConnectEndsTheWaitAtOnce)
{
    // A port held bound without listening for the whole run: a port that was merely free
    // a moment ago can be handed to a test running beside this one and then accept.
    const quint16 port = refusingPort();
    ASSERT_NE(port, 0);
    auto socket = startSocket(port, LongConnectTimeoutMs);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(socket->waitConnected(0));
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the connect time-out
    EXPECT_TRUE(socket->wait(5000));
    EXPECT_FALSE(socket->connected);
}

TEST(SocketLifecycle, HangingConnectGivesUpAfterConnectTimeout)
{
    THangingListener listener;
    ASSERT_TRUE(listener.ok());
    auto socket = std::make_unique<TTCPSocket>();
    socket->host = QStringLiteral("127.0.0.1");
    socket->port = listener.port();
    socket->connectTimeout = 1500;
    QElapsedTimer timer;
    timer.start();
    socket->start();
    EXPECT_FALSE(socket->waitConnected(0));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 1500 + LoadMarginMs);
}

TEST(SocketLifecycle, DestroyingDuringAHangingConnectReturnsPromptly)
{
    THangingListener listener;
    ASSERT_TRUE(listener.ok());
    auto socket = startSocket(listener.port(), LongConnectTimeoutMs);
    QThread::msleep(500);
    ASSERT_TRUE(socket->isRunning());
    ASSERT_FALSE(socket->connected);
    QElapsedTimer timer;
    timer.start();
    socket.reset();
    // Far inside the connect time-out: the connect gives up when asked.
    EXPECT_LT(timer.elapsed(), LoadMarginMs);
}

TEST(SocketLifecycle, DestroyingAConnectedSocketWithAWaitingPeerReturnsPromptly)
{
    TLoopbackPeer peer;
    ASSERT_TRUE(peer.listen());
    auto socket = startSocket(peer.port());
    ASSERT_TRUE(socket->waitConnected(5000));
    ASSERT_TRUE(peer.accept());
    QElapsedTimer timer;
    timer.start();
    socket.reset();
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(peer.waitClosedByOther(LoadMarginMs));
}

struct TlsCase
{
    const char* name;
    bool expired;
};

class SocketTlsTest : public ::testing::TestWithParam<TlsCase>
{
};

TEST_P(SocketTlsTest, ClientHandshakeAcceptsUnverifiedCertificateAndKeepsItsPem)
{
    TTestTlsIdentity identity;
    ASSERT_TRUE(makeTestTlsIdentity(GetParam().expired, identity));
    TLoopbackPeer peer;
    ASSERT_TRUE(peer.listen());
    auto socket = startSocket(peer.port());
    socket->tlsRole = 1;
    ASSERT_TRUE(socket->waitConnected(5000));
    ASSERT_TRUE(peer.accept());
    EXPECT_TRUE(socket->realCertificate().isEmpty());

    socket->doHandshake();
    ASSERT_TRUE(peer.startServerTls(identity.certificatePem, identity.keyPem));
    ASSERT_TRUE(socket->waitForEncrypted(5000));
    EXPECT_EQ(socket->realCertificate(), identity.certificatePem);

    // Bytes now travel inside TLS both ways.
    ASSERT_TRUE(socket->writeInt32(70250, false));
    EXPECT_EQ(peer.read(4).toHex(), QByteArray("6a120100"));
    ASSERT_TRUE(peer.write(hex("00000014")));
    int value = 0;
    ASSERT_TRUE(socket->readInt32(value, true));
    EXPECT_EQ(value, 20);
}

INSTANTIATE_TEST_SUITE_P(Certificates, SocketTlsTest,
                         ::testing::Values(TlsCase{"SelfSigned", false}, TlsCase{"Expired", true}),
                         [](const ::testing::TestParamInfo<TlsCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SocketTls, ServerRoleOnAnAdoptedDescriptor)
{
    TTestTlsIdentity identity;
    ASSERT_TRUE(makeTestTlsIdentity(false, identity));
    TLoopbackPeer listener;
    ASSERT_TRUE(listener.listen());
    TLoopbackPeer client;
    ASSERT_TRUE(client.connectTo(listener.port()));
    ASSERT_TRUE(listener.accept());
    // Hand the accepted descriptor over to the socket under test.
    const int adopted = ::dup(static_cast<int>(listener.descriptor()));
    ASSERT_GE(adopted, 0);
    listener.socket()->abort();

    TTCPSocket socket;
    socket.descriptor = adopted;
    socket.setCertificate(identity.certificatePem);
    socket.setPrivateKey(identity.keyPem);
    socket.start();
    ASSERT_TRUE(socket.waitConnected(5000));
    socket.doHandshake();
    ASSERT_TRUE(client.startClientTls());
    ASSERT_TRUE(socket.waitForEncrypted(5000));
    EXPECT_TRUE(socket.realCertificate().isEmpty());
    EXPECT_EQ(client.socket()->peerCertificate().toPem(), identity.certificatePem);
    ASSERT_TRUE(client.write(hex("0102")));
    QByteArray data;
    ASSERT_TRUE(socket.readData(2, data));
    EXPECT_EQ(data.toHex(), QByteArray("0102"));
}

} // namespace
