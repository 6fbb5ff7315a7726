#include "hostlink/my_zlib_compressor.h"

#include <zlib.h>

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
    out.clear();
    if (in.isEmpty())
        return false;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    stream.avail_in = static_cast<uInt>(in.size());

    // Inflate piece by piece so that the size the sender made us produce is checked
    // before the data is kept; a stream that would grow past the cap is refused like a
    // damaged one.
    constexpr int ChunkSize = 64 * 1024;
    QByteArray chunk(ChunkSize, Qt::Uninitialized);
    QByteArray result;
    bool ok = false;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = ChunkSize;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break; // damaged data, preset dictionary or no progress (truncated input)
        const int produced = ChunkSize - static_cast<int>(stream.avail_out);
        if (produced > maxSize - result.size())
            break;
        result.append(chunk.constData(), produced);
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break; // all input used and the stream has not ended: truncated
    }
    inflateEnd(&stream);

    if (!ok || result.isEmpty())
        return false;
    out = result;
    return true;
}
