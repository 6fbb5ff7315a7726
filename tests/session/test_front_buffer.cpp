#include "session/front_buffer.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr QImage::Format Format = QImage::Format_ARGB32_Premultiplied;

QImage filled(QSize size, quint32 seed)
{
    QImage image(size, Format);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xFF000000u | ((quint32(x) * 7 + seed) & 0xFF) << 16 |
                      ((quint32(y) * 13 + seed * 3) & 0xFF) << 8 | (seed & 0xFF);
    }
    return image;
}

// One step of what the reader and the GUI thread do to the pair.
struct TStep
{
    enum Kind { Draw, Move, HandOver, Resize } kind;
    QRect rect;    // Draw: the area drawn; Move: the target; Resize: the new size
    QPoint source; // Move: where the target's pixels come from
};

// The reader's side of the pair, as the screen frame does it: the back buffer and
// the bookkeeping under one (here implicit) lock, and a reference picture drawn the
// same way into a plain image.
class TPair
{
public:
    explicit TPair(QSize size)
        : back(std::make_unique<QImage>(filled(size, 1))), reference(back->copy())
    {
        front.backReplaced(size);
    }

    void draw(const QRect& rect, quint32 seed)
    {
        const QRect area = rect & back->rect();
        front.beforeWrite(*back, area);
        const QImage item = filled(area.size(), seed);
        for (QImage* target : {back.get(), &reference}) {
            QPainter painter(target);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(area.topLeft(), item);
        }
    }

    void move(const QRect& target, QPoint source)
    {
        const QRect from(source, target.size());
        front.beforeRead(*back, from);
        front.beforeWrite(*back, target);
        for (QImage* image : {back.get(), &reference}) {
            const QImage copy = image->copy(from);
            QPainter painter(image);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(target.topLeft(), copy);
        }
    }

    void resize(QSize size)
    {
        front.beforeRead(*back, back->rect());
        *back = back->scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        reference = reference.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        front.backReplaced(size);
    }

    std::unique_ptr<QImage> back;
    QImage reference;
    TFrontBuffer front;
};

struct TCase
{
    const char* name;
    QSize size;
    std::vector<TStep> steps;
};

// After every hand-over the front is the reference picture, whatever the reader drew
// over cells in whole, in part, or read from cells it had not caught up yet.
TEST(FrontBuffer, EveryHandOverShowsThePictureDrawnSoFar)
{
    using S = TStep;
    const TCase cases[] = {
        {"full frames only",
         {200, 130},
         {{S::Draw, {0, 0, 200, 130}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {0, 0, 200, 130}, {}},
          {S::HandOver, {}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {0, 0, 200, 130}, {}},
          {S::HandOver, {}, {}}}},
        {"aligned tiles, some cells left for the next swap",
         {256, 192},
         {{S::HandOver, {}, {}},
          {S::Draw, {0, 0, 64, 64}, {}},
          {S::Draw, {64, 64, 64, 64}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {128, 0, 64, 64}, {}},
          {S::HandOver, {}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {0, 0, 64, 64}, {}},
          {S::HandOver, {}, {}}}},
        {"unaligned items over parts of cells",
         {300, 200},
         {{S::HandOver, {}, {}},
          {S::Draw, {10, 20, 100, 50}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {50, 40, 7, 3}, {}},
          {S::Draw, {250, 150, 50, 50}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {60, 30, 1, 1}, {}},
          {S::HandOver, {}, {}},
          {S::HandOver, {}, {}}}},
        {"moves read cells the reader has not caught up",
         {320, 240},
         {{S::HandOver, {}, {}},
          {S::Draw, {0, 0, 320, 240}, {}},
          {S::HandOver, {}, {}},
          {S::Move, {0, 16, 320, 224}, {0, 0}},
          {S::HandOver, {}, {}},
          {S::Draw, {100, 100, 30, 30}, {}},
          {S::HandOver, {}, {}},
          {S::Move, {5, 5, 200, 100}, {90, 90}},
          {S::HandOver, {}, {}}}},
        {"edge cells narrower than a cell",
         {130, 70},
         {{S::HandOver, {}, {}},
          {S::Draw, {128, 64, 2, 6}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {64, 0, 66, 70}, {}},
          {S::HandOver, {}, {}},
          {S::HandOver, {}, {}}}},
        {"a size change, then more",
         {200, 100},
         {{S::HandOver, {}, {}},
          {S::Draw, {0, 0, 30, 30}, {}},
          {S::Resize, {0, 0, 150, 90}, {}},
          {S::Draw, {100, 50, 20, 20}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {0, 0, 10, 10}, {}},
          {S::HandOver, {}, {}},
          {S::Resize, {0, 0, 200, 100}, {}},
          {S::HandOver, {}, {}},
          {S::Draw, {64, 0, 64, 64}, {}},
          {S::HandOver, {}, {}}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TPair pair(c.size);
        quint32 seed = 10;
        int step = 0;
        for (const TStep& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(step++));
            switch (s.kind) {
            case TStep::Draw:
                pair.draw(s.rect, seed++);
                break;
            case TStep::Move:
                pair.move(s.rect, s.source);
                break;
            case TStep::Resize:
                pair.resize(s.rect.size());
                break;
            case TStep::HandOver:
                ASSERT_TRUE(pair.front.handOver(pair.back));
                EXPECT_EQ(pair.front.picture(), pair.reference);
                break;
            }
        }
        // A reader that reads everything (a snapshot) sees the whole picture too.
        pair.front.beforeRead(*pair.back, pair.back->rect());
        EXPECT_EQ(*pair.back, pair.reference);
    }
}

// A full frame after every swap costs no copy: the cells it covers are not copied
// from the front first (seen here as a back buffer whose stale pixels stay stale
// until drawn).
TEST(FrontBuffer, CellsDrawnWholeAreNotCopied)
{
    TPair pair({128, 128});
    ASSERT_TRUE(pair.front.handOver(pair.back));
    pair.draw({0, 0, 128, 128}, 5);
    ASSERT_TRUE(pair.front.handOver(pair.back));
    // The back buffer is now the first picture's memory; it lacks every cell.
    const QImage stale = pair.back->copy();
    pair.front.beforeWrite(*pair.back, QRect(0, 0, 64, 64));
    EXPECT_EQ(*pair.back, stale) << "a cell drawn whole was copied first";
    pair.front.beforeWrite(*pair.back, QRect(64, 0, 10, 10));
    EXPECT_EQ(pair.back->copy(64, 0, 64, 64), pair.reference.copy(64, 0, 64, 64))
        << "a cell drawn in part was not brought up to date first";
}

// Nothing drawn since the last swap: the front stays, nothing is swapped.
TEST(FrontBuffer, AnUnchangedPictureIsNotSwapped)
{
    TPair pair({100, 100});
    ASSERT_TRUE(pair.front.handOver(pair.back));
    const qint64 frontKey = pair.front.picture().cacheKey();
    ASSERT_TRUE(pair.front.handOver(pair.back));
    EXPECT_EQ(pair.front.picture().cacheKey(), frontKey);
    std::unique_ptr<QImage> none;
    EXPECT_FALSE(TFrontBuffer().handOver(none));
    none = std::make_unique<QImage>();
    EXPECT_FALSE(TFrontBuffer().handOver(none));
}

} // namespace
