#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

// What a test peer saw on each accepted connection: one Record per connection, in the
// order accepted, for tests to read and wait for. Record has a `finished` flag that the
// session sets last.
//
// A session changes its own record through the index that add returned; the index stays
// valid when a test clears the list (the record is then gone and the change is dropped).
//
// Threads: session threads call add and update; tests read, wait and clear from their
// own thread. lock guards everything below and is a leaf: the functions handed to add,
// update and waitUntil run under it and take no other lock. Every change wakes the waits.
template <class Record>
class TSessionRecords
{
public:
    // Appends a record for a newly accepted connection, lets init fill it in, and
    // returns the record's index.
    template <class F>
    int add(F init)
    {
        QMutexLocker locker(&lock);
        records.append(Record());
        init(records.last());
        ++accepted;
        changed.wakeAll();
        return base + records.size() - 1;
    }
    int add()
    {
        return add([](Record&) {});
    }

    template <class F>
    void update(int index, F change)
    {
        QMutexLocker locker(&lock);
        const int position = index - base;
        if (position >= 0 && position < records.size())
            change(records[position]);
        changed.wakeAll();
    }

    QList<Record> all() const
    {
        QMutexLocker locker(&lock);
        return records;
    }
    // Connections accepted since the peer was made, cleared ones included.
    int acceptedCount() const
    {
        QMutexLocker locker(&lock);
        return accepted;
    }
    int finishedCount() const
    {
        QMutexLocker locker(&lock);
        return finishedLocked();
    }

    // Waits until condition(records) holds; false at the time-out.
    template <class F>
    bool waitUntil(F condition, int timeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker locker(&lock);
        while (!condition(records)) {
            if (!changed.wait(&lock, deadline))
                return false;
        }
        return true;
    }
    bool waitForFinished(int count, int timeoutMs) const
    {
        return waitUntil([&](const QList<Record>&) { return finishedLocked() >= count; },
                         timeoutMs);
    }

    void clear()
    {
        QMutexLocker locker(&lock);
        base += records.size();
        records.clear();
    }

private:
    int finishedLocked() const
    {
        int count = 0;
        for (const Record& record : records)
            count += record.finished ? 1 : 0;
        return count;
    }

    mutable QMutex lock; // guards everything below; a leaf
    mutable QWaitCondition changed;
    QList<Record> records;
    int base = 0; // records cleared so far; keeps the indices of live sessions valid
    int accepted = 0;
};
