#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <memory>
#include <vector>

// The GUI thread's own copy of the screen frame's back buffer, so that painting never
// reads pixels the reader is writing, and the reader never waits for a paint.
//
// The reader draws into the back buffer; the GUI thread paints from the front buffer.
// Once per paint the two swap (handOver): the picture the reader drew becomes the
// front at once, and the old front becomes the reader's back buffer. That one lacks
// what changed since the swap before; it is brought up to date from the front in
// cells of CellSide x CellSide pixels, lazily: a cell the reader overwrites whole
// needs no copy, a cell it draws over in part or reads is copied just before, and
// whatever is left is copied at the next swap. A stream of full frames thus costs no
// copy at all, a small change costs its cells.
//
// Threads: every call but picture() and prepareSpare() is made with the owner's image
// lock held, which also guards the back buffer. The front buffer, the spare buffer,
// picture() and prepareSpare() belong to the GUI thread: only handOver and
// releaseIfStale (GUI thread, under the lock) change the front; the
// reader reads it under the lock while bringing its back buffer up to date, which a
// paint reading it at the same time does not disturb.
class TFrontBuffer
{
public:
    static constexpr int CellSide = 64;

    // The back buffer holds a new picture of this size (a host size change): the
    // front is stale everywhere and nothing can be copied from it any more.
    void backReplaced(QSize size);
    // Before the reader draws over `area` of `back` (every pixel of it written):
    // cells it covers in part are brought up to date first, and the area is marked
    // as changed since the last swap.
    void beforeWrite(QImage& back, const QRect& area);
    // Before anything reads `area` of `back`: its cells are brought up to date.
    void beforeRead(QImage& back, const QRect& area);
    // GUI thread, without the lock, before handOver: when the front is not of this
    // size, a buffer of it is made and touched now, so that the hand-over does not
    // fault fresh memory in while the reader waits.
    void prepareSpare(QSize size, QImage::Format format);
    // GUI thread: the swap. Afterwards the front holds the back buffer's picture. An
    // unchanged picture swaps nothing. False when there is no picture to show.
    bool handOver(std::unique_ptr<QImage>& back);
    // GUI thread: the memory of a front whose size no longer matches goes at once.
    void releaseIfStale(QSize backSize);
    // GUI thread, without the lock: the picture to paint.
    const QImage& picture() const { return *fFront; }
    qint64 sizeInBytes() const { return fFront->sizeInBytes(); }

private:
    void resizeGrid(QSize size);
    QRect cellRect(int column, int row) const;
    // Copies the cell from the front into the back buffer and marks it up to date.
    void catchUp(QImage& back, int column, int row);
    template <typename Visit>
    void forCellsIn(const QRect& area, Visit visit);

    std::unique_ptr<QImage> fFront = std::make_unique<QImage>();
    // GUI thread only: the buffer the next hand-over of a new size takes.
    std::unique_ptr<QImage> fSpare;
    QSize fSize; // the back buffer's size the cells are laid over
    int fColumns = 0;
    int fRows = 0;
    // Per cell: the back buffer lacks what the front holds there.
    std::vector<quint8> fBackLacks;
    // Per cell: the back buffer changed there since the last swap.
    std::vector<quint8> fChanged;
    bool fAnyChanged = false;
};
