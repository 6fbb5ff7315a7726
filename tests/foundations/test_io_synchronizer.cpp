#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <memory>

#include "foundations/io_synchronizer.h"

namespace {

// The input thread holds the read lock while it reads a command and, to answer an
// echo, takes the write lock; the output thread meanwhile keeps writing blocks
// under the write lock. Each "write" checks that nobody else is writing.
TEST(IOSynchronizer, InputAnswersUnderReadLockWhileOutputWritesWithoutDeadlock)
{
    TIOSynchronizer sync;
    std::atomic<int> writers{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int> blocks{0};

    auto writeOneUnit = [&] {
        if (writers.fetch_add(1) != 0)
            overlapped = true;
        QThread::usleep(50);
        writers.fetch_sub(1);
    };

    std::unique_ptr<QThread> output(QThread::create([&] {
        while (!stop) {
            QMutexLocker writeLocker(&sync.writeLock);
            writeOneUnit();
            ++blocks;
        }
    }));
    std::unique_ptr<QThread> input(QThread::create([&] {
        for (int i = 0; i < 300; ++i) {
            QMutexLocker readLocker(&sync.readLock);
            QThread::usleep(20); // reading one command
            {
                QMutexLocker writeLocker(&sync.writeLock);
                writeOneUnit(); // the echo answer
                ++answers;
            }
            // A recursive lock: the same thread may take its read lock again.
            QMutexLocker again(&sync.readLock);
        }
    }));
    output->start();
    input->start();

    // Generous bound: only a deadlock would come near it.
    const bool inputDone = input->wait(60000);
    stop = true;
    const bool outputDone = output->wait(60000);
    ASSERT_TRUE(inputDone);
    ASSERT_TRUE(outputDone);
    EXPECT_EQ(answers.load(), 300);
    EXPECT_GT(blocks.load(), 0);
    EXPECT_FALSE(overlapped);
}

TEST(IOSynchronizer, LocksStartUnlockedAndAreIndependent)
{
    TIOSynchronizer sync;
    ASSERT_TRUE(sync.readLock.tryLock());
    // Another thread can write while this one holds the read lock.
    bool otherWrote = false;
    std::unique_ptr<QThread> other(QThread::create([&] {
        if (sync.writeLock.tryLock(5000)) {
            otherWrote = true;
            sync.writeLock.unlock();
        }
        EXPECT_FALSE(sync.readLock.tryLock());
    }));
    other->start();
    ASSERT_TRUE(other->wait(60000));
    sync.readLock.unlock();
    EXPECT_TRUE(otherWrote);
}

} // namespace
