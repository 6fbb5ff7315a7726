#pragma once

#include <QList>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <functional>

// The pair of queues through which the three threads of a screen session pass
// messages of one channel: the received queue (filled by the stream reader,
// drained by the render thread) and the to-send queue (filled and drained by the
// stream writer). A queued message belongs to its queue; whoever takes it out owns
// and deletes it.
//
// Threads: any thread calls every operation. receivedLock guards receivedQueue,
// toSendLock guards toSendQueue; each is held only for one operation and no other
// lock is taken under it (both are leaf locks). The received-notifier is set before
// other threads use the manager and is called by the adding thread after
// receivedLock is released.
template <class T>
class TMsgManager
{
public:
    TMsgManager() = default;
    TMsgManager(const TMsgManager&) = delete;
    TMsgManager& operator=(const TMsgManager&) = delete;

    virtual ~TMsgManager()
    {
        {
            QMutexLocker locker(&toSendLock);
            qDeleteAll(toSendQueue);
            toSendQueue.clear();
        }
        QMutexLocker locker(&receivedLock);
        qDeleteAll(receivedQueue);
        receivedQueue.clear();
    }

    void receiveMessageAdd(T* message)
    {
        if (!message)
            return;
        {
            QMutexLocker locker(&receivedLock);
            receivedQueue.append(message);
        }
        if (receivedNotifier)
            receivedNotifier();
    }

    // Called after every received message is queued, so that the consumer can sleep
    // until there is something to take instead of polling.
    void setReceivedNotifier(std::function<void()> notifier)
    {
        receivedNotifier = std::move(notifier);
    }

    // The oldest received message, taken out of the queue; null when there is none.
    T* receiveMessageGet()
    {
        QMutexLocker locker(&receivedLock);
        return receivedQueue.isEmpty() ? nullptr : receivedQueue.takeFirst();
    }

    void sendMessageAdd(T* message)
    {
        if (!message)
            return;
        QMutexLocker locker(&toSendLock);
        toSendQueue.append(message);
    }

    // The oldest message waiting to be sent, taken out of the queue; null when none.
    T* sendMessageGet()
    {
        QMutexLocker locker(&toSendLock);
        return toSendQueue.isEmpty() ? nullptr : toSendQueue.takeFirst();
    }

    int receivedCount()
    {
        QMutexLocker locker(&receivedLock);
        return receivedQueue.size();
    }

    int toSendCount()
    {
        QMutexLocker locker(&toSendLock);
        return toSendQueue.size();
    }

private:
    QRecursiveMutex receivedLock;
    QRecursiveMutex toSendLock;
    QList<T*> receivedQueue;
    QList<T*> toSendQueue;
    std::function<void()> receivedNotifier;
};
