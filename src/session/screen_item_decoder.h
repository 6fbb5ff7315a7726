#pragma once

#include <QByteArray>
#include <QImage>

#include "foundations/graphic_utils.h"
#include "hostlink/zlib_inflater.h"

struct TSendRecord;

// Turns one image item of a screen-update block into pixels ready to draw: zlib
// items (a BMP file inside) are inflated into a buffer kept from item to item and
// their 32-bit rows are handed out where they lie, other BMPs and JPEG items are
// decoded into an image. No thread and no widget of its own.
//
// Every size comes from the host: the inflate buffer is bounded by what the item's
// rectangle can hold, and a BMP or JPEG is decoded only when its pixels are really
// there and its sides are within a screen's.
//
// Threads: used by one thread at a time (the stream reader).
class TScreenItemDecoder
{
public:
    // Room for a BMP file's headers, bit masks and palette beside the pixels.
    static constexpr qint64 BmpHeaderAllowance = 2048;
    // Inflate buffers up to this size are kept between items: a fresh multi-megabyte
    // buffer per full-screen item costs more in page faults than inflating it.
    static constexpr qint64 MaxKeptBuffer = 64 * 1024 * 1024;

    enum TResult {
        Draw,    // the item's pixels are ready
        Refresh, // the item did not decode: its area stays stale until the host sends it again
        Broken,  // the payload does not inflate: the stream is damaged
    };

    // A decoded item: rows inside the decoder's inflate buffer, valid until the next
    // decode, or an image.
    struct TItem
    {
        TGraphicUtils::TBmpPixels pixels;
        QImage image;
        bool hasPixels() const { return pixels.firstRow != nullptr; }
        QSize size() const { return hasPixels() ? pixels.size : image.size(); }
    };

    // Decodes the payload of an image item (kinds 0, 6, 7 and 14) into item.
    TResult decode(const TSendRecord& header, const QByteArray& payload, TItem& item);

    // A BMP file whose pixel data the bytes really hold as an opaque image (a header
    // that promises more pixels than follow gives a null image without an allocation).
    static QImage decodeBmp(const QByteArray& data);
    // The same into target, reusing its pixels when it has the right size and nobody
    // else shares it; false (target untouched or null) when it does not decode.
    static bool decodeBmpInto(const QByteArray& data, QImage& target);
    // A JPEG file no larger than maxWidth x maxHeight; null otherwise.
    static QImage decodeJpeg(const QByteArray& data, int maxWidth, int maxHeight);

private:
    TZlibInflater fInflater;
    QByteArray fInflated;
    QImage fImage;
};
