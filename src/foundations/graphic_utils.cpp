#include "foundations/graphic_utils.h"

#include <QtEndian>

#include <cstring>

namespace {

// A 32-bit little-endian field of the file. Fails only when not even its first
// byte lies inside the data; a field cut short by the end has its missing high
// bytes zero.
bool readField(const QByteArray& data, qint64 offset, qint32& value)
{
    if (offset < 0 || offset >= data.size())
        return false;
    uchar bytes[4] = {0, 0, 0, 0};
    const qint64 available = qMin<qint64>(4, data.size() - offset);
    std::memcpy(bytes, data.constData() + offset, size_t(available));
    value = qFromLittleEndian<qint32>(bytes);
    return true;
}

} // namespace

bool TGraphicUtils::locateBmpRows(const QByteArray& data, qint64 pixelOffset, qint64 width,
                                  qint64 height, int bitCount, TBmpPixels& pixels)
{
    pixels = TBmpPixels();
    const bool topDown = height < 0;
    const qint64 rows = topDown ? -height : height;
    if (width <= 0 || rows <= 0 || bitCount <= 0 || bitCount > 64 || pixelOffset < 0 ||
        pixelOffset > data.size())
        return false;
    // Rows are padded to four bytes. The row length fits in 64 bits for any 32-bit
    // width; its product with the row count might not, so that is bounded by a division.
    const qint64 rowBytes = ((width * bitCount + 31) / 32) * 4;
    if (rows > (qint64(data.size()) - pixelOffset) / rowBytes)
        return false;
    const auto* start = reinterpret_cast<const uchar*>(data.constData()) + pixelOffset;
    pixels.firstRow = topDown ? start : start + (rows - 1) * rowBytes;
    pixels.stride = topDown ? rowBytes : -rowBytes;
    pixels.size = QSize(int(width), int(rows));
    pixels.bitCount = bitCount;
    return true;
}

bool TGraphicUtils::readBmpHeader(const QByteArray& data, int maxSide, TBmpPixels& pixels)
{
    constexpr int FileHeader = 14;
    constexpr int MinInfoHeader = 40;
    constexpr quint32 Uncompressed = 0;
    constexpr quint32 BitFields = 3;
    pixels = TBmpPixels();
    if (data.size() < FileHeader + MinInfoHeader || data[0] != 'B' || data[1] != 'M')
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint64 offset = qFromLittleEndian<quint32>(bytes + 10);
    const qint64 width = qFromLittleEndian<qint32>(bytes + 18);
    const qint64 height = qFromLittleEndian<qint32>(bytes + 22);
    const int bits = qFromLittleEndian<quint16>(bytes + 28);
    const quint32 compression = qFromLittleEndian<quint32>(bytes + 30);
    if (width > maxSide || height > maxSide || -height > maxSide)
        return false;
    if (compression != Uncompressed && compression != BitFields)
        return false; // run-length files are not screen tiles
    if (offset < FileHeader + MinInfoHeader)
        return false;
    return locateBmpRows(data, offset, width, height, bits, pixels);
}

void TGraphicUtils::copyBmp32Rows(const TBmpPixels& pixels, QImage& target, bool opaque)
{
    const quint32 alpha = opaque ? 0xFF000000u : 0;
    const uchar* src = pixels.firstRow;
    const int width = pixels.size.width();
    for (int y = 0; y < pixels.size.height(); ++y, src += pixels.stride) {
        auto* dst = reinterpret_cast<quint32*>(target.scanLine(y));
        if (!opaque) {
            qFromLittleEndian<quint32>(src, width, dst);
            continue;
        }
        for (int x = 0; x < width; ++x)
            dst[x] = qFromLittleEndian<quint32>(src + x * 4) | alpha;
    }
}

QImage TGraphicUtils::loadBmp32FromData(const QByteArray& data)
{
    qint32 pixelOffset = 0;
    qint32 width = 0;
    qint32 height = 0;
    qint32 bitCount = 0;
    qint32 imageSize = 0; // read like the others, not used
    if (!readField(data, 10, pixelOffset) || !readField(data, 18, width) ||
        !readField(data, 22, height) || !readField(data, 28, bitCount) ||
        !readField(data, 34, imageSize))
        return QImage();
    // 32 here is a bit count of 32 with no compression (BI_RGB); only bottom-up
    // files, as the host writes its cursor shapes.
    TBmpPixels pixels;
    if (bitCount != 32 || height <= 0 ||
        !locateBmpRows(data, pixelOffset, width, height, bitCount, pixels))
        return QImage();
    QImage image(pixels.size, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    copyBmp32Rows(pixels, image, false);
    return image;
}
