#pragma once

#include <QRecursiveMutex>

// The pair of locks that the input thread and the output thread of one connection
// share so that they never interleave their reads or their writes on the socket.
//
// Threads: readLock is held by the input thread while it waits for and reads one
// unit of input; writeLock is held by whichever thread writes one unit of output,
// from its first byte to its last.
// Lock order: readLock, then writeLock (the input thread may answer while it reads);
// never readLock while holding writeLock. The output thread never takes readLock.
// The object lives on the stack of the thread that starts the pair and outlives both.
class TIOSynchronizer
{
public:
    TIOSynchronizer();
    TIOSynchronizer(const TIOSynchronizer&) = delete;
    TIOSynchronizer& operator=(const TIOSynchronizer&) = delete;

    QRecursiveMutex readLock;
    QRecursiveMutex
        writeLock; // Lock ordering: may be taken while holding readLock, never the reverse
};
