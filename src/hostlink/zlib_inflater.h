#pragma once

#include <QByteArray>

#include <memory>

struct libdeflate_decompressor;

// Inflates whole zlib streams (RFC 1950) held in memory, in one call each, with one
// decompressor kept from stream to stream. Streams that arrive in pieces go through
// zlib itself; this is for payloads that are complete before they are inflated.
//
// Every output is bounded by the caller: a stream that needs more room than it is
// given fails like a damaged one, so a peer never decides how much we allocate.
// Bytes after the end of the stream are ignored.
//
// Threads: an object is used by one thread at a time.
class TZlibInflater
{
public:
    // zlib never expands data more than about 1032 times: no stream of n bytes
    // needs more room than n * MaxExpansion + 64.
    static constexpr qint64 MaxExpansion = 1032;

    TZlibInflater();
    ~TZlibInflater();
    TZlibInflater(const TZlibInflater&) = delete;
    TZlibInflater& operator=(const TZlibInflater&) = delete;

    // The room the stream in can need at most, capped at maxSize.
    static qint64 roomFor(const QByteArray& in, qint64 maxSize);

    // Inflates in into the first room bytes of out; the bytes produced, or -1 for an
    // empty, damaged or truncated stream, one that inflates to nothing and one that
    // needs more than room bytes.
    qint64 inflateInto(const QByteArray& in, char* out, qint64 room);
    // out = the inflated stream, at most maxSize bytes; false (out empty) otherwise.
    // The buffer grows in steps, so a small stream under a large cap costs no large
    // allocation.
    bool inflateBounded(const QByteArray& in, QByteArray& out, qint64 maxSize);

private:
    enum TResult { Inflated, NeedsRoom, Damaged };
    TResult inflateOnce(const QByteArray& in, char* out, qint64 room, qint64& produced);

    struct TFree
    {
        void operator()(libdeflate_decompressor* decompressor) const;
    };
    std::unique_ptr<libdeflate_decompressor, TFree> fDecompressor;
};
