#pragma once

#include <QByteArray>
#include <QThread>

#include <atomic>

#include "session/msg_manager.h"
#include "session/screen_item_decoder.h"

class TIOSynchronizer;
class TMyMessage;
class TRenderFrame;
class TTransportContext;
struct TSendRecord;

// Reads everything a host sends on a screen session after the opening exchange:
// screen-update blocks (drawn into the frame), monitor lists, channel messages
// (queued for the render thread) and echo requests (answered at once).
//
// Threads: constructed, started, interrupted and joined by the render thread; run()
// and processFramesData belong to this thread. It holds the synchronizer's read lock
// for each whole command and takes the write lock (under the read lock, never the
// reverse) only for echo answers. errorCode is written here and read by the render
// thread after wait(). The frame's operations take the frame's image lock.
//
// Image items are decoded by a TScreenItemDecoder; 32-bit pixels go from its
// inflate buffer straight into the frame's back buffer, and each block asks the
// frame for one repaint.
//
// Every length the host announces is checked before it drives a read or an
// allocation; a length out of bounds ends the session as a broken stream (error 6)
// and a payload that would inflate past what its item can hold ends it with error 3.
class TRenderInputThread : public QThread
{
public:
    // Largest encrypted screen-update block: a full 16384 x 16384 screen of raw
    // pixels would not fit, but real hosts send tiles far below this.
    static constexpr qint32 MaxBlockLength = 64 * 1024 * 1024;
    // Largest channel message or monitor list.
    static constexpr qint32 MaxMessageLength = 1024 * 1024;

    TRenderInputThread(TTransportContext* context, TRenderFrame* frame,
                       TIOSynchronizer* synchronizer, TMsgManager<TMyMessage>& channel13,
                       TMsgManager<TMyMessage>& channel14);
    ~TRenderInputThread() override;

    // Draws one decrypted screen-update block; false when an item could not be
    // drawn, with errorCode set.
    bool processFramesData(QByteArray& block);

    std::atomic<int> errorCode{0};
    // Image items that did not decode and made the reader ask for a refresh.
    std::atomic<int> refreshRequests{0};

protected:
    void run() override;

private:
    // Handles one command; false ends the thread (errorCode set when it failed).
    bool handleCommand(int command);
    bool fail(int code);
    bool readLength(qint32& length);
    bool readPayload(qint32 length, QByteArray& data);
    bool discard(qint64 length);
    bool writeEcho();

    TTransportContext* context;
    TRenderFrame* frame;
    TIOSynchronizer* synchronizer;
    TMsgManager<TMyMessage>& channel13;
    TMsgManager<TMyMessage>& channel14;
    int lastHostWidth = 0;
    int lastHostHeight = 0;
    TScreenItemDecoder decoder;
    // Each screen-update block is read and deciphered in place in this buffer.
    QByteArray blockScratch;
};
