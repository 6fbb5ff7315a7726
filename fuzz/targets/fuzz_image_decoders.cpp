// The decoders behind screen items, one at a time: bounded zlib inflate (both the
// reader's and the general one), BMP and JPEG. The first byte chooses the decoder and
// the bound.

#include "fuzz_target.h"
#include "hostlink/my_zlib_compressor.h"
#include "session/render_input_thread.h"

QOR_FUZZ_TARGET(image_decoders)
{
    TFuzzInput input(data, size);
    const uint8_t choice = input.byte();
    const QByteArray bytes = input.rest();
    // Bounds small enough that the fuzzer reaches them.
    const int bound = 1 << (choice >> 3 & 0x0f);
    switch (choice % 6) {
    case 0: {
        QByteArray out;
        TRenderInputThread::inflateBounded(bytes, out, bound);
        break;
    }
    case 1: {
        QByteArray out;
        TMyZLibCompressor::gzipDecompressBounded(bytes, out, bound);
        break;
    }
    case 2: {
        QByteArray out;
        TMyZLibCompressor::gzipDecompress(bytes, out);
        break;
    }
    case 3:
        TRenderInputThread::decodeBmp(bytes);
        break;
    case 4: {
        QImage target(8, 8, QImage::Format_ARGB32_Premultiplied);
        TRenderInputThread::decodeBmpInto(bytes, target);
        break;
    }
    default:
        TRenderInputThread::decodeJpeg(bytes, bound, bound);
        break;
    }
    return 0;
}
