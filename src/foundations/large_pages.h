#pragma once

// The program's heap on large pages. A large address book is hundreds of megabytes
// of small records; with the kernel's transparent huge pages on "madvise" (what
// most distributions ship), every 4 KiB of that heap costs a page fault when it is
// first touched, and on a large book those faults are about a third of the start.
// glibc puts its heaps on huge pages only when its tunable glibc.malloc.hugetlb says
// so, and it reads its tunables from the environment once, when the process starts.
// So the program starts itself once more with the tunable added, before it has done
// anything else.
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
    static constexpr const char* RestartedVariable = "QOR_VIEWER_LARGE_PAGES";
    static constexpr const char* Tunable = "glibc.malloc.hugetlb";

    // Starts the program again (same executable, arguments and process id) with the
    // tunable set, when that is wanted; returns only when it is not.
    static void useForHeap(char* argv[]);

    // The value GLIBC_TUNABLES takes for the second start, given its current value
    // (null when unset); empty when the current value already sets the tunable.
    static const char* tunablesWith(const char* current, char* buffer, unsigned long size);
};
