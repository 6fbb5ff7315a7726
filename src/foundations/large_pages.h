#pragma once

#include <QImage>
#include <QSize>

// Memory on large pages for what the program writes all over, megabytes at a time.
// With the kernel's transparent huge pages on "madvise" (what most distributions
// ship), memory is backed by large pages only where the program asks for them; on
// 4 KiB pages every page costs a fault when it is first touched.
//
// The heap as a whole is glibc's: it lies on large pages only when the operator sets
// glibc's tunable glibc.malloc.hugetlb in GLIBC_TUNABLES before the program starts.
// The program never sets it itself: a process cannot change its own tunables, and
// starting itself again to do so fails under the dynamic loader or valgrind, runs a
// preloaded library twice and hands the tunable to every program it starts.
//
// Threads: image() may be called from any thread.
class TLargePages
{
public:
    TLargePages() = delete;

    // An image of that size and format whose pixels lie on large pages where the
    // kernel has them, whatever the tunable says. A remote screen's picture is
    // megabytes written all over from its first frame on: on 4 KiB pages its first
    // touch alone is thousands of page faults (tens of milliseconds on a virtual
    // machine) on the thread that draws or paints, and every pass over it walks as
    // many page-table entries. Images smaller than one large page are plain ones.
    // Null when the size is empty or too large for an image, or memory runs out.
    // The pixels start black (zero); copies share them as with any image, and they
    // go with the last copy.
    static QImage image(QSize size, QImage::Format format);
};
