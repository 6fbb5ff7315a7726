#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

#include "session/msg_manager.h"

class TConnection;
class TMyMessage;
class TRenderFrame;
class TTCPSocket;
class TTransportContext;

// Supervises one screen session: opens the session connection through a transport
// context, passes the security check, performs the opening exchange, starts the
// stream reader and writer and handles the host's channel messages every 200 ms.
// It ends with resultCode, which the session window reads to choose between
// reconnecting, logging in again and closing.
//
// Threads: the owner (GUI thread) constructs, starts, stops (requestStop, then wait)
// and deletes it, and reads resultCode and established after it has finished. run()
// and the handlers belong to this thread, which also creates, stops and joins the
// reader and the writer. The two managers are shared with them under their own
// locks. This thread takes neither the synchronizer's read nor its write lock; it
// calls the frame's addEvent (events lock) and updateTerminalUsersList. wakeLock
// guards wakePending and is a leaf lock; requestStop and the reader's and writer's
// ends (from their own threads) take it to end the supervision's wait.
//
// Between rounds the supervision sleeps once on wakeCondition: a round lasts
// SupervisionIntervalMs when a message is queued (messages arriving together are
// handled together) and IdleSupervisionMs while none is (channel13 and channel14
// notify through wakeLock, so a message arriving meanwhile shortens the round to
// SupervisionIntervalMs from its start). A stop (requestStop) or the end of the
// reader or the writer is acted on at once, so an idle round has nothing to look
// for but a bare requestInterruption, which wakes nobody: it is still seen within
// one idle round, and an idle session costs this thread one wake-up in two
// seconds besides the host's messages.
class TRenderThread : public QThread
{
public:
    // The host's configuration record is a few hundred bytes; more is not one.
    static constexpr qint64 MaxConfigLength = 64 * 1024;
    // Bytes per second below which the link counts as slow.
    static constexpr qint64 SlowLinkBytesPerSecond = 150000;
    static constexpr int SupervisionIntervalMs = 200;
    // The longest round while no message is queued.
    static constexpr int IdleSupervisionMs = 2000;

    TRenderThread(QString connectionId, TRenderFrame* frame);
    ~TRenderThread() override;

    // Asks the session to end and wakes the supervision, so that the body starts
    // stopping the reader and the writer at once. Any thread.
    void requestStop();

    bool processRspMsg(TMyMessage& message);
    bool processRspMsgFus(TMyMessage& message);

    std::atomic<int> resultCode{0};
    std::atomic<bool> established{false};
    // The reader's or the writer's failure (the writer's wins), kept even when a host
    // status already holds resultCode, for diagnostics; the session window acts on
    // resultCode alone.
    std::atomic<int> streamErrorCode{0};
    const qint64 terminalSessionId = -1;

    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;

protected:
    void run() override;

private:
    // The steps of run(). Each sets resultCode where its failure names one and
    // returns false to end the session.
    // Opens the session connection and passes the security check.
    bool openSessionConnection(TTransportContext& context, TConnection& connection);
    // The opening exchange: the host's status and configuration, our answer to it.
    bool exchangeConfiguration(TTCPSocket& socket, TConnection& connection);
    // Runs the reader and the writer and handles the channel messages every round
    // until either ends or a stop is requested; stops and joins both on the way out.
    void superviseStreams(TTransportContext& context);
    // Handles the channel messages that came in; false (resultCode 3) on a failure.
    bool handleChannelMessages();
    // Sleeps for one round: up to IdleSupervisionMs, SupervisionIntervalMs once a
    // message is queued, less when woken; false once a stop has been requested.
    bool pauseRound();
    // Ends the current or the next pause early. Any thread.
    void wake();
    // Shortens the current or the next round to SupervisionIntervalMs. The reader's thread.
    void messageQueued();

    QString connectionId;
    TRenderFrame* frame;
    int hostScreenWidth = 0;
    int hostScreenHeight = 0;

    QMutex wakeLock;
    QWaitCondition wakeCondition;
    bool wakePending = false;    // guarded by wakeLock
    bool messagePending = false; // guarded by wakeLock
};
