#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The program's heap on large pages. A large address book is hundreds of megabytes
// of small records; with the kernel's transparent huge pages on "madvise" (what
// most distributions ship), every 4 KiB of that heap costs a page fault when it is
// first touched, and on a large book those faults are a good part of the start.
// glibc puts its heaps on huge pages only when its tunable glibc.malloc.hugetlb says
// so, and it reads its tunables from the environment once, when the process starts.
// So the program starts itself once more with the tunable added, before it has done
// anything else.
//
// That second start costs a whole process start (loading every library again, tens
// of milliseconds), which the large pages pay back only from books of some ten
// thousand connections on: the program starts again only when its books are larger
// than a few thousand connections.
//
// A setting of glibc.malloc.hugetlb already in the environment is left as it is; a
// process running with raised privileges (where glibc ignores tunables) is not
// started again; when starting again fails the program just goes on.
//
// Threads: call it first thing in main, before any thread exists.
class TLargePages
{
public:
    TLargePages() = delete;

    // Marks the second start, so that it does not start itself once more; removed
    // from the environment again there, so that nothing the program starts sees it.
    // It carries the process's name: started through /proc/self/exe the kernel would
    // name it "exe", and tools that find the program by name (pkill, top) would not.
    static constexpr const char* RestartedVariable = "QOR_VIEWER_LARGE_PAGES";
    static constexpr const char* Tunable = "glibc.malloc.hugetlb";
    // Books smaller than this together never start the program a second time.
    static constexpr long long MinBookBytes = 8LL << 20;

    // Starts the program again (same executable, arguments and process id) with the
    // tunable set, when that is wanted for books of bookBytes; returns only when it
    // is not.
    static void useForHeap(char* argv[], long long bookBytes);

    // The bytes of the address books (*.xml) in the folder, without reading them.
    static long long bookBytesIn(const QString& folder);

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

    // The value GLIBC_TUNABLES takes for the second start, given its current value
    // (null when unset); empty when the current value already sets the tunable.
    static const char* tunablesWith(const char* current, char* buffer, unsigned long size);
};
