#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include "foundations/graphic_utils.h"

namespace {

struct BmpHeader
{
    qint32 width = 2;
    qint32 height = 2;
    quint16 bitCount = 32;
    quint32 compression = 0; // BI_RGB
    qint32 pixelOffset = 54;
};

void putLe32(QByteArray& data, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, data.data() + offset);
}

// A BMP file with a 40-byte info header; pixels are given as ARGB values, bottom
// row first, as the file stores them.
QByteArray makeBmp(const BmpHeader& h, const QVector<quint32>& bottomUpPixels)
{
    QByteArray data(54, '\0');
    data[0] = 'B';
    data[1] = 'M';
    putLe32(data, 2, quint32(54 + bottomUpPixels.size() * 4));
    putLe32(data, 10, quint32(h.pixelOffset));
    putLe32(data, 14, 40);
    putLe32(data, 18, quint32(h.width));
    putLe32(data, 22, quint32(h.height));
    qToLittleEndian<quint16>(1, data.data() + 26);
    qToLittleEndian<quint16>(h.bitCount, data.data() + 28);
    putLe32(data, 30, h.compression);
    putLe32(data, 34, quint32(bottomUpPixels.size() * 4));
    for (quint32 pixel : bottomUpPixels) {
        char bytes[4];
        qToLittleEndian<quint32>(pixel, bytes);
        data.append(bytes, 4);
    }
    return data;
}

// Bottom row: red, green; top row: blue, half-transparent white.
const QVector<quint32> TwoByTwo = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF};

TEST(GraphicUtilsBmp, ThirtyTwoBitFileGivesArgbImageWithRowsFlipped)
{
    const QImage image = TGraphicUtils::loadBmp32FromData(makeBmp(BmpHeader(), TwoByTwo));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(2, 2));
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FFu); // the file's last row is the top row
    EXPECT_EQ(image.pixel(1, 0), 0x80FFFFFFu); // alpha from the fourth byte
    EXPECT_EQ(image.pixel(0, 1), 0xFFFF0000u);
    EXPECT_EQ(image.pixel(1, 1), 0xFF00FF00u);
}

TEST(GraphicUtilsBmp, ImageDoesNotReferToTheInput)
{
    QByteArray data = makeBmp(BmpHeader(), TwoByTwo);
    const QImage image = TGraphicUtils::loadBmp32FromData(data);
    data.fill('\0');
    data.clear();
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FFu);
}

// The toolkit's own BMP reader sees the same colours (it ignores alpha in BI_RGB files).
TEST(GraphicUtilsBmp, AgreesWithTheToolkitsBmpReader)
{
    BmpHeader h;
    h.width = 3;
    h.height = 2;
    const QVector<quint32> pixels = {0xFF102030, 0xFF405060, 0xFF708090,
                                     0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203};
    const QByteArray data = makeBmp(h, pixels);
    const QImage ours = TGraphicUtils::loadBmp32FromData(data);
    QImage reference;
    ASSERT_TRUE(reference.loadFromData(data, "BMP"));
    ASSERT_EQ(ours.size(), reference.size());
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x)
            EXPECT_EQ(ours.pixel(x, y) & 0xFFFFFF, reference.pixel(x, y) & 0xFFFFFF)
                << x << "," << y;
}

TEST(GraphicUtilsBmp, AnythingOutsideTheSubsetGivesANullImage)
{
    const QByteArray valid = makeBmp(BmpHeader(), TwoByTwo);
    auto with = [&](auto change) {
        BmpHeader h;
        change(h);
        return makeBmp(h, TwoByTwo);
    };
    const struct
    {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"34 bytes", valid.left(34)},
        {"last row cut short", valid.left(valid.size() - 1)},
        {"only the header", valid.left(54)},
        {"24-bit", with([](BmpHeader& h) { h.bitCount = 24; })},
        {"8-bit", with([](BmpHeader& h) { h.bitCount = 8; })},
        {"bit fields", with([](BmpHeader& h) { h.compression = 3; })},
        {"negative height (top-down)", with([](BmpHeader& h) { h.height = -2; })},
        {"zero width", with([](BmpHeader& h) { h.width = 0; })},
        {"negative width", with([](BmpHeader& h) { h.width = -2; })},
        {"zero height", with([](BmpHeader& h) { h.height = 0; })},
        {"offset past the end", with([](BmpHeader& h) { h.pixelOffset = 70; })},
        {"negative offset", with([](BmpHeader& h) { h.pixelOffset = -4; })},
        {"huge offset", with([](BmpHeader& h) { h.pixelOffset = 0x7FFFFFF0; })},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(TGraphicUtils::loadBmp32FromData(c.data).isNull()) << c.name;
}

// The sizes come from the host: a tiny file that announces a huge image must be
// refused before any image is allocated, also where 32-bit products would wrap.
TEST(GraphicUtilsBmp, HugeSizesInATinyFileAreRefused)
{
    const struct
    {
        qint32 width, height;
    } cases[] = {
        {0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 1}, {1, 0x7FFFFFFF},
        {0x40000000, 4},                                   // width * 4 wraps to 0 in 32 bits
        {0x10000, 0x10000},       {65536, 1},      {2, 3}, // one row more than the data holds
    };
    for (const auto& c : cases) {
        BmpHeader h;
        h.width = c.width;
        h.height = c.height;
        EXPECT_TRUE(TGraphicUtils::loadBmp32FromData(makeBmp(h, TwoByTwo)).isNull())
            << c.width << "x" << c.height;
    }
}

// A field cut short by the end of the data reads with its missing high bytes zero;
// here the pixel data starts at offset 0, so 35 bytes are a whole 1x1 file.
TEST(GraphicUtilsBmp, FieldCutShortAtTheEndStillReads)
{
    QByteArray data(35, '\0');
    data[0] = 'B';
    data[1] = 'M';
    putLe32(data, 10, 0);
    putLe32(data, 18, 1);
    putLe32(data, 22, 1);
    putLe32(data, 28, 32);
    data[34] = 7;
    const QImage image = TGraphicUtils::loadBmp32FromData(data);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1, 1));
    EXPECT_EQ(image.pixel(0, 0), qFromLittleEndian<quint32>(data.constData()));
}

} // namespace
