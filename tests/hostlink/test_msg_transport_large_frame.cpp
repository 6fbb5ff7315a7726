// The framed message transport with a frame of exactly the largest length: a
// hundred megabytes, so it runs in a process of its own beside the other tests.

#include <gtest/gtest.h>

#include "support_msg_transport.h"

using namespace msgtransport;

namespace {

TEST_F(MsgTransportTest, FrameOfExactlyTheLimitIsAccepted)
{
    // Stored blocks make the stream exactly 104857600 bytes: 6 + 5 per block + data.
    const qint64 frame = 104857600;
    int blocks = 1;
    while (frame - 6 - 5 * blocks > qint64(blocks) * 65535)
        ++blocks;
    const int recordSize = static_cast<int>(frame - 6 - 5 * blocks);
    QByteArray data(recordSize - 12, 'q');
    data[0] = 'A';
    data[data.size() - 1] = 'Z';
    // The frame is made before the transport starts: on a busy machine making it takes
    // longer than the silence limit, and a peer that says nothing that long is dropped.
    const QByteArray wire = int64BE(frame) + storedZlibStream(record(77, data));
    ASSERT_EQ(wire.size(), 8 + frame);
    startTransport();
    ASSERT_TRUE(peer.write(wire, 300000));

    int code = 0;
    QByteArray received;
    ASSERT_TRUE(readRecord(code, received, 300000));
    EXPECT_EQ(code, 77);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_TRUE(transport->isRunning());
}

TEST_F(MsgTransportTest, DamagedFramesEndTheTransportWithoutError)
{
    startTransport();
    // Not a zlib stream.
    const QByteArray junk("this is not zlib");
    ASSERT_TRUE(peer.write(int64BE(junk.size()) + junk));
    ASSERT_TRUE(waitEnded(5000));
    EXPECT_EQ(transport->errorCode, 0);
}

} // namespace
