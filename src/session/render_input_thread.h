#pragma once

#include <QByteArray>
#include <QImage>
#include <QThread>

#include <atomic>
#include <memory>

#include "session/msg_manager.h"

struct libdeflate_decompressor;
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
// Screen items are inflated whole with libdeflate into a reused buffer bounded by
// what the item's rectangle can hold; 32-bit pixels go from there straight into
// the frame's back buffer, and each block asks the frame for one repaint.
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
    // Room for a BMP file's headers, bit masks and palette beside the pixels.
    static constexpr qint64 BmpHeaderAllowance = 2048;
    // zlib never expands data more than about 1032 times; the inflate buffer is the
    // smaller of that bound and what the item's rectangle can hold.
    static constexpr qint64 ZlibMaxRatio = 1032;

    TRenderInputThread(TTransportContext* context, TRenderFrame* frame,
                       TIOSynchronizer* synchronizer, TMsgManager<TMyMessage>& channel13,
                       TMsgManager<TMyMessage>& channel14);
    ~TRenderInputThread() override;

    // Draws one decrypted screen-update block; false when an item could not be
    // drawn, with errorCode set.
    bool processFramesData(QByteArray& block);

    // Inflates a zlib stream into one buffer of at most maxSize bytes; false for a
    // damaged or truncated stream or one that needs more room.
    static bool inflateBounded(const QByteArray& in, QByteArray& out, qint64 maxSize);
    // Where the rows of a 32-bit uncompressed BMP file lie in its bytes: row y
    // starts at firstRow + y * stride.
    struct TBmpPixels
    {
        const uchar* firstRow = nullptr;
        qint64 stride = 0;
        QSize size;
    };
    // True for a 32-bit uncompressed BMP whose pixels the bytes really hold.
    static bool findBmp32Pixels(const QByteArray& data, TBmpPixels& pixels);
    // Decodes a BMP file whose pixel data the bytes really hold (a header that
    // promises more pixels than follow gives a null image without an allocation).
    static QImage decodeBmp(const QByteArray& data);
    // The same into target, reusing its pixels when it has the right size and
    // nobody else shares it; false (target untouched or null) when it does not decode.
    static bool decodeBmpInto(const QByteArray& data, QImage& target);
    // Decodes a JPEG file no larger than maxWidth x maxHeight; null otherwise.
    static QImage decodeJpeg(const QByteArray& data, int maxWidth, int maxHeight);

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
    struct TInflaterFree
    {
        void operator()(libdeflate_decompressor* inflater) const;
    };
    using TInflater = std::unique_ptr<libdeflate_decompressor, TInflaterFree>;
    // An image item once decoded: pixels inside the inflate buffer, drawn straight
    // from there, or an image.
    struct TDecodedItem
    {
        TBmpPixels pixels;
        QImage image;
    };
    enum TBmpKind { BmpInvalid, BmpBgrx32, BmpOther };

    static TBmpKind readBmpHeader(const QByteArray& data, TBmpPixels& pixels);
    // Inflates a whole zlib stream into buffer's first room bytes; the bytes
    // produced, or -1.
    static qint64 inflateInto(libdeflate_decompressor* inflater, const QByteArray& in,
                              QByteArray& buffer, qint64 room);
    bool decodeImageItem(const TSendRecord& header, const QByteArray& payload,
                         TDecodedItem& item, bool& broken);

    TTransportContext* context;
    TRenderFrame* frame;
    TIOSynchronizer* synchronizer;
    TMsgManager<TMyMessage>& channel13;
    TMsgManager<TMyMessage>& channel14;
    int lastHostWidth = 0;
    int lastHostHeight = 0;
    // Reused from item to item: a fresh multi-megabyte buffer per full-screen item
    // costs more in page faults than inflating it. Only buffers up to
    // MaxScratchBytes are kept between items.
    static constexpr qint64 MaxScratchBytes = 64 * 1024 * 1024;
    QByteArray inflateScratch;
    // Each screen-update block is read and deciphered in place in this buffer.
    QByteArray blockScratch;
    QImage imageScratch;
    TInflater inflater;
};
