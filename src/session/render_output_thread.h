#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "session/msg_manager.h"

class TIOSynchronizer;
class TMyMessage;
class TRenderFrame;
class TTransportContext;

// Sends everything the viewer says on a screen session after the opening exchange
// (apart from the reader's echo answers): queued channel messages, a keep-alive
// every two seconds, the operator's input as blocks of input-event records, and the
// bandwidth probe every ten seconds.
//
// Threads: constructed, started, interrupted and joined by the render thread; run()
// belongs to this thread. Each command goes out as one buffer under the
// synchronizer's write lock (this thread never takes the read lock). The frame's
// events lock is held only for the buffer swap. wake() may be called from any
// thread (the frame calls it for every added event, the render thread when it
// stops the session); wakeLock guards wakePending and is a leaf lock. errorCode is
// read by the render thread after wait().
//
// Between rounds the thread sleeps on wakeCondition until an event is added, a
// stop is requested or the next keep-alive or probe is due, so an idle session
// costs a wake-up every two seconds and input leaves at once.
class TRenderOutputThread : public QThread
{
public:
    static constexpr qint64 KeepAliveIntervalMs = 2000;
    static constexpr qint64 ProbeIntervalMs = 10000;

    TRenderOutputThread(TTransportContext* context, TRenderFrame* frame,
                        TIOSynchronizer* synchronizer, TMsgManager<TMyMessage>& channel13,
                        TMsgManager<TMyMessage>& channel14);
    ~TRenderOutputThread() override;

    // Ends the current wait at once.
    void wake();

    // The bytes of one command with a payload: number, byte count, bytes (big-endian).
    static QByteArray commandBytes(int command, const QByteArray& payload);

    std::atomic<int> errorCode{0};

protected:
    void run() override;

private:
    bool sendQueued(TMsgManager<TMyMessage>& manager, int command);
    bool sendEvents(quint8 bufferIndex);
    bool writeCommand(const QByteArray& bytes);
    bool fail(int code);
    void waitUntil(qint64 deadlineMs, const QElapsedTimer& clock);

    TTransportContext* context;
    TRenderFrame* frame;
    TIOSynchronizer* synchronizer;
    TMsgManager<TMyMessage>& channel13;
    TMsgManager<TMyMessage>& channel14;

    QMutex wakeLock;
    QWaitCondition wakeCondition;
    bool wakePending = false; // guarded by wakeLock
};
