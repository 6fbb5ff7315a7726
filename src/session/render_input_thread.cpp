#include "session/render_input_thread.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QMutexLocker>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "foundations/io_synchronizer.h"
#include "foundations/monitor_info.h"
#include "foundations/rsp_classes.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/my_zlib_compressor.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "session/fr_render_frame.h"
#include "session/screen_stream_codes.h"
#include "session/send_record.h"

namespace {

// Host versions at which the stream changed.
constexpr int LastVersionWithBlockAck = 68001;
constexpr int LastVersionWithPlainMessages = 69109;

// Pieces in which discarded payloads are read, so that skipping needs no buffer of
// the announced size.
constexpr qint64 DiscardChunk = 64 * 1024;

// Holds the frame's repaint requests for one block and sends them as one.
class TRepaintBatch
{
public:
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
    TRepaintBatch(const TRepaintBatch&) = delete;
    TRepaintBatch& operator=(const TRepaintBatch&) = delete;

private:
    TRenderFrame* frame;
};

} // namespace

void TRenderInputThread::TInflaterFree::operator()(libdeflate_decompressor* inflater) const
{
    libdeflate_free_decompressor(inflater);
}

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
    qDebug() << "~TRenderInputThread()";
}

void TRenderInputThread::run()
{
    if (!context || !context->socket)
        return;
    TTCPSocket& socket = *context->socket;
    for (;;) {
        if (isInterruptionRequested())
            return;
        if (!socket.connected) {
            fail(SessionResult::LinkFailed); // the link went away without the host's end of the session
            return;
        }
        std::unique_ptr<QMutexLocker> readLocker;
        if (synchronizer)
            readLocker = std::make_unique<QMutexLocker>(&synchronizer->readLock);
        int command = 0;
        if (!socket.readInt32(command, true)) {
            fail(SessionResult::LinkFailed);
            return;
        }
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
    return false;
}

bool TRenderInputThread::readLength(qint32& length)
{
    return context->socket->readInt32(length, true) || fail(SessionResult::LinkFailed);
}

bool TRenderInputThread::readPayload(qint32 length, QByteArray& data)
{
    if (length <= 0) {
        data.clear();
        return true;
    }
    // The socket fills data's own buffer when it is large enough.
    return context->socket->readData(length, data) || fail(SessionResult::LinkFailed);
}

bool TRenderInputThread::discard(qint64 length)
{
    QByteArray piece;
    while (length > 0) {
        const qint64 step = std::min(length, DiscardChunk);
        if (!context->socket->readData(step, piece))
            return fail(SessionResult::LinkFailed);
        length -= step;
    }
    return true;
}

bool TRenderInputThread::writeEcho()
{
    std::unique_ptr<QMutexLocker> writeLocker;
    if (synchronizer)
        writeLocker = std::make_unique<QMutexLocker>(&synchronizer->writeLock);
    return context->socket->writeInt32(ViewerCommand::EchoAnswer, true) || fail(SessionResult::LinkFailed);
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
        if (version <= LastVersionWithBlockAck && length > 0 && !writeEcho())
            return false;
        if (!readPayload(length, blockScratch))
            return false;
        if (!TMyEncryption::decryptDataInPlace(key, blockScratch))
            return fail(SessionResult::CryptoFailed);
        return processFramesData(blockScratch);
    }
    case HostCommand::EndSession:
        // The host ends the session.
        requestInterruption();
        return false;
    case HostCommand::Discarded: {
        qint32 length = 0;
        return readLength(length) && discard(length);
    }
    case HostCommand::MonitorList: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        if (version <= LastVersionWithPlainMessages)
            return discard(length);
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
        if (length <= 0)
            return true;
        if (length > MaxMessageLength)
            return fail(SessionResult::LinkFailed);
        QByteArray bytes;
        if (!readPayload(length, bytes))
            return false;
        if ((command == HostCommand::Channel14 || version > LastVersionWithPlainMessages) &&
            !TMyEncryption::decryptData(key, bytes))
            return fail(SessionResult::CryptoFailed);
        auto* message = new TMyMessage();
        message->unSerialize(bytes);
        (command == HostCommand::Channel13 ? channel13 : channel14).receiveMessageAdd(message);
        return true;
    }
    default:
        return true;
    }
}

bool TRenderInputThread::processFramesData(QByteArray& block)
{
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
            const qint64 length =
                std::clamp<qint64>(header.payloadLength, 0, stream.bytesAvailable());
            if (length == 0) {
                errorCode = SessionResult::EmptyImage;
                return false;
            }
            // A view into the block, not a copy: a full-screen tile is megabytes.
            const QByteArray payload =
                QByteArray::fromRawData(block.constData() + offset, int(length));
            stream.seek(offset + length);
            TDecodedItem item;
            bool broken = false;
            if (!decodeImageItem(header, payload, item, broken)) {
                if (broken) {
                    errorCode = SessionResult::BadData;
                    return false;
                }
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
                    const QSize drawn =
                        item.pixels.firstRow ? item.pixels.size : item.image.size();
                    const bool repaintsAll =
                        !drawn.isEmpty() && header.left <= 0 && header.top <= 0 &&
                        qint64(header.left) + drawn.width() >= lastHostWidth &&
                        qint64(header.top) + drawn.height() >= lastHostHeight;
                    frame->setHostScreenSize(lastHostWidth, lastHostHeight, !repaintsAll);
                } else {
                    sizeChangeDeferred = frame != nullptr;
                }
            }
            if (frame) {
                const TVclRect rect{header.left, header.top, header.right, header.bottom};
                if (item.pixels.firstRow)
                    frame->renderPixels(item.pixels.firstRow, item.pixels.stride,
                                        item.pixels.size, rect.toQRect());
                else
                    frame->renderIt(item.image, rect.toQRect());
            }
            break;
        }
        case TSendRecord::KindCursor:
            if (frame) {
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
                QPoint source(header.screenWidth, header.screenHeight);
                frame->moveRect(rect.toQRect(), source);
            }
            break;
        default:
            break;
        }
    }
    if (sizeChangeDeferred &&
        (frame->hostScreenWidth != lastHostWidth || frame->hostScreenHeight != lastHostHeight)) {
        // Sizes that changed again within the block: the last one starts black, and
        // the host repaints it.
        frame->setHostScreenSize(lastHostWidth, lastHostHeight, false);
        if (!refreshAsked)
            frame->updateRemoteScreen();
    }
    return true;
}

bool TRenderInputThread::decodeImageItem(const TSendRecord& header, const QByteArray& payload,
                                         TDecodedItem& item, bool& broken)
{
    broken = false;
    const qint64 width = qint64(header.right) - header.left;
    const qint64 height = qint64(header.bottom) - header.top;
    const bool sized = width > 0 && height > 0 && width <= TRenderFrame::MaxHostScreenSide &&
                       height <= TRenderFrame::MaxHostScreenSide;
    if (header.kind == TSendRecord::KindJpeg) {
        item.image = sized ? decodeJpeg(payload, int(width), int(height)) : QImage();
        return !item.image.isNull();
    }
    // The item's rectangle says how many pixels it carries: at most four bytes
    // each plus the BMP headers. A stream that inflates past that is damaged.
    const qint64 cap =
        std::min<qint64>(sized ? width * height * 4 + BmpHeaderAllowance : BmpHeaderAllowance,
                         TMyZLibCompressor::MaxDecompressedSize);
    const qint64 room = std::min<qint64>(cap, qint64(payload.size()) * ZlibMaxRatio + 64);
    QByteArray local;
    QByteArray& buffer = room <= MaxScratchBytes ? inflateScratch : local;
    if (buffer.size() < room)
        buffer.resize(int(room));
    if (!inflater)
        inflater.reset(libdeflate_alloc_decompressor());
    const qint64 produced = inflateInto(inflater.get(), payload, buffer, room);
    if (produced <= 0) {
        broken = true;
        return false;
    }
    const QByteArray bmp = QByteArray::fromRawData(buffer.constData(), int(produced));
    // The common case, 32-bit rows, is drawn straight from the inflated bytes, which
    // stay as they are until the next item is inflated into the same buffer.
    if (&buffer == &inflateScratch && findBmp32Pixels(bmp, item.pixels))
        return true;
    item.pixels = TBmpPixels();
    if (!decodeBmpInto(bmp, imageScratch)) {
        item.image = QImage();
        return false;
    }
    item.image = imageScratch;
    return true;
}

qint64 TRenderInputThread::inflateInto(libdeflate_decompressor* inflater, const QByteArray& in,
                                       QByteArray& buffer, qint64 room)
{
    if (!inflater || in.isEmpty() || room <= 0 || buffer.size() < room)
        return -1;
    size_t produced = 0;
    // The whole stream at once into the bounded room: a stream that needs more,
    // is truncated or does not check out is a damaged item. Bytes after the
    // stream's end are ignored.
    const libdeflate_result result = libdeflate_zlib_decompress(
        inflater, in.constData(), size_t(in.size()), buffer.data(), size_t(room), &produced);
    return result == LIBDEFLATE_SUCCESS && produced > 0 ? qint64(produced) : -1;
}

bool TRenderInputThread::inflateBounded(const QByteArray& in, QByteArray& out, qint64 maxSize)
{
    out.clear();
    if (in.isEmpty() || maxSize <= 0)
        return false;
    const TInflater inflater(libdeflate_alloc_decompressor());
    // One buffer, sized once: never more than the cap, never more than this input
    // can possibly inflate to.
    const qint64 room = std::min<qint64>(maxSize, qint64(in.size()) * ZlibMaxRatio + 64);
    QByteArray buffer(int(room), Qt::Uninitialized);
    const qint64 produced = inflateInto(inflater.get(), in, buffer, room);
    if (produced <= 0)
        return false;
    buffer.truncate(int(produced));
    out = buffer;
    return true;
}

QImage TRenderInputThread::decodeBmp(const QByteArray& data)
{
    QImage image;
    return decodeBmpInto(data, image) ? image : QImage();
}

TRenderInputThread::TBmpKind TRenderInputThread::readBmpHeader(const QByteArray& data,
                                                              TBmpPixels& pixels)
{
    constexpr int FileHeader = 14;
    constexpr int MinInfoHeader = 40;
    pixels = TBmpPixels();
    if (data.size() < FileHeader + MinInfoHeader || data[0] != 'B' || data[1] != 'M')
        return BmpInvalid;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    const qint64 offset = qFromLittleEndian<quint32>(bytes + 10);
    const qint64 width = qFromLittleEndian<qint32>(bytes + 18);
    const qint64 rawHeight = qFromLittleEndian<qint32>(bytes + 22);
    const int bits = qFromLittleEndian<quint16>(bytes + 28);
    const quint32 compression = qFromLittleEndian<quint32>(bytes + 30);
    const bool topDown = rawHeight < 0;
    const qint64 height = topDown ? -rawHeight : rawHeight;
    if (width <= 0 || height <= 0 || width > TRenderFrame::MaxHostScreenSide ||
        height > TRenderFrame::MaxHostScreenSide)
        return BmpInvalid;
    const bool uncompressed = compression == 0 || compression == 3;
    if (!uncompressed)
        return BmpInvalid; // run-length BMPs are not screen tiles
    // Uncompressed rows are padded to four bytes; their pixels must really be there
    // before an image of the announced size is allocated.
    const qint64 rowBytes = ((width * bits + 31) / 32) * 4;
    if (offset < FileHeader + MinInfoHeader || offset + rowBytes * height > data.size())
        return BmpInvalid;
    if (bits != 32)
        return BmpOther;
    const uchar* first = bytes + offset + (topDown ? 0 : (height - 1) * rowBytes);
    pixels = TBmpPixels{first, topDown ? rowBytes : -rowBytes, QSize(int(width), int(height))};
    return BmpBgrx32;
}

bool TRenderInputThread::findBmp32Pixels(const QByteArray& data, TBmpPixels& pixels)
{
    return readBmpHeader(data, pixels) == BmpBgrx32;
}

bool TRenderInputThread::decodeBmpInto(const QByteArray& data, QImage& target)
{
    TBmpPixels pixels;
    switch (readBmpHeader(data, pixels)) {
    case BmpInvalid:
        return false;
    case BmpOther:
        target = QImage::fromData(data, "BMP");
        return !target.isNull();
    case BmpBgrx32:
        break;
    }
    // The common case of screen tiles, read straight into the image. Hosts leave
    // the fourth byte undefined: every pixel is made opaque.
    if (target.size() != pixels.size || target.format() != QImage::Format_RGB32 ||
        !target.isDetached())
        target = QImage(pixels.size, QImage::Format_RGB32);
    if (target.isNull())
        return false;
    const uchar* src = pixels.firstRow;
    for (int y = 0; y < pixels.size.height(); ++y, src += pixels.stride) {
        auto* dst = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < pixels.size.width(); ++x)
            dst[x] = qFromLittleEndian<quint32>(src + x * 4) | 0xFF000000u;
    }
    return true;
}

QImage TRenderInputThread::decodeJpeg(const QByteArray& data, int maxWidth, int maxHeight)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPEG");
    // The size comes from the file's header: checked before the pixels are allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maxWidth || size.height() > maxHeight)
        return QImage();
    return reader.read();
}
