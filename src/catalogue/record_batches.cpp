#include "catalogue/record_batches.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

#include "foundations/my_xml_base.h"

namespace {

TRecordBatches::TSettings normalized(TRecordBatches::TSettings settings)
{
    settings.workers = std::max(0, settings.workers);
    settings.batchRecords = std::max<std::size_t>(1, settings.batchRecords);
    return settings;
}

} // namespace

void TRecordBatches::TBatch::clear()
{
    bytes.clear();
    fields.clear();
    recordEnds.clear();
    made.clear();
    done = false;
}

void TRecordBatches::TBatch::deleteMade()
{
    for (TMyXmlBase* record : made)
        delete record;
    made.clear();
}

TRecordBatches::TRecordBatches(const TSettings& settings) : fSettings(normalized(settings))
{
    fBatches.push_back(std::make_unique<TBatch>());
    fCurrent = fBatches.back().get();
}

TRecordBatches::~TRecordBatches()
{
    stopWorkers();
    // A list given up half-way (a refused file): every record made so far, by the
    // workers too, is freed here.
    for (TMyXmlBase* record : fMade)
        delete record;
    for (const auto& batch : fBatches)
        batch->deleteMade();
}

void TRecordBatches::startList(TMake make)
{
    fMake = make;
}

void TRecordBatches::add(bool attribute, const char* name, std::size_t nameLength,
                         const char* value, std::size_t valueLength, bool ascii)
{
    TBatch& batch = *fCurrent;
    TGatheredField field;
    field.nameOffset = batch.bytes.size();
    field.nameLength = nameLength;
    batch.bytes.append(name, nameLength);
    field.valueOffset = batch.bytes.size();
    field.valueLength = valueLength;
    batch.bytes.append(value, valueLength);
    field.attribute = attribute;
    field.ascii = ascii;
    batch.fields.push_back(field);
}

void TRecordBatches::endRecord()
{
    fCurrent->recordEnds.push_back(fCurrent->fields.size());
    if (fCurrent->recordEnds.size() >= fSettings.batchRecords ||
        fCurrent->bytes.size() >= fSettings.batchBytes) {
        // The first full batch shows the list is worth other threads.
        if (!fWorkersTried)
            startWorkers();
        handOver();
    }
}

void TRecordBatches::handOver()
{
    TBatch* batch = fCurrent;
    if (batch->recordEnds.empty())
        return;
    batch->make = fMake;
    if (fWorkers.empty()) {
        make(*batch, fCallerFields);
        fMade.insert(fMade.end(), batch->made.begin(), batch->made.end());
        batch->clear();
        return;
    }
    {
        std::lock_guard<std::mutex> locker(fLock);
        fQueue.push_back(batch);
    }
    fWorkAvailable.notify_one();
    fHandedOver.push_back(batch);
    // Take in what is done already; with no batch free, wait for the oldest, so that
    // the batches in flight stay bounded however slow the workers are.
    while (!fHandedOver.empty() && collectOldest(false)) {
    }
    if (fFree.empty())
        collectOldest(true);
    fCurrent = fFree.back();
    fFree.pop_back();
}

bool TRecordBatches::collectOldest(bool wait)
{
    TBatch* batch = fHandedOver.front();
    {
        std::unique_lock<std::mutex> locker(fLock);
        // Rather than wait, the calling thread makes a queued batch itself: on a busy
        // machine the workers may get too little of the cores to keep up.
        while (!batch->done && wait && !fQueue.empty()) {
            TBatch* waiting = fQueue.front();
            fQueue.pop_front();
            locker.unlock();
            make(*waiting, fCallerFields);
            locker.lock();
            waiting->done = true;
        }
        if (!batch->done) {
            if (!wait)
                return false;
            fBatchDone.wait(locker, [batch]() { return batch->done; });
        }
    }
    fMade.insert(fMade.end(), batch->made.begin(), batch->made.end());
    batch->clear();
    fHandedOver.pop_front();
    fFree.push_back(batch);
    return true;
}

void TRecordBatches::finishList()
{
    handOver();
    while (!fHandedOver.empty())
        collectOldest(true);
}

void TRecordBatches::make(TBatch& batch, TRecordFields& fields)
{
    // Room first, so that a record once made always has its place to be freed from.
    batch.made.reserve(batch.recordEnds.size());
    const char* bytes = batch.bytes.data();
    std::size_t first = 0;
    for (const std::size_t end : batch.recordEnds) {
        if (fStop.load(std::memory_order_relaxed))
            return;
        fields.clear();
        for (std::size_t i = first; i < end; ++i) {
            const TGatheredField& field = batch.fields[i];
            if (field.attribute)
                fields.addAttribute(bytes + field.nameOffset, field.nameLength,
                                    bytes + field.valueOffset, field.valueLength, field.ascii);
            else
                fields.addField(bytes + field.nameOffset, field.nameLength,
                                bytes + field.valueOffset, field.valueLength, field.ascii);
        }
        first = end;
        TMyXmlBase* record = batch.make();
        batch.made.push_back(record);
        TRecordFieldStream::readRecord(*record, fields);
    }
}

void TRecordBatches::startWorkers()
{
    fWorkersTried = true;
    if (fSettings.workers == 0)
        return;
    // Per worker one batch being made and one waiting, and the one being filled: the
    // workers never wait for the scanner while it keeps up, and memory stays bounded.
    for (int i = 0; i < 2 * fSettings.workers; ++i) {
        fBatches.push_back(std::make_unique<TBatch>());
        fFree.push_back(fBatches.back().get());
    }
    for (int i = 0; i < fSettings.workers; ++i) {
        try {
            fWorkers.emplace_back(&TRecordBatches::workerLoop, this);
        } catch (const std::system_error&) {
            // No more threads to be had: fewer workers do, and with none the calling
            // thread makes every record.
            break;
        }
    }
}

void TRecordBatches::workerLoop()
{
    // Named, so that top and profilers tell the workers from the thread that scans.
    pthread_setname_np(pthread_self(), "book reader");
    // The worker's own fields (and their cache of short values) serve every batch it
    // takes.
    TRecordFields fields;
    for (;;) {
        TBatch* batch = nullptr;
        {
            std::unique_lock<std::mutex> locker(fLock);
            fWorkAvailable.wait(locker, [this]() { return fStop || !fQueue.empty(); });
            if (fStop)
                return;
            batch = fQueue.front();
            fQueue.pop_front();
        }
        make(*batch, fields);
        {
            std::lock_guard<std::mutex> locker(fLock);
            batch->done = true;
        }
        fBatchDone.notify_one();
    }
}

void TRecordBatches::stopWorkers()
{
    {
        std::lock_guard<std::mutex> locker(fLock);
        fStop = true;
    }
    fWorkAvailable.notify_all();
    for (std::thread& worker : fWorkers)
        worker.join();
    fWorkers.clear();
}
