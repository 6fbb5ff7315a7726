/*
 * Wraps one libdeflate decompressor for complete zlib streams. inflateOnce is the single call into
 * libdeflate and sorts its outcome into inflated, needs more room, or damaged. inflateInto makes
 * one try into a caller's buffer, and inflateBounded retries with growing buffers up to a cap that
 * roomFor derives from the stream size and the caller's limit.
 */
#include "hostlink/zlib_inflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <climits>

namespace {

// The first buffer a bounded inflate tries, unless the stream cannot need as much:
// most payloads inflate to a few times their size.
constexpr qint64 FirstRoom = 256 * 1024;
constexpr qint64 FirstRoomFactor = 8;
constexpr qint64 GrowthFactor = 4;

} // namespace

void TZlibInflater::TFree::operator()(libdeflate_decompressor* decompressor) const
{
    libdeflate_free_decompressor(decompressor);
}

// Allocation may fail; a null decompressor makes every inflate report Damaged.
TZlibInflater::TZlibInflater() : fDecompressor(libdeflate_alloc_decompressor()) {}

TZlibInflater::~TZlibInflater() = default;

qint64 TZlibInflater::roomFor(const QByteArray& in, qint64 maxSize)
{
    // For example, a 100-byte stream under a 1 MB limit gives min(1048576, 100 * 1032 + 64) =
    // 103264.
    return std::min<qint64>(maxSize, qint64(in.size()) * MaxExpansion + 64);
}

TZlibInflater::TResult TZlibInflater::inflateOnce(const QByteArray& in, char* out, qint64 room,
                                                  qint64& produced)
{
    produced = 0;
    if (!fDecompressor || in.isEmpty() || !out || room <= 0)
        return Damaged;
    size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(
        fDecompressor.get(), in.constData(), size_t(in.size()), out, size_t(room), &written);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        return NeedsRoom;
    // A stream that inflates to zero bytes counts as damaged, like a libdeflate error.
    if (result != LIBDEFLATE_SUCCESS || written == 0)
        return Damaged;
    produced = qint64(written);
    return Inflated;
}

qint64 TZlibInflater::inflateInto(const QByteArray& in, char* out, qint64 room)
{
    qint64 produced = 0;
    return inflateOnce(in, out, room, produced) == Inflated ? produced : -1;
}

bool TZlibInflater::inflateBounded(const QByteArray& in, QByteArray& out, qint64 maxSize)
{
    out.clear();
    // Also capped at INT_MAX, because QByteArray sizes are int.
    const qint64 cap = std::min<qint64>(roomFor(in, maxSize), INT_MAX);
    if (in.isEmpty() || cap <= 0)
        return false;
    // For example, a 1000-byte stream with a 10 MB limit has cap 1032064. It tries 262144 bytes
    // first, then 1048576 clipped to 1032064; if it still needs room there, it fails.
    qint64 room = std::min(cap, std::max(FirstRoom, qint64(in.size()) * FirstRoomFactor));
    QByteArray buffer;
    for (;;) {
        // The old contents are not needed: the stream is inflated again from its start.
        buffer = QByteArray();
        // Resizing the old buffer would copy its bytes into the larger block; starting empty
        // avoids that.
        buffer.resize(int(room));
        qint64 produced = 0;
        const TResult result = inflateOnce(in, buffer.data(), room, produced);
        if (result == Inflated) {
            buffer.truncate(int(produced));
            out = buffer;
            return true;
        }
        if (result == Damaged || room >= cap)
            return false;
        room = std::min(cap, room * GrowthFactor);
    }
}
