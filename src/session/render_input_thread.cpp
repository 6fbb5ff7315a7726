/*
 * Reads the host's stream on its own thread. Each pass of run() reads one 32-bit command number
 * and hands it to handleCommand, which reads that command's length and payload, deciphers it, and
 * then does one of four things: draws it, queues it on channel 13 or 14, answers it, or skips it.
 * processFramesData walks the records of a screen-update block and draws them. It drives the
 * frame's image, cursor and copy operations inside one repaint batch. Every failure goes through
 * fail(), and any false result ends the loop.
 */
#include "session/render_input_thread.h"

#include <QBuffer>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <memory>

#include "foundations/io_synchronizer.h"
#include "foundations/log_categories.h"
#include "foundations/monitor_info.h"
#include "foundations/rsp_classes.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "session/fr_render_frame.h"
#include "session/screen_stream_codes.h"
#include "session/send_record.h"

namespace {

// Host versions at which the stream changed.
constexpr int LastVersionWithBlockAck = 68001;
// At or below LastVersionWithBlockAck, the host expects an echo answer before each non-empty
// block's payload. At or below LastVersionWithPlainMessages, monitor lists are skipped and
// channel-13 messages arrive without encryption.
constexpr int LastVersionWithPlainMessages = 69109;

// Pieces in which discarded payloads are read, so that skipping needs no buffer of
// the announced size.
constexpr qint64 DiscardChunk = 64 * 1024;

// Holds the frame's repaint requests for one block and sends them as one.
class TRepaintBatch
{
public:
    // A null frame makes the batch do nothing. processFramesData keeps it as a local, so the
    // release runs on every return, error returns included.
    explicit TRepaintBatch(TRenderFrame* frame) : frame(frame)
    {
        if (frame)
            frame->holdRepaints();
    }
    ~TRepaintBatch()
    {
        if (frame)
            frame->releaseRepaints();
    }
    // A copy would release the held repaints a second time.
    TRepaintBatch(const TRepaintBatch&) = delete;
    TRepaintBatch& operator=(const TRepaintBatch&) = delete;

private:
    TRenderFrame* frame;
};

} // namespace

TRenderInputThread::TRenderInputThread(TTransportContext* context, TRenderFrame* frame,
                                       TIOSynchronizer* synchronizer,
                                       TMsgManager<TMyMessage>& channel13,
                                       TMsgManager<TMyMessage>& channel14)
    : context(context), frame(frame), synchronizer(synchronizer), channel13(channel13),
      channel14(channel14)
{
}

TRenderInputThread::~TRenderInputThread()
{
    qCDebug(lcSession) << "~TRenderInputThread()";
}

void TRenderInputThread::run()
{
    // Without a socket there is nothing to read, and the thread ends with errorCode still 0.
    if (!context || !context->socket)
        return;
    TTCPSocket& socket = *context->socket;
    for (;;) {
        if (isInterruptionRequested())
            return;
        if (!socket.connected) {
            fail(SessionResult::LinkFailed); // the link went away without the host's end of the
                                             // session
            return;
        }
        // With no synchronizer the pointer stays empty and no lock is taken. Otherwise the lock is
        // released when readLocker goes out of scope at the end of each pass.
        std::unique_ptr<QMutexLocker> readLocker;
        if (synchronizer)
            readLocker = std::make_unique<QMutexLocker>(&synchronizer->readLock);
        int command = 0;
        if (!socket.readInt32(command, true)) {
            fail(SessionResult::LinkFailed);
            return;
        }
        // EndSession also returns false but leaves errorCode untouched, so a session the host ends
        // cleanly finishes with errorCode 0.
        if (!handleCommand(command))
            return;
    }
}

bool TRenderInputThread::fail(int code)
{
    // A read or write that fails because the session is being stopped from outside
    // is the stop, not a fault of the link.
    if (!isInterruptionRequested())
        errorCode = code;
    // Always false, so callers can write `return fail(...)` or `ok || fail(...)`.
    return false;
}

bool TRenderInputThread::readLength(qint32& length)
{
    return context->socket->readInt32(length, true) || fail(SessionResult::LinkFailed);
}

bool TRenderInputThread::readPayload(qint32 length, QByteArray& data)
{
    // A zero or negative length reads nothing. Callers check the upper bound before calling.
    if (length <= 0) {
        data.clear();
        return true;
    }
    // The socket fills data's own buffer when it is large enough.
    return context->socket->readData(length, data) || fail(SessionResult::LinkFailed);
}

bool TRenderInputThread::discard(qint64 length)
{
    // piece is reused for every step. For example, 150 KiB is read as 64, 64 and 22 KiB. A zero or
    // negative length reads nothing and succeeds.
    QByteArray piece;
    while (length > 0) {
        const qint64 step = std::min(length, DiscardChunk);
        if (!context->socket->readData(step, piece))
            return fail(SessionResult::LinkFailed);
        length -= step;
    }
    return true;
}

// run() already holds the read lock here, so the write lock is taken under it. The answer is the
// answer's command number alone.
bool TRenderInputThread::writeEcho()
{
    std::unique_ptr<QMutexLocker> writeLocker;
    if (synchronizer)
        writeLocker = std::make_unique<QMutexLocker>(&synchronizer->writeLock);
    return context->socket->writeInt32(ViewerCommand::EchoAnswer, true) ||
           fail(SessionResult::LinkFailed);
}

bool TRenderInputThread::handleCommand(int command)
{
    const int version = context->peerVersion;
    const unsigned key = context->keyHandle;
    switch (command) {
    case HostCommand::ScreenUpdate: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        if (length < 0 || length > MaxBlockLength)
            return fail(SessionResult::LinkFailed);
        // The answer goes out after the length and before the payload is read, because such hosts
        // wait for it. An empty block gets no answer.
        if (version <= LastVersionWithBlockAck && length > 0 && !writeEcho())
            return false;
        if (!readPayload(length, blockScratch))
            return false;
        if (!TMyEncryption::decryptDataInPlace(key, blockScratch))
            return fail(SessionResult::CryptoFailed);
        // A zero-length block has passed the checks above; processFramesData returns at once for
        // it.
        return processFramesData(blockScratch);
    }
    case HostCommand::EndSession:
        // The host ends the session.
        requestInterruption();
        // The session ends without errorCode being set, so this end is not counted as a failure.
        return false;
    case HostCommand::Discarded: {
        qint32 length = 0;
        // readLength's failure short-circuits discard. A negative length discards nothing.
        return readLength(length) && discard(length);
    }
    case HostCommand::MonitorList: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        // The list is skipped whatever its size, which is why the upper bound is only checked for
        // newer hosts.
        if (version <= LastVersionWithPlainMessages)
            return discard(length);
        // A negative length passes this check, and readPayload then leaves bytes empty.
        if (length > MaxMessageLength)
            return fail(SessionResult::LinkFailed);
        QByteArray bytes;
        if (!readPayload(length, bytes))
            return false;
        if (!TMyEncryption::decryptData(key, bytes))
            return fail(SessionResult::CryptoFailed);
        TXmlMonitorInfoList list;
        list.unSerialize(bytes);
        if (frame)
            frame->updateMonitorInfo(list);
        return true;
    }
    case HostCommand::EchoRequest:
        return writeEcho();
    case HostCommand::Channel13:
    case HostCommand::Channel14: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        // An empty or negative length carries nothing, so no message is queued.
        if (length <= 0)
            return true;
        if (length > MaxMessageLength)
            return fail(SessionResult::LinkFailed);
        QByteArray bytes;
        if (!readPayload(length, bytes))
            return false;
        // In place: the probe's echo is a few hundred kilobytes every ten seconds.
        if ((command == HostCommand::Channel14 || version > LastVersionWithPlainMessages) &&
            !TMyEncryption::decryptDataInPlace(key, bytes))
            return fail(SessionResult::CryptoFailed);
        // Channel 14 is always deciphered, channel 13 only from newer hosts. The queue owns the
        // message from here on, and whoever takes it out deletes it.
        auto* message = new TMyMessage();
        message->unSerialize(bytes);
        (command == HostCommand::Channel13 ? channel13 : channel14).receiveMessageAdd(message);
        return true;
    }
    default:
        // Unknown commands have no length read for them, so the next four bytes are taken as the
        // next command.
        return true;
    }
}

bool TRenderInputThread::processFramesData(QByteArray& block)
{
    // Returning before the batch is made means an empty block asks for no repaint.
    if (block.isEmpty())
        return true;
    QBuffer stream(&block);
    stream.open(QIODevice::ReadOnly);
    bool refreshAsked = false;
    // One repaint request for the whole block, however many items it holds.
    const TRepaintBatch batch(frame);
    bool sizeChangedInBlock = false;
    bool sizeChangeDeferred = false;
    while (stream.bytesAvailable() > 0) {
        const qint64 start = stream.pos();
        // When fewer than HeaderSize bytes remain, only those are passed to fromBytes, and the
        // stream moves to the block's end.
        const qint64 headerBytes =
            std::min<qint64>(TSendRecord::HeaderSize, stream.bytesAvailable());
        TSendRecord header = TSendRecord::fromBytes(block.constData() + start, headerBytes);
        stream.seek(start + headerBytes);

        switch (header.kind) {
        case TSendRecord::KindImage:
        case TSendRecord::KindImage6:
        case TSendRecord::KindImage7:
        case TSendRecord::KindJpeg: {
            const qint64 offset = stream.pos();
            // A payload longer than what remains is cut. For example, payloadLength 5000 with 3000
            // bytes left gives 3000. A zero or negative payload ends the block with EmptyImage.
            const qint64 length =
                std::clamp<qint64>(header.payloadLength, 0, stream.bytesAvailable());
            if (length == 0) {
                errorCode = SessionResult::EmptyImage;
                return false;
            }
            // A view into the block, not a copy: a full-screen tile is megabytes.
            const QByteArray payload =
                QByteArray::fromRawData(block.constData() + offset, int(length));
            // The stream moves past the payload before decoding, so the next record starts right
            // after it whatever the decoder does.
            stream.seek(offset + length);
            TScreenItemDecoder::TItem item;
            const TScreenItemDecoder::TResult decoded = decoder.decode(header, payload, item);
            if (decoded == TScreenItemDecoder::Broken) {
                errorCode = SessionResult::BadData;
                return false;
            }
            // The frame is asked for a refresh at most once per block, while refreshRequests
            // counts every item that needed one.
            if (decoded == TScreenItemDecoder::Refresh) {
                // The area stays stale unless the host sends it again.
                if (!refreshAsked && frame) {
                    frame->updateRemoteScreen();
                    refreshAsked = true;
                }
                ++refreshRequests;
            }
            if (header.screenWidth != lastHostWidth || header.screenHeight != lastHostHeight) {
                lastHostWidth = header.screenWidth;
                lastHostHeight = header.screenHeight;
                // Every item may announce a size, and each change costs a whole
                // buffer: the first change of a block is applied where it comes, any
                // later one once at the block's end.
                if (frame && !sizeChangedInBlock) {
                    sizeChangedInBlock = true;
                    // An item that repaints the whole new screen leaves nothing to rescale.
                    const QSize drawn = item.size();
                    // For example, a 1920x1080 item at 0,0 on a 1920x1080 host covers the screen,
                    // so the last argument is false. A 256x256 tile leaves it true. The qint64
                    // sums keep left plus width from overflowing.
                    const bool repaintsAll = !drawn.isEmpty() && header.left <= 0 &&
                                             header.top <= 0 &&
                                             qint64(header.left) + drawn.width() >= lastHostWidth &&
                                             qint64(header.top) + drawn.height() >= lastHostHeight;
                    frame->setHostScreenSize(lastHostWidth, lastHostHeight, !repaintsAll);
                } else {
                    // After a block's first change, later changes only mark the deferral, while
                    // lastHostWidth and lastHostHeight keep following the newest size.
                    sizeChangeDeferred = frame != nullptr;
                }
            }
            if (frame) {
                const TVclRect rect{header.left, header.top, header.right, header.bottom};
                if (item.hasPixels())
                    frame->renderPixels(item.pixels.firstRow, item.pixels.stride, item.pixels.size,
                                        rect.toQRect());
                else
                    frame->renderIt(item.image, rect.toQRect());
            }
            break;
        }
        case TSendRecord::KindCursor:
            if (frame) {
                // With a frame, the frame reads the cursor record from the stream itself. Without
                // one, a payload is skipped only when the record carries a shape: a non-zero size
                // that is neither position-only nor no-shape.
                frame->processCursorFrame(stream, header);
            } else if (header.cursorSize != 0 &&
                       header.screenWidth != TSendRecord::CursorPositionOnly &&
                       header.screenWidth != TSendRecord::CursorNoShape) {
                const qint64 skip =
                    std::clamp<qint64>(header.payloadLength, 0, stream.bytesAvailable());
                stream.seek(stream.pos() + skip);
            }
            break;
        case TSendRecord::KindCopyRect:
            if (frame) {
                const TVclRect rect{header.left, header.top, header.right, header.bottom};
                // In a copy record, the screen-size fields carry the source point.
                QPoint source(header.screenWidth, header.screenHeight);
                frame->moveRect(rect.toQRect(), source);
            }
            break;
        // For unknown kinds only the header is consumed, and the next record is read right after
        // it.
        default:
            break;
        }
    }
    // sizeChangeDeferred is only set when there is a frame, so frame is not null here. A block
    // going 1000, 1200, 1000, 1200 wide applies 1200 at the first change and then skips this step,
    // because the frame already holds 1200.
    if (sizeChangeDeferred &&
        (frame->hostScreenWidth != lastHostWidth || frame->hostScreenHeight != lastHostHeight)) {
        // Sizes that changed again within the block: the last one starts black, and
        // the host repaints it.
        frame->setHostScreenSize(lastHostWidth, lastHostHeight, false);
        // A refresh is asked only if no decode failure already asked for one in this block.
        if (!refreshAsked)
            frame->updateRemoteScreen();
    }
    // Reaching the end means every item of the block was drawn or skipped without a fatal error.
    return true;
}
