/*
 * Tests three widgets and helpers: the BusyIndicator spinner, the TIconLib icon registry and the
 * edit filter of QMyTreeView. The spinner tests go through TestBusyIndicator, which reads the
 * protected angle, timer and colour, drives the rotate slot by hand and fakes the device-pixel
 * ratio. They render into a transparent image and judge the result by the box of painted pixels
 * and by the frames left in QPixmapCache, which the fixture empties before and after each test.
 * The icon tests render every named icon at two sizes. The tree-view tests run a table of trigger,
 * filter and slot combinations through edit() and count how often the filter is asked.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPixmapCache>
#include <QStandardItemModel>
#include <QtTest/QTest>

#include "foundations/busyindicator.h"
#include "foundations/icon_lib.h"
#include "foundations/qmytreeview.h"

namespace {

// Opens the indicator's state to the tests and lets them pretend to sit on a
// screen with another device-pixel ratio: QWidget::devicePixelRatioF() asks
// metric(), which a subclass may answer.
class TestBusyIndicator : public BusyIndicator
{
public:
    // aRatio is the device-pixel ratio the widget will report; 1.0 behaves like an ordinary
    // screen.
    explicit TestBusyIndicator(qreal aRatio = 1.0) : ratio(aRatio) {}

    int currentAngle() const { return angle; }
    const QTimer& tickTimer() const { return timer; }
    const QColor& currentColor() const { return color; }
    // Invokes the rotate slot by name, directly on this thread, so each call is exactly one tick
    // and there is no waiting for the timer.
    void tick() { QMetaObject::invokeMethod(this, "rotate", Qt::DirectConnection); }
    // Painting tests step the angle themselves.
    void stopTicking() { timer.stop(); }

protected:
    // PdmDevicePixelRatio must be answered as an integer, so it is rounded. The scaled metric
    // carries the fraction by multiplying by devicePixelRatioFScale(), which is how a ratio of
    // 1.25 reaches devicePixelRatioF(), as CachedFrameFollowsTheDevicePixelRatio asserts. Every
    // other metric goes to the base widget.
    int metric(PaintDeviceMetric m) const override
    {
        if (m == PdmDevicePixelRatio)
            return qRound(ratio);
        if (m == PdmDevicePixelRatioScaled)
            return qRound(ratio * devicePixelRatioFScale());
        return BusyIndicator::metric(m);
    }

private:
    qreal ratio;
};

// Renders only what the widget paints itself, on a transparent image.
QImage renderWidget(QWidget& widget)
{
    // Premultiplied ARGB filled with transparency, so any pixel with non-zero alpha was painted by
    // the widget itself. DrawChildren without DrawWindowBackground keeps the palette background
    // out of the image.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The bounding box of the pixels that are not fully transparent.
QRect paintedRect(const QImage& image)
{
    // Starts as a null rectangle. Uniting one-pixel rectangles grows it to the bounding box, and
    // an image with nothing painted gives an empty box, which the tests assert against.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

class BusyIndicatorTest : public ::testing::Test
{
protected:
    // Frames are shared process-wide; every test starts from an empty cache.
    void SetUp() override { QPixmapCache::clear(); }
    void TearDown() override { QPixmapCache::clear(); }
};

} // namespace

// The sign turns only while someone can see it: a hidden indicator, or one in a
// hidden window, keeps no timer that would wake an idle program.
TEST_F(BusyIndicatorTest, TicksEveryFiftyMillisecondsOnlyWhileShown)
{
    QWidget window;
    auto* indicator = new TestBusyIndicator();
    indicator->setParent(&window);
    // The timer is only started by showing, never by the constructor.
    EXPECT_FALSE(indicator->tickTimer().isActive()) << "constructed, never shown";
    EXPECT_EQ(indicator->tickTimer().interval(), 50);

    window.show();
    EXPECT_TRUE(indicator->tickTimer().isActive()) << "shown with its window";
    // Polls up to 200 times at 25 ms for the first tick instead of sleeping a fixed time, so a
    // slow machine does not fail the test.
    for (int i = 0; i < 200 && indicator->currentAngle() == 0; ++i)
        QTest::qWait(25);
    EXPECT_NE(indicator->currentAngle(), 0);

    indicator->hide();
    EXPECT_FALSE(indicator->tickTimer().isActive()) << "hidden itself";
    const int still = indicator->currentAngle();
    // Three intervals of 50 ms pass while the indicator is hidden; the angle must not move.
    QTest::qWait(150);
    EXPECT_EQ(indicator->currentAngle(), still);

    indicator->show();
    EXPECT_TRUE(indicator->tickTimer().isActive()) << "shown again";
    // Hiding the parent window stops the timer even though the indicator itself was not hidden.
    window.hide();
    EXPECT_FALSE(indicator->tickTimer().isActive()) << "its window hidden";
    window.show();
    EXPECT_TRUE(indicator->tickTimer().isActive()) << "its window shown again";
}

TEST_F(BusyIndicatorTest, AngleAfterTicks)
{
    struct Case
    {
        int ticks;
        int angle;
    };
    // Each tick adds 30 degrees modulo 360. For example, 11 ticks give 330 and 12 wrap to 0; 25 =
    // 2 × 12 + 1 gives 30 and 35 = 2 × 12 + 11 gives 330.
    const Case cases[] = {{0, 0}, {1, 30}, {11, 330}, {12, 0}, {13, 30}, {25, 30}, {35, 330}};
    for (const Case& c : cases) {
        // A fresh indicator for each row, so every row starts at angle 0.
        TestBusyIndicator indicator;
        for (int i = 0; i < c.ticks; ++i)
            indicator.tick();
        EXPECT_EQ(indicator.currentAngle(), c.angle) << c.ticks << " ticks";
    }
}

TEST_F(BusyIndicatorTest, SizeHints)
{
    BusyIndicator indicator;
    EXPECT_EQ(indicator.sizeHint(), QSize(30, 30));
    EXPECT_EQ(indicator.minimumSizeHint(), QSize(20, 20));
}

// The sign is drawn in the largest centred square and nowhere else.
TEST_F(BusyIndicatorTest, DrawsInsideItsCentredSquare)
{
    struct Case
    {
        QSize size;
        QRect square;
    };
    // The square's side is the shorter one, centred along the longer axis. 100×40 gives a 40-pixel
    // square at x = (100 − 40) / 2 = 30. 41×20 gives x = (41 − 20) / 2 = 10 by integer division.
    const Case cases[] = {
        {{30, 30}, {0, 0, 30, 30}},  {{100, 40}, {30, 0, 40, 40}}, {{40, 100}, {0, 30, 40, 40}},
        {{41, 20}, {10, 0, 20, 20}}, {{37, 37}, {0, 0, 37, 37}},
    };
    const BusyIndicator::IndicatorStyle styles[] = {
        BusyIndicator::StyleRect, BusyIndicator::StyleEllipse, BusyIndicator::StyleArc};
    for (const Case& c : cases) {
        for (BusyIndicator::IndicatorStyle style : styles) {
            SCOPED_TRACE(testing::Message()
                         << c.size.width() << "x" << c.size.height() << " style " << style);
            TestBusyIndicator indicator;
            // With the timer stopped the frame stays at angle 0 and no tick lands between the
            // setup and the rendering.
            indicator.stopTicking();
            indicator.setColor(Qt::red);
            indicator.setIndicatorStyle(style);
            indicator.resize(c.size);

            const QRect painted = paintedRect(renderWidget(indicator));
            ASSERT_FALSE(painted.isEmpty());
            EXPECT_TRUE(c.square.contains(painted))
                << "painted " << painted.x() << "," << painted.y() << " " << painted.width() << "x"
                << painted.height();
            // Centred, and filling most of its square rather than a corner of it.
            EXPECT_NEAR(painted.center().x(), c.square.center().x(), 3);
            EXPECT_NEAR(painted.center().y(), c.square.center().y(), 3);
            // At least three quarters of the square's side; for the 37-pixel row that is 37 * 3 /
            // 4 = 27 pixels.
            EXPECT_GE(painted.width(), c.square.width() * 3 / 4);
            EXPECT_GE(painted.height(), c.square.height() * 3 / 4);
        }
    }
}

// The cache key names the size in device pixels, the angle and the style; the
// frame is as many device pixels wide as the square is wide times the ratio.
TEST_F(BusyIndicatorTest, CachedFrameFollowsTheDevicePixelRatio)
{
    struct Case
    {
        qreal ratio;
        QSize size;
        int ticks;
        BusyIndicator::IndicatorStyle style;
        const char* key;
        int frameSide;
    };
    // The first two numbers of the key are the widget size times the ratio, printed as reals, so
    // 30 × 1.25 gives 37.5. The third is the angle: 13 ticks give 30. The last follows the style:
    // StyleRect 0, StyleEllipse 1, StyleArc 2. The frame covers only the square: 100×40 at ratio 2
    // names 200:80 but is 80 device pixels wide, and 37.5 gives a 37-pixel frame.
    const Case cases[] = {
        {1.0, {30, 30}, 0, BusyIndicator::StyleArc, "BusyIndicator:30:30:0:2", 30},
        {2.0, {30, 30}, 0, BusyIndicator::StyleArc, "BusyIndicator:60:60:0:2", 60},
        {2.0, {100, 40}, 1, BusyIndicator::StyleRect, "BusyIndicator:200:80:30:0", 80},
        {1.25, {30, 30}, 13, BusyIndicator::StyleEllipse, "BusyIndicator:37.5:37.5:30:1", 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Each row clears the cache, so the lookup can only find a frame this row painted.
        QPixmapCache::clear();
        TestBusyIndicator indicator(c.ratio);
        indicator.stopTicking();
        indicator.setIndicatorStyle(c.style);
        indicator.resize(c.size);
        for (int i = 0; i < c.ticks; ++i)
            indicator.tick();
        // Confirms the metric override took effect before painting; at ratio 1 the key would name
        // the logical size instead.
        ASSERT_DOUBLE_EQ(indicator.devicePixelRatioF(), c.ratio);

        const QImage image = renderWidget(indicator);
        QPixmap frame;
        // find() succeeds only if painting stored a frame under exactly this key.
        ASSERT_TRUE(QPixmapCache::find(QString::fromLatin1(c.key), &frame));
        EXPECT_EQ(frame.size(), QSize(c.frameSide, c.frameSide));
        // Still drawn into the widget's own square of logical pixels.
        const int side = qMin(c.size.width(), c.size.height());
        // Same centred square as in DrawsInsideItsCentredSquare: for 100×40 the side is 40 and the
        // square starts at x = 30.
        const QRect square((c.size.width() - side) / 2, (c.size.height() - side) / 2, side, side);
        const QRect painted = paintedRect(image);
        ASSERT_FALSE(painted.isEmpty());
        EXPECT_TRUE(square.contains(painted));
    }
}

// Colour is not part of the cache key: a second indicator of the same size and
// style reuses the first one's frame.
TEST_F(BusyIndicatorTest, IndicatorsOfOneSizeShareFramesAcrossColours)
{
    TestBusyIndicator red;
    red.stopTicking();
    red.setColor(Qt::red);
    red.setIndicatorStyle(BusyIndicator::StyleRect);
    red.resize(30, 30);
    const QImage redImage = renderWidget(red);

    TestBusyIndicator blue;
    blue.stopTicking();
    blue.setColor(Qt::blue);
    blue.setIndicatorStyle(BusyIndicator::StyleRect);
    blue.resize(30, 30);
    const QImage sharedImage = renderWidget(blue);
    // The blue indicator found the red one's frame under the same key and drew it as it was, so
    // the two images are equal.
    EXPECT_EQ(sharedImage, redImage);

    // Drawn afresh, the second one has its own colour: the sharing is the cache's.
    QPixmapCache::clear();
    // With the cache emptied, the blue indicator paints its own frame in its own colour.
    const QImage blueImage = renderWidget(blue);
    EXPECT_NE(blueImage, redImage);
    bool sawBlue = false;
    for (int y = 0; y < blueImage.height() && !sawBlue; ++y)
        for (int x = 0; x < blueImage.width() && !sawBlue; ++x) {
            const QColor px = blueImage.pixelColor(x, y);
            // A pixel counts only if it is painted, has some blue and has no red at all.
            sawBlue = px.alpha() > 0 && px.blue() > 0 && px.red() == 0;
        }
    EXPECT_TRUE(sawBlue);
}

TEST_F(BusyIndicatorTest, DefaultsFollowTheSpinningArcInTheWindowTextColour)
{
    TestBusyIndicator indicator;
    indicator.stopTicking();
    indicator.resize(30, 30);
    renderWidget(indicator);
    // Without setIndicatorStyle the frame lands under the StyleArc key, whose last number is 2;
    // without setColor the colour is the palette's WindowText.
    EXPECT_TRUE(QPixmapCache::find(QStringLiteral("BusyIndicator:30:30:0:2"), nullptr));
    EXPECT_EQ(indicator.currentColor(), indicator.palette().color(QPalette::WindowText));
}

// ---------------------------------------------------------------------------

namespace {

// Pairs each registry name with the resource path of its SVG file.
struct IconCase
{
    TIconLib::IconName name;
    const char* path;
};

const IconCase IconCases[] = {
    {TIconLib::AbFolder, ":/il/icon_lib/ab-folder.svg"},
    {TIconLib::AbConnectionOnline, ":/il/icon_lib/ab-connection-online.svg"},
    {TIconLib::AbConnectionOffline, ":/il/icon_lib/ab-connection-offline.svg"},
    {TIconLib::AbConnectionAvailable, ":/il/icon_lib/ab-connection-available.svg"},
    {TIconLib::AbSandclock, ":/il/icon_lib/ab-sandclock.svg"},
    {TIconLib::AbArrowUp, ":/il/icon_lib/ab-arrow-up.svg"},
};

// Counts only pixels that are more than half opaque (alpha above 128), so a faint antialiased edge
// alone cannot make an icon pass.
int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128)
                ++count;
    return count;
}

} // namespace

TEST(IconLib, EveryIconRendersAtAnySize)
{
    TIconLib lib;
    for (const IconCase& c : IconCases) {
        SCOPED_TRACE(c.path);
        // The path names a Qt resource, so it exists only if that resource is registered in this
        // process.
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(c.path)));
        QIcon* icon = lib.getIcon(c.name);
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->isNull());
        // A second call for the same name gives the same pointer: lib keeps one QIcon per name.
        EXPECT_EQ(lib.getIcon(c.name), icon) << "the registry keeps one icon per name";
        // Only the SVG icon engine draws a 16-pixel image at 48 pixels: without
        // it the icon is null or stays at the file's own size.
        for (int side : {16, 48}) {
            const QPixmap pixmap = icon->pixmap(side, side);
            ASSERT_FALSE(pixmap.isNull()) << side;
            EXPECT_EQ(pixmap.size(), QSize(side, side));
            // More than an eighth of the pixels must be opaque: over 32 at 16 pixels and over 288
            // at 48.
            EXPECT_GT(opaquePixels(pixmap.toImage()), side * side / 8) << side;
        }
    }
}

// Compares the 16-pixel renderings of every pair of names: the six names give 15 pairs, and no two
// renderings may be identical.
TEST(IconLib, IconsDifferFromEachOther)
{
    TIconLib lib;
    QList<QImage> images;
    for (const IconCase& c : IconCases)
        images << lib.getIcon(c.name)->pixmap(16, 16).toImage();
    for (int i = 0; i < images.size(); ++i)
        for (int j = i + 1; j < images.size(); ++j)
            EXPECT_NE(images[i], images[j]) << IconCases[i].path << " vs " << IconCases[j].path;
}

TEST(IconLib, UnknownNameGivesTheEmptyIcon)
{
    TIconLib lib;
    // Value 6 is none of the names listed above, and getIcon still answers it with a non-null
    // pointer, to a null icon.
    QIcon* empty = lib.getIcon(static_cast<TIconLib::IconName>(6));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isNull());
    // Negative and large values outside the names give that very same pointer, so one empty icon
    // answers every unknown name.
    for (int value : {-1, 7, 100}) {
        QIcon* icon = lib.getIcon(static_cast<TIconLib::IconName>(value));
        EXPECT_EQ(icon, empty) << value;
    }
    EXPECT_NE(lib.getIcon(TIconLib::AbArrowUp), empty);
}

// ---------------------------------------------------------------------------

namespace {

// Reaches the protected edit(index, trigger, event) without an event, and reports whether the view
// is in EditingState.
class TestTreeView : public QMyTreeView
{
public:
    bool callEdit(const QModelIndex& index, EditTrigger trigger)
    {
        return QMyTreeView::edit(index, trigger, nullptr);
    }
    bool isEditing() const { return state() == EditingState; }
};

// One row of the edit table: the view's triggers, the trigger passed in, which entry point to use,
// whether a filter is set and what it answers, and the expected outcomes, namely whether the
// filter was asked and whether an editor opened.
struct EditCase
{
    const char* name;
    QAbstractItemView::EditTriggers triggers;
    QAbstractItemView::EditTrigger trigger;
    bool usePublicSlot; // edit(index), which asks with AllEditTriggers
    bool hasFilter;
    bool filterAllows;
    bool filterAsked;
    bool editorOpens;
};

using EditTriggers = QAbstractItemView::EditTriggers;
constexpr auto DoubleClicked = QAbstractItemView::DoubleClicked;
constexpr auto EditKeyPressed = QAbstractItemView::EditKeyPressed;
constexpr auto SelectedClicked = QAbstractItemView::SelectedClicked;
constexpr auto NoTrigger = QAbstractItemView::NoEditTriggers;
constexpr auto AllTriggers = QAbstractItemView::AllEditTriggers;

// The filter is asked only when the trigger passes the trigger check: a trigger among the view's
// set, AllEditTriggers, or the zero trigger against an empty set. The public slot always passes
// AllEditTriggers, so with no triggers set it still opens an editor. Without a filter, the base
// decides alone.
const EditCase EditCases[] = {
    {"double-click allowed by filter", DoubleClicked, DoubleClicked, false, true, true, true, true},
    {"double-click refused by filter", DoubleClicked, DoubleClicked, false, true, false, true,
     false},
    {"edit key not among triggers", DoubleClicked, EditKeyPressed, false, true, true, false, false},
    {"edit key among two triggers", EditTriggers(DoubleClicked) | EditKeyPressed, EditKeyPressed,
     false, true, true, true, true},
    {"trigger 0 with triggers set", DoubleClicked, NoTrigger, false, true, true, false, false},
    // Trigger 0 is contained in no triggers: the filter is asked, the base then
    // opens nothing for a trigger without an event.
    {"trigger 0 with no triggers", NoTrigger, NoTrigger, false, true, true, true, false},
    {"double-click with no triggers", NoTrigger, DoubleClicked, false, true, true, false, false},
    {"all triggers passes the trigger check", DoubleClicked, AllTriggers, false, true, true, true,
     true},
    {"public slot asks the filter", DoubleClicked, AllTriggers, true, true, true, true, true},
    {"public slot refused by filter", DoubleClicked, AllTriggers, true, true, false, true, false},
    {"public slot with no triggers", NoTrigger, AllTriggers, true, true, true, true, true},
    {"no filter allows a contained trigger", DoubleClicked, DoubleClicked, false, false, false,
     false, true},
    {"no filter still refuses others", DoubleClicked, SelectedClicked, false, false, false, false,
     false},
    {"no filter, public slot", DoubleClicked, AllTriggers, true, false, false, false, true},
};

// Names the case in test names and messages instead of dumping its bytes.
void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs once per row of EditCases; the instantiation below names each run after the row's text.
class TreeViewEditTest : public ::testing::TestWithParam<EditCase>
{
};

} // namespace

TEST_P(TreeViewEditTest, FilterIsAskedForAllowedTriggersOnly)
{
    const EditCase& c = GetParam();
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("first")));
    model.appendRow(new QStandardItem(QStringLiteral("second")));

    TestTreeView view;
    view.setModel(&model);
    view.setEditTriggers(c.triggers);
    const QModelIndex index = model.index(1, 0);

    int asked = 0;
    QModelIndex askedIndex;
    // Starts at NoTrigger, the value left behind when the filter is never asked.
    QAbstractItemView::EditTrigger askedTrigger = NoTrigger;
    if (c.hasFilter) {
        // The filter counts its calls and records the index and trigger it was given, then answers
        // as the row says.
        view.editFilter = [&](const QModelIndex& i, QAbstractItemView::EditTrigger t) {
            ++asked;
            askedIndex = i;
            askedTrigger = t;
            return c.filterAllows;
        };
    }

    bool result = false;
    if (c.usePublicSlot) {
        view.edit(index);
        // The public slot returns nothing, so success is read from the view's state instead.
        result = view.isEditing();
    } else {
        result = view.callEdit(index, c.trigger);
    }

    EXPECT_EQ(asked, c.filterAsked ? 1 : 0);
    if (c.filterAsked) {
        EXPECT_EQ(askedIndex, index);
        // For rows that use the public slot the filter sees AllEditTriggers, the trigger the row
        // lists.
        EXPECT_EQ(askedTrigger, c.trigger);
    }
    EXPECT_EQ(result, c.editorOpens);
    EXPECT_EQ(view.isEditing(), c.editorOpens);
    // An open editor sits as the index widget of the edited cell, so its presence is a third check
    // of the same outcome.
    EXPECT_EQ(view.indexWidget(index) != nullptr, c.editorOpens);
}

// Builds test names from the case text, turning every character that is not a letter or digit into
// an underscore, since gtest accepts only those characters in names.
INSTANTIATE_TEST_SUITE_P(Cases, TreeViewEditTest, ::testing::ValuesIn(EditCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                             QString name = QString::fromLatin1(info.param.name);
                             for (QChar& ch : name)
                                 if (!ch.isLetterOrNumber())
                                     ch = QLatin1Char('_');
                             return name.toStdString();
                         });

// A real double-click on a row goes through the same filter.
TEST(TreeViewEdit, DoubleClickOnARowAsksTheFilter)
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem(QStringLiteral("only")));
    TestTreeView view;
    view.setModel(&model);
    view.setEditTriggers(QAbstractItemView::DoubleClicked);
    view.resize(200, 100);
    view.show();
    // Mouse events need a window that is mapped and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    int asked = 0;
    // This filter refuses, so the double-click must ask it once and open nothing.
    view.editFilter = [&](const QModelIndex& i, QAbstractItemView::EditTrigger t) {
        ++asked;
        EXPECT_EQ(i, model.index(0, 0));
        EXPECT_EQ(t, QAbstractItemView::DoubleClicked);
        return false;
    };
    const QPoint centre = view.visualRect(model.index(0, 0)).center();
    // The toolkit delivers a press and a release before the double-click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    // Exactly one question: the click before the double-click does not ask, since DoubleClicked is
    // the only trigger set.
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(view.isEditing());

    // Without a filter the same gesture opens the editor, which shows that the refusal above came
    // from the filter.
    view.editFilter = nullptr;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    EXPECT_TRUE(view.isEditing());
}
