#include "session/screen_item_decoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

#include "hostlink/my_zlib_compressor.h"
#include "session/fr_render_frame.h"
#include "session/send_record.h"

TScreenItemDecoder::TResult TScreenItemDecoder::decode(const TSendRecord& header,
                                                       const QByteArray& payload, TItem& item)
{
    item = TItem();
    const qint64 width = qint64(header.right) - header.left;
    const qint64 height = qint64(header.bottom) - header.top;
    const bool sized = width > 0 && height > 0 && width <= TRenderFrame::MaxHostScreenSide &&
                       height <= TRenderFrame::MaxHostScreenSide;
    if (header.kind == TSendRecord::KindJpeg) {
        item.image = sized ? decodeJpeg(payload, int(width), int(height)) : QImage();
        return item.image.isNull() ? Refresh : Draw;
    }
    // The item's rectangle says how many pixels it carries: at most four bytes each
    // plus the BMP headers. A stream that inflates past that is damaged.
    const qint64 cap =
        std::min<qint64>(sized ? width * height * 4 + BmpHeaderAllowance : BmpHeaderAllowance,
                         TMyZLibCompressor::MaxDecompressedSize);
    const qint64 room = TZlibInflater::roomFor(payload, cap);
    QByteArray local;
    QByteArray& buffer = room <= MaxKeptBuffer ? fInflated : local;
    if (buffer.size() < room)
        buffer.resize(int(room));
    const qint64 produced = fInflater.inflateInto(payload, buffer.data(), room);
    if (produced <= 0)
        return Broken;
    const QByteArray bmp = QByteArray::fromRawData(buffer.constData(), int(produced));
    // The common case, 32-bit rows, is drawn straight from the inflated bytes, which
    // stay as they are until the next item is inflated into the same buffer.
    if (&buffer == &fInflated &&
        TGraphicUtils::readBmpHeader(bmp, TRenderFrame::MaxHostScreenSide, item.pixels) &&
        item.pixels.bitCount == 32)
        return Draw;
    item.pixels = TGraphicUtils::TBmpPixels();
    if (!decodeBmpInto(bmp, fImage))
        return Refresh;
    item.image = fImage;
    return Draw;
}

QImage TScreenItemDecoder::decodeBmp(const QByteArray& data)
{
    QImage image;
    return decodeBmpInto(data, image) ? image : QImage();
}

bool TScreenItemDecoder::decodeBmpInto(const QByteArray& data, QImage& target)
{
    TGraphicUtils::TBmpPixels pixels;
    if (!TGraphicUtils::readBmpHeader(data, TRenderFrame::MaxHostScreenSide, pixels))
        return false;
    if (pixels.bitCount != 32) {
        target = QImage::fromData(data, "BMP");
        return !target.isNull();
    }
    // The common case of screen tiles, read straight into the image. Hosts leave the
    // fourth byte undefined: every pixel is made opaque.
    if (target.size() != pixels.size || target.format() != QImage::Format_RGB32 ||
        !target.isDetached())
        target = QImage(pixels.size, QImage::Format_RGB32);
    if (target.isNull())
        return false;
    TGraphicUtils::copyBmp32Rows(pixels, target, true);
    return true;
}

QImage TScreenItemDecoder::decodeJpeg(const QByteArray& data, int maxWidth, int maxHeight)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    // The size comes from the file's header: checked before the pixels are allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxWidth || size.height() > maxHeight)
        return QImage();
    return reader.read();
}
