#include "session/fr_render_frame.h"

#include "foundations/graphic_utils.h"
#include "foundations/large_pages.h"
#include "foundations/log_categories.h"

#include "ui_fr_render_frame.h"

#include <QBuffer>
#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The list of areas waiting for the GUI thread is merged into one rectangle
// beyond this, so a GUI thread that falls behind costs one larger repaint, not memory.
constexpr size_t MaxPendingDirty = 64;

// A cursor position further off the screen than this is the host's mistake; the
// clamp keeps every rectangle built from it far from integer overflow.
constexpr qint64 MaxCursorOffset = 65536;

const char PointCursorPath[] = ":/other/other/point.png";

// Repaints follow each other no faster than the screen shows them; this rate when
// the screen does not say.
constexpr qreal DefaultRefreshRate = 60.0;

} // namespace

TRenderFrame::TReaderLock::TReaderLock(const TRenderFrame& frame) : mutex(frame.fImageLock)
{
    if (mutex.tryLock())
        return;
    QElapsedTimer waited;
    waited.start();
    mutex.lock();
    const qint64 ns = waited.nsecsElapsed();
    std::atomic<qint64>& longest = frame.fLongestReaderWaitNs;
    qint64 seen = longest.load();
    while (ns > seen && !longest.compare_exchange_weak(seen, ns)) {
    }
}

TRenderFrame::TReaderLock::~TReaderLock()
{
    mutex.unlock();
}

TRenderFrame::TRenderFrame(QWidget* parent) : QWidget(parent), ui(new Ui_TRenderFrame)
{
    ui->setupUi(this);
    ui->pnIndicator->show();
    ui->lbReconnect->hide();
    setContentsMargins(0, 0, 0, 0);
    // The frame paints every pixel it is asked for, so nothing below it is painted
    // first: the parent's background under every repaint of the picture would cost
    // almost as much as copying the picture.
    setAttribute(Qt::WA_OpaquePaintEvent);

    const QPixmap point(PointCursorPath);
    fPointCursor = point.isNull() ? std::make_unique<QCursor>(Qt::CrossCursor)
                                  : std::make_unique<QCursor>(point, 0, 0);

    QImage buffer(InitialBufferWidth, InitialBufferHeight, BufferFormat);
    buffer.fill(Qt::black);
    {
        QMutexLocker lock(&fImageLock);
        setBackBufferLocked(buffer);
    }
    fWidgetWidth = width();
    fWidgetHeight = height();

    connect(this, &TRenderFrame::doUpdate, this, &TRenderFrame::doUpdateHandler,
            Qt::QueuedConnection);
    connect(this, &TRenderFrame::doResizeHostScreen, this, &TRenderFrame::resizeHostScreenHandler,
            Qt::QueuedConnection);
    connect(this, &TRenderFrame::doProcessCursor, this, &TRenderFrame::processCursorHandler,
            Qt::QueuedConnection);
    fRepaintTimer.setSingleShot(true);
    connect(&fRepaintTimer, &QTimer::timeout, this, [this]() { scheduleRepaint(false); });
}

TRenderFrame::~TRenderFrame()
{
    QMutexLocker lock(&eventsLock);
    clearEventBuffer(0);
    clearEventBuffer(1);
}

// ---------------------------------------------------------------------------
// Modes

void TRenderFrame::setRenderMode(int mode)
{
    fRenderMode = mode;
    // A hidden widget gets its resize events only when shown; the reader's copy
    // of the size must be right from the moment stretching starts.
    fWidgetWidth = width();
    fWidgetHeight = height();
    update();
}

void TRenderFrame::applyCursorMode(int localMode, int remoteMode)
{
    fLocalCursorMode = localMode;
    fRemoteCursorMode = remoteMode;
    processCursorHandler(true);
}

// ---------------------------------------------------------------------------
// The back buffer (reader thread, render thread)

void TRenderFrame::setBackBufferLocked(const QImage& image)
{
    // The same picture again (a size that did not change) keeps what the front
    // buffer knows about it.
    if (!fBackBuffer || fBackBuffer->cacheKey() != image.cacheKey() ||
        fBackBuffer->size() != image.size())
        fFrontBuffer.backReplaced(image.size());
    if (fBackBuffer)
        *fBackBuffer = image;
    else
        fBackBuffer = std::make_unique<QImage>(image);
    fBufferWidth = image.width();
    fBufferHeight = image.height();
}

void TRenderFrame::setHostScreenSize(int width, int height, bool keepPicture)
{
    hostScreenWidth = width;
    hostScreenHeight = height;
    changeHostDesktopSettings(keepPicture);
}

void TRenderFrame::changeHostDesktopSettings(bool keepPicture)
{
    const int w = hostScreenWidth;
    const int h = hostScreenHeight;
    const bool valid = w > 0 && h > 0 && w <= MaxHostScreenSide && h <= MaxHostScreenSide;
    {
        QMutexLocker lock(&fImageLock);
        QImage next;
        const bool started = fHostSizeApplied && fBackBuffer && !fBackBuffer->isNull();
        // Rescaling holds the old and the new buffer at once; two buffers that
        // together pass one of the largest size start the new one black instead, so
        // a size change never holds more than one large buffer.
        // The GUI thread's front buffer counts too: only that thread frees it.
        const qint64 bothBytes = valid ? (started ? fBackBuffer->sizeInBytes() : 0) +
                                             fFrontBuffer.sizeInBytes() +
                                             qint64(w) * h * BufferBytesPerPixel
                                       : 0;
        if (valid && started && fBackBuffer->size() == QSize(w, h)) {
            next = *fBackBuffer;
        } else if (valid && started && keepPicture && bothBytes <= MaxRescaleBytes) {
            fFrontBuffer.beforeRead(*fBackBuffer, fBackBuffer->rect());
            next = fBackBuffer->scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        } else if (valid) {
            // Nothing from this host is on screen yet, the host repaints it at once,
            // or it is too large to rescale: start from black, never from a rescaled
            // placeholder. The old buffer goes first.
            const QSize previous = fBackBuffer ? fBackBuffer->size() : QSize();
            if (fBackBuffer)
                *fBackBuffer = QImage();
            next = TLargePages::image(QSize(w, h), BufferFormat);
            if (!next.isNull()) {
                next.fill(Qt::black);
            } else {
                // Put back a black picture of the size we had.
                QImage back = TLargePages::image(previous, BufferFormat);
                if (!back.isNull())
                    back.fill(Qt::black);
                setBackBufferLocked(back);
            }
        }
        if (next.isNull()) {
            // A refused size (or one we could not allocate) keeps the last valid
            // buffer, and the size fields go back to what the buffer shows, so
            // the window never sizes itself from a size we did not take.
            hostScreenWidth = fHostSizeApplied ? fBufferWidth.load() : 0;
            hostScreenHeight = fHostSizeApplied ? fBufferHeight.load() : 0;
            return;
        }
        setBackBufferLocked(next);
        fHostSizeApplied = true;
    }
    // One signal waits at a time: however often a stream changes the size, the GUI
    // thread fits the window once for the latest size, at its own pace.
    if (!fResizeSignalPending.exchange(true))
        emit doResizeHostScreen();
}

TRenderFrame::TItemClip TRenderFrame::clipItemLocked(QSize itemSize, const QRect& rect,
                                                     QRect& drawn, QPoint& itemOffset) const
{
    if (!fBackBuffer || fBackBuffer->isNull())
        return ItemRefused;
    const qint64 bw = fBackBuffer->width();
    const qint64 bh = fBackBuffer->height();
    // An item larger than the whole screen is not a screen update.
    if (itemSize.width() > bw || itemSize.height() > bh)
        return ItemRefused;
    const qint64 x0 = rect.left();
    const qint64 y0 = rect.top();
    const qint64 cx1 = std::max<qint64>(x0, 0);
    const qint64 cy1 = std::max<qint64>(y0, 0);
    const qint64 cx2 = std::min<qint64>(x0 + itemSize.width(), bw);
    const qint64 cy2 = std::min<qint64>(y0 + itemSize.height(), bh);
    if (cx1 >= cx2 || cy1 >= cy2)
        return ItemOffScreen;
    drawn = QRect(int(cx1), int(cy1), int(cx2 - cx1), int(cy2 - cy1));
    itemOffset = QPoint(int(cx1 - x0), int(cy1 - y0));
    return ItemVisible;
}

void TRenderFrame::renderIt(QImage& image, QRect rect)
{
    if (fClosing)
        return;
    QRect drawn;
    if (!image.isNull()) {
        TReaderLock lock(*this);
        QPoint offset;
        const TItemClip clip = clipItemLocked(image.size(), rect, drawn, offset);
        if (clip == ItemRefused)
            return;
        if (clip == ItemVisible) {
            fFrontBuffer.beforeWrite(*fBackBuffer, drawn);
            QPainter painter(fBackBuffer.get());
            // Replace, not blend: a transparent pixel of the host must not leave
            // the old picture behind it.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(drawn.topLeft(), image, QRect(offset, drawn.size()));
        }
    }
    invalidateDrawn(rect, drawn);
}

void TRenderFrame::renderPixels(const uchar* firstRow, qint64 stride, QSize size, QRect rect)
{
    if (fClosing || !firstRow || size.isEmpty())
        return;
    QRect drawn;
    {
        TReaderLock lock(*this);
        QPoint offset;
        const TItemClip clip = clipItemLocked(size, rect, drawn, offset);
        if (clip == ItemRefused)
            return;
        if (clip == ItemVisible) {
            fFrontBuffer.beforeWrite(*fBackBuffer, drawn);
            const qint64 line = fBackBuffer->bytesPerLine();
            uchar* target = fBackBuffer->bits() + drawn.top() * line + qint64(drawn.left()) * 4;
            const uchar* source = firstRow + offset.y() * stride + qint64(offset.x()) * 4;
            const int width = drawn.width();
            for (int y = 0; y < drawn.height(); ++y, target += line, source += stride) {
                auto* dst = reinterpret_cast<quint32*>(target);
                // Hosts leave the fourth byte undefined: every pixel is made opaque,
                // which is also its premultiplied form.
                for (int x = 0; x < width; ++x)
                    dst[x] = qFromLittleEndian<quint32>(source + x * 4) | 0xFF000000u;
            }
        }
    }
    invalidateDrawn(rect, drawn);
}

void TRenderFrame::invalidateDrawn(const QRect& rect, const QRect& drawn)
{
    invalidateRect(rect);
    // An image larger than its rectangle changed more than the rectangle.
    if (drawn.isValid() && !bufferRectOf(rect).contains(drawn))
        invalidateRect(drawn);
}

void TRenderFrame::moveRect(const QRect& target, QPoint& source)
{
    if (fClosing)
        return;
    const qint64 tx = target.left();
    const qint64 ty = target.top();
    const qint64 w = qint64(target.right()) - tx + 1;
    const qint64 h = qint64(target.bottom()) - ty + 1;
    if (w <= 0 || h <= 0)
        return;
    {
        TReaderLock lock(*this);
        if (!fBackBuffer || fBackBuffer->isNull() || fBackBuffer->depth() != 32)
            return;
        const qint64 bw = fBackBuffer->width();
        const qint64 bh = fBackBuffer->height();
        const qint64 sx = source.x();
        const qint64 sy = source.y();
        // The offsets inside the area for which both the source and the target
        // pixel lie inside the buffer.
        const qint64 dx1 = std::max({qint64(0), -sx, -tx});
        const qint64 dy1 = std::max({qint64(0), -sy, -ty});
        const qint64 dx2 = std::min({w, bw - sx, bw - tx});
        const qint64 dy2 = std::min({h, bh - sy, bh - ty});
        if (dx1 < dx2 && dy1 < dy2) {
            fFrontBuffer.beforeRead(
                *fBackBuffer, QRect(int(sx + dx1), int(sy + dy1), int(dx2 - dx1), int(dy2 - dy1)));
            fFrontBuffer.beforeWrite(
                *fBackBuffer, QRect(int(tx + dx1), int(ty + dy1), int(dx2 - dx1), int(dy2 - dy1)));
            // In place, row by row: moving down walks the rows from the bottom and
            // memmove copes with a row overlapping itself, so overlapping areas
            // move the picture as it was.
            const qint64 line = fBackBuffer->bytesPerLine();
            uchar* bits = fBackBuffer->bits();
            const size_t bytes = size_t(dx2 - dx1) * 4;
            const qint64 rows = dy2 - dy1;
            const bool downwards = ty > sy;
            for (qint64 i = 0; i < rows; ++i) {
                const qint64 dy = downwards ? dy2 - 1 - i : dy1 + i;
                std::memmove(bits + (ty + dy) * line + (tx + dx1) * 4,
                             bits + (sy + dy) * line + (sx + dx1) * 4, bytes);
            }
        }
    }
    invalidateRect(target);
}

void TRenderFrame::processCursorFrame(QBuffer& stream, TSendRecord& header)
{
    const qint32 size = header.cursorSize;
    if (size == 0)
        return;
    const int subtype = header.screenWidth;
    const bool positionOnly = subtype == TSendRecord::CursorPositionOnly;
    const bool noShape = subtype == TSendRecord::CursorNoShape;
    const bool hasPayload = !positionOnly && !noShape;
    const qint64 payloadLength =
        hasPayload ? std::clamp<qint64>(header.payloadLength, 0, stream.bytesAvailable()) : 0;

    if (size < 0 || size > MaxCursorSide) {
        // Refused, but its payload is still consumed so the next item is read
        // from where it starts.
        if (payloadLength > 0)
            stream.read(payloadLength);
        return;
    }

    const int posX = int(std::clamp<qint64>(header.right, -MaxCursorOffset, MaxCursorOffset));
    const int posY = int(std::clamp<qint64>(header.bottom, -MaxCursorOffset, MaxCursorOffset));
    const QRect square(posX, posY, size, size);
    {
        QMutexLocker lock(&fImageLock);
        fCursorHotX = header.left;
        fCursorHotY = header.top;
        if (positionOnly)
            fCursorRect = square;
        else
            fHostCursorImage.reset();
    }
    if (noShape) {
        emit doProcessCursor(false);
    } else if (hasPayload) {
        {
            QMutexLocker lock(&fImageLock);
            fCursorRect = square;
        }
        const QByteArray payload = stream.read(payloadLength);
        const QImage shape = TGraphicUtils::loadBmp32FromData(payload);
        if (!shape.isNull() && shape.width() <= MaxCursorSide && shape.height() <= MaxCursorSide) {
            QMutexLocker lock(&fImageLock);
            fHostCursorImage =
                std::make_unique<QImage>(shape.convertToFormat(QImage::Format_ARGB32));
        }
        emit doProcessCursor(true);
    }

    QRect previous;
    {
        QMutexLocker lock(&fImageLock);
        previous = fPrevCursorRect;
    }
    if (previous.isValid())
        invalidateRect(previous); // erases the cursor where it was drawn

    QRect toDraw;
    {
        QMutexLocker lock(&fImageLock);
        fPrevCursorRect = fCursorRect;
        const int remoteMode = fRemoteCursorMode;
        if (noShape) {
            fCursorRect = QRect();
            fPrevCursorRect = QRect();
        } else if (remoteMode == RemoteCursorAlways ||
                   (remoteMode == RemoteCursorWhileViewing && !fullControl)) {
            toDraw = fCursorRect;
        } else {
            fCursorRect = QRect();
            fPrevCursorRect = QRect();
        }
    }
    if (toDraw.isValid())
        invalidateRect(toDraw);
}

QRect TRenderFrame::bufferRectOf(const QRect& rect) const
{
    // Host rectangles can hold any int32; clipping in 64 bits keeps every later
    // width and adjustment in range.
    const qint64 x1 = std::max<qint64>(rect.left(), 0);
    const qint64 y1 = std::max<qint64>(rect.top(), 0);
    const qint64 x2 = std::min<qint64>(rect.right(), qint64(fBufferWidth) - 1);
    const qint64 y2 = std::min<qint64>(rect.bottom(), qint64(fBufferHeight) - 1);
    if (x1 > x2 || y1 > y2)
        return QRect();
    return QRect(QPoint(int(x1), int(y1)), QPoint(int(x2), int(y2)));
}

void TRenderFrame::invalidateRect(const QRect& rect)
{
    const QRect area = bufferRectOf(rect);
    if (area.isEmpty())
        return;
    QRect repaint;
    switch (fRenderMode.load()) {
    case ModeNormal:
        repaint = area.adjusted(-2, -2, 2, 2);
        break;
    case ModeStretch:
        repaint = QRect(0, 0, fWidgetWidth, fWidgetHeight);
        break;
    default:
        break;
    }
    {
        TReaderLock lock(*this);
        if (fPendingDirty.size() >= MaxPendingDirty) {
            QRect merged = area;
            for (const QRect& r : fPendingDirty)
                merged |= r;
            fPendingDirty.assign(1, merged);
        } else {
            fPendingDirty.push_back(area);
        }
        if (fRepaintsHeld > 0) {
            fHeldRepaint |= repaint;
            fHeldRepaintAsked = true;
            return;
        }
    }
    emit doUpdate(repaint);
}

void TRenderFrame::holdRepaints()
{
    QMutexLocker lock(&fImageLock);
    ++fRepaintsHeld;
}

void TRenderFrame::releaseRepaints()
{
    QRect repaint;
    {
        QMutexLocker lock(&fImageLock);
        if (fRepaintsHeld == 0 || --fRepaintsHeld > 0 || !fHeldRepaintAsked)
            return;
        repaint = fHeldRepaint;
        fHeldRepaint = QRect();
        fHeldRepaintAsked = false;
    }
    emit doUpdate(repaint);
}

qint64 TRenderFrame::takeLongestReaderWait()
{
    return fLongestReaderWaitNs.exchange(0);
}

QRect TRenderFrame::widgetRectOfBufferRect(const QRect& rect, const QSize& bufferSize) const
{
    if (bufferSize.isEmpty() || rect.isEmpty())
        return QRect();
    const double sx = double(width()) / bufferSize.width();
    const double sy = double(height()) / bufferSize.height();
    // Smooth scaling blends each widget pixel from its neighbours in the buffer,
    // so a changed buffer pixel reaches up to one scaled pixel further.
    const int margin = int(std::ceil(std::max(sx, sy))) + 2;
    const int x1 = int(std::floor(rect.left() * sx)) - margin;
    const int y1 = int(std::floor(rect.top() * sy)) - margin;
    const int x2 = int(std::ceil((qint64(rect.right()) + 1) * sx)) + margin;
    const int y2 = int(std::ceil((qint64(rect.bottom()) + 1) * sy)) + margin;
    return QRect(x1, y1, x2 - x1, y2 - y1) & this->rect();
}

// ---------------------------------------------------------------------------
// GUI thread: repaints, banner, pointer shape

void TRenderFrame::doUpdateHandler(QRect aRect)
{
    bool repaintAll = false;
    if (!fFirstUpdateSeen) {
        fFirstUpdateSeen = true;
        if (!ui->pnIndicator->isHidden())
            ui->pnIndicator->hide();
        // Nothing was painted before: the whole picture goes up once.
        repaintAll = true;
    }
    if (fBannerShown)
        hideReconnectBanner();

    fHeldWidgetRepaint |= aRect;
    // A host that sends faster than the screen shows gets one repaint per refresh
    // of the screen, covering everything that changed meanwhile: painting more
    // often would only take time from the reader.
    const qint64 interval = repaintInterval();
    if (!repaintAll && fLastRepaint.isValid() && fLastRepaint.elapsed() < interval) {
        if (!fRepaintTimer.isActive())
            fRepaintTimer.start(int(interval - fLastRepaint.elapsed()));
        return;
    }
    scheduleRepaint(repaintAll);
}

qint64 TRenderFrame::repaintInterval() const
{
    const QScreen* shown = screen();
    const qreal rate =
        shown && shown->refreshRate() >= 1.0 ? shown->refreshRate() : DefaultRefreshRate;
    return qint64(std::floor(1000.0 / rate));
}

void TRenderFrame::scheduleRepaint(bool repaintAll)
{
    fRepaintTimer.stop();
    fLastRepaint.start();
    const QRect held = fHeldWidgetRepaint;
    fHeldWidgetRepaint = QRect();
    std::vector<QRect> dirty;
    QSize bufferSize;
    {
        QMutexLocker lock(&fImageLock);
        dirty.swap(fPendingDirty);
        bufferSize = fBackBuffer ? fBackBuffer->size() : QSize();
    }
    if (repaintAll) {
        update();
    } else if (fRenderMode == ModeStretch) {
        // The signal asks for the whole widget; only the widget areas of what
        // changed need the scaled picture drawn again. A later signal whose
        // areas an earlier one already took finds nothing left to do.
        for (const QRect& r : dirty)
            update(widgetRectOfBufferRect(r, bufferSize));
    } else {
        update(held);
    }
}

void TRenderFrame::resizeHostScreenHandler()
{
    // Connected before any other receiver: a size change after this point signals again.
    fResizeSignalPending = false;
    // A front buffer of the old size is never painted again: its memory goes now,
    // not at the next paint.
    QMutexLocker lock(&fImageLock);
    fFrontBuffer.releaseIfStale(fBackBuffer ? fBackBuffer->size() : QSize());
}

void TRenderFrame::processCursorHandler(bool hasShape)
{
    if (fClosing)
        return;
    switch (fLocalCursorMode.load()) {
    case LocalCursorPoint:
        setCursor(*fPointCursor);
        return;
    case LocalCursorArrow:
        setCursor(Qt::ArrowCursor);
        return;
    default:
        break;
    }
    QImage shape;
    QPoint hotSpot;
    if (hasShape) {
        QMutexLocker lock(&fImageLock);
        if (fHostCursorImage && fHostCursorImage->depth() == 32) {
            shape = *fHostCursorImage;
            hotSpot = QPoint(fCursorHotX, fCursorHotY);
        }
    }
    if (shape.isNull())
        setCursor(*fPointCursor);
    else
        setCursor(QCursor(QPixmap::fromImage(shape), hotSpot.x(), hotSpot.y()));
}

void TRenderFrame::showReconnectBanner()
{
    if (fBannerShown)
        return;
    fBannerShown = true;
    {
        QMutexLocker lock(&fImageLock);
        if (fBackBuffer && !fBackBuffer->isNull()) {
            makeImageGrayscale(*fBackBuffer);
            update();
        }
    }
    ui->pnIndicator->show();
    ui->lbReconnect->show();
}

void TRenderFrame::hideReconnectBanner()
{
    fBannerShown = false;
    ui->pnIndicator->hide();
    ui->lbReconnect->hide();
}

void TRenderFrame::makeImageGrayscale(QImage& image)
{
    QMutexLocker lock(&fImageLock);
    if (image.isNull())
        return;
    if (&image == fBackBuffer.get()) {
        // Read whole, then written whole.
        fFrontBuffer.beforeRead(image, image.rect());
        fFrontBuffer.beforeWrite(image, image.rect());
    }
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setOpacity(0.7);
    painter.drawImage(0, 0, gray);
}

QImage TRenderFrame::opaqueView(const QImage& buffer)
{
    // Every pixel the host sends is opaque. Seen as a picture without alpha, the
    // buffer is copied row by row onto the screen, or scaled, without blending each
    // pixel. A view on the same bytes: valid while the buffer is.
    return QImage(buffer.constBits(), buffer.width(), buffer.height(), buffer.bytesPerLine(),
                  QImage::Format_RGB32);
}

void TRenderFrame::fillBackground(QPainter& painter, const QRegion& region) const
{
    // Where there is no picture, the background that would show without the frame:
    // its own when it is told to fill it, otherwise its parent's.
    const QWidget* below = autoFillBackground() || !parentWidget() ? this : parentWidget();
    const QBrush brush = below->palette().brush(below->backgroundRole());
    for (const QRect& rect : region)
        painter.fillRect(rect, brush);
}

void TRenderFrame::paintEvent(QPaintEvent* event)
{
    const int mode = fRenderMode;
    QPainter painter(this);
    if (!fFirstUpdateSeen || fClosing || (mode != ModeNormal && mode != ModeStretch)) {
        fillBackground(painter, event->region());
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage cursor;
    QRect cursorRect;
    // A buffer of a new size is made and touched before the lock is taken: the first
    // touch of fresh memory is slow, and the reader must not wait for it.
    fFrontBuffer.prepareSpare(QSize(fBufferWidth, fBufferHeight), BufferFormat);
    {
        // The one hand-over of a paint: the reader's picture becomes the front
        // buffer, which this thread then paints without the lock.
        QMutexLocker lock(&fImageLock);
        fFrontBuffer.handOver(fBackBuffer);
        if (fCursorRect.isValid() && fHostCursorImage) {
            cursor = *fHostCursorImage;
            cursorRect = fCursorRect;
        }
    }
    const QImage& picture = fFrontBuffer.picture();
    const QSize bufferSize = picture.size();
    if (bufferSize.isEmpty()) {
        fillBackground(painter, event->region());
        return;
    }
    if (mode == ModeNormal) { // a window wider or taller than the host's screen
        fillBackground(painter, event->region() - QRect(QPoint(0, 0), bufferSize));
        const QRect area = event->rect() & QRect(QPoint(0, 0), bufferSize);
        painter.drawImage(area.topLeft(), opaqueView(picture), area);
    } else {
        paintStretched(painter, event->region(), picture);
    }
    if (cursor.isNull())
        return;
    if (mode == ModeNormal) {
        painter.drawImage(cursorRect, cursor);
    } else {
        const float sx = float(width()) / float(bufferSize.width());
        const float sy = float(height()) / float(bufferSize.height());
        const QRect target(qRound(cursorRect.left() * sx), qRound(cursorRect.top() * sy),
                           qRound(cursorRect.width() * sx), qRound(cursorRect.height() * sy));
        painter.drawImage(target, cursor);
    }
}

void TRenderFrame::paintStretched(QPainter& painter, const QRegion& region, const QImage& picture)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels == picture.size()) {
        // Nothing to scale: the picture itself, as one to one.
        const QRect area = region.boundingRect() & rect();
        painter.drawImage(QRectF(area), opaqueView(picture),
                          QRectF(QPointF(area.topLeft()) * ratio, QSizeF(area.size()) * ratio));
        return;
    }
    if (!TSmoothScaler::hasVectorKernel()) {
        // The toolkit's smooth scaling is the quicker one there.
        painter.drawImage(QRectF(0, 0, width(), height()), opaqueView(picture));
        return;
    }
    // Painting into the window's own pixels in memory, as a window's backing store
    // is, the painted area is scaled straight into them: no scaled copy of the whole
    // picture is made, kept or copied again.
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    const QTransform transform = painter.deviceTransform();
    const QPoint offset(qRound(transform.dx()), qRound(transform.dy()));
    // Only a painter that would copy the pixels as they are: no clip, opacity or
    // blending of a caller's, and no scaling or turning.
    const bool plainCopy = !painter.hasClipping() && painter.opacity() == 1.0 &&
                           painter.compositionMode() == QPainter::CompositionMode_SourceOver &&
                           transform.type() <= QTransform::TxTranslate &&
                           QPointF(offset) == QPointF(transform.dx(), transform.dy());
    if (plainCopy && device && device->devType() == QInternal::Image) {
        auto* pixelsPainted = static_cast<QImage*>(device);
        // A shared image would be copied by the first write, away from the painter.
        if (TSmoothScaler::isSupported(*pixelsPainted) && pixelsPainted->isDetached()) {
            for (const QRect& area : region) {
                const QRect shown = area & rect();
                fScaler.scale(picture, size(), shown, *pixelsPainted, shown.topLeft() + offset);
            }
            return;
        }
    }
    // Any other device or a transformed painter: the painted area is scaled into an
    // image of its own, which the painter draws.
    const QRect bounds = region.boundingRect() & rect();
    const QRect scaledBounds =
        QRectF(QPointF(bounds.topLeft()) * ratio, QSizeF(bounds.size()) * ratio).toAlignedRect() &
        QRect(QPoint(0, 0), pixels);
    QImage part(scaledBounds.size(), QImage::Format_RGB32);
    if (fScaler.scale(picture, pixels, scaledBounds, part, QPoint(0, 0)))
        painter.drawImage(
            QRectF(QPointF(scaledBounds.topLeft()) / ratio, QSizeF(scaledBounds.size()) / ratio),
            part);
}

void TRenderFrame::closeEvent(QCloseEvent* event)
{
    fClosing = true;
    qCDebug(lcSession) << "TRenderFrame::closeEvent";
    QWidget::closeEvent(event);
}

void TRenderFrame::resizeEvent(QResizeEvent* event)
{
    fWidgetWidth = width();
    fWidgetHeight = height();
    QWidget::resizeEvent(event);
}

void TRenderFrame::updateRemoteScreen()
{
    addEvent(*new TMyInputEvent(TMyInputEvent::RefreshScreen, 0, 0, 0, 0));
}

void TRenderFrame::updateMonitorInfo(TXmlMonitorInfoList& /*list*/)
{
    qCDebug(lcSession) << "updateMonitorInfo";
}

void TRenderFrame::updateTerminalUsersList(TXmlTerminalSessionList& /*list*/)
{
    qCDebug(lcSession) << "updateTerminalUsersList";
}

// ---------------------------------------------------------------------------
// Snapshots

QImage TRenderFrame::backBufferCopy() const
{
    QMutexLocker lock(&fImageLock);
    if (!fBackBuffer)
        return QImage();
    fFrontBuffer.beforeRead(*fBackBuffer, fBackBuffer->rect());
    return fBackBuffer->copy();
}

QSize TRenderFrame::backBufferSize() const
{
    QMutexLocker lock(&fImageLock);
    return fBackBuffer ? fBackBuffer->size() : QSize();
}

QRect TRenderFrame::cursorRect() const
{
    QMutexLocker lock(&fImageLock);
    return fCursorRect;
}

QRect TRenderFrame::previousCursorRect() const
{
    QMutexLocker lock(&fImageLock);
    return fPrevCursorRect;
}

QImage TRenderFrame::hostCursorImage() const
{
    QMutexLocker lock(&fImageLock);
    return fHostCursorImage ? fHostCursorImage->copy() : QImage();
}

QPoint TRenderFrame::cursorHotSpot() const
{
    QMutexLocker lock(&fImageLock);
    return QPoint(fCursorHotX, fCursorHotY);
}
