#include "foundations/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr size_t LargePageBytes = size_t(2) << 20;

struct TPixelMapping
{
    void* start;
    size_t length;
};

void unmapPixels(void* info)
{
    auto* mapping = static_cast<TPixelMapping*>(info);
    munmap(mapping->start, mapping->length);
    delete mapping;
}

} // namespace

QImage TLargePages::image(QSize size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    if (size.isEmpty() || depth <= 0)
        return QImage();
    // Lines as QImage lays them out itself: 32-bit aligned.
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) >> 5) << 2;
    const qint64 bytes = bytesPerLine * size.height();
    if (bytesPerLine > std::numeric_limits<int>::max() || bytes > std::numeric_limits<int>::max())
        return QImage();
    if (size_t(bytes) < LargePageBytes) {
        QImage plain(size, format);
        if (!plain.isNull())
            std::memset(plain.bits(), 0, size_t(plain.sizeInBytes()));
        return plain;
    }
    // A mapping of its own, aligned to a large page, so that the kernel can back all
    // of it with large pages; the slack around the aligned part goes straight back.
    const size_t length = (size_t(bytes) + LargePageBytes - 1) & ~(LargePageBytes - 1);
    void* mapped = mmap(nullptr, length + LargePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return QImage();
    const auto base = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (base + LargePageBytes - 1) & ~uintptr_t(LargePageBytes - 1);
    if (aligned > base)
        munmap(mapped, aligned - base);
    const uintptr_t end = base + length + LargePageBytes;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    auto* start = reinterpret_cast<uchar*>(aligned);
    // Only advice: a kernel without transparent huge pages gives small ones.
    madvise(start, length, MADV_HUGEPAGE);
    auto* mapping = new TPixelMapping{start, length};
    QImage result(start, size.width(), size.height(), int(bytesPerLine), format, unmapPixels,
                  mapping);
    if (result.isNull())
        unmapPixels(mapping);
    return result;
}
