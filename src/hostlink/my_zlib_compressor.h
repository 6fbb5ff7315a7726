#pragma once

#include <QByteArray>

// Plain zlib streams (RFC 1950, no length prefix) for every compressed payload:
// compressed with zlib, inflated whole through TZlibInflater.
// Static operations only; no state, any thread.
class TMyZLibCompressor
{
public:
    TMyZLibCompressor() = delete;

    // Largest output a decompression may produce; a stream that would inflate past it
    // is treated as damaged (peers and files decide what we inflate).
    static constexpr int MaxDecompressedSize = 256 * 1024 * 1024;

    // Empty in: empty out, true. Otherwise out = zlib stream of in at level (-1 =
    // zlib's default); false (out empty) when the library produced nothing.
    static bool gzipCompress(QByteArray in, QByteArray& out, int level);
    // out = the inflated data; true exactly when that is not empty. Null, damaged,
    // truncated or oversized input: out empty, false.
    static bool gzipDecompress(const QByteArray& in, QByteArray& out);
    // gzipDecompress with a cap of maxSize bytes instead of MaxDecompressedSize.
    static bool gzipDecompressBounded(const QByteArray& in, QByteArray& out, int maxSize);
};
