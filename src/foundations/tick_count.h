#pragma once

#include <QElapsedTimer>
#include <QRecursiveMutex>

// The process-wide millisecond clock. Any thread may read it; readings are
// serialised by tickLock and never go backwards (the timer is monotonic).
class TTickCount
{
public:
    TTickCount();

    // Milliseconds since the process-wide clock was created; 0 before it exists.
    static qint64 getTickCount();
    qint64 getInternalTickCount();

    static TTickCount* fCurrent;

private:
    QElapsedTimer timer;
    QRecursiveMutex tickLock;
};
