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
    // 32 here is a bit count of 32 with no compression (BI_RGB).
    if (bitCount != 32)
        return QImage();
    if (width <= 0 || height <= 0)
        return QImage();

    // The host chooses width, height and offset, so every row must lie inside the
    // data before any image is allocated. The row length fits in 64 bits; the
    // product with the height might not, so the height is bounded by a division.
    const qint64 rowLength = qint64(width) * 4;
    if (pixelOffset < 0 || pixelOffset > data.size())
        return QImage();
    const qint64 available = qint64(data.size()) - pixelOffset;
    if (height > available / rowLength)
        return QImage();

    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return QImage();
    // Rows are stored bottom-up; each pixel is B, G, R, A in the file, which is
    // the little-endian form of an ARGB32 value.
    for (qint32 i = 0; i < height; ++i) {
        const char* row = data.constData() + pixelOffset + rowLength * (height - 1 - i);
        qFromLittleEndian<quint32>(row, width, image.scanLine(i));
    }
    return image;
}
