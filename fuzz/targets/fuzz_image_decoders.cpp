// The decoders behind screen items, one at a time: the whole-stream inflater (into a
// caller's buffer and bounded), the general zlib reader, BMP and JPEG, and the
// screen-item decoder as the stream reader calls it. The first byte chooses the
// decoder and the bound.

#include "foundations/graphic_utils.h"
#include "fuzz_target.h"
#include "hostlink/my_zlib_compressor.h"
#include "hostlink/zlib_inflater.h"
#include "session/screen_item_decoder.h"
#include "session/send_record.h"

QOR_FUZZ_TARGET(image_decoders)
{
    TFuzzInput input(data, size);
    const uint8_t choice = input.byte();
    // Bounds small enough that the fuzzer reaches them.
    const int bound = 1 << (choice >> 3 & 0x0f);
    switch (choice % 7) {
    case 0: {
        const QByteArray bytes = input.rest();
        QByteArray out(bound, Qt::Uninitialized);
        TZlibInflater().inflateInto(bytes, out.data(), out.size());
        break;
    }
    case 1: {
        const QByteArray bytes = input.rest();
        QByteArray out;
        TMyZLibCompressor::gzipDecompressBounded(bytes, out, bound);
        break;
    }
    case 2: {
        const QByteArray bytes = input.rest();
        QByteArray out;
        TMyZLibCompressor::gzipDecompress(bytes, out);
        break;
    }
    case 3: {
        const QByteArray bytes = input.rest();
        TScreenItemDecoder::decodeBmp(bytes);
        TGraphicUtils::loadBmp32FromData(bytes);
        break;
    }
    case 4: {
        QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
        TScreenItemDecoder::decodeBmpInto(input.rest(), target);
        break;
    }
    case 5:
        TScreenItemDecoder::decodeJpeg(input.rest(), bound, bound);
        break;
    default: {
        // An item header (kind, rectangle) in front of the payload, as the reader
        // hands it over.
        const QByteArray head = input.take(TSendRecord::HeaderSize);
        const TSendRecord header = TSendRecord::fromBytes(head.constData(), head.size());
        const QByteArray payload = input.rest();
        static TScreenItemDecoder decoder; // kept between items, as the reader keeps it
        TScreenItemDecoder::TItem item;
        if (!payload.isEmpty() &&
            decoder.decode(header, payload, item) == TScreenItemDecoder::Draw && item.hasPixels()) {
            // The rows it hands out must lie where they can be read.
            volatile quint32 sum = 0;
            const uchar* row = item.pixels.firstRow;
            for (int y = 0; y < item.size().height(); ++y, row += item.pixels.stride)
                sum = sum + row[0] + row[item.size().width() * 4 - 1];
        }
        break;
    }
    }
    return 0;
}
