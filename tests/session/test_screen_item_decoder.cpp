/*
 * Tests the screen item decoder, which takes an item header and its payload and returns Draw,
 * Refresh or Broken. On Draw the item holds either rows inside the decoder's own buffer or a
 * decoded image. The helpers build test pictures and BMP files in either row order or through Qt's
 * own writer, and turn a decoded item back into an RGB32 image for comparison. The table test runs
 * every payload through one shared decoder. The second test checks that consecutive items reuse
 * one buffer, and that an item larger than MaxKeptBuffer comes back as an image.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QtEndian>

#include "peers/peer_codec.h"
#include "peers/test_host_screen.h"
#include "session/screen_item_decoder.h"
#include "session/send_record.h"

namespace {

// Each channel wraps at 256 and varies along a different axis, so a swapped row or column changes
// the picture and fails the comparison.
QImage pattern(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 9) & 0xFF, (y * 17) & 0xFF, (x ^ y) * 5 & 0xFF));
    return img;
}

TSendRecord header(quint8 kind, int w, int h)
{
    // The length field stays zero because decode receives the payload separately; the rectangle
    // spans (0, 0) to (w, h) on a 64 x 48 screen.
    const QByteArray bytes = TTestHostScreen::itemHeader(kind, 0, 0, 0, w, h, 64, 48);
    return TSendRecord::fromBytes(bytes.constData(), bytes.size());
}

void putLe32(QByteArray& data, int offset, qint32 value)
{
    // Patches a field of the BMP header in place: offset 22 is the height, 30 the compression and
    // 10 the offset of the pixel data.
    qToLittleEndian(value, data.data() + offset);
}

// The 32-bit BMP stored top-down: negative height, first row first.
QByteArray topDownBmp(const QImage& image)
{
    QByteArray bmp = TTestHostScreen::bmp32(image);
    putLe32(bmp, 22, -image.height());
    // For a 13-pixel-wide tile a row is 52 bytes, and 32-bit rows need no padding.
    const int row = image.width() * 4;
    QByteArray rows;
    // Stored row h - 1 is the picture's top row, so it is copied first; after this loop the file
    // order matches screen order.
    for (int y = image.height() - 1; y >= 0; --y)
        rows += bmp.mid(54 + y * row, row);
    // The reordered rows are exactly as long as the original ones, so the file keeps its size and
    // header.
    bmp.replace(54, rows.size(), rows);
    return bmp;
}

QByteArray bmpOf(const QImage& image, const char* format = "BMP")
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return file;
}

QImage shown(const TScreenItemDecoder::TItem& item)
{
    // Items decoded as images (24-bit, JPEG, oversized) are only converted, so they compare equal
    // to the pattern's format.
    if (!item.hasPixels())
        return item.image.convertToFormat(QImage::Format_RGB32);
    QImage out(item.size(), QImage::Format_RGB32);
    const uchar* row = item.pixels.firstRow;
    for (int y = 0; y < out.height(); ++y, row += item.pixels.stride)
        for (int x = 0; x < out.width(); ++x)
            out.setPixel(x, y, qFromLittleEndian<quint32>(row + x * 4) | 0xFF000000u);
    return out;
}

// One call per item says what the reader does with it: draw it, ask for a refresh
// of its area, or end the stream as broken.
TEST(TScreenItemDecoder, SaysDrawRefreshOrBrokenForEveryKindOfPayload)
{
    const QImage tile = pattern(13, 7);
    QByteArray cut = TTestHostScreen::bmp32(tile);
    // Removing one byte leaves the last row incomplete.
    cut.chop(1);
    QByteArray runLength = TTestHostScreen::bmp32(tile);
    // A compression value of 1 marks run-length data, which is expected to be answered with
    // Refresh.
    putLe32(runLength, 30, 1);
    QByteArray lowOffset = TTestHostScreen::bmp32(tile);
    // A pixel offset of 40 points inside the 54 header bytes.
    putLe32(lowOffset, 10, 40);
    const QByteArray large = TTestHostScreen::bmp32(pattern(100, 100));
    const struct
    {
        const char* name;
        quint8 kind;
        QSize rect;
        QByteArray payload;
        TScreenItemDecoder::TResult result;
        bool pixelsInPlace;
    } cases[] = {
        {"32-bit bottom-up", 0, tile.size(), TPeerCodec::zlibCompress(TTestHostScreen::bmp32(tile)),
         TScreenItemDecoder::Draw, true},
        {"32-bit top-down", 6, tile.size(), TPeerCodec::zlibCompress(topDownBmp(tile)),
         TScreenItemDecoder::Draw, true},
        {"24-bit", 7, tile.size(),
         TPeerCodec::zlibCompress(bmpOf(tile.convertToFormat(QImage::Format_RGB888))),
         TScreenItemDecoder::Draw, false},
        {"JPEG", TSendRecord::KindJpeg, tile.size(), bmpOf(tile, "JPEG"), TScreenItemDecoder::Draw,
         false},
        {"JPEG larger than its rectangle", TSendRecord::KindJpeg, QSize(12, 7), bmpOf(tile, "JPEG"),
         TScreenItemDecoder::Refresh, false},
        {"JPEG that is not one", TSendRecord::KindJpeg, tile.size(), QByteArray("not a jpeg"),
         TScreenItemDecoder::Refresh, false},
        {"pixels cut short", 0, tile.size(), TPeerCodec::zlibCompress(cut),
         TScreenItemDecoder::Refresh, false},
        {"run-length BMP", 0, tile.size(), TPeerCodec::zlibCompress(runLength),
         TScreenItemDecoder::Refresh, false},
        {"pixels inside the headers", 0, tile.size(), TPeerCodec::zlibCompress(lowOffset),
         TScreenItemDecoder::Refresh, false},
        {"zlib of no BMP", 0, tile.size(), TPeerCodec::zlibCompress("plain text"),
         TScreenItemDecoder::Refresh, false},
        {"not zlib", 0, tile.size(), QByteArray("not zlib at all"), TScreenItemDecoder::Broken,
         false},
        {"truncated zlib", 0, tile.size(),
         TPeerCodec::zlibCompress(TTestHostScreen::bmp32(tile)).left(20),
         TScreenItemDecoder::Broken, false},
        // A 100 x 100 picture in a 13 x 7 rectangle inflates past what the item can hold.
        {"more than the rectangle holds", 0, tile.size(), TPeerCodec::zlibCompress(large),
         TScreenItemDecoder::Broken, false},
        {"an empty rectangle holds only headers", 0, QSize(0, 7), TPeerCodec::zlibCompress(large),
         TScreenItemDecoder::Broken, false},
    };
    TScreenItemDecoder decoder; // one decoder for all, as the reader keeps one
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TScreenItemDecoder::TItem item;
        EXPECT_EQ(decoder.decode(header(c.kind, c.rect.width(), c.rect.height()), c.payload, item),
                  c.result);
        // Only Draw fills the item, so the remaining checks apply to it alone.
        if (c.result != TScreenItemDecoder::Draw)
            continue;
        // Only 32-bit BMPs are expected to point into the decoder's buffer; 24-bit and JPEG
        // payloads arrive as images.
        EXPECT_EQ(item.hasPixels(), c.pixelsInPlace);
        ASSERT_EQ(item.size(), tile.size());
        // JPEG is lossy, so for it only the size is compared.
        if (c.kind != TSendRecord::KindJpeg) {
            EXPECT_EQ(shown(item), tile);
        }
    }
}

// The rows handed out lie in the decoder's buffer and stay valid until the next
// item; an item too large to keep the buffer for decodes into an image instead.
TEST(TScreenItemDecoder, EachItemReplacesTheLastOnesPixels)
{
    TScreenItemDecoder decoder;
    const QImage first = pattern(8, 8);
    const QImage second = pattern(8, 8).mirrored(true, false);
    TScreenItemDecoder::TItem a;
    ASSERT_EQ(
        decoder.decode(header(0, 8, 8), TPeerCodec::zlibCompress(TTestHostScreen::bmp32(first)), a),
        TScreenItemDecoder::Draw);
    EXPECT_EQ(shown(a), first);
    TScreenItemDecoder::TItem b;
    ASSERT_EQ(decoder.decode(header(0, 8, 8),
                             TPeerCodec::zlibCompress(TTestHostScreen::bmp32(second)), b),
              TScreenItemDecoder::Draw);
    EXPECT_EQ(shown(b), second);
    // Equal addresses mean b's rows overwrote a's, so a's pixels are stale once b is decoded.
    EXPECT_EQ(a.pixels.firstRow, b.pixels.firstRow); // one buffer, reused

    // 4096 x 4096 pixels need more than the kept buffer may hold.
    const QImage big(4096, 4100, QImage::Format_RGB32);
    // 4096 * 4100 * 4 = 67,174,400 bytes, which must exceed the limit for the image path to be
    // taken.
    ASSERT_GT(qint64(big.width()) * big.height() * 4, TScreenItemDecoder::MaxKeptBuffer);
    QImage filled = big;
    // A single colour compresses to a small payload despite the size.
    filled.fill(qRgb(10, 20, 30));
    TScreenItemDecoder::TItem c;
    ASSERT_EQ(decoder.decode(header(0, 4096, 4100),
                             TPeerCodec::zlibCompress(TTestHostScreen::bmp32(filled)), c),
              TScreenItemDecoder::Draw);
    EXPECT_FALSE(c.hasPixels());
    ASSERT_EQ(c.image.size(), filled.size());
    // The bottom-right pixel lies in the last picture row, which bottom-up storage puts first, so
    // it checks both ends of the copy.
    EXPECT_EQ(c.image.pixel(4095, 4099), qRgb(10, 20, 30));
}

} // namespace
