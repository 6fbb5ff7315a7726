/*
 * Sleeps in slices of at most StepMs, checking the calling thread's interruption flag before each
 * slice and once more at the end.
 */
#include "foundations/thread_sleep.h"

#include <QThread>

bool TThreadSleep::sleepInterruptibly(int ms)
{
    QThread* self = QThread::currentThread();
    while (ms > 0) {
        if (self->isInterruptionRequested())
            return false;
        const int step = ms < StepMs ? ms : StepMs;
        QThread::msleep(static_cast<unsigned long>(step));
        ms -= step;
    }
    return !self->isInterruptionRequested();
}
