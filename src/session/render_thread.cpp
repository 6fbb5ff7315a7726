#include "session/render_thread.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <cmath>
#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "foundations/io_synchronizer.h"
#include "foundations/log_categories.h"
#include "foundations/rsp_classes.h"
#include "foundations/terminal_session.h"
#include "foundations/tick_count.h"
#include "foundations/universal_log.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "session/fr_render_frame.h"
#include "session/render_input_thread.h"
#include "session/render_output_thread.h"
#include "session/screen_stream_codes.h"

namespace {

// How long the reader may take to fail by itself after the writer has ended.
constexpr unsigned long ReaderGraceMs = 500;

void logLine(const QString& message)
{
    if (GlobalViewer::Log)
        GlobalViewer::Log->log(message, 0);
}

} // namespace

TRenderThread::TRenderThread(QString connectionId, TRenderFrame* frame)
    : connectionId(std::move(connectionId)), frame(frame)
{
    // Names the thread in the system's thread lists (and the bench's wake counts).
    setObjectName(QStringLiteral("qor-render"));
}

TRenderThread::~TRenderThread()
{
    qCDebug(lcSession) << "~TRenderThread";
}

void TRenderThread::requestStop()
{
    // Set before the wake, under no lock: pauseRound() checks it under wakeLock before
    // every wait, so the wake cannot fall between its check and its wait.
    requestInterruption();
    wake();
}

void TRenderThread::wake()
{
    QMutexLocker locker(&wakeLock);
    wakePending = true;
    wakeCondition.wakeAll();
}

void TRenderThread::messageQueued()
{
    QMutexLocker locker(&wakeLock);
    messagePending = true;
    wakeCondition.wakeAll();
}

bool TRenderThread::pauseRound()
{
    // One sleep per round, not one per 200 ms: while nothing is queued the round
    // ends after IdleSupervisionMs; a queued message shortens it to
    // SupervisionIntervalMs (counted from the round's start); a wake ends it at once.
    QElapsedTimer clock;
    clock.start();
    QMutexLocker locker(&wakeLock);
    while (!wakePending && !isInterruptionRequested()) {
        const qint64 end = messagePending ? SupervisionIntervalMs : IdleSupervisionMs;
        const qint64 remaining = end - clock.elapsed();
        if (remaining <= 0)
            break;
        wakeCondition.wait(&wakeLock, quint64(remaining));
    }
    wakePending = false;
    // The round takes whatever is queued now; a message queued after this sets it
    // again and shortens the next round.
    messagePending = false;
    return !isInterruptionRequested();
}

void TRenderThread::run()
{
    if (!GlobalViewer::ContextManager || !GlobalViewer::ConnectionManager)
        return;
    // Handed back to the manager whichever way the body ends.
    std::shared_ptr<TTransportContext> context =
        GlobalViewer::ContextManager->createSharedContext();
    if (!context)
        return;

    // Shared ownership: a deletion in the catalogue meanwhile cannot free it under us.
    TConnectionManager::TConnectionRef connection =
        GlobalViewer::ConnectionManager->getConnectionRef(connectionId);
    if (!connection)
        return;
    if (!openSessionConnection(*context, *connection))
        return;
    if (!exchangeConfiguration(*context->socket, *connection))
        return;

    if (frame)
        frame->setHostScreenSize(hostScreenWidth, hostScreenHeight);
    established = true;
    superviseStreams(*context);
}

bool TRenderThread::openSessionConnection(TTransportContext& context, TConnection& connection)
{
    if (!connection.loggedOn) {
        resultCode = SessionResult::AuthenticationNeeded;
        return false;
    }
    context.sessionKind = SessionKind::Screen;
    context.connection = &connection;
    if (!TTransportContext::makeConnection(context, false)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    if (!TTransportContext::authConnection(context)) {
        // A refusal asks for a new login; a link that broke during the check does not.
        resultCode = context.authTransferFailed ? SessionResult::LinkFailed
                                                : SessionResult::AuthenticationNeeded;
        return false;
    }
    return true;
}

bool TRenderThread::exchangeConfiguration(TTCPSocket& socket, TConnection& connection)
{
    int first = 0;
    if (!socket.readInt32(first, true)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    if (first != ScreenOpening::FirstValue)
        return false;
    int status = 0;
    if (!socket.readInt32(status, true)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    if (status == SessionResult::HostStatus1 || status == SessionResult::AuthenticationNeeded)
        resultCode = status;

    qint64 configLength = 0;
    if (!socket.readInt64(configLength, false)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    if (configLength < 0 || configLength > MaxConfigLength) {
        resultCode = SessionResult::LinkFailed; // not a configuration: a broken stream
        return false;
    }
    QByteArray configBytes;
    if (!socket.readData(configLength, configBytes)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    TXmlRspConfigMsg config;
    config.unSerialize(configBytes);
    hostScreenWidth = int(std::min<quint32>(config.screen_width, 0x7FFFFFFF));
    hostScreenHeight = int(std::min<quint32>(config.screen_height, 0x7FFFFFFF));
    {
        QMutexLocker locker(connection.recordLock);
        config.pixel_format = TCommonUtils::pixelFormatToInt(connection.ColorDepth);
        config.fps = connection.fps;
        config.flags = connection.Flags;
    }
    config.cpu_usage = 1;
    config.use_caching = false;
    config.need_cursor_image = true;
    config.terminal_session_id = terminalSessionId;
    QByteArray answer;
    config.serialize(answer);
    QByteArray answerBytes(8, Qt::Uninitialized);
    qToLittleEndian<qint64>(answer.size(), answerBytes.data());
    answerBytes += answer;
    if (!socket.writeData(answerBytes)) {
        resultCode = SessionResult::LinkFailed;
        return false;
    }
    return true;
}

void TRenderThread::superviseStreams(TTransportContext& context)
{
    TTCPSocket& socket = *context.socket;
    TIOSynchronizer synchronizer;
    TRenderInputThread reader(&context, frame, &synchronizer, channel13, channel14);
    TRenderOutputThread writer(&context, frame, &synchronizer, channel13, channel14);
    reader.setObjectName(QStringLiteral("qor-reader"));
    writer.setObjectName(QStringLiteral("qor-writer"));
    // Their end is acted on at once, not at the next round. The signals are emitted
    // in their own threads; the connections go with the two objects.
    QObject::connect(&reader, &QThread::finished, [this]() { wake(); });
    QObject::connect(&writer, &QThread::finished, [this]() { wake(); });
    channel13.setReceivedNotifier([this]() { messageQueued(); });
    channel14.setReceivedNotifier([this]() { messageQueued(); });
    // The exit guard below ends the reader's waits with myTerminate, so an idle reader
    // need not wake every half second to look for a stop.
    socket.stopWakesReaders = true;
    reader.start();
    writer.start();

    // The exit guard: runs on every way out of the supervision loop.
    struct TExitGuard
    {
        TRenderThread& self;
        TRenderInputThread& reader;
        TRenderOutputThread& writer;
        TTCPSocket& socket;
        ~TExitGuard()
        {
            // When the writer stopped on its own, the link usually failed under it; the
            // reader's read then fails at once and its own error names the end. Leave it
            // a moment to do so before the stop, which would make that failure silent.
            if (writer.isFinished() && !reader.isFinished() && !self.isInterruptionRequested())
                reader.wait(ReaderGraceMs);
            reader.requestInterruption();
            writer.requestInterruption();
            writer.wake();
            // Ends a read that waits for the host at once, instead of after the read
            // time-out: the reader takes no poll steps (stopWakesReaders).
            socket.myTerminate();
            reader.wait();
            writer.wait();
            if (writer.errorCode != 0)
                self.streamErrorCode = writer.errorCode.load();
            else if (reader.errorCode != 0)
                self.streamErrorCode = reader.errorCode.load();
            if (self.resultCode == SessionResult::None) {
                if (reader.errorCode != 0)
                    self.resultCode = reader.errorCode.load();
                if (writer.errorCode != 0)
                    self.resultCode = writer.errorCode.load();
            }
        }
    } guard{*this, reader, writer, socket};

    while (!isInterruptionRequested() && !reader.isInterruptionRequested() &&
           !reader.isFinished() && !writer.isFinished()) {
        if (!pauseRound() || !handleChannelMessages())
            break;
    }
}

bool TRenderThread::handleChannelMessages()
{
    while (TMyMessage* taken = channel13.receiveMessageGet()) {
        std::unique_ptr<TMyMessage> message(taken);
        if (!processRspMsg(*message)) {
            logLine(QStringLiteral("TRenderThread: processRspMsg failed"));
            resultCode = SessionResult::BadData;
            return false;
        }
    }
    while (TMyMessage* taken = channel14.receiveMessageGet()) {
        std::unique_ptr<TMyMessage> message(taken);
        if (!processRspMsgFus(*message)) {
            logLine(QStringLiteral("TRenderThread: processRspMsgFus failed"));
            resultCode = SessionResult::BadData;
            return false;
        }
    }
    return true;
}

bool TRenderThread::processRspMsg(TMyMessage& message)
{
    switch (message.code) {
    case ChannelMessage::BandwidthProbe: {
        // The echo of the bandwidth probe: its data measure the link.
        const qint64 size = message.data.size();
        if (size == 0)
            return true;
        const float seconds = float(TTickCount::getTickCount() - message.int_param) / 1000.0f;
        bool slow = false;
        if (seconds <= 0)
            slow = true; // an echoed tick from the future: trust nothing
        else if (seconds >= 1)
            slow = std::llround(double(size) / double(seconds)) < SlowLinkBytesPerSecond;
        if (frame)
            frame->addEvent(*new TMyInputEvent(TMyInputEvent::SlowLink, 0, 0, 0, slow ? 1 : 0));
        return true;
    }
    case ChannelMessage::TerminalSessionList:
        if (frame) {
            TXmlTerminalSessionList list;
            list.unSerialize(message.data);
            frame->updateTerminalUsersList(list);
        }
        return true;
    default:
        return true;
    }
}

bool TRenderThread::processRspMsgFus(TMyMessage& /*message*/)
{
    return true;
}
