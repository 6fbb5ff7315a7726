// The framed message transport against a scripted loopback peer: pinned frame and
// record bytes (inflated by Python's zlib), batching, keep-alives, the silence and
// size limits, encryption, and damaged frames.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QList>
#include <QMutexLocker>
#include <QThread>
#include <QtEndian>

#include <limits>
#include <memory>

#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/tcp_socket.h"
#include "peers/loopback_peer.h"
#include "peers/peer_codec.h"
#include "support_external_tool.h"
#include "support/support_hand_over_socket.h"
#include "support/support_wait.h"
#include "support_msg_transport.h"

using namespace msgtransport;

namespace {

TEST_F(MsgTransportTest, RecordTravelsAsBigEndianLengthAndZlibOfLittleEndianRecord)
{
    startTransport();
    QByteArray data("abc");
    transport->send(10, data);

    const QByteArray head = peer.read(8);
    ASSERT_EQ(head.size(), 8);
    const qint64 length = qFromBigEndian<qint64>(head.constData());
    ASSERT_GT(length, 0);
    ASSERT_EQ(head.left(4), QByteArray(4, '\0')); // big-endian: the high bytes come first
    const QByteArray payload = peer.read(static_cast<int>(length));
    ASSERT_EQ(payload.size(), length);
    EXPECT_EQ(pythonInflate(payload).toHex(' '),
              QByteArray("0a 00 00 00 03 00 00 00 00 00 00 00 61 62 63"));
}

TEST_F(MsgTransportTest, EmptyRecordHasLengthZeroAndNoData)
{
    startTransport();
    QByteArray empty;
    transport->send(5, empty);
    EXPECT_EQ(pythonInflate(readFrame()).toHex(' '),
              QByteArray("05 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(MsgTransportTest, RecordsQueuedTogetherShareOneFrame)
{
    startTransport();
    QByteArray first("one"), second("two!");
    {
        // Holding the output thread's buffer lock keeps it from taking the first record
        // before the second is queued.
        QMutexLocker transportLocker(&transport->lock);
        ASSERT_NE(transport->outputThread, nullptr);
        QMutexLocker bufferLocker(&transport->outputThread->lock);
        transport->send(1, first);
        transport->send(2, second);
    }
    EXPECT_EQ(pythonInflate(readFrame()), record(1, first) + record(2, second));
}

TEST_F(MsgTransportTest, ReceivedFrameOfTwoRecordsIsReadInOrder)
{
    startTransport();
    int code = -1;
    QByteArray data("untouched");
    EXPECT_FALSE(transport->read(code, data)); // nothing yet, and no waiting
    EXPECT_EQ(data, QByteArray("untouched"));

    const QByteArray payload = pythonDeflate(record(10, "first") + record(11, QByteArray()));
    ASSERT_TRUE(peer.write(int64BE(payload.size()) + payload));
    ASSERT_TRUE(readRecord(code, data));
    EXPECT_EQ(code, 10);
    EXPECT_EQ(data, QByteArray("first"));
    ASSERT_TRUE(transport->read(code, data));
    EXPECT_EQ(code, 11);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_FALSE(transport->read(code, data));
}

class MsgTransportKeepAliveTest : public MsgTransportTest
{
protected:
    void SetUp() override
    {
        MsgTransportTest::SetUp();
        if (HasFatalFailure())
            return;
        // The fixture's socket gives way to one that notes hand-overs, connected anew.
        clockSocket = new THandOverSocket(true);
        socket.reset(clockSocket);
        socket->host = QStringLiteral("127.0.0.1");
        socket->port = peer.port();
        socket->start();
        ASSERT_TRUE(socket->waitConnected(LoadMarginMs));
        ASSERT_TRUE(peer.accept(LoadMarginMs));
    }

    THandOverSocket* clockSocket = nullptr; // owned by socket
};

TEST_F(MsgTransportKeepAliveTest, IdleSideSendsEightZeroBytesAboutEveryTwoSeconds)
{
    // Ten idle waits of 200 ms at least before the first keep-alive, eleven between
    // two. The output thread's waits never end early (the clocks may differ by their
    // rounding); a loaded machine may stretch them, but not by a whole interval more.
    const qint64 firstMs = 2000;
    const qint64 intervalMs = 2200;
    const qint64 roundingMs = 10;
    clockSocket->clock.start();
    startTransport();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(peer.read(8, 2 * intervalMs + LoadMarginMs), QByteArray(8, '\0'));
    }
    // The spacing of the hand-overs is the output thread's own; at the peer a loaded
    // machine adds whatever it holds up in the socket thread and the peer.
    QList<qint64> handOvers;
    for (const THandOverSocket::THandOver& h : clockSocket->handOvers())
        if (h.data == QByteArray(8, '\0'))
            handOvers << h.ms;
    ASSERT_GE(handOvers.size(), 3);
    EXPECT_GE(handOvers[0], firstMs - roundingMs);
    EXPECT_LT(handOvers[0], firstMs + intervalMs);
    for (int i = 1; i < handOvers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(handOvers[i] - handOvers[i - 1], intervalMs - roundingMs);
        EXPECT_LT(handOvers[i] - handOvers[i - 1], 2 * intervalMs);
    }
}

TEST_F(MsgTransportTest, KeepAlivesAndNegativeLengthsKeepItAlive)
{
    // A shortened silence limit, still ten times the keep-alives' spacing so that a
    // loaded machine cannot stretch one gap past it: keep-alives every second hold the
    // transport open for several times the limit, and it ends once they stop.
    TMsgTransportThread::fSilenceTimeoutMs = LoadMarginMs;
    const QByteArray payload = pythonDeflate(record(3, "still"));
    startTransport();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; timer.elapsed() < 2.5 * LoadMarginMs; ++i) {
        ASSERT_TRUE(peer.write(int64BE(i % 2 == 0 ? 0 : -7)));
        QThread::msleep(1000);
    }
    EXPECT_TRUE(transport->isRunning());
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    ASSERT_TRUE(peer.write(int64BE(payload.size()) + payload));
    int code = 0;
    QByteArray data;
    ASSERT_TRUE(readRecord(code, data));
    EXPECT_EQ(data, QByteArray("still"));
    EXPECT_EQ(transport->errorCode, 0);

    // The silence counts from the frame's arrival, which follows this start.
    ASSERT_TRUE(waitEnded(TMsgTransportThread::fSilenceTimeoutMs + LoadMarginMs));
    EXPECT_GE(sinceFrame.elapsed(), TMsgTransportThread::fSilenceTimeoutMs - 50);
    EXPECT_EQ(transport->errorCode, TMsgTransportThread::Silence);
}

TEST_F(MsgTransportTest, FrameSlowerThanTheSilenceLimitIsNoSilence)
{
    // A peer on a slow link may take longer than the limit to send one large frame,
    // without a gap between its bytes that long. It was never silent, so the frame
    // it sends right after is read too.
    // The limit leaves a loaded machine room to stall the reader between the frames.
    TMsgTransportThread::fSilenceTimeoutMs = LoadMarginMs;
    const QByteArray slow = pythonDeflate(record(4, QByteArray(200, 's')));
    const QByteArray next = pythonDeflate(record(5, "next"));
    const int pieces = 5;
    const int pieceGapMs = LoadMarginMs / 4;
    ASSERT_GE(slow.size(), pieces);
    ASSERT_GT(pieces * pieceGapMs, TMsgTransportThread::fSilenceTimeoutMs.load());
    startTransport();
    ASSERT_TRUE(peer.write(int64BE(slow.size())));
    for (int i = 0; i < pieces; ++i) {
        QThread::msleep(pieceGapMs);
        const int from = i * slow.size() / pieces;
        QByteArray bytes = slow.mid(from, (i + 1) * slow.size() / pieces - from);
        if (i == pieces - 1)
            bytes += int64BE(next.size()) + next;
        ASSERT_TRUE(peer.write(bytes));
    }

    int code = 0;
    QByteArray data;
    ASSERT_TRUE(readRecord(code, data));
    EXPECT_EQ(code, 4);
    EXPECT_EQ(data, QByteArray(200, 's'));
    ASSERT_TRUE(readRecord(code, data));
    EXPECT_EQ(code, 5);
    EXPECT_EQ(data, QByteArray("next"));
}

TEST_F(MsgTransportTest, ThirtySecondsOfSilenceEndWithThirty)
{
    // The silence counts from the start of the input thread, which follows this one.
    QElapsedTimer timer;
    timer.start();
    startTransport();
    ASSERT_TRUE(waitEnded(TMsgTransportThread::SilenceTimeoutMs + LoadMarginMs));
    EXPECT_GE(timer.elapsed(), TMsgTransportThread::SilenceTimeoutMs - 50);
    EXPECT_EQ(transport->errorCode, TMsgTransportThread::Silence);
    // After the end nothing goes out and nothing is read.
    QByteArray data("x");
    int code = 0;
    transport->send(1, data);
    EXPECT_FALSE(transport->read(code, data));
}

TEST_F(MsgTransportTest, FrameOneAboveTheLimitEndsWithTwenty)
{
    startTransport();
    ASSERT_TRUE(peer.write(int64BE(104857601)));
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, TMsgTransportThread::FrameTooLong);
}

class DamagedRecordTest : public MsgTransportTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(DamagedRecordTest, RecordsThatDoNotFitTheirFrameEndTheTransport)
{
    // A record whose length is negative, runs past the frame or leaves a partial
    // header would stall the reader for ever; such a frame is refused as damaged.
    const QByteArray cases[] = {
        record(1, "abc", -1) + record(2, "de", -2),
        record(1, "abc", 4),
        record(1, "abc") + QByteArray(5, '\0'),
        record(1, QByteArray(), 0x7FFFFFFFFFFFFFFFLL),
    };
    startTransport();
    const QByteArray payload = pythonDeflate(cases[GetParam()]);
    ASSERT_TRUE(peer.write(int64BE(payload.size()) + payload));
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecordTest, ::testing::Range(0, 4));

TEST_F(MsgTransportTest, EncryptedFramesAreTheBlobOfTheZlibStream)
{
    const QByteArray aesKey =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    key = TMyEncryption::addOpenSSLKey(aesKey);
    ASSERT_NE(key, 0u);
    startTransport(key);

    QByteArray data("abc");
    transport->send(10, data);
    QByteArray stream;
    ASSERT_TRUE(TPeerCodec::decryptBlob(aesKey, readFrame(), stream));
    EXPECT_EQ(pythonInflate(stream), record(10, "abc"));

    const QByteArray blob = TPeerCodec::encryptBlob(aesKey, pythonDeflate(record(12, "back")));
    ASSERT_TRUE(peer.write(int64BE(blob.size()) + blob));
    int code = 0;
    QByteArray received;
    ASSERT_TRUE(readRecord(code, received));
    EXPECT_EQ(code, 12);
    EXPECT_EQ(received, QByteArray("back"));

    // A frame under another key does not decrypt.
    const QByteArray wrong =
        TPeerCodec::encryptBlob(QByteArray(32, 'k'), pythonDeflate(record(1, "x")));
    ASSERT_TRUE(peer.write(int64BE(wrong.size()) + wrong));
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, TMsgTransportThread::CryptError);
}

TEST_F(MsgTransportTest, UnknownKeyEndsWithTenAtTheFirstSend)
{
    startTransport(0x5EED1234u); // no such handle in the key table
    QThread::msleep(300);
    EXPECT_TRUE(transport->isRunning());
    QByteArray data("abc");
    transport->send(10, data);
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, TMsgTransportThread::CryptError);
}

TEST_F(MsgTransportTest, PeerClosingEndsTheTransportWithoutError)
{
    startTransport();
    peer.close();
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, 0);
}

// A peer that answers and closes at once: the frames it sent before its close are
// read and handed out, also after the transport has ended, until the owner stops it.
TEST_F(MsgTransportTest, FramesSentJustBeforeThePeersCloseAreStillHandedOut)
{
    startTransport();
    const QByteArray first = pythonDeflate(record(10, "answer"));
    const QByteArray second = pythonDeflate(record(11, "last words") + record(12, QByteArray()));
    ASSERT_TRUE(peer.write(int64BE(first.size()) + first + int64BE(second.size()) + second));
    peer.close();
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, 0);
    int code = -1;
    QByteArray data;
    ASSERT_TRUE(transport->read(code, data));
    EXPECT_EQ(code, 10);
    EXPECT_EQ(data, QByteArray("answer"));
    ASSERT_TRUE(transport->read(code, data));
    EXPECT_EQ(code, 11);
    EXPECT_EQ(data, QByteArray("last words"));
    ASSERT_TRUE(transport->read(code, data));
    EXPECT_EQ(code, 12);
    EXPECT_FALSE(transport->read(code, data));
}

TEST_F(MsgTransportTest, AFrameCutShortByThePeersCloseIsDropped)
{
    startTransport();
    const QByteArray whole = pythonDeflate(record(10, "whole"));
    const QByteArray cut = pythonDeflate(record(11, "cut"));
    ASSERT_TRUE(peer.write(int64BE(whole.size()) + whole + int64BE(cut.size()) + cut.left(3)));
    peer.close();
    ASSERT_TRUE(waitEnded(5000));
    int code = -1;
    QByteArray data;
    ASSERT_TRUE(transport->read(code, data));
    EXPECT_EQ(code, 10);
    EXPECT_FALSE(transport->read(code, data));
}

TEST_F(MsgTransportTest, DestroyingStopsAllThreadsPromptly)
{
    startTransport();
    QElapsedTimer timer;
    timer.start();
    transport.reset();
    // Not the 15 s read time-out nor the 30 s silence.
    EXPECT_LT(timer.elapsed(), LoadMarginMs);
}

struct ReadMessageCase
{
    const char* name;
    QByteArray buffer;
    bool ok;
    int code;
    QByteArray data;
    int left; // bytes left in the buffer
};

TEST(MsgTransportRecords, ReadMessageTakesOnlyWholeRecords)
{
    const ReadMessageCase cases[] = {
        {"empty", QByteArray(), false, 0, QByteArray(), 0},
        {"eleven bytes", QByteArray(11, '\0'), false, 0, QByteArray(), 11},
        {"header only, length 0", record(4, QByteArray()), true, 4, QByteArray(), 0},
        {"whole record", record(10, "abc"), true, 10, "abc", 0},
        {"record and more", record(10, "abc") + "xy", true, 10, "abc", 2},
        {"data still missing", record(10, "abc").left(14), false, 0, QByteArray(), 14},
        {"negative length", record(10, QByteArray(), -1) + "abc", false, 0, QByteArray(), 15},
        {"huge length", record(10, QByteArray(), 0x7FFFFFFFFFFFFFFFLL), false, 0, QByteArray(), 12},
    };
    for (const ReadMessageCase& c : cases) {
        QByteArray buffer = c.buffer;
        int code = 0;
        QByteArray data;
        EXPECT_EQ(TMsgTransportThread::readMessage(code, data, buffer), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.name;
            EXPECT_EQ(data, c.data) << c.name;
        }
        EXPECT_EQ(buffer.size(), c.left) << c.name;
    }
}

TEST(MsgTransportRecords, WriteMessageOfNullDataIsAHeaderOnly)
{
    QByteArray out("x");
    TMsgTransportThread::writeMessage(-2, nullptr, out);
    EXPECT_EQ(out.toHex(' '), QByteArray("78 fe ff ff ff 00 00 00 00 00 00 00 00"));
}

} // namespace
