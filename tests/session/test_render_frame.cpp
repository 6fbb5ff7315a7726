#include "foundations/log_categories.h"
#include "session/fr_render_frame.h"
#include "session/send_record.h"
#include "session/smooth_scaler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

#include <climits>
#include <string>
#include <thread>

namespace {

void pump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A picture in which every pixel differs from its neighbours.
QImage pattern(int w, int h, int seed)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y,
                         qRgba((x * 7 + seed) & 0xFF, (y * 13 + seed * 3) & 0xFF,
                               (x * y + seed) & 0xFF, 0xFF));
    return img;
}

// The back buffer in a format whose pixels compare directly.
QImage argb(const QImage& img)
{
    return img.convertToFormat(QImage::Format_ARGB32);
}

// What the frame shows of the host's picture stretched to `size`: its own smooth
// scaling, or where the processor lacks the vector code for it, the toolkit's.
QImage stretched(const QImage& host, QSize size)
{
    const QImage buffer = host.convertToFormat(TRenderFrame::BufferFormat);
    if (TSmoothScaler::hasVectorKernel())
        return TSmoothScaler().scaled(buffer, size);
    QImage out(size, TRenderFrame::BufferFormat);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), buffer.convertToFormat(QImage::Format_RGB32));
    return out;
}

// The frame with a host size applied and a known picture in its back buffer.
void setHostSize(TRenderFrame& frame, int w, int h)
{
    frame.hostScreenWidth = w;
    frame.hostScreenHeight = h;
    frame.changeHostDesktopSettings();
}

void fillBuffer(TRenderFrame& frame, const QImage& picture)
{
    QImage copy = picture;
    frame.renderIt(copy, QRect(QPoint(0, 0), picture.size()));
}

// A whole 32-bit BMP file of the image, rows bottom-up, as hosts send cursors.
QByteArray bmp32(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const int rowLength = img.width() * 4;
    QByteArray out(54 + rowLength * img.height(), '\0');
    uchar* p = reinterpret_cast<uchar*>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<quint32>(quint32(out.size()), p + 2);
    qToLittleEndian<quint32>(54, p + 10);
    qToLittleEndian<quint32>(40, p + 14);
    qToLittleEndian<qint32>(img.width(), p + 18);
    qToLittleEndian<qint32>(img.height(), p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(32, p + 28);
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(img.height() - 1 - y));
        qToLittleEndian<quint32>(row, img.width(), p + 54 + y * rowLength);
    }
    return out;
}

struct CursorItem
{
    int subtype = 1;
    int size = 32;
    int hotX = 0;
    int hotY = 0;
    int x = 0;
    int y = 0;
    QByteArray payload;
};

// Hands one cursor item to the frame as the reader does: header read from the
// block, payload still in the stream. Returns the stream position afterwards.
qint64 sendCursor(TRenderFrame& frame, const CursorItem& item, const QByteArray& trailer = {})
{
    TSendRecord header;
    header.kind = TSendRecord::KindCursor;
    header.payloadLength = item.payload.size();
    header.left = item.hotX;
    header.top = item.hotY;
    header.right = item.x;
    header.bottom = item.y;
    header.screenWidth = quint16(item.subtype);
    header.cursorSize = item.size;
    QByteArray block = header.toBytes() + item.payload + trailer;
    QBuffer stream(&block);
    stream.open(QIODevice::ReadOnly);
    TSendRecord read = TSendRecord::fromBytes(stream.read(TSendRecord::HeaderSize).constData(),
                                              TSendRecord::HeaderSize);
    frame.processCursorFrame(stream, read);
    return stream.pos() - TSendRecord::HeaderSize;
}

QImage cursorShape()
{
    QImage c(16, 16, QImage::Format_ARGB32);
    c.fill(qRgba(255, 0, 0, 255));
    c.setPixel(3, 4, qRgba(0, 255, 0, 255));
    return c;
}

class RenderFrameTest : public ::testing::Test
{
protected:
    TRenderFrame frame;
};

// --- drawing into the back buffer ------------------------------------------

TEST_F(RenderFrameTest, StartsWithABlackBufferAndTheIndicator)
{
    EXPECT_EQ(frame.backBufferSize(), QSize(1024, 768));
    EXPECT_EQ(frame.backBufferCopy().pixel(500, 500), qRgba(0, 0, 0, 255));
    EXPECT_FALSE(frame.findChild<QWidget*>("pnIndicator")->isHidden());
    EXPECT_TRUE(frame.findChild<QWidget*>("lbReconnect")->isHidden());
    EXPECT_EQ(frame.renderMode(), 0);
    EXPECT_FALSE(frame.firstUpdateSeen());
    EXPECT_EQ(
        frame.findChild<QLabel*>("lbReconnect")->text(),
        "<html><head/><body><p>Connection was interrupted. Reconnecting...</p></body></html>");
}

TEST_F(RenderFrameTest, ImageItemsReplacePixelsAtTheRectanglesCorner)
{
    setHostSize(frame, 200, 100);
    const QImage base = pattern(200, 100, 1);
    fillBuffer(frame, base);

    // Larger than its rectangle, partly transparent, partly off the screen.
    QImage item = pattern(40, 30, 9);
    item.setPixel(0, 0, qRgba(0, 0, 0, 0));
    item.setPixel(5, 5, qRgba(0, 0, 0, 0));
    frame.renderIt(item, QRect(QPoint(180, 80), QPoint(189, 89)));

    QImage expected = base;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            if (180 + x < 200 && 80 + y < 100)
                expected.setPixel(180 + x, 80 + y, item.pixel(x, y));
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);
}

// Copy-rects move the pixels in place; areas that overlap their source in every
// direction still move the picture as it was.
TEST_F(RenderFrameTest, OverlappingCopyRectsMoveThePictureAsItWas)
{
    struct Case
    {
        QPoint source;
        QPoint target;
    };
    const Case cases[] = {
        {{10, 5}, {20, 12}},  // down and right
        {{20, 12}, {10, 5}},  // up and left
        {{10, 20}, {30, 20}}, // right along the same rows
        {{30, 20}, {10, 20}}, // left along the same rows
        {{15, 30}, {15, 10}}, // straight up
        {{15, 10}, {15, 30}}, // straight down
        {{40, 5}, {5, 30}},   // down and left
    };
    setHostSize(frame, 120, 80);
    const QImage base = pattern(120, 80, 3);
    for (const Case& c : cases) {
        fillBuffer(frame, base);
        QPoint source = c.source;
        frame.moveRect(QRect(c.target, QSize(50, 40)), source);
        QImage expected = base;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 50; ++x)
                expected.setPixel(c.target.x() + x, c.target.y() + y,
                                  base.pixel(c.source.x() + x, c.source.y() + y));
        EXPECT_EQ(argb(frame.backBufferCopy()), expected)
            << c.source.x() << "," << c.source.y() << " -> " << c.target.x() << "," << c.target.y();
    }
}

// Repaint requests held by the reader for a block come out as one, covering all.
TEST_F(RenderFrameTest, HeldRepaintsComeOutAsOne)
{
    frame.resize(640, 480);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);
    QImage item = pattern(10, 10, 1);

    frame.holdRepaints();
    frame.renderIt(item, QRect(10, 10, 10, 10));
    frame.holdRepaints(); // nested: only the outermost release sends
    QPoint source(0, 0);
    frame.moveRect(QRect(100, 200, 20, 20), source);
    frame.releaseRepaints();
    EXPECT_EQ(updates.count(), 0);
    frame.releaseRepaints();
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(QPoint(8, 8), QPoint(121, 221)));

    // Nothing drawn, nothing sent; and held requests do not outlive their release.
    updates.clear();
    frame.holdRepaints();
    frame.releaseRepaints();
    frame.releaseRepaints();
    frame.renderIt(item, QRect(0, 0, 10, 10));
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(QPoint(-2, -2), QPoint(11, 11)));
}

TEST_F(RenderFrameTest, CopyRectOfTheHostsExample)
{
    setHostSize(frame, 400, 300);
    const QImage base = pattern(400, 300, 5);
    fillBuffer(frame, base);
    QPoint source(10, 20);
    // (100, 50, 300, 150) with exclusive right and bottom.
    frame.moveRect(QRect(QPoint(100, 50), QPoint(299, 149)), source);
    QImage expected = base;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            expected.setPixel(100 + x, 50 + y, base.pixel(10 + x, 20 + y));
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);
}

TEST_F(RenderFrameTest, CopyRectsAreClippedToTheBuffer)
{
    setHostSize(frame, 100, 60);
    const QImage base = pattern(100, 60, 7);
    fillBuffer(frame, base);
    // Source running off the right edge, target running off the bottom.
    QPoint source(80, 0);
    frame.moveRect(QRect(0, 50, 40, 40), source);
    QImage expected = base;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            expected.setPixel(x, 50 + y, base.pixel(80 + x, y));
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);

    // Absurd rectangles change nothing and break nothing.
    QPoint farSource(65535, 65535);
    frame.moveRect(QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MAX, INT_MAX)), farSource);
    QPoint origin(0, 0);
    frame.moveRect(QRect(QPoint(INT_MAX - 1, 0), QPoint(INT_MAX, 10)), origin);
    QImage item = pattern(4, 4, 1);
    frame.renderIt(item, QRect(QPoint(INT_MAX - 2, INT_MIN), QPoint(INT_MAX, INT_MIN + 3)));
    EXPECT_EQ(argb(frame.backBufferCopy()), expected);
}

TEST_F(RenderFrameTest, NullImageDrawsNothingButCountsAsAnUpdate)
{
    frame.setRenderMode(TRenderFrame::ModeNormal);
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);
    const QImage before = frame.backBufferCopy();
    QImage null;
    frame.renderIt(null, QRect(10, 10, 10, 10));
    EXPECT_EQ(frame.backBufferCopy(), before);
    EXPECT_EQ(updates.count(), 1);
}

// --- host screen size --------------------------------------------------------

TEST_F(RenderFrameTest, ResizeKeepsTheOldPictureStretched)
{
    setHostSize(frame, 1024, 768);
    const QImage base = pattern(1024, 768, 11);
    fillBuffer(frame, base);
    pump(); // the first size's signal has reached the GUI thread
    QSignalSpy resized(&frame, &TRenderFrame::doResizeHostScreen);
    setHostSize(frame, 1280, 1024);
    EXPECT_EQ(resized.count(), 1);
    const QImage expected = frame.backBufferCopy();
    ASSERT_EQ(expected.size(), QSize(1280, 1024));
    EXPECT_EQ(argb(expected), base.convertToFormat(TRenderFrame::BufferFormat)
                                  .scaled(1280, 1024, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                  .convertToFormat(QImage::Format_ARGB32));
}

TEST_F(RenderFrameTest, TheFirstHostSizeMakesAFreshBlackBuffer)
{
    // Whatever was drawn into the placeholder is not stretched into the session.
    fillBuffer(frame, pattern(1024, 768, 2));
    setHostSize(frame, 800, 600);
    QImage black(800, 600, QImage::Format_ARGB32);
    black.fill(qRgba(0, 0, 0, 255));
    EXPECT_EQ(argb(frame.backBufferCopy()), black);
}

// A rescale holds the old and the new buffer at once: two items of the largest sizes
// kept 2 GiB alive. Old and new buffer above one largest buffer start black, after the
// old one is released; so does a size whose picture the host repaints at once.
TEST_F(RenderFrameTest, SizeChangesThatCannotKeepThePictureStartBlack)
{
    struct
    {
        const char* name;
        QSize from;
        QSize to;
        bool keepPicture;
        bool stretched;
    } cases[] = {
        {"small, picture kept", {64, 64}, {96, 80}, true, true},
        {"small, repainted at once", {64, 64}, {96, 80}, false, false},
        {"at the bound", {16384, 8192}, {16384, 8192 - 1}, true, true},
        {"above the bound", {16384, 8192 + 1}, {16384, 8192}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRenderFrame sized;
        setHostSize(sized, c.from.width(), c.from.height());
        QImage white(8, 8, QImage::Format_ARGB32);
        white.fill(qRgba(255, 255, 255, 255));
        sized.renderIt(white, QRect(0, 0, 8, 8));
        sized.hostScreenWidth = c.to.width();
        sized.hostScreenHeight = c.to.height();
        sized.changeHostDesktopSettings(c.keepPicture);
        EXPECT_EQ(sized.backBufferSize(), c.to);
        EXPECT_EQ(sized.hostScreenWidth, c.to.width());
        const QRgb corner = sized.backBufferCopy().pixel(0, 0);
        EXPECT_EQ(corner, c.stretched ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
    }
}

// However often a stream changes the size, one signal waits for the GUI thread.
TEST_F(RenderFrameTest, OneResizeSignalWaitsAtATime)
{
    setHostSize(frame, 64, 64);
    pump();
    QSignalSpy resized(&frame, &TRenderFrame::doResizeHostScreen);
    for (int i = 0; i < 10; ++i)
        setHostSize(frame, 64 + i % 2, 64);
    EXPECT_EQ(resized.count(), 1);
    EXPECT_EQ(frame.backBufferSize(), QSize(65, 64));
    pump();
    setHostSize(frame, 70, 64);
    EXPECT_EQ(resized.count(), 2);
}

struct BadSize
{
    int w;
    int h;
};

class BadHostSizeTest : public ::testing::TestWithParam<BadSize>
{
};

TEST_P(BadHostSizeTest, KeepsTheLastValidBuffer)
{
    TRenderFrame frame;
    setHostSize(frame, 320, 200);
    const QImage base = pattern(320, 200, 4);
    fillBuffer(frame, base);
    QSignalSpy resized(&frame, &TRenderFrame::doResizeHostScreen);

    setHostSize(frame, GetParam().w, GetParam().h);
    EXPECT_EQ(resized.count(), 0);
    EXPECT_EQ(argb(frame.backBufferCopy()), base);
    EXPECT_EQ(frame.hostScreenWidth.load(), 320);
    EXPECT_EQ(frame.hostScreenHeight.load(), 200);
}

TEST_P(BadHostSizeTest, BeforeAnyValidSizeLeavesNoSize)
{
    TRenderFrame frame;
    setHostSize(frame, GetParam().w, GetParam().h);
    EXPECT_EQ(frame.backBufferSize(), QSize(1024, 768));
    EXPECT_EQ(frame.hostScreenWidth.load(), 0);
    EXPECT_EQ(frame.hostScreenHeight.load(), 0);
    // Still usable afterwards.
    QImage item = pattern(8, 8, 1);
    frame.renderIt(item, QRect(0, 0, 8, 8));
    EXPECT_EQ(frame.backBufferCopy().pixel(7, 7), item.pixel(7, 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BadHostSizeTest,
                         ::testing::Values(BadSize{0, 768}, BadSize{1024, 0}, BadSize{0, 0},
                                           BadSize{-5, 100}, BadSize{100, -1}, BadSize{16385, 100},
                                           BadSize{100, 16385}, BadSize{70000, 70000},
                                           BadSize{INT_MAX, INT_MAX}),
                         [](const ::testing::TestParamInfo<BadSize>& info) {
                             auto part = [](int v) {
                                 return v < 0 ? "minus" + std::to_string(-qint64(v))
                                              : std::to_string(v);
                             };
                             return part(info.param.w) + "x" + part(info.param.h);
                         });

TEST_F(RenderFrameTest, ImagesLargerThanTheBufferAreRefused)
{
    setHostSize(frame, 100, 100);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    const QImage before = frame.backBufferCopy();
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);
    for (QSize size : {QSize(101, 10), QSize(10, 101), QSize(4000, 4000)}) {
        QImage big = pattern(size.width(), size.height(), 1);
        frame.renderIt(big, QRect(QPoint(0, 0), size));
    }
    EXPECT_EQ(frame.backBufferCopy(), before);
    EXPECT_EQ(updates.count(), 0);
    // The full size is still fine.
    QImage full = pattern(100, 100, 1);
    frame.renderIt(full, QRect(0, 0, 100, 100));
    EXPECT_EQ(argb(frame.backBufferCopy()), full);
}

// --- repaint requests --------------------------------------------------------

TEST_F(RenderFrameTest, RepaintAreasByMode)
{
    frame.resize(640, 480);
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);
    QImage item = pattern(10, 10, 1);
    const QRect itemRect(QPoint(10, 10), QPoint(19, 19));

    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.renderIt(item, itemRect);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    frame.renderIt(item, itemRect);
    frame.setRenderMode(TRenderFrame::ModeNone);
    frame.renderIt(item, itemRect);

    ASSERT_EQ(updates.count(), 3);
    EXPECT_EQ(updates[0][0].toRect(), QRect(QPoint(8, 8), QPoint(21, 21)));
    EXPECT_EQ(updates[1][0].toRect(), QRect(0, 0, 640, 480));
    EXPECT_TRUE(updates[2][0].toRect().isNull());
}

TEST_F(RenderFrameTest, TheFirstUpdateHidesTheIndicator)
{
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.invalidateRect(QRect(0, 0, 4, 4));
    EXPECT_FALSE(frame.firstUpdateSeen()); // queued, not yet handled
    pump();
    EXPECT_TRUE(frame.firstUpdateSeen());
    EXPECT_TRUE(frame.findChild<QWidget*>("pnIndicator")->isHidden());
}

TEST_F(RenderFrameTest, TheBannerGraysOnceAndTheNextUpdateHidesIt)
{
    setHostSize(frame, 64, 48);
    const QImage base = pattern(64, 48, 6);
    fillBuffer(frame, base);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    pump();

    frame.showReconnectBanner();
    frame.showReconnectBanner();
    EXPECT_TRUE(frame.isReconnectBannerShown());
    EXPECT_FALSE(frame.findChild<QWidget*>("lbReconnect")->isHidden());
    EXPECT_FALSE(frame.findChild<QWidget*>("pnIndicator")->isHidden());

    QImage expected = base.convertToFormat(TRenderFrame::BufferFormat);
    const QImage gray = expected.convertToFormat(QImage::Format_Grayscale8);
    expected.fill(Qt::black);
    {
        QPainter p(&expected);
        p.setOpacity(0.7);
        p.drawImage(0, 0, gray);
    }
    EXPECT_EQ(frame.backBufferCopy(), expected);
    EXPECT_NE(argb(expected), base);

    QImage item = pattern(4, 4, 2);
    frame.renderIt(item, QRect(0, 0, 4, 4));
    pump();
    EXPECT_FALSE(frame.isReconnectBannerShown());
    EXPECT_TRUE(frame.findChild<QWidget*>("lbReconnect")->isHidden());
    EXPECT_TRUE(frame.findChild<QWidget*>("pnIndicator")->isHidden());
}

TEST_F(RenderFrameTest, TheBannerIsTranslucentBlackAndItsStyleParsesWithoutWarnings)
{
    static QStringList* sink = nullptr;
    QStringList lines;
    sink = &lines;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink)
                sink->append(m);
        });
    frame.resize(200, 150);
    frame.showReconnectBanner();
    auto* banner = frame.findChild<QLabel*>("lbReconnect");
    ASSERT_NE(banner, nullptr);
    banner->ensurePolished();
    // Over white, black at alpha 200 of 255 leaves 255 * 55 / 255.
    QImage shot(banner->size(), QImage::Format_RGB32);
    shot.fill(Qt::white);
    banner->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    qInstallMessageHandler(previous);
    sink = nullptr;
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains("QCssParser")) << line.toStdString();
    const QRgb corner = shot.pixel(1, 1);
    EXPECT_NEAR(qRed(corner), 55, 1);
    EXPECT_NEAR(qGreen(corner), 55, 1);
    EXPECT_NEAR(qBlue(corner), 55, 1);
}

// --- cursor items ------------------------------------------------------------

TEST_F(RenderFrameTest, CursorShapePositionAndRemoval)
{
    frame.setRenderMode(TRenderFrame::ModeNormal);
    QSignalSpy shapes(&frame, &TRenderFrame::doProcessCursor);
    QSignalSpy updates(&frame, &TRenderFrame::doUpdate);
    const QImage shape = cursorShape();

    CursorItem item;
    item.size = 16;
    item.hotX = 3;
    item.hotY = 4;
    item.x = 100;
    item.y = 50;
    item.payload = bmp32(shape);
    EXPECT_EQ(sendCursor(frame, item, "next item"), item.payload.size());
    EXPECT_EQ(frame.hostCursorImage(), shape);
    EXPECT_EQ(frame.cursorHotSpot(), QPoint(3, 4));
    EXPECT_EQ(frame.cursorRect(), QRect(100, 50, 16, 16));
    EXPECT_EQ(frame.previousCursorRect(), QRect(100, 50, 16, 16));
    ASSERT_EQ(shapes.count(), 1);
    EXPECT_TRUE(shapes[0][0].toBool());
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(98, 48, 20, 20));

    // 777 moves it without changing the shape: old place and new place repainted.
    updates.clear();
    CursorItem move;
    move.subtype = 777;
    move.size = 16;
    move.x = 200;
    move.y = 60;
    EXPECT_EQ(sendCursor(frame, move, "trailing bytes"), 0);
    EXPECT_EQ(frame.hostCursorImage(), shape);
    EXPECT_EQ(frame.cursorRect(), QRect(200, 60, 16, 16));
    ASSERT_EQ(updates.count(), 2);
    EXPECT_EQ(updates[0][0].toRect(), QRect(98, 48, 20, 20));
    EXPECT_EQ(updates[1][0].toRect(), QRect(198, 58, 20, 20));
    EXPECT_EQ(shapes.count(), 1);

    // 888 removes it; the pointer becomes the point cursor.
    updates.clear();
    CursorItem gone;
    gone.subtype = 888;
    gone.size = 16;
    EXPECT_EQ(sendCursor(frame, gone, "trailing bytes"), 0);
    EXPECT_TRUE(frame.hostCursorImage().isNull());
    EXPECT_TRUE(frame.cursorRect().isNull());
    EXPECT_TRUE(frame.previousCursorRect().isNull());
    ASSERT_EQ(shapes.count(), 2);
    EXPECT_FALSE(shapes[1][0].toBool());
    ASSERT_EQ(updates.count(), 1);
    EXPECT_EQ(updates[0][0].toRect(), QRect(198, 58, 20, 20));
}

TEST_F(RenderFrameTest, PointerTakesTheHostShapeInLocalModeZero)
{
    const QImage shape = cursorShape();
    CursorItem item;
    item.size = 16;
    item.hotX = 3;
    item.hotY = 4;
    item.payload = bmp32(shape);
    sendCursor(frame, item);
    pump();
    EXPECT_EQ(frame.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(frame.cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32), shape);
    EXPECT_EQ(frame.cursor().hotSpot(), QPoint(3, 4));

    CursorItem gone;
    gone.subtype = 888;
    gone.size = 16;
    sendCursor(frame, gone);
    pump();
    const QImage point = frame.pointCursor().pixmap().toImage();
    ASSERT_EQ(point.size(), QSize(32, 32));
    EXPECT_EQ(frame.cursor().pixmap().toImage(), point);
    EXPECT_EQ(frame.cursor().hotSpot(), QPoint(0, 0));
    // The point picture: a black centre in a white border at the top-left, clear elsewhere.
    const QImage p = point.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(p.pixel(2, 2), qRgba(0, 0, 0, 255));
    EXPECT_EQ(p.pixel(0, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(p.pixel(10, 10)), 0);
}

TEST_F(RenderFrameTest, LocalCursorModes)
{
    CursorItem item;
    item.size = 16;
    item.payload = bmp32(cursorShape());
    sendCursor(frame, item);
    frame.applyCursorMode(TRenderFrame::LocalCursorPoint, TRenderFrame::RemoteCursorWhileViewing);
    EXPECT_EQ(frame.cursor().pixmap().toImage(), frame.pointCursor().pixmap().toImage());
    frame.applyCursorMode(TRenderFrame::LocalCursorArrow, TRenderFrame::RemoteCursorWhileViewing);
    EXPECT_EQ(frame.cursor().shape(), Qt::ArrowCursor);
    frame.applyCursorMode(TRenderFrame::LocalCursorHostShape,
                          TRenderFrame::RemoteCursorWhileViewing);
    EXPECT_EQ(frame.cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
              cursorShape());
}

struct RemoteModeCase
{
    int remoteMode;
    bool fullControl;
    bool drawn;
};

class RemoteCursorModeTest : public ::testing::TestWithParam<RemoteModeCase>
{
};

TEST_P(RemoteCursorModeTest, DecidesWhetherTheHostCursorIsDrawn)
{
    TRenderFrame frame;
    frame.applyCursorMode(TRenderFrame::LocalCursorHostShape, GetParam().remoteMode);
    frame.fullControl = GetParam().fullControl;
    CursorItem item;
    item.size = 16;
    item.x = 30;
    item.y = 40;
    item.payload = bmp32(cursorShape());
    sendCursor(frame, item);
    if (GetParam().drawn) {
        EXPECT_EQ(frame.cursorRect(), QRect(30, 40, 16, 16));
    } else {
        EXPECT_TRUE(frame.cursorRect().isNull());
        EXPECT_TRUE(frame.previousCursorRect().isNull());
    }
    // The shape is kept for the pointer either way.
    EXPECT_FALSE(frame.hostCursorImage().isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RemoteCursorModeTest,
    ::testing::Values(RemoteModeCase{TRenderFrame::RemoteCursorWhileViewing, false, true},
                      RemoteModeCase{TRenderFrame::RemoteCursorWhileViewing, true, false},
                      RemoteModeCase{TRenderFrame::RemoteCursorAlways, false, true},
                      RemoteModeCase{TRenderFrame::RemoteCursorAlways, true, true},
                      // Any other value: never drawn.
                      RemoteModeCase{2, false, false}, RemoteModeCase{2, true, false}),
    [](const ::testing::TestParamInfo<RemoteModeCase>& info) {
        return "remote" + std::to_string(info.param.remoteMode) +
               (info.param.fullControl ? "_fullControl" : "_viewOnly");
    });

TEST_F(RenderFrameTest, CursorSizeZeroReadsNothing)
{
    QSignalSpy shapes(&frame, &TRenderFrame::doProcessCursor);
    CursorItem item;
    item.size = 0;
    item.payload = bmp32(cursorShape());
    EXPECT_EQ(sendCursor(frame, item), 0);
    EXPECT_EQ(shapes.count(), 0);
    EXPECT_TRUE(frame.hostCursorImage().isNull());
}

TEST_F(RenderFrameTest, OversizedCursorsAreRefusedAndTheirPayloadSkipped)
{
    QSignalSpy shapes(&frame, &TRenderFrame::doProcessCursor);
    CursorItem big;
    big.size = 257;
    big.payload = bmp32(pattern(20, 20, 1));
    EXPECT_EQ(sendCursor(frame, big, "next"), big.payload.size());
    CursorItem negative;
    negative.size = -16;
    negative.payload = bmp32(pattern(20, 20, 1));
    EXPECT_EQ(sendCursor(frame, negative, "next"), negative.payload.size());
    CursorItem hugeMove;
    hugeMove.subtype = 777;
    hugeMove.size = 100000;
    EXPECT_EQ(sendCursor(frame, hugeMove, "next"), 0);
    EXPECT_EQ(shapes.count(), 0);
    EXPECT_TRUE(frame.cursorRect().isNull());

    // A small square whose picture is larger than 256 x 256 keeps no shape.
    CursorItem bigShape;
    bigShape.size = 32;
    bigShape.payload = bmp32(pattern(300, 300, 1));
    EXPECT_EQ(sendCursor(frame, bigShape), bigShape.payload.size());
    EXPECT_TRUE(frame.hostCursorImage().isNull());

    // Positions at the ends of the int32 range are clamped, not overflowed.
    CursorItem far;
    far.size = 256;
    far.x = INT_MAX;
    far.y = INT_MIN;
    far.payload = bmp32(cursorShape());
    sendCursor(frame, far);
    EXPECT_EQ(frame.cursorRect().size(), QSize(256, 256));
}

TEST_F(RenderFrameTest, ACursorThatIsNotABmpLeavesThePointCursor)
{
    QSignalSpy shapes(&frame, &TRenderFrame::doProcessCursor);
    CursorItem item;
    item.size = 16;
    item.payload = "definitely not a bitmap";
    EXPECT_EQ(sendCursor(frame, item), item.payload.size());
    EXPECT_TRUE(frame.hostCursorImage().isNull());
    ASSERT_EQ(shapes.count(), 1);
    EXPECT_TRUE(shapes[0][0].toBool());
    pump();
    EXPECT_EQ(frame.cursor().pixmap().toImage(), frame.pointCursor().pixmap().toImage());
}

// --- painting ------------------------------------------------------------------

TEST_F(RenderFrameTest, NothingIsPaintedBeforeTheFirstUpdate)
{
    setHostSize(frame, 64, 64);
    fillBuffer(frame, pattern(64, 64, 1));
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.resize(64, 64);
    frame.setAutoFillBackground(true);
    QPalette pal = frame.palette();
    pal.setColor(QPalette::Window, QColor(1, 2, 3));
    frame.setPalette(pal);
    QImage shot = frame.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shot.pixel(2, 2), qRgb(1, 2, 3)); // the indicator spins in the middle
    pump();
    shot = frame.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shot.pixel(30, 30), pattern(64, 64, 1).pixel(30, 30));
}

// The frame paints every pixel it is asked for, nothing is painted under it: where
// there is no picture yet, or the window is larger than the host's screen, the
// parent's background shows as it would without the frame.
TEST(RenderFrameBackground, WithoutPictureTheParentsBackgroundShows)
{
    QWidget parent;
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(pal);
    parent.setAutoFillBackground(true);
    parent.resize(100, 80);
    auto* frame = new TRenderFrame(&parent);
    frame->setGeometry(0, 0, 100, 80);
    frame->findChild<QWidget*>("pnIndicator")->hide();
    setHostSize(*frame, 64, 48);
    frame->setRenderMode(TRenderFrame::ModeNormal);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    // What the window really shows: its backing store, where the parent leaves out
    // what its opaque child covers.
    auto shown = [&parent]() {
        parent.repaint();
        return QGuiApplication::primaryScreen()
            ->grabWindow(parent.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QImage shot = shown();
    EXPECT_EQ(shot.pixel(5, 5), qRgb(10, 20, 30)); // before the first update
    EXPECT_EQ(shot.pixel(90, 70), qRgb(10, 20, 30));

    fillBuffer(*frame, pattern(64, 48, 4));
    pump();
    shot = shown();
    EXPECT_EQ(shot.pixel(5, 5), pattern(64, 48, 4).pixel(5, 5));
    EXPECT_EQ(shot.pixel(63, 47), pattern(64, 48, 4).pixel(63, 47));
    // Right of and below the host's screen.
    EXPECT_EQ(shot.pixel(64, 10), qRgb(10, 20, 30));
    EXPECT_EQ(shot.pixel(10, 48), qRgb(10, 20, 30));
    EXPECT_EQ(shot.pixel(99, 79), qRgb(10, 20, 30));
}

TEST_F(RenderFrameTest, OneToOnePaintingWithTheHostCursor)
{
    setHostSize(frame, 120, 90);
    const QImage base = pattern(120, 90, 8);
    fillBuffer(frame, base);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.resize(120, 90);
    CursorItem item;
    item.size = 16;
    item.x = 10;
    item.y = 20;
    item.payload = bmp32(cursorShape());
    sendCursor(frame, item);
    pump();
    frame.findChild<QWidget*>("pnIndicator")->hide();

    QImage expected = base;
    {
        QPainter p(&expected);
        p.drawImage(QRect(10, 20, 16, 16), cursorShape());
    }
    EXPECT_EQ(frame.grab().toImage().convertToFormat(QImage::Format_ARGB32), expected);
}

TEST_F(RenderFrameTest, StretchedPaintingScalesPictureAndCursor)
{
    setHostSize(frame, 200, 100);
    const QImage base = pattern(200, 100, 2);
    fillBuffer(frame, base);
    frame.resize(100, 80);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    CursorItem item;
    item.size = 20;
    item.x = 50;
    item.y = 25;
    item.payload = bmp32(cursorShape());
    sendCursor(frame, item);
    pump();
    frame.findChild<QWidget*>("pnIndicator")->hide();

    QImage expected = stretched(base, QSize(100, 80));
    {
        QPainter p(&expected);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // 50 x 0.5 = 25, 25 x 0.8 = 20, 20 x 0.5 = 10, 20 x 0.8 = 16.
        p.drawImage(QRect(25, 20, 10, 16), cursorShape());
    }
    EXPECT_EQ(frame.grab().toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
}

// Stretched to any size, into the window's pixels or through a painter of its own,
// the picture is the host's smoothly scaled, the same on every paint.
struct TStretchCase
{
    const char* name;
    QSize host;
    QSize widget;
};

class StretchedPaintingTest : public ::testing::TestWithParam<TStretchCase>
{
};

TEST_P(StretchedPaintingTest, ShowsTheScaledPictureWherePainted)
{
    const TStretchCase& c = GetParam();
    // The frame inside a window, off its top-left corner, as in a session window.
    QWidget window;
    window.resize(c.widget + QSize(30, 20));
    TRenderFrame frame(&window);
    frame.setGeometry(QRect(QPoint(17, 9), c.widget));
    setHostSize(frame, c.host.width(), c.host.height());
    const QImage host = pattern(c.host.width(), c.host.height(), 5);
    fillBuffer(frame, host);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    pump();
    frame.findChild<QWidget*>("pnIndicator")->hide();
    frame.repaint();
    const QImage expected = argb(stretched(host, c.widget));

    // The window's own pixels, painted in place.
    const QImage onScreen = argb(QGuiApplication::primaryScreen()
                                     ->grabWindow(window.winId())
                                     .toImage()
                                     .copy(frame.geometry()));
    EXPECT_EQ(onScreen, expected);
    // Painted again, and painted into another image (grab), the same pixels.
    frame.repaint();
    EXPECT_EQ(argb(frame.grab().toImage()), expected);
    EXPECT_EQ(argb(frame.grab().toImage()), expected);

    if (!TSmoothScaler::hasVectorKernel() && c.host != c.widget)
        return; // the toolkit scales through any painter itself
    // A painter that scales (as a print or a zoomed view would): the scaled picture
    // goes through it like any image.
    QImage zoomed(c.widget * 2, QImage::Format_ARGB32_Premultiplied);
    zoomed.fill(Qt::transparent);
    {
        QPainter p(&zoomed);
        p.scale(2, 2);
        frame.render(&p);
    }
    QImage expectedZoomed(c.widget * 2, QImage::Format_ARGB32_Premultiplied);
    expectedZoomed.fill(Qt::transparent);
    {
        QPainter p(&expectedZoomed);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.scale(2, 2);
        p.drawImage(0, 0, expected);
    }
    EXPECT_EQ(argb(zoomed), argb(expectedZoomed));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StretchedPaintingTest,
    ::testing::Values(TStretchCase{"FullHdKeptProportions", {1920, 1080}, {711, 400}},
                      TStretchCase{"SmallHostEnlarged", {320, 200}, {801, 499}},
                      TStretchCase{"OddShrink", {333, 211}, {200, 150}},
                      TStretchCase{"SameSize", {320, 200}, {320, 200}}),
    [](const ::testing::TestParamInfo<TStretchCase>& info) {
        return std::string(info.param.name);
    });

// A host size change keeps the stretched picture right at the new size.
TEST_F(RenderFrameTest, StretchedPaintingFollowsTheHostSize)
{
    frame.resize(300, 200);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    for (const QSize host : {QSize(640, 480), QSize(1280, 1024), QSize(200, 100)}) {
        setHostSize(frame, host.width(), host.height());
        const QImage picture = pattern(host.width(), host.height(), host.width());
        fillBuffer(frame, picture);
        pump();
        frame.findChild<QWidget*>("pnIndicator")->hide();
        EXPECT_EQ(argb(frame.grab().toImage()), argb(stretched(picture, QSize(300, 200))))
            << host.width() << "x" << host.height();
    }
}

// Records what each paint event covers.
class PaintRecorder : public QObject
{
public:
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

TEST_F(RenderFrameTest, StretchModeRepaintsOnlyWhatChanged)
{
    setHostSize(frame, 1920, 1080);
    fillBuffer(frame, pattern(1920, 1080, 3));
    frame.resize(1280, 720);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    pump();
    frame.findChild<QWidget*>("pnIndicator")->hide();
    pump();

    const QImage before = frame.grab().toImage();
    PaintRecorder recorder;
    frame.installEventFilter(&recorder);
    QImage tile = pattern(64, 64, 77);
    frame.renderIt(tile, QRect(640, 320, 64, 64));
    // Within one refresh of the screen after the last repaint, the next one waits.
    for (int i = 0; i < 200 && recorder.painted.isEmpty(); ++i)
        QTest::qWait(5);
    frame.removeEventFilter(&recorder);

    // The signal still names the whole widget; the repaint is the tile's area only.
    const QRect bounds = recorder.painted.boundingRect();
    EXPECT_TRUE(bounds.contains(QRect(427, 213, 42, 42))) << bounds.x() << "," << bounds.y();
    EXPECT_LT(bounds.width() * bounds.height(), 64 * 64);

    // Painting just that region over the old picture gives the full new picture.
    QImage partial = before;
    {
        QPainter p(&partial);
        frame.render(&p, bounds.topLeft(), QRegion(bounds));
    }
    const QImage full = frame.grab().toImage();
    EXPECT_EQ(partial.convertToFormat(QImage::Format_ARGB32),
              full.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(before, full);
    // Only the tile's scaled pixels changed, and their neighbours that blend with it.
    const QRect reach = QRectF(640 * 2 / 3.0, 320 * 2 / 3.0, 64 * 2 / 3.0, 64 * 2 / 3.0)
                            .toAlignedRect()
                            .adjusted(-1, -1, 1, 1);
    const QImage a = argb(before);
    const QImage b = argb(full);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                ASSERT_TRUE(reach.contains(x, y)) << x << "," << y;
            }
        }
    }
}

// Updates that come faster than the screen refreshes are painted together at the
// next refresh: none is lost, and the first after a quiet spell is painted at once.
TEST_F(RenderFrameTest, QuickUpdatesArePaintedTogetherAtTheNextRefresh)
{
    setHostSize(frame, 320, 200);
    frame.resize(320, 200);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    pump();
    frame.findChild<QWidget*>("pnIndicator")->hide();
    QTest::qWait(100);
    pump();

    PaintRecorder recorder;
    frame.installEventFilter(&recorder);
    QImage first = pattern(16, 16, 1);
    frame.renderIt(first, QRect(10, 10, 16, 16));
    pump();
    EXPECT_TRUE(recorder.painted.contains(QRect(10, 10, 16, 16))) << "after a quiet spell";

    recorder.painted = QRegion();
    QImage second = pattern(16, 16, 2);
    QImage third = pattern(16, 16, 3);
    frame.renderIt(second, QRect(100, 100, 16, 16));
    pump();
    frame.renderIt(third, QRect(200, 20, 16, 16));
    for (int i = 0; i < 200 && !recorder.painted.contains(QRect(200, 20, 16, 16)); ++i)
        QTest::qWait(5);
    frame.removeEventFilter(&recorder);
    EXPECT_TRUE(recorder.painted.contains(QRect(100, 100, 16, 16)));
    EXPECT_TRUE(recorder.painted.contains(QRect(200, 20, 16, 16)));

    QImage expected = argb(frame.backBufferCopy());
    EXPECT_EQ(argb(frame.grab().toImage()), expected);
}

TEST_F(RenderFrameTest, AfterCloseNothingIsDrawnOrPainted)
{
    setHostSize(frame, 64, 64);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    pump();
    QStringList lines;
    static QStringList* sink = nullptr;
    sink = &lines;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (sink)
                sink->append(m);
        });
    // The line is the session's debug output, shown only when asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("qor.session.debug=true"));
    frame.close();
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    sink = nullptr;
    EXPECT_TRUE(frame.isClosing());
    EXPECT_TRUE(lines.contains("TRenderFrame::closeEvent"));

    const QImage before = frame.backBufferCopy();
    QImage item = pattern(10, 10, 1);
    frame.renderIt(item, QRect(0, 0, 10, 10));
    QPoint source(0, 0);
    frame.moveRect(QRect(5, 5, 10, 10), source);
    EXPECT_EQ(frame.backBufferCopy(), before);
}

// --- threads -------------------------------------------------------------------

TEST_F(RenderFrameTest, AReaderDrawsWhileTheGuiPaints)
{
    setHostSize(frame, 256, 192);
    frame.resize(256, 192);
    frame.setRenderMode(TRenderFrame::ModeStretch);
    frame.show();
    std::atomic<bool> done{false};
    std::thread reader([this, &done]() {
        for (int i = 0; i < 400; ++i) {
            QImage tile = pattern(32, 32, i);
            frame.renderIt(tile, QRect((i * 32) % 256, (i * 8) % 192, 32, 32));
            QPoint source(i % 200, i % 150);
            frame.moveRect(QRect(10, 10, 40, 40), source);
        }
        done = true;
    });
    while (!done) {
        pump();
        frame.repaint();
    }
    reader.join();
    pump();
    EXPECT_EQ(frame.backBufferSize(), QSize(256, 192));
}

// What a reader of a tiled stream draws, in blocks: tiles of BMP-ordered pixels and of
// images, aligned to 64 and not, and a copy-rect scroll; the same drawn into a plain
// picture to compare with.
class TiledStream
{
public:
    static constexpr int Width = 320;
    static constexpr int Height = 200;

    TiledStream() : reference(Width, Height, TRenderFrame::BufferFormat)
    {
        reference.fill(Qt::black);
    }

    void block(TRenderFrame& frame, int number)
    {
        frame.holdRepaints();
        const int side = number % 3 == 0 ? 64 : 40;
        for (int y = 0; y < Height; y += side) {
            for (int x = 0; x < Width; x += side) {
                if ((x / side + y / side + number) % 4 == 0)
                    continue; // tiles that did not change
                const QImage tile = pattern(side, side, number * 31 + x + y);
                const QRect at(x, y, side, side);
                if ((x + y) % 3 == 0) {
                    QImage copy = tile;
                    frame.renderIt(copy, at);
                } else {
                    // ARGB32 in memory is blue, green, red, alpha: a BMP's order.
                    frame.renderPixels(tile.constBits(), tile.bytesPerLine(), tile.size(), at);
                }
                QPainter p(&reference);
                p.setCompositionMode(QPainter::CompositionMode_Source);
                p.drawImage(at.topLeft(), tile,
                            QRect(QPoint(0, 0), (at & reference.rect()).size()));
            }
        }
        if (number % 5 == 4) {
            QPoint source(0, 8);
            frame.moveRect(QRect(0, 0, Width, Height - 8), source);
            const QImage moved = reference.copy(0, 8, Width, Height - 8);
            QPainter p(&reference);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(0, 0, moved);
        }
        frame.releaseRepaints();
    }

    QImage reference;
};

// The GUI thread paints all the while a reader draws a tiled stream; once the stream
// ends and the last repaint is done, the picture on screen is the host's, pixel for
// pixel (stretched: the host's picture scaled).
TEST(RenderFramePainting, ATiledStreamPaintedMeanwhileEndsExact)
{
    for (const int mode : {int(TRenderFrame::ModeNormal), int(TRenderFrame::ModeStretch)}) {
        SCOPED_TRACE(mode == TRenderFrame::ModeNormal ? "one to one" : "stretched");
        TRenderFrame frame;
        setHostSize(frame, TiledStream::Width, TiledStream::Height);
        const QSize shown = mode == TRenderFrame::ModeNormal ? QSize(320, 200) : QSize(200, 150);
        frame.resize(shown);
        frame.setRenderMode(mode);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        frame.findChild<QWidget*>("pnIndicator")->hide();
        TiledStream stream;
        std::atomic<bool> done{false};
        std::thread reader([&]() {
            for (int i = 0; i < 60; ++i)
                stream.block(frame, i);
            done = true;
        });
        int paints = 0;
        while (!done) {
            pump();
            frame.repaint();
            ++paints;
        }
        reader.join();
        QTest::qWait(50); // the repaint held back for the next refresh of the screen
        pump();
        EXPECT_GT(paints, 1);
        ASSERT_EQ(argb(frame.backBufferCopy()), argb(stream.reference));
        const QImage expected = mode == TRenderFrame::ModeNormal
                                    ? stream.reference
                                    : stretched(stream.reference, shown);
        // What the window shows: its backing store, as the last repaints left it; the
        // partial repaints of a stretched picture give the pixels of a whole one (the
        // toolkit's smooth scaling, used without the vector code, can differ there by a
        // step of rounding).
        const QImage onScreen = QGuiApplication::primaryScreen()
                                    ->grabWindow(frame.winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        if (mode == TRenderFrame::ModeNormal || TSmoothScaler::hasVectorKernel()) {
            EXPECT_EQ(onScreen, argb(expected));
        }
        EXPECT_EQ(argb(frame.grab().toImage()), argb(expected));
    }
}

// Every block paints each tile in one colour of its own. A paint that comes while a
// block is being drawn shows some tiles of the new block and some of the old, but
// never a tile half of one and half of the other; and the first paint after the last
// block shows that block whole. The frame is large enough that a paint takes a while.
TEST(RenderFramePainting, APaintRacingABlockNeverShowsATornTile)
{
    constexpr int W = 960;
    constexpr int H = 600;
    constexpr int TileW = 48; // across the frame's 64-pixel cells
    constexpr int TileH = 40;
    TRenderFrame frame;
    setHostSize(frame, W, H);
    frame.resize(W, H);
    frame.setRenderMode(TRenderFrame::ModeNormal);
    frame.findChild<QWidget*>("pnIndicator")->hide();
    auto colourOf = [](int block) { return 0xFF000000u | quint32(block * 0x030507 + 0x102030); };
    auto drawBlock = [&](int block) {
        std::vector<quint32> pixels(size_t(TileW) * TileH, colourOf(block));
        frame.holdRepaints();
        for (int y = 0; y < H; y += TileH)
            for (int x = 0; x < W; x += TileW)
                frame.renderPixels(reinterpret_cast<const uchar*>(pixels.data()), TileW * 4,
                                   QSize(TileW, TileH), QRect(x, y, TileW, TileH));
        frame.releaseRepaints();
    };
    drawBlock(0);
    pump();
    std::atomic<bool> stop{false};
    std::atomic<int> lastBlock{0};
    std::thread reader([&]() {
        for (int block = 1; !stop; ++block) {
            drawBlock(block);
            lastBlock = block;
        }
    });
    int torn = 0;
    constexpr int Shots = 40;
    for (int shot = 0; shot < Shots; ++shot) {
        pump();
        const QImage picture = argb(frame.grab().toImage());
        for (int y = 0; y < H; y += TileH)
            for (int x = 0; x < W; x += TileW) {
                const QRgb first = picture.pixel(x, y);
                bool whole = true;
                for (int ty = y; ty < y + TileH && whole; ++ty) {
                    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(ty));
                    for (int tx = x; tx < x + TileW && whole; ++tx)
                        whole = line[tx] == first;
                }
                torn += whole ? 0 : 1;
            }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "torn tiles in " << Shots << " paints";
    QImage expected(W, H, QImage::Format_ARGB32);
    expected.fill(colourOf(lastBlock));
    EXPECT_EQ(argb(frame.grab().toImage()), expected);
}

TEST(SendRecord, HeaderBytesRoundTripAndShortHeadersReadAsZeros)
{
    TSendRecord r;
    r.payloadLength = 0x01020304;
    r.left = -2;
    r.top = 3;
    r.right = 4;
    r.bottom = 5;
    r.screenWidth = 777;
    r.screenHeight = 6;
    r.cursorSize = 32;
    r.kind = 10;
    const QByteArray bytes = r.toBytes();
    ASSERT_EQ(bytes.size(), 36);
    EXPECT_EQ(bytes.mid(4, 4).toHex(), QByteArray("04030201"));
    EXPECT_EQ(bytes.mid(24, 2).toHex(), QByteArray("0903"));
    EXPECT_EQ(quint8(bytes[34]), 10);
    const TSendRecord back = TSendRecord::fromBytes(bytes.constData(), bytes.size());
    EXPECT_EQ(back.left, -2);
    EXPECT_EQ(back.screenWidth, 777);
    EXPECT_EQ(back.cursorSize, 32);
    EXPECT_EQ(back.kind, 10);
    const TSendRecord cut = TSendRecord::fromBytes(bytes.constData(), 16);
    EXPECT_EQ(cut.top, 3);
    EXPECT_EQ(cut.right, 0);
    EXPECT_EQ(cut.kind, 0);
}

} // namespace
