/*
 * Helpers that poll until a condition holds or a time-out passes. processThreadCount counts the
 * entries of /proc/self/task. waitForThreadCount polls that count every 10 ms. processEventsUntil
 * pumps the event loop, including deferred deletions, between checks of its predicate.
 */
#include "support_threads.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

int processThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

bool waitForThreadCount(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (processThreadCount() > count) {
        // The time-out is only checked while the count is still too high, so a count already at
        // the target returns true even with a zero time-out.
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Deferred deletions are sent explicitly, so a predicate that waits for a deleteLater'd
        // window to be released can become true.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(2);
    }
    return true;
}
