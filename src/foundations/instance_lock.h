#pragma once

#include <QLockFile>
#include <QString>

// One viewer per data folder. The main window writes every book and the options at
// exit, whatever it read at start: a second viewer on the same folder would write its
// copy over the first one's edits, or the first one over the second's. So the first
// viewer takes a lock file in the data folder before it reads anything there and keeps
// it while it runs; a viewer that finds the lock held tells the operator and ends
// before it has read or written anything.
//
// The lock file names the process that holds it, and the holder keeps a lock of the
// system's on it while it lives: the lock of a viewer that crashed or was killed is
// taken over by the next start, and a living viewer's lock never is, however long it
// has run.
//
// Threads: GUI thread only.
class TInstanceLock
{
public:
    static constexpr const char* FileName = "viewer.lock";

    enum TResult {
        Taken,         // this process holds the lock now
        HeldElsewhere, // another running viewer holds it
        Unavailable    // no lock file can be made there (a folder we may not write)
    };

    // The lock of that data folder; nothing is taken yet.
    explicit TInstanceLock(const QString& dataFolder);

    // Takes the lock, making the folder when it is missing. A folder that cannot hold
    // a lock file cannot hold the books and options either: nothing to protect there.
    TResult take();
    // Lets the lock go, so that a new instance of the program can take it while this
    // one ends without writing anything more.
    void release();
    bool isTaken() const { return fLock.isLocked(); }

    const QString& folder() const { return fFolder; }

private:
    QString fFolder;
    QLockFile fLock;
};
