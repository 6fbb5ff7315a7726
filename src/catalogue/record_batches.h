#pragma once

#include <QList>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "catalogue/record_field_stream.h"

class TMyXmlBase;

// Makes the records of a book list from their gathered fields, on worker threads when
// the list is large. A book's records cost far more to construct and read (locks,
// ids, nested records, one string per field) than to scan, and each one depends only
// on its own fields, so the scanning thread gathers the attributes and field
// elements of each record as bytes, hands them over in batches, and the workers make
// the records, each through the record's own reader under a TRecordFieldStream of
// its own. Batches come back in the order they were handed over, so the list is
// the one a single thread makes from the same text.
//
// A list of fewer records than one batch is made on the calling thread and starts no
// thread; so is every list when no worker is wanted or none could be started.
//
// Threads: one object belongs to the thread that created it (the caller), which
// calls every member; workers only take batches from the queue and make records.
// When the caller needs a batch back that is not done yet, it takes queued batches
// and makes them itself rather than wait.
// fLock guards the queue, every batch's done flag and fStop (a leaf lock: nothing
// else is taken while it is held). A batch's contents belong to the caller until it
// is queued and again once the caller has seen it done; in between to the one thread
// that took it from the queue. The destructor stops and joins every worker and
// deletes every record not yet taken, so nothing outlives the object.
// Making a connection or folder on another thread touches nothing shared: they are
// no QObjects, their locks and nested records are their own, run-time ids come from
// a per-thread pool, texts shared between records (TRecordFields' short values,
// literals) count their references atomically, and each thread reads through its
// own TRecordFields and TRecordFieldStream.
class TRecordBatches
{
public:
    // A blank record for reading (T::newForReading); it is then read through its own
    // unSerializeFromNode from the gathered fields.
    using TMake = TMyXmlBase* (*)();

    struct TSettings
    {
        // Worker threads at most; 0 makes every record on the calling thread.
        int workers = 0;
        // A batch is handed over once it holds this many records or this many bytes
        // (then the queue holds at most about 2 * workers + 1 batches of this size and
        // one record more each, whatever the book).
        std::size_t batchRecords = 256;
        std::size_t batchBytes = std::size_t(1) << 20;
    };

    explicit TRecordBatches(const TSettings& settings);
    ~TRecordBatches();
    TRecordBatches(const TRecordBatches&) = delete;
    TRecordBatches& operator=(const TRecordBatches&) = delete;

    // The records that follow, up to takeList, are made by make.
    void startList(TMake make);
    // One record: its attributes and field elements in document order (names and
    // values as UTF-8 bytes, values already unescaped), then endRecord.
    void addAttribute(const char* name, std::size_t nameLength, const char* value,
                      std::size_t valueLength, bool ascii)
    {
        add(true, name, nameLength, value, valueLength, ascii);
    }
    void addField(const char* name, std::size_t nameLength, const char* value,
                  std::size_t valueLength, bool ascii)
    {
        add(false, name, nameLength, value, valueLength, ascii);
    }
    void endRecord();

    // Waits for every record of the list and appends them, in order, to list. T is
    // the class make returns.
    template <class T>
    void takeList(QList<T*>& list)
    {
        finishList();
        list.reserve(list.size() + int(fMade.size()));
        for (TMyXmlBase* record : fMade)
            list.append(static_cast<T*>(record));
        fMade.clear();
    }

    // Worker threads started so far.
    int workersStarted() const { return int(fWorkers.size()); }

private:
    struct TGatheredField
    {
        std::size_t nameOffset;
        std::size_t nameLength;
        std::size_t valueOffset;
        std::size_t valueLength;
        bool attribute;
        bool ascii;
    };
    struct TBatch
    {
        TMake make = nullptr;
        TByteBuffer bytes;
        std::vector<TGatheredField> fields;
        // Per record, the end of its fields in fields.
        std::vector<std::size_t> recordEnds;
        // The records made, in order.
        std::vector<TMyXmlBase*> made;
        bool done = false;
        void clear();
        void deleteMade();
    };

    void add(bool attribute, const char* name, std::size_t nameLength, const char* value,
             std::size_t valueLength, bool ascii);
    // Makes the batch's records (until a stop is requested).
    void make(TBatch& batch, TRecordFields& fields);
    void handOver();
    void startWorkers();
    void workerLoop();
    // Moves the made records of the oldest handed-over batch to fMade and frees it;
    // waits for it when wait is set, else only when it is done.
    bool collectOldest(bool wait);
    void finishList();
    void stopWorkers();

    const TSettings fSettings;
    TMake fMake = nullptr;
    std::vector<std::unique_ptr<TBatch>> fBatches;
    TBatch* fCurrent = nullptr;
    std::vector<TBatch*> fFree;
    // Handed over and not yet collected, oldest first (the caller's alone).
    std::deque<TBatch*> fHandedOver;
    // Fields for records made on the calling thread.
    TRecordFields fCallerFields;
    // The records of the list so far, in order (owned until taken).
    std::vector<TMyXmlBase*> fMade;

    std::mutex fLock;
    std::condition_variable fWorkAvailable;
    std::condition_variable fBatchDone;
    std::deque<TBatch*> fQueue;
    std::atomic<bool> fStop{false};
    std::vector<std::thread> fWorkers;
    bool fWorkersTried = false;
};
