#include "session/render_input_thread.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QMutexLocker>
#include <QtEndian>

#include <zlib.h>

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
#include "session/send_record.h"

namespace {

// Host versions at which the stream changed.
constexpr int LastVersionWithBlockAck = 68001;
constexpr int LastVersionWithPlainMessages = 69109;

// Pieces in which discarded payloads are read, so that skipping needs no buffer of
// the announced size.
constexpr qint64 DiscardChunk = 64 * 1024;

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
            fail(6); // the link went away without the host's end of the session
            return;
        }
        std::unique_ptr<QMutexLocker> readLocker;
        if (synchronizer)
            readLocker = std::make_unique<QMutexLocker>(&synchronizer->readLock);
        int command = 0;
        if (!socket.readInt32(command, true)) {
            fail(6);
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
    return context->socket->readInt32(length, true) || fail(6);
}

bool TRenderInputThread::readPayload(qint32 length, QByteArray& data)
{
    data.clear();
    if (length <= 0)
        return true;
    return context->socket->readData(length, data) || fail(6);
}

bool TRenderInputThread::discard(qint64 length)
{
    QByteArray piece;
    while (length > 0) {
        const qint64 step = std::min(length, DiscardChunk);
        if (!context->socket->readData(step, piece))
            return fail(6);
        length -= step;
    }
    return true;
}

bool TRenderInputThread::writeEcho()
{
    std::unique_ptr<QMutexLocker> writeLocker;
    if (synchronizer)
        writeLocker = std::make_unique<QMutexLocker>(&synchronizer->writeLock);
    return context->socket->writeInt32(12, true) || fail(6);
}

bool TRenderInputThread::handleCommand(int command)
{
    const int version = context->peerVersion;
    const unsigned key = context->keyHandle;
    switch (command) {
    case 2: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        if (length < 0 || length > MaxBlockLength)
            return fail(6);
        if (version <= LastVersionWithBlockAck && length > 0 && !writeEcho())
            return false;
        QByteArray block;
        if (!readPayload(length, block))
            return false;
        if (!TMyEncryption::decryptData(key, block))
            return fail(8);
        return processFramesData(block);
    }
    case 5:
        // The host ends the session.
        requestInterruption();
        return false;
    case 7: {
        qint32 length = 0;
        return readLength(length) && discard(length);
    }
    case 11: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        if (version <= LastVersionWithPlainMessages)
            return discard(length);
        if (length > MaxMessageLength)
            return fail(6);
        QByteArray bytes;
        if (!readPayload(length, bytes))
            return false;
        if (!TMyEncryption::decryptData(key, bytes))
            return fail(8);
        TXmlMonitorInfoList list;
        list.unSerialize(bytes);
        if (frame)
            frame->updateMonitorInfo(list);
        return true;
    }
    case 12:
        return writeEcho();
    case 13:
    case 14: {
        qint32 length = 0;
        if (!readLength(length))
            return false;
        if (length <= 0)
            return true;
        if (length > MaxMessageLength)
            return fail(6);
        QByteArray bytes;
        if (!readPayload(length, bytes))
            return false;
        if ((command == 14 || version > LastVersionWithPlainMessages) &&
            !TMyEncryption::decryptData(key, bytes))
            return fail(8);
        auto* message = new TMyMessage();
        message->unSerialize(bytes);
        (command == 13 ? channel13 : channel14).receiveMessageAdd(message);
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
                errorCode = 4;
                return false;
            }
            // A view into the block, not a copy: a full-screen tile is megabytes.
            const QByteArray payload =
                QByteArray::fromRawData(block.constData() + offset, int(length));
            stream.seek(offset + length);
            QImage image;
            bool broken = false;
            if (!decodeImageItem(header, payload, image, broken)) {
                if (broken) {
                    errorCode = 3;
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
                    frame->hostScreenWidth = lastHostWidth;
                    frame->hostScreenHeight = lastHostHeight;
                    // An item that repaints the whole new screen leaves nothing to rescale.
                    const bool repaintsAll =
                        !image.isNull() && header.left <= 0 && header.top <= 0 &&
                        qint64(header.left) + image.width() >= lastHostWidth &&
                        qint64(header.top) + image.height() >= lastHostHeight;
                    frame->changeHostDesktopSettings(!repaintsAll);
                } else {
                    sizeChangeDeferred = frame != nullptr;
                }
            }
            if (frame) {
                const TVclRect rect{header.left, header.top, header.right, header.bottom};
                frame->renderIt(image, rect.toQRect());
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
        frame->hostScreenWidth = lastHostWidth;
        frame->hostScreenHeight = lastHostHeight;
        frame->changeHostDesktopSettings(false);
        if (!refreshAsked)
            frame->updateRemoteScreen();
    }
    return true;
}

bool TRenderInputThread::decodeImageItem(const TSendRecord& header, const QByteArray& payload,
                                         QImage& image, bool& broken)
{
    broken = false;
    const qint64 width = qint64(header.right) - header.left;
    const qint64 height = qint64(header.bottom) - header.top;
    const bool sized = width > 0 && height > 0 && width <= TRenderFrame::MaxHostScreenSide &&
                       height <= TRenderFrame::MaxHostScreenSide;
    if (header.kind == TSendRecord::KindJpeg) {
        image = sized ? decodeJpeg(payload, int(width), int(height)) : QImage();
        return !image.isNull();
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
    const qint64 produced = inflateInto(payload, buffer, room);
    if (produced <= 0) {
        broken = true;
        return false;
    }
    if (!decodeBmpInto(QByteArray::fromRawData(buffer.constData(), int(produced)), imageScratch)) {
        image = QImage();
        return false;
    }
    image = imageScratch;
    return true;
}

qint64 TRenderInputThread::inflateInto(const QByteArray& in, QByteArray& buffer, qint64 room)
{
    if (in.isEmpty() || room <= 0 || buffer.size() < room)
        return -1;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return -1;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    stream.avail_in = uInt(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = uInt(room);
    const int rc = inflate(&stream, Z_FINISH);
    const qint64 produced = room - stream.avail_out;
    inflateEnd(&stream);
    // Z_BUF_ERROR here means either truncated input or more output than room:
    // both are a damaged item.
    return rc == Z_STREAM_END && produced > 0 ? produced : -1;
}

bool TRenderInputThread::inflateBounded(const QByteArray& in, QByteArray& out, qint64 maxSize)
{
    out.clear();
    if (in.isEmpty() || maxSize <= 0)
        return false;
    // One buffer, sized once: never more than the cap, never more than this input
    // can possibly inflate to.
    const qint64 room = std::min<qint64>(maxSize, qint64(in.size()) * ZlibMaxRatio + 64);
    QByteArray buffer(int(room), Qt::Uninitialized);
    const qint64 produced = inflateInto(in, buffer, room);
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

bool TRenderInputThread::decodeBmpInto(const QByteArray& data, QImage& target)
{
    constexpr int FileHeader = 14;
    constexpr int MinInfoHeader = 40;
    if (data.size() < FileHeader + MinInfoHeader || data[0] != 'B' || data[1] != 'M')
        return false;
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
        return false;
    // Uncompressed rows are padded to four bytes; their pixels must really be there
    // before an image of the announced size is allocated.
    const qint64 rowBytes = ((width * bits + 31) / 32) * 4;
    const bool uncompressed = compression == 0 || compression == 3;
    if (uncompressed &&
        (offset < FileHeader + MinInfoHeader || offset + rowBytes * height > data.size()))
        return false;

    if (bits == 32 && uncompressed) {
        // The common case of screen tiles, read straight into the image. Hosts leave
        // the fourth byte undefined: every pixel is made opaque.
        if (target.size() != QSize(int(width), int(height)) ||
            target.format() != QImage::Format_RGB32 || !target.isDetached())
            target = QImage(int(width), int(height), QImage::Format_RGB32);
        if (target.isNull())
            return false;
        QImage& image = target;
        for (qint64 y = 0; y < height; ++y) {
            const qint64 sourceRow = topDown ? y : height - 1 - y;
            const auto* src =
                reinterpret_cast<const uchar*>(data.constData() + offset + sourceRow * rowBytes);
            auto* dst = reinterpret_cast<quint32*>(image.scanLine(int(y)));
            for (qint64 x = 0; x < width; ++x)
                dst[x] = qFromLittleEndian<quint32>(src + x * 4) | 0xFF000000u;
        }
        return true;
    }
    if (!uncompressed)
        return false; // run-length BMPs are not screen tiles
    target = QImage::fromData(data, "BMP");
    return !target.isNull();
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
