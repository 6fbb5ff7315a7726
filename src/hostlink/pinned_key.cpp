/*
 * Applies the pin rule under the record's lock: pinOrMatch pins a first key or compares later
 * ones; replace overwrites the pin.
 */
#include "hostlink/pinned_key.h"

#include <QMutexLocker>

TPinnedKey::TCheck TPinnedKey::pinOrMatch(QRecursiveMutex* lock, QByteArray& pinned,
                                          const QByteArray& presented)
{
    QByteArray kept;
    {
        QMutexLocker locker(lock);
        if (pinned.isEmpty()) {
            pinned = presented;
            return PinnedNow;
        }
        kept = pinned;
    }
    // Compared on the copy, outside the lock.
    return kept == presented ? Matches : Differs;
}

void TPinnedKey::replace(QRecursiveMutex* lock, QByteArray& pinned, const QByteArray& presented)
{
    QMutexLocker locker(lock);
    pinned = presented;
}
