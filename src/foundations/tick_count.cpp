#include "foundations/tick_count.h"

#include <QMutexLocker>

// Created during static initialisation and never destroyed, so that tick counts
// are milliseconds since process start and stay valid until the process ends.
TTickCount* TTickCount::fCurrent = new TTickCount();

TTickCount::TTickCount()
{
    timer.start();
}

qint64 TTickCount::getTickCount()
{
    TTickCount* current = fCurrent;
    if (current == nullptr)
        return 0;
    return current->getInternalTickCount();
}

qint64 TTickCount::getInternalTickCount()
{
    QMutexLocker locker(&tickLock);
    return timer.elapsed();
}
