/*
 * Helpers for tests that wait: one runs the event loop until a condition holds, and the other two
 * count this process's threads and poll that count without running the event loop.
 */
#include "support/support_wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest/QTest>

bool processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    return QTest::qWaitFor(done, timeoutMs);
}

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
        if (timer.elapsed() > timeoutMs)
            return false;
        // The poll sleeps instead of processing events, so it runs no queued work while it waits.
        QThread::msleep(10);
    }
    return true;
}
