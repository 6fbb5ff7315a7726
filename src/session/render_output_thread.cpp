/*
 * Writes the viewer's side of the stream on its own thread. run() installs the frame's event hook
 * first and removes it on the way out. In between it loops in a fixed order: channel 14, then
 * channel 13, then the keep-alive, then the input buffer swap, then the probe, then the sleep. Any
 * send helper that returns false through fail() or a failed write ends the loop.
 */
#include "session/render_output_thread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QtEndian>

#include <memory>

#include "foundations/io_synchronizer.h"
#include "foundations/log_categories.h"
#include "foundations/tick_count.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/my_zlib_compressor.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "session/fr_render_frame.h"
#include "session/screen_stream_codes.h"

namespace {

// Hosts up to this version do not take channel messages from the viewer.
constexpr int LastVersionWithoutViewerMessages = 70139;

} // namespace

TRenderOutputThread::TRenderOutputThread(TTransportContext* context, TRenderFrame* frame,
                                         TIOSynchronizer* synchronizer,
                                         TMsgManager<TMyMessage>& channel13,
                                         TMsgManager<TMyMessage>& channel14)
    : context(context), frame(frame), synchronizer(synchronizer), channel13(channel13),
      channel14(channel14)
{
}

TRenderOutputThread::~TRenderOutputThread()
{
    qCDebug(lcSession) << "~TRenderOutputThread()";
}

void TRenderOutputThread::wake()
{
    // wakePending keeps a wake that arrives while run() is busy, so the next waitUntil returns at
    // once instead of sleeping.
    QMutexLocker locker(&wakeLock);
    wakePending = true;
    wakeCondition.wakeAll();
}

QByteArray TRenderOutputThread::commandBytes(int command, const QByteArray& payload)
{
    // For example, a 3-byte payload gives 11 bytes: four for the command, four for the count 3,
    // then the payload.
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian<qint32>(command, bytes.data());
    qToBigEndian<qint32>(payload.size(), bytes.data() + 4);
    bytes += payload;
    return bytes;
}

bool TRenderOutputThread::fail(int code)
{
    // A write that fails because the session is being stopped is the stop itself.
    if (!isInterruptionRequested())
        errorCode = code;
    return false;
}

bool TRenderOutputThread::writeCommand(const QByteArray& bytes)
{
    std::unique_ptr<QMutexLocker> writeLocker;
    if (synchronizer)
        writeLocker = std::make_unique<QMutexLocker>(&synchronizer->writeLock);
    // The whole command goes out in one writeData under the write lock, so the reader's echo
    // answers cannot land inside it.
    return context->socket->writeData(bytes) || fail(SessionResult::LinkFailed);
}

bool TRenderOutputThread::sendQueued(TMsgManager<TMyMessage>& manager, int command)
{
    // Each taken message is owned by the unique_ptr, so it is deleted on every path, errors
    // included. For hosts at or below the version limit, the queue is emptied and each message
    // deleted unsent.
    while (TMyMessage* taken = manager.sendMessageGet()) {
        std::unique_ptr<TMyMessage> message(taken);
        if (context->peerVersion <= LastVersionWithoutViewerMessages)
            continue; // dropped: this host would not understand it
        QByteArray xml;
        message->serialize(xml);
        QByteArray payload;
        // An empty compressed result is treated as a compression failure.
        if (!TMyZLibCompressor::gzipCompress(xml, payload, -1) || payload.isEmpty())
            return fail(SessionResult::BadData);
        if (!TMyEncryption::encryptData(context->keyHandle, payload))
            return fail(SessionResult::CryptoFailed);
        if (!writeCommand(commandBytes(command, payload)))
            return false;
    }
    return true;
}

bool TRenderOutputThread::sendEvents(quint8 bufferIndex)
{
    // Only this thread touches the taken buffer until the next swap.
    std::vector<TMyInputEvent*>* events = frame->getInputEvents(bufferIndex);
    if (!events || events->empty())
        return true;
    QByteArray plain;
    // For example, 12 records make a 240-byte plain block before compression.
    plain.reserve(int(events->size()) * TMyInputEvent::RecordSize);
    for (const TMyInputEvent* event : *events)
        event->appendTo(plain);
    QByteArray payload;
    if (!TMyZLibCompressor::gzipCompress(plain, payload, -1) || payload.isEmpty())
        return fail(SessionResult::BadData);
    if (!TMyEncryption::encryptData(context->keyHandle, payload))
        return fail(SessionResult::CryptoFailed);
    return writeCommand(commandBytes(ViewerCommand::InputEvents, payload));
}

void TRenderOutputThread::waitUntil(qint64 deadlineMs, const QElapsedTimer& clock)
{
    QMutexLocker locker(&wakeLock);
    // The loop guards against a wait that ends without a wake. Each pass waits only for the time
    // left to the deadline.
    while (!wakePending && !isInterruptionRequested()) {
        const qint64 remaining = deadlineMs - clock.elapsed();
        if (remaining <= 0)
            break;
        wakeCondition.wait(&wakeLock, quint64(remaining));
    }
    // Cleared on every return, deadline included, so one wake ends at most one wait.
    wakePending = false;
}

void TRenderOutputThread::run()
{
    if (!context || !context->socket)
        return;
    QElapsedTimer clock;
    clock.start();
    // Because lastKeepAlive starts at 0, the first keep-alive goes out about two seconds after
    // start. Because lastProbe starts at the current tick, the first probe comes after ten
    // seconds.
    qint64 lastKeepAlive = 0;
    qint64 lastProbe = TTickCount::getTickCount();

    // The hook is set under eventsLock and cleared by unhook on every way out of the loop, so the
    // frame stops calling wake() on this thread once run() has ended.
    if (frame) {
        QMutexLocker locker(&frame->eventsLock);
        frame->eventAddedHook = [this]() { wake(); };
    }
    auto unhook = [this]() {
        if (frame) {
            QMutexLocker locker(&frame->eventsLock);
            frame->eventAddedHook = nullptr;
        }
    };

    while (!isInterruptionRequested()) {
        // Channel 14 is drained before channel 13. A failure in either ends the loop.
        if (!sendQueued(channel14, ViewerCommand::Channel14) ||
            !sendQueued(channel13, ViewerCommand::Channel13))
            break;
        if (clock.elapsed() - lastKeepAlive > KeepAliveIntervalMs) {
            QByteArray keepAlive(4, Qt::Uninitialized);
            qToBigEndian<qint32>(ViewerCommand::KeepAlive, keepAlive.data());
            if (!writeCommand(keepAlive))
                break;
            lastKeepAlive = clock.elapsed();
        }
        bool sent = false;
        if (frame) {
            const quint8 taken = frame->swapEventBuffers();
            const std::vector<TMyInputEvent*>* events = frame->getInputEvents(taken);
            sent = events && !events->empty();
            if (sent && !sendEvents(taken))
                break;
        }
        if (sent)
            continue; // more input may be waiting: no sleep after a block
        const qint64 now = TTickCount::getTickCount();
        // int_param carries the sending tick, so the age of the echoed probe measures the link on
        // the render thread.
        if (now - lastProbe > ProbeIntervalMs) {
            auto* probe = new TMyMessage();
            probe->code = ChannelMessage::BandwidthProbe;
            probe->int_param = now;
            channel13.sendMessageAdd(probe);
            lastProbe = now;
            continue; // it goes out in the next round, at once
        }
        // Sleep until the keep-alive or the probe is due, or something wakes us.
        const qint64 keepAliveDue = lastKeepAlive + KeepAliveIntervalMs + 1;
        // This turns the tick-count deadline into clock time. With lastProbe 1000, now 5000 and
        // elapsed 4200, it gives 4200 + 6001 = 10201. Both deadlines sit one ms past their
        // intervals because the checks above use strictly greater.
        const qint64 probeDue = clock.elapsed() + (lastProbe + ProbeIntervalMs + 1 - now);
        waitUntil(std::min(keepAliveDue, probeDue), clock);
    }
    // Every way out of the loop is a break, so the hook is always removed.
    unhook();
}
