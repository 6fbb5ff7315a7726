// The screen stream reader's decoding against fed bytes (no network): items,
// copy-rects, bounded inflate, BMP and JPEG decoding, and the bad-input table.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QSignalSpy>
#include <QtEndian>

#include <functional>

#include "foundations/tick_count.h"
#include "hostlink/my_message.h"
#include "peers/peer_codec.h"
#include "peers/test_host_screen.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"
#include "session/render_thread.h"
#include "session/screen_item_decoder.h"
#include "session/screen_stream_codes.h"

namespace {

QImage picture(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7 + seed) & 0xFF, (y * 13 + seed) & 0xFF, (x ^ y) & 0xFF));
    return img;
}

QImage argb(const QImage& img)
{
    return img.convertToFormat(QImage::Format_ARGB32);
}

class ScreenStreamTest : public ::testing::Test
{
protected:
    ScreenStreamTest() : reader(nullptr, &frame, nullptr, channel13, channel14) {}

    void setHost(int w, int h)
    {
        frame.hostScreenWidth = w;
        frame.hostScreenHeight = h;
        frame.changeHostDesktopSettings();
    }

    // The events the reader queued for the host (refresh requests).
    std::vector<TMyInputEvent> queuedEvents()
    {
        std::vector<TMyInputEvent> events;
        QMutexLocker locker(&frame.eventsLock);
        for (TMyInputEvent* e : *frame.getInputEvents(frame.currentEventBuffer))
            events.push_back(*e);
        return events;
    }

    TRenderFrame frame;
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    TRenderInputThread reader;
};

TEST_F(ScreenStreamTest, ImageTilesCopyRectAndCursorDrawTheExpectedPicture)
{
    setHost(320, 200);
    const QImage reference = picture(320, 200, 3);
    QByteArray block = TTestHostScreen::tiledItems(reference, 64, 320, 200);
    ASSERT_TRUE(reader.processFramesData(block));
    EXPECT_EQ(argb(frame.backBufferCopy()), argb(reference));

    // A copy-rect with rectangle (100, 50, 300, 150) and source (10, 20) copies the
    // 200 x 100 area at (10, 20) to (100, 50).
    QByteArray move = TTestHostScreen::copyRectItem(QRect(100, 50, 200, 100), QPoint(10, 20));
    ASSERT_TRUE(reader.processFramesData(move));
    QImage expected = argb(reference);
    {
        const QImage area = expected.copy(10, 20, 200, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                expected.setPixel(100 + x, 50 + y, area.pixel(x, y));
    }
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);

    QImage shape(16, 16, QImage::Format_ARGB32);
    shape.fill(qRgba(255, 0, 0, 255));
    QByteArray cursor = TTestHostScreen::cursorItem(shape, 40, 30, 2, 3) +
                        TTestHostScreen::copyRectItem(QRect(0, 0, 1, 1), QPoint(0, 0));
    ASSERT_TRUE(reader.processFramesData(cursor));
    EXPECT_EQ(frame.cursorRect(), QRect(40, 30, 16, 16));
    EXPECT_EQ(frame.cursorHotSpot(), QPoint(2, 3));
    EXPECT_EQ(argb(frame.backBufferCopy()), expected); // the cursor is not in the picture
    EXPECT_EQ(reader.errorCode, SessionResult::None);
}

// Tiles go from the inflated bytes straight into the back buffer: rows stored top
// down or bottom up, the unused fourth byte made opaque, clipped where the tile runs
// past the screen's edge, and 24-bit tiles still drawn through an image.
TEST_F(ScreenStreamTest, TilesOfEveryRowOrderAndDepthLandClippedInTheBuffer)
{
    setHost(320, 200);
    const QImage base = picture(320, 200, 1);
    QByteArray first = TTestHostScreen::imageItem(base, 0, 0, 320, 200);
    ASSERT_TRUE(reader.processFramesData(first));

    const QImage tile = picture(40, 30, 5);
    QByteArray bottomUp = TTestHostScreen::bmp32(tile);
    for (int i = 54 + 3; i < bottomUp.size(); i += 4)
        bottomUp[i] = 0;
    // The same pixels stored top down: negative height, rows in screen order.
    QByteArray topDown = bottomUp.left(54);
    qToLittleEndian<qint32>(-30, reinterpret_cast<uchar*>(topDown.data()) + 22);
    for (int y = 29; y >= 0; --y)
        topDown += bottomUp.mid(54 + y * 160, 160);
    QByteArray rgb24;
    {
        QBuffer buffer(&rgb24);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(tile.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP"));
    }
    auto item = [](const QByteArray& bmp, int x, int y) {
        const QByteArray payload = TPeerCodec::zlibCompress(bmp);
        return TTestHostScreen::itemHeader(0, payload.size(), x, y, x + 40, y + 30, 320, 200) +
               payload;
    };
    // Inside, past the right edge, past the bottom edge, above and left of the screen.
    QByteArray block = item(bottomUp, 10, 10) + item(topDown, 300, 60) + item(rgb24, 100, 185) +
                       item(topDown, -20, -10);
    ASSERT_TRUE(reader.processFramesData(block));
    EXPECT_EQ(reader.errorCode, SessionResult::None);
    EXPECT_EQ(reader.refreshRequests, 0);

    QImage expected = argb(base);
    {
        QPainter painter(&expected);
        for (const QPoint& at :
             {QPoint(10, 10), QPoint(300, 60), QPoint(100, 185), QPoint(-20, -10)})
            painter.drawImage(at, tile);
    }
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);
}

// However many items a block holds, the frame is asked for one repaint, covering
// all of them; a lone item still asks for its own area.
TEST_F(ScreenStreamTest, ABlockAsksForOneRepaint)
{
    setHost(320, 200);
    frame.resize(160, 100);
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);

    frame.setRenderMode(TRenderFrame::ModeNormal);
    QByteArray tiles = TTestHostScreen::tiledItems(picture(320, 200, 2), 64, 320, 200) +
                       TTestHostScreen::copyRectItem(QRect(0, 0, 10, 10), QPoint(5, 5));
    ASSERT_TRUE(reader.processFramesData(tiles));
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(QPoint(-2, -2), QPoint(321, 201)));

    updates.clear();
    QByteArray lone = TTestHostScreen::imageItem(picture(10, 10, 3), 10, 10, 320, 200);
    ASSERT_TRUE(reader.processFramesData(lone));
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(QPoint(8, 8), QPoint(21, 21)));

    updates.clear();
    frame.setRenderMode(TRenderFrame::ModeStretch);
    ASSERT_TRUE(reader.processFramesData(tiles));
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(0, 0, 160, 100));

    // With no mode yet the request names no area, but it is still made once: it
    // is what ends the connecting state.
    updates.clear();
    frame.setRenderMode(TRenderFrame::ModeNone);
    ASSERT_TRUE(reader.processFramesData(tiles));
    ASSERT_EQ(updates.count(), 1);
    EXPECT_TRUE(updates[0][0].toRect().isNull());

    // A block that fails half way still hands over what it drew.
    updates.clear();
    frame.setRenderMode(TRenderFrame::ModeNormal);
    QByteArray broken = TTestHostScreen::imageItem(picture(10, 10, 3), 10, 10, 320, 200) +
                        TTestHostScreen::itemHeader(0, 0, 0, 0, 8, 8, 320, 200);
    EXPECT_FALSE(reader.processFramesData(broken));
    EXPECT_EQ(reader.errorCode, SessionResult::EmptyImage);
    EXPECT_EQ(updates.count(), 1);
}

TEST_F(ScreenStreamTest, FirstImageItemPassesItsSizeEvenWhenItEqualsTheConfiguration)
{
    setHost(1024, 768);
    QByteArray block = TTestHostScreen::imageItem(picture(8, 8, 1), 0, 0, 1024, 768);
    ASSERT_TRUE(reader.processFramesData(block));
    EXPECT_EQ(frame.hostScreenWidth, 1024);
    EXPECT_EQ(frame.backBufferSize(), QSize(1024, 768));
    // A later item with another screen size resizes the frame.
    QByteArray bigger = TTestHostScreen::imageItem(picture(8, 8, 1), 0, 0, 1280, 800);
    ASSERT_TRUE(reader.processFramesData(bigger));
    EXPECT_EQ(frame.backBufferSize(), QSize(1280, 800));
}

// Every item may announce a size: 20 items of 76 bytes alternating two large sizes
// took seconds of rescaling. The first change of a block is applied where it comes;
// the last one once at the end of the block, black, with a refresh request.
TEST_F(ScreenStreamTest, SizeChangesWithinOneBlockResizeOnceMoreAtItsEnd)
{
    setHost(64, 64);
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(qRgb(255, 255, 255));
    QByteArray first = TTestHostScreen::imageItem(white, 0, 0, 64, 64);
    ASSERT_TRUE(reader.processFramesData(first));
    QCoreApplication::sendPostedEvents();

    QSignalSpy resized(&frame, &TRenderFrame::doResizeHostScreen);
    QByteArray block;
    for (int i = 0; i < 20; ++i)
        block += TTestHostScreen::imageItem(white, 16, 16, i % 2 ? 81 : 80, 64);
    ASSERT_TRUE(reader.processFramesData(block));
    EXPECT_EQ(reader.errorCode, SessionResult::None);
    EXPECT_EQ(frame.backBufferSize(), QSize(81, 64));
    EXPECT_EQ(frame.hostScreenWidth, 81);
    EXPECT_EQ(resized.count(), 1);
    // The items drawn at other sizes are gone: the host repaints.
    EXPECT_EQ(frame.backBufferCopy().pixel(20, 20), qRgb(0, 0, 0));
    int refreshEvents = 0;
    for (const TMyInputEvent& e : queuedEvents())
        refreshEvents += e.type == TMyInputEvent::RefreshScreen;
    EXPECT_EQ(refreshEvents, 1);

    // One change in a block keeps the picture, stretched, as before.
    QImage whole(81, 64, QImage::Format_RGB32);
    whole.fill(qRgb(255, 255, 255));
    QByteArray repaint = TTestHostScreen::imageItem(whole, 0, 0, 81, 64);
    ASSERT_TRUE(reader.processFramesData(repaint));
    QByteArray one = TTestHostScreen::imageItem(picture(8, 8, 1), 150, 100, 162, 128);
    ASSERT_TRUE(reader.processFramesData(one));
    EXPECT_EQ(frame.backBufferSize(), QSize(162, 128));
    EXPECT_EQ(frame.backBufferCopy().pixel(40, 40), qRgb(255, 255, 255));
}

// An item that repaints the whole new screen leaves nothing to rescale.
TEST_F(ScreenStreamTest, ASizeChangeRepaintedByItsItemDrawsOnlyTheItem)
{
    setHost(64, 64);
    const QImage reference = picture(96, 72, 5);
    QByteArray block = TTestHostScreen::imageItem(reference, 0, 0, 96, 72);
    ASSERT_TRUE(reader.processFramesData(block));
    EXPECT_EQ(argb(frame.backBufferCopy()), argb(reference));
}

TEST_F(ScreenStreamTest, JpegItemIsDrawn)
{
    setHost(64, 64);
    QImage flat(32, 32, QImage::Format_RGB32);
    flat.fill(qRgb(200, 40, 40));
    QByteArray block = TTestHostScreen::jpegItem(flat, 16, 16, 64, 64);
    ASSERT_TRUE(reader.processFramesData(block));
    const QRgb drawn = frame.backBufferCopy().pixel(30, 30);
    EXPECT_NEAR(qRed(drawn), 200, 8);
    EXPECT_NEAR(qGreen(drawn), 40, 8);
    EXPECT_EQ(frame.backBufferCopy().pixel(5, 5), qRgb(0, 0, 0));
}

struct BadBlockCase
{
    const char* name;
    std::function<QByteArray()> block;
    bool result;
    int error;
    int refreshes;
};

class BadBlockTest : public ScreenStreamTest, public ::testing::WithParamInterface<BadBlockCase>
{
};

TEST_P(BadBlockTest, EndsAsExpected)
{
    setHost(256, 256);
    QByteArray block = GetParam().block();
    EXPECT_EQ(reader.processFramesData(block), GetParam().result);
    EXPECT_EQ(reader.errorCode, GetParam().error);
    EXPECT_EQ(reader.refreshRequests, GetParam().refreshes);
    int refreshEvents = 0;
    for (const TMyInputEvent& e : queuedEvents())
        refreshEvents += e.type == TMyInputEvent::RefreshScreen;
    EXPECT_EQ(refreshEvents, GetParam().refreshes > 0 ? 1 : 0);
}

QByteArray header(quint8 kind, qint32 length, int w = 16, int h = 16)
{
    return TTestHostScreen::itemHeader(kind, length, 0, 0, w, h, 256, 256);
}

const BadBlockCase badBlocks[] = {
    {"Empty", [] { return QByteArray(); }, true, SessionResult::None, 0},
    {"JpegWithoutPayload", [] { return header(14, 0); }, false, SessionResult::EmptyImage, 0},
    {"ImageWithoutPayload", [] { return header(0, 0); }, false, SessionResult::EmptyImage, 0},
    {"NegativeLength", [] { return header(6, -5) + QByteArray(10, 'x'); }, false,
     SessionResult::EmptyImage, 0},
    // The last 20 bytes are a cut header: it reads as kind 0 without payload.
    {"TruncatedHeader",
     [] {
         return TTestHostScreen::copyRectItem(QRect(0, 0, 4, 4), QPoint(1, 1)) +
                QByteArray(20, '\x01');
     },
     false, SessionResult::EmptyImage, 0},
    {"BadZlib", [] { return header(7, 12) + QByteArray("not zlib at all"); }, false,
     SessionResult::BadData, 0},
    {"ZlibBomb",
     [] {
         // 16 x 16 pixels hold at most 1 KiB; this inflates to 16 MiB of zeros.
         const QByteArray bomb = TPeerCodec::zlibCompress(QByteArray(16 * 1024 * 1024, '\0'));
         return header(0, bomb.size()) + bomb;
     },
     false, SessionResult::BadData, 0},
    {"TruncatedZlib",
     [] {
         const QByteArray z = TPeerCodec::zlibCompress(TTestHostScreen::bmp32(picture(16, 16, 1)));
         return header(0, z.size() - 10) + z.left(z.size() - 10);
     },
     false, SessionResult::BadData, 0},
    {"NotABmpAsksForRefresh",
     [] {
         const QByteArray z = TPeerCodec::zlibCompress(QByteArray(100, 'q'));
         return header(0, z.size()) + z;
     },
     true, SessionResult::None, 1},
    {"BmpPromisingMorePixelsAsksForRefresh",
     [] {
         QByteArray bmp = TTestHostScreen::bmp32(picture(16, 16, 1));
         qToLittleEndian<qint32>(16000, bmp.data() + 22); // height far beyond the data
         const QByteArray z = TPeerCodec::zlibCompress(bmp);
         return header(0, z.size(), 16, 16000) + z;
     },
     true, SessionResult::None, 1},
    {"BadJpegTwiceAsksForOneRefresh",
     [] { return header(14, 8) + QByteArray("notjpeg!") + header(14, 8) + QByteArray("notjpeg!"); },
     true, SessionResult::None, 2},
    {"JpegLargerThanItsItem",
     [] {
         QByteArray item = TTestHostScreen::jpegItem(picture(64, 64, 2), 0, 0, 256, 256);
         qToLittleEndian<qint32>(8, item.data() + 16); // rectangle 8 x 8
         qToLittleEndian<qint32>(8, item.data() + 20);
         return item;
     },
     true, SessionResult::None, 1},
    {"UnknownKindIsHeaderOnly", [] { return header(99, 5) + header(99, 0); }, true,
     SessionResult::None, 0},
    {"CursorOutOfRangeIsSkipped",
     [] { return TTestHostScreen::itemHeader(10, 0, 0, 0, 0, 0, 1, 0, 100000); }, true,
     SessionResult::None, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, BadBlockTest, ::testing::ValuesIn(badBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeBmp, ReadsQtsOwnBmpFilesAndOurTiles)
{
    const QImage source = picture(37, 11, 9); // odd width: padded rows at 24 bits
    for (const char* format : {"BMP"}) {
        QByteArray file;
        QBuffer buffer(&file);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(source.save(&buffer, format));
        const QImage decoded = TScreenItemDecoder::decodeBmp(file);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(argb(decoded), argb(source));
    }
    // Our 32-bit tiles, alpha byte zero as many hosts leave it: drawn opaque.
    QByteArray tile = TTestHostScreen::bmp32(source);
    for (int i = 54 + 3; i < tile.size(); i += 4)
        tile[i] = 0;
    const QImage opaque = TScreenItemDecoder::decodeBmp(tile);
    EXPECT_EQ(argb(opaque), argb(source));
    EXPECT_TRUE(TScreenItemDecoder::decodeBmp(tile.left(tile.size() - 1)).isNull());
    EXPECT_TRUE(TScreenItemDecoder::decodeBmp(QByteArray("BM")).isNull());
}

// The slow-link verdict from the echo of the bandwidth probe.
struct ProbeCase
{
    const char* name;
    qint64 ageMs; // how long ago the probe was queued (negative: in the future)
    int bytes;
    int expected; // slow-link value sent, -1 for none
};

class ProbeEchoTest : public ::testing::TestWithParam<ProbeCase>
{
};

TEST_P(ProbeEchoTest, SlowLinkValue)
{
    TRenderFrame frame;
    TRenderThread thread(QStringLiteral("{none}"), &frame);
    TMyMessage message;
    message.code = 1;
    message.int_param = TTickCount::getTickCount() - GetParam().ageMs;
    message.data = QByteArray(GetParam().bytes, 'd');
    EXPECT_TRUE(thread.processRspMsg(message));
    std::vector<TMyInputEvent*>* events = frame.getInputEvents(frame.currentEventBuffer);
    if (GetParam().expected < 0) {
        EXPECT_TRUE(events->empty());
        return;
    }
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(*events->front(), TMyInputEvent(14, 0, 0, 0, GetParam().expected));
}

const ProbeCase probeCases[] = {
    {"FastEcho", 500, 100, 0},
    {"TwoSecondsFiftyKBps", 2000, 100000, 1},
    {"TwoSecondsTwoHundredKBps", 2000, 400000, 0},
    {"NoData", 5000, 0, -1},
    {"EchoFromTheFuture", -5000, 1000, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, ProbeEchoTest, ::testing::ValuesIn(probeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelHandlers, UnknownCodesAndChannel14AreReleasedWithoutEffect)
{
    TRenderFrame frame;
    TRenderThread thread(QStringLiteral("{none}"), &frame);
    TMyMessage message;
    message.code = 77;
    EXPECT_TRUE(thread.processRspMsg(message));
    EXPECT_TRUE(thread.processRspMsgFus(message));
    EXPECT_TRUE(frame.getInputEvents(0)->empty());
    EXPECT_TRUE(frame.getInputEvents(1)->empty());
}

} // namespace
