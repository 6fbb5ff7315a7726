/*
 * Notes each write with its time on the test's clock under one mutex, waking any thread blocked in
 * waitFor, and lets the test read a copy at any time.
 */
#include "support/support_hand_over_socket.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

bool THandOverSocket::writeData(QByteArray data)
{
    {
        QMutexLocker locker(&lock);
        // The time is taken before any bytes are sent, so it marks the hand-over rather than the
        // send.
        fHandOvers.append({data, clock.elapsed()});
        changed.wakeAll();
    }
    return passOn ? TTCPSocket::writeData(data) : true;
}

QList<THandOverSocket::THandOver> THandOverSocket::handOvers()
{
    QMutexLocker locker(&lock);
    return fHandOvers;
}

bool THandOverSocket::waitFor(const std::function<bool(const QList<THandOver>&)>& done,
                              int timeoutMs, QList<THandOver>& seen)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&lock);
    while (!done(fHandOvers))
        if (!changed.wait(&lock, deadline))
            break;
    seen = fHandOvers;
    // Checked once more after the loop, because the loop also ends when the wait times out.
    return done(fHandOvers);
}
