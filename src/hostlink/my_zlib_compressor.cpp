#include "hostlink/my_zlib_compressor.h"

#include <zlib.h>

#include "hostlink/zlib_inflater.h"

bool TMyZLibCompressor::gzipCompress(QByteArray in, QByteArray& out, int level)
{
    out.clear();
    if (in.isEmpty())
        return true;

    // One-shot compression into a buffer of zlib's worst-case size.
    uLongf length = compressBound(static_cast<uLong>(in.size()));
    QByteArray buffer;
    buffer.resize(static_cast<int>(length));
    const int rc = compress2(reinterpret_cast<Bytef*>(buffer.data()), &length,
                             reinterpret_cast<const Bytef*>(in.constData()),
                             static_cast<uLong>(in.size()), level);
    if (rc != Z_OK || length == 0)
        return false;
    buffer.resize(static_cast<int>(length));
    out = buffer;
    return true;
}

bool TMyZLibCompressor::gzipDecompress(const QByteArray& in, QByteArray& out)
{
    return gzipDecompressBounded(in, out, MaxDecompressedSize);
}

bool TMyZLibCompressor::gzipDecompressBounded(const QByteArray& in, QByteArray& out, int maxSize)
{
    // The stream is whole in memory: inflated in one call, into a buffer that grows
    // only as far as the cap; a stream that would grow past it is refused like a
    // damaged one.
    TZlibInflater inflater;
    return inflater.inflateBounded(in, out, maxSize);
}
