#include "session/front_buffer.h"

#include "foundations/large_pages.h"

#include <algorithm>
#include <cstring>

void TFrontBuffer::resizeGrid(QSize size)
{
    fSize = size;
    fColumns = size.isEmpty() ? 0 : (size.width() + CellSide - 1) / CellSide;
    fRows = size.isEmpty() ? 0 : (size.height() + CellSide - 1) / CellSide;
    const size_t cells = size_t(fColumns) * size_t(fRows);
    fBackLacks.assign(cells, 0);
    fChanged.assign(cells, 0);
}

void TFrontBuffer::backReplaced(QSize size)
{
    resizeGrid(size);
    // Every cell differs from whatever the front shows; nothing is lacking in the
    // back buffer, which is the newest picture there is.
    std::fill(fChanged.begin(), fChanged.end(), quint8(1));
    fAnyChanged = true;
}

QRect TFrontBuffer::cellRect(int column, int row) const
{
    const int x = column * CellSide;
    const int y = row * CellSide;
    return QRect(x, y, std::min(CellSide, fSize.width() - x),
                 std::min(CellSide, fSize.height() - y));
}

template <typename Visit>
void TFrontBuffer::forCellsIn(const QRect& area, Visit visit)
{
    const QRect clipped = area & QRect(QPoint(0, 0), fSize);
    if (clipped.isEmpty())
        return;
    const int lastColumn = clipped.right() / CellSide;
    const int lastRow = clipped.bottom() / CellSide;
    for (int row = clipped.top() / CellSide; row <= lastRow; ++row)
        for (int column = clipped.left() / CellSide; column <= lastColumn; ++column)
            visit(column, row, size_t(row) * size_t(fColumns) + size_t(column), clipped);
}

void TFrontBuffer::catchUp(QImage& back, int column, int row)
{
    const size_t index = size_t(row) * size_t(fColumns) + size_t(column);
    fBackLacks[index] = 0;
    const QRect cell = cellRect(column, row);
    const qint64 fromLine = fFront->bytesPerLine();
    const qint64 toLine = back.bytesPerLine();
    const uchar* from = fFront->constBits() + cell.top() * fromLine + qint64(cell.left()) * 4;
    uchar* to = back.bits() + cell.top() * toLine + qint64(cell.left()) * 4;
    const size_t bytes = size_t(cell.width()) * 4;
    for (int y = 0; y < cell.height(); ++y, from += fromLine, to += toLine)
        std::memcpy(to, from, bytes);
}

void TFrontBuffer::beforeWrite(QImage& back, const QRect& area)
{
    if (back.size() != fSize)
        return; // not laid over this picture: backReplaced comes first
    forCellsIn(area, [&](int column, int row, size_t index, const QRect& clipped) {
        if (fBackLacks[index]) {
            if (clipped.contains(cellRect(column, row)))
                fBackLacks[index] = 0; // every pixel of it is drawn now
            else
                catchUp(back, column, row);
        }
        fChanged[index] = 1;
    });
    fAnyChanged = true;
}

void TFrontBuffer::beforeRead(QImage& back, const QRect& area)
{
    if (back.size() != fSize)
        return;
    forCellsIn(area, [&](int column, int row, size_t index, const QRect&) {
        if (fBackLacks[index])
            catchUp(back, column, row);
    });
}

bool TFrontBuffer::handOver(std::unique_ptr<QImage>& backBuffer)
{
    if (!backBuffer || backBuffer->isNull())
        return false;
    QImage& back = *backBuffer;
    if (back.isNull())
        return false;
    if (back.size() != fSize)
        backReplaced(back.size());
    if (fFront->size() != back.size() || fFront->format() != back.format()) {
        // The first paint, or the host's screen changed size: the reader's picture
        // becomes the front and the reader gets a buffer of the new size, lacking
        // everything. Its content is never read before it is copied or drawn.
        std::unique_ptr<QImage> spare = std::move(fSpare);
        if (!spare || spare->size() != back.size() || spare->format() != back.format())
            spare = std::make_unique<QImage>(TLargePages::image(back.size(), back.format()));
        if (spare->isNull())
            return !fFront->isNull();
        // The image objects change hands, not their data: each keeps the paint
        // engine Qt made for it.
        fFront.swap(backBuffer);
        backBuffer.swap(spare);
        std::fill(fBackLacks.begin(), fBackLacks.end(), quint8(1));
        std::fill(fChanged.begin(), fChanged.end(), quint8(0));
        fAnyChanged = false;
        return true;
    }
    if (!fAnyChanged)
        return true;
    // What the reader left lacking since the last swap is copied now: the front
    // becomes the reader's and must be whole.
    for (int row = 0; row < fRows; ++row)
        for (int column = 0; column < fColumns; ++column)
            if (fBackLacks[size_t(row) * size_t(fColumns) + size_t(column)])
                catchUp(back, column, row);
    fFront.swap(backBuffer);
    // The new back buffer lacks exactly what changed since the last swap.
    fBackLacks.swap(fChanged);
    std::fill(fChanged.begin(), fChanged.end(), quint8(0));
    fAnyChanged = false;
    return true;
}

void TFrontBuffer::prepareSpare(QSize size, QImage::Format format)
{
    if (size.isEmpty() || (fFront->size() == size && fFront->format() == format)) {
        fSpare.reset();
        return;
    }
    if (fSpare && fSpare->size() == size && fSpare->format() == format)
        return;
    fSpare.reset();
    auto spare = std::make_unique<QImage>(TLargePages::image(size, format));
    if (spare->isNull())
        return;
    // Touched now, not in the hand-over while the reader waits.
    spare->fill(0);
    fSpare = std::move(spare);
}

void TFrontBuffer::releaseIfStale(QSize backSize)
{
    if (!fFront->isNull() && fFront->size() != backSize)
        *fFront = QImage();
}
