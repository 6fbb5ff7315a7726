#pragma once

#include <QByteArray>
#include <QRecursiveMutex>

// The pin rule for a key a peer presents, a host's certificate at login or an
// address-book server's certificate at sign-in: the first key seen is pinned and kept
// for every later connection, and every later key must equal it byte for byte. A key
// that differs replaces the pinned one only when the operator trusts it (replace).
//
// Threads: the pinned key is a field of a record that other threads read. Both
// operations take that record's lock around the field alone (no other lock is taken
// meanwhile) and compare outside it.
class TPinnedKey
{
public:
    TPinnedKey() = delete;

    enum TCheck {
        PinnedNow, // nothing was pinned: presented is pinned from now on
        Matches,   // presented equals the pinned key
        Differs,   // presented differs; the pinned key is kept
    };

    static TCheck pinOrMatch(QRecursiveMutex* lock, QByteArray& pinned,
                             const QByteArray& presented);
    static void replace(QRecursiveMutex* lock, QByteArray& pinned, const QByteArray& presented);
};
