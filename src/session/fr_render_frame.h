#pragma once

#include "session/front_buffer.h"
#include "session/input_event.h"
#include "session/send_record.h"
#include "session/smooth_scaler.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QRecursiveMutex>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QBuffer;
class QPainter;
class QRegion;
class QKeyEvent;
class TXmlMonitorInfoList;
class TXmlTerminalSessionList;
class Ui_TRenderFrame;

// The widget that shows a host screen and captures the operator's input for it.
//
// Threads:
// - The stream reader calls renderIt, renderPixels, moveRect, processCursorFrame,
//   holdRepaints, releaseRepaints and setHostScreenSize; the render thread calls
//   setHostScreenSize once before the reader starts, and addEvent. The stream writer swaps the
//   event buffers (swapEventBuffers, or eventsLock + currentEventBuffer directly). Everything else
//   runs on the GUI thread.
// - doUpdate, doResizeHostScreen and doProcessCursor are connected queued, so
//   their handlers run on the GUI thread whoever emits them. The reader emits one
//   doUpdate per screen-update block; the GUI thread repaints at most once per
//   refresh of the screen, covering every request since the last repaint.
// Locks:
// - fImageLock guards the back buffer, the front buffer's bookkeeping, the host
//   cursor image, the hot spot, both cursor rectangles, the list of invalidated
//   areas and the held repaint request. The reader holds it for one draw; the GUI
//   thread once per paint, for the hand-over of the reader's picture into the
//   front buffer (a swap, and a copy of what the reader left lacking), and paints
//   the front buffer without it. No thread reads pixels another one writes.
// - eventsLock guards the two event buffers and currentEventBuffer; held only for
//   an append or a swap.
// Lock order: the two locks are never held together.
// fullControl, the render mode, the cursor modes, the closing flag and the host
// screen size are atomics: written on the GUI thread (the size by the render
// thread and the reader), read anywhere.
class TRenderFrame : public QWidget
{
    Q_OBJECT

public:
    // The host announces its screen size; anything outside 1..MaxHostScreenSide
    // per side is refused before it sizes a buffer (16384 x 16384 is already 1 GiB).
    static constexpr int MaxHostScreenSide = 16384;
    // Larger cursor shapes are refused; real cursors are at most 256 x 256.
    static constexpr int MaxCursorSide = 256;
    static constexpr int InitialBufferWidth = 1024;
    static constexpr int InitialBufferHeight = 768;
    static constexpr QImage::Format BufferFormat = QImage::Format_ARGB32_Premultiplied;
    // Records the current event buffer holds at most while no writer runs (no
    // eventAddedHook), as during a reconnect: nothing empties it then, and mouse
    // moves alone would fill it without end (boundInputQueue). 40 KB of records.
    static constexpr size_t MaxQueuedInputEvents = 2048;
    static constexpr qint64 BufferBytesPerPixel = 4;
    // A rescale holds two buffers; together at most one buffer of the largest size.
    static constexpr qint64 MaxRescaleBytes =
        qint64(MaxHostScreenSide) * MaxHostScreenSide * BufferBytesPerPixel;

    // Render modes.
    enum RenderMode { ModeNone = 0, ModeNormal = 1, ModeStretch = 2 };
    // The pointer over the frame (the connection's "LocalCursorMode").
    enum LocalCursorMode { LocalCursorHostShape = 0, LocalCursorPoint = 1, LocalCursorArrow = 2 };
    // Whether the host's cursor is drawn into the picture (the connection's
    // "RemoteCursorMode"); any other value never draws it.
    enum RemoteCursorMode { RemoteCursorWhileViewing = 0, RemoteCursorAlways = 1 };

    explicit TRenderFrame(QWidget* parent = nullptr);
    ~TRenderFrame() override;

    std::atomic<int> hostScreenWidth{0};
    std::atomic<int> hostScreenHeight{0};
    // Input is captured only while this is set (by the session window).
    std::atomic<bool> fullControl{false};

    void setRenderMode(int mode);
    int renderMode() const { return fRenderMode.load(); }
    void applyCursorMode(int localMode, int remoteMode);
    int localCursorMode() const { return fLocalCursorMode.load(); }
    int remoteCursorMode() const { return fRemoteCursorMode.load(); }

    // Rescales the back buffer to hostScreenWidth x hostScreenHeight (a refused
    // size keeps the current buffer and puts its size back into the two fields),
    // then emits doResizeHostScreen unless a signal is still waiting. The new
    // buffer starts black instead when keepPicture is false (the host repaints it
    // at once) or when old and new buffer together would pass MaxRescaleBytes; the
    // old buffer is then released first.
    void changeHostDesktopSettings(bool keepPicture = true);
    // Takes the host's new screen size into hostScreenWidth x hostScreenHeight and
    // applies it as changeHostDesktopSettings does (which checks it): the one way
    // the session's threads change the size.
    void setHostScreenSize(int width, int height, bool keepPicture = true);
    // Draws an image item with its top-left corner at the rectangle's top-left.
    void renderIt(QImage& image, QRect rect);
    // The same for an item of 32-bit pixels in a BMP's byte order (blue, green, red,
    // unused), written straight into the back buffer and made opaque, with no image
    // in between. Row y starts at firstRow + y * stride (stride is negative for rows
    // stored bottom-up).
    void renderPixels(const uchar* firstRow, qint64 stride, QSize size, QRect rect);
    // Copies the area of target's size at source to target's top-left.
    void moveRect(const QRect& target, QPoint& source);
    // Handles a cursor item; reads the item's payload from the stream when it has one.
    void processCursorFrame(QBuffer& stream, TSendRecord& header);
    // Asks for the repaint of a back-buffer area (emits doUpdate, or adds the area
    // to the held request).
    void invalidateRect(const QRect& rect);
    // Between these two calls (from the reader, around one screen-update block) the
    // repaint requests are gathered into one, emitted by the last release.
    void holdRepaints();
    void releaseRepaints();
    // The longest time the reader waited for the image lock since the last call, in
    // nanoseconds (for benchmarks).
    qint64 takeLongestReaderWait();

    void showReconnectBanner();
    void hideReconnectBanner();
    bool isReconnectBannerShown() const { return fBannerShown; }
    // Queues a request for a full screen refresh.
    void updateRemoteScreen();
    void updateMonitorInfo(TXmlMonitorInfoList& list);
    void updateTerminalUsersList(TXmlTerminalSessionList& list);
    // Darkened gray copy of the image, in place, under the image lock.
    void makeImageGrayscale(QImage& image);

    // Snapshots for readers outside the frame, each taken under the image lock.
    QImage backBufferCopy() const;
    QSize backBufferSize() const;
    QRect cursorRect() const;
    QRect previousCursorRect() const;
    QImage hostCursorImage() const;
    QPoint cursorHotSpot() const;
    bool firstUpdateSeen() const { return fFirstUpdateSeen; }
    bool isClosing() const { return fClosing.load(); }
    const QCursor& pointCursor() const { return *fPointCursor; }

    // --- input capture ---
    // Guards both event buffers and currentEventBuffer.
    QRecursiveMutex eventsLock;
    // Index of the buffer producers add to; the other one belongs to the writer.
    quint8 currentEventBuffer = 0;
    // Called under eventsLock after every added event (the stream writer sets it to
    // wake itself, so that input leaves at once without polling); may be empty.
    std::function<void()> eventAddedHook;

    // Takes ownership of a heap-allocated record and appends it to the current buffer.
    void addEvent(TMyInputEvent& event);
    // The buffer with that index; null for an index above 1.
    std::vector<TMyInputEvent*>* getInputEvents(quint8 index);
    // Deletes every record of that buffer; the caller holds eventsLock.
    void clearEventBuffer(quint8 index);
    // The writer's swap in one call: makes the other buffer current after freeing
    // the records it still held, and returns the index of the buffer taken for
    // sending, which only the caller touches until the next swap.
    quint8 swapEventBuffers();
    void sendSasSequence();
    // Builds and queues the record of one key press, or of a release whose press the
    // host got; true means the widget's default key handling should also run.
    bool processKeyEvent(QKeyEvent* event, bool pressed);

    // Public: the session window forwards Tab to them.
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

signals:
    void doUpdate(QRect aRect);
    void doResizeHostScreen();
    void doProcessCursor(bool aVisible);

public slots:
    void doUpdateHandler(QRect aRect);
    void resizeHostScreenHandler();
    void processCursorHandler(bool hasShape);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A key the host got pressed: the toolkit's key, or for a character the toolkit
    // has no key for (key 0), that character.
    struct THeldKey
    {
        int qtKey = 0;
        QString text;                        // only for key 0
        std::vector<TMyInputEvent> releases; // what releasing it sends, in order
        bool is(int aQtKey, const QString& aText) const;
    };

    QPoint hostPointerPosition(const QPointF& localPos) const;
    void queueMouseEvent(const QPointF& localPos, qint32 flags);
    void queueKeyRecords(const std::vector<TMyInputEvent>& records);
    static std::vector<TMyInputEvent> keyPressRecords(const QKeyEvent& event);
    void rememberHeldKey(int qtKey, const QString& text,
                         const std::vector<TMyInputEvent>& pressRecords);
    void releaseHeldKey(int qtKey, const QString& text);
    void releaseHeldKeys();
    // Takes the image lock for the reader's drawing and keeps the longest wait.
    class TReaderLock
    {
    public:
        explicit TReaderLock(const TRenderFrame& frame);
        ~TReaderLock();
        TReaderLock(const TReaderLock&) = delete;
        TReaderLock& operator=(const TReaderLock&) = delete;

    private:
        QRecursiveMutex& mutex;
    };
    enum TItemClip { ItemRefused, ItemOffScreen, ItemVisible };

    // Where an item of that size drawn at the rectangle's top-left lands in the
    // buffer, and where that part starts in the item; the caller holds fImageLock.
    TItemClip clipItemLocked(QSize itemSize, const QRect& rect, QRect& drawn,
                             QPoint& itemOffset) const;
    void invalidateDrawn(const QRect& rect, const QRect& drawn);
    static QImage opaqueView(const QImage& buffer);
    // GUI thread: paints the region of the front buffer's picture stretched to the widget.
    void paintStretched(QPainter& painter, const QRegion& region, const QImage& picture);
    // Fills the region with the background the parent would have shown.
    void fillBackground(QPainter& painter, const QRegion& region) const;
    // GUI thread: the shortest time between two repaints, one refresh of the screen.
    qint64 repaintInterval() const;
    // GUI thread: asks Qt to repaint what changed since the last repaint.
    void scheduleRepaint(bool repaintAll);
    QRect bufferRectOf(const QRect& rect) const;
    QRect widgetRectOfBufferRect(const QRect& rect, const QSize& bufferSize) const;
    void setBackBufferLocked(const QImage& image);

    std::atomic<int> fRenderMode{ModeNone};
    std::atomic<int> fLocalCursorMode{0};
    std::atomic<int> fRemoteCursorMode{0};
    std::atomic<bool> fClosing{false};
    bool fFirstUpdateSeen = false; // GUI thread
    bool fBannerShown = false;     // GUI thread
    // GUI thread: repaint requests wait here for the next refresh of the screen.
    QRect fHeldWidgetRepaint;
    QElapsedTimer fLastRepaint;
    QTimer fRepaintTimer;
    // GUI thread: scales what stretch mode paints.
    TSmoothScaler fScaler;

    mutable QRecursiveMutex fImageLock;
    // Guarded by fImageLock:
    int fCursorHotX = 0;
    int fCursorHotY = 0;
    QRect fCursorRect;
    QRect fPrevCursorRect;
    std::unique_ptr<QImage> fHostCursorImage;
    std::unique_ptr<QImage> fBackBuffer;
    // What the GUI thread paints (its picture is the GUI thread's alone); mutable
    // because a snapshot of the back buffer first brings it up to date.
    mutable TFrontBuffer fFrontBuffer;
    bool fHostSizeApplied = false; // a size from the host has sized the buffer
    // A doResizeHostScreen is queued and its first receiver has not run yet.
    std::atomic<bool> fResizeSignalPending{false};
    // Back-buffer areas invalidated since the GUI thread last looked; in stretch
    // mode only their widget areas are repainted.
    std::vector<QRect> fPendingDirty;
    // Repaint requests held back by the reader (holdRepaints).
    int fRepaintsHeld = 0;
    QRect fHeldRepaint;
    bool fHeldRepaintAsked = false;
    // Written by the reader's lock helper, taken by takeLongestReaderWait.
    mutable std::atomic<qint64> fLongestReaderWaitNs{0};
    // Copies of the back buffer's size, for threads that must not take the lock.
    std::atomic<int> fBufferWidth{0};
    std::atomic<int> fBufferHeight{0};
    // The widget's size, written on the GUI thread, read by the reader.
    std::atomic<int> fWidgetWidth{0};
    std::atomic<int> fWidgetHeight{0};

    std::unique_ptr<QCursor> fPointCursor;

    // Guarded by eventsLock.
    std::vector<TMyInputEvent*> fEventBuffers[2];

    // GUI thread: keys pressed on the host and not yet released.
    std::vector<THeldKey> fHeldKeys;

    std::unique_ptr<Ui_TRenderFrame> ui;
};
