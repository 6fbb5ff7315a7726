// The session window's view: stretch with kept proportions, one-to-one with scroll
// bars, edge scrolling, the hidden toolbar and its handle, the Ctrl-Alt-Del shortcut,
// fitting a wide host to the desktop and the settings action's hook. No host: the
// connection is not logged on, so no render thread runs; the host screen size is
// given to the frame as the render thread would.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFrame>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"
#include "session/input_event.h"
#include "support/support_wait.h"
#include "support/support_globals.h"

namespace {

std::vector<TMyInputEvent> takeAll(TRenderFrame& frame)
{
    std::vector<TMyInputEvent> out;
    for (int round = 0; round < 2; ++round) {
        const quint8 taken = frame.swapEventBuffers();
        for (TMyInputEvent* e : *frame.getInputEvents(taken))
            out.push_back(*e);
    }
    return out;
}

int countOfType(const std::vector<TMyInputEvent>& records, qint32 type)
{
    return int(std::count_if(records.begin(), records.end(),
                             [type](const TMyInputEvent& e) { return e.type == type; }));
}

class SessionViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        connection = new TConnection();
        connection->Caption = QStringLiteral("Design PC");
        connection->loggedOn = false; // no render thread
        connectionId = connection->runtimeId;
        ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*connection));
    }

    void TearDown() override
    {
        TRemoteScreenForm::settingsDialogHook = nullptr;
        if (window)
            delete window.data();
        GlobalViewer::ConnectionManager->deleteConnection(connectionId);
    }

    void show(QPoint position, QSize size, bool fullControl = true)
    {
        window = new TRemoteScreenForm(fullControl, connectionId, nullptr);
        window->move(position);
        window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // What the render thread does when the host has told its screen size.
    void giveHostScreen(QSize host)
    {
        frame()->hostScreenWidth = host.width();
        frame()->hostScreenHeight = host.height();
        frame()->changeHostDesktopSettings();
    }

    // Opens the window at the given size and gives its frame a host screen.
    void open(QSize windowSize, QSize host, bool fullControl = true)
    {
        show(QPoint(0, 0), windowSize, fullControl);
        giveHostScreen(host);
        // In normal mode the window first fits itself to the new screen (one pass:
        // the scroll area fixed for 500 ms, released, the fit 500 ms later); then it
        // takes the size the test wants. The pass is followed by its steps, not by a
        // fixed time, which a busy machine overruns.
        if (connection->RenderMode != 2) {
            const auto policy = [&] { return scrollArea()->sizePolicy().horizontalPolicy(); };
            ASSERT_TRUE(processEventsUntil([&] { return policy() == QSizePolicy::Fixed; }));
            ASSERT_TRUE(processEventsUntil([&] { return policy() == QSizePolicy::Expanding; }));
            QTest::qWait(1000);
        }
        window->resize(windowSize);
        ASSERT_TRUE(processEventsUntil([&] { return window->size() == windowSize; }));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    TRenderFrame* frame() const { return window->frame(); }
    QScrollArea* scrollArea() const
    {
        return window->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    }
    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    // The toolbar is the window's frame that holds the tool buttons; the handle the other one.
    QFrame* toolbar() const
    {
        for (QFrame* f : window->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
            if (f->findChild<QToolButton*>())
                return f;
        return nullptr;
    }
    QFrame* handle() const
    {
        for (QFrame* f : window->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly))
            if (f != toolbar() && f->frameShape() == QFrame::Panel)
                return f;
        return nullptr;
    }
    QPoint frameOffsetInScrollArea() const { return frame()->mapTo(scrollArea(), QPoint(0, 0)); }

    TConnection* connection = nullptr;
    QString connectionId;
    QPointer<TRemoteScreenForm> window;
};

// --- stretch and one-to-one -------------------------------------------------------

struct TStretchCase
{
    const char* name;
    QSize area;
    QSize host;
    bool constProportions;
    QSize frame;
};

class StretchTest : public SessionViewTest, public ::testing::WithParamInterface<TStretchCase>
{
};

TEST_P(StretchTest, FillsTheAreaCentredWithoutScrollBars)
{
    const TStretchCase& c = GetParam();
    connection->RenderMode = 2;
    connection->ConstProportions = c.constProportions;
    open(c.area, c.host);
    ASSERT_EQ(scrollArea()->size(), c.area);
    ASSERT_TRUE(processEventsUntil([&] { return frame()->size() == c.frame; }))
        << frame()->width() << "x" << frame()->height();
    EXPECT_EQ(frameOffsetInScrollArea(), QPoint((c.area.width() - c.frame.width()) / 2,
                                                (c.area.height() - c.frame.height()) / 2));
    EXPECT_FALSE(scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(frame()->renderMode(), TRenderFrame::ModeStretch);

    // The window follows a new size at once.
    window->resize(c.area.height(), c.area.width());
    ASSERT_TRUE(processEventsUntil([&] { return scrollArea()->size() == c.area.transposed(); }));
    const QSize shown = frame()->size();
    if (c.constProportions) {
        EXPECT_TRUE(shown.width() == c.area.height() || shown.height() == c.area.width());
        EXPECT_NEAR(double(shown.width()) / shown.height(),
                    double(c.host.width()) / c.host.height(), 0.01);
    } else {
        EXPECT_EQ(shown, c.area.transposed());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StretchTest,
    ::testing::Values(
        TStretchCase{"FullHdIn800x600", {800, 600}, {1920, 1080}, true, {800, 450}},
        TStretchCase{"FullHdIn1000x400", {1000, 400}, {1920, 1080}, true, {711, 400}},
        TStretchCase{"SmallHostIsEnlarged", {600, 600}, {320, 200}, true, {600, 375}},
        TStretchCase{
            "WithoutProportionsFillsTheArea", {800, 600}, {1920, 1080}, false, {800, 600}}),
    [](const ::testing::TestParamInfo<TStretchCase>& info) { return info.param.name; });

TEST_F(SessionViewTest, OneToOneShowsALargerHostWithScrollBars)
{
    open({800, 600}, {1920, 1080});
    ASSERT_TRUE(processEventsUntil([&] { return frame()->size() == QSize(1920, 1080); }));
    // The window has settled once it is back to what the desktop allows.
    QTest::qWait(1300);
    EXPECT_TRUE(scrollArea()->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(scrollArea()->horizontalScrollBar()->maximum(),
              1920 - scrollArea()->viewport()->width());

    // Stretch hides the bars and fits the area; normal brings both back.
    action("actRmStretch")->trigger();
    EXPECT_EQ(connection->RenderMode, 2);
    ASSERT_TRUE(
        processEventsUntil([&] { return !scrollArea()->horizontalScrollBar()->isVisible(); }));
    EXPECT_FALSE(scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_LE(frame()->width(), scrollArea()->width());
    EXPECT_LE(frame()->height(), scrollArea()->height());
    action("actRmNormal")->trigger();
    EXPECT_EQ(connection->RenderMode, 1);
    ASSERT_TRUE(processEventsUntil([&] { return frame()->size() == QSize(1920, 1080); }));
    EXPECT_TRUE(
        processEventsUntil([&] { return scrollArea()->horizontalScrollBar()->isVisible(); }));
}

TEST_F(SessionViewTest, TheWheelNeverScrollsTheView)
{
    open({800, 600}, {1920, 1080});
    ASSERT_TRUE(
        processEventsUntil([&] { return scrollArea()->verticalScrollBar()->maximum() > 0; }));
    QWidget* viewport = scrollArea()->viewport();
    QWheelEvent wheel(QPointF(100, 100), viewport->mapToGlobal(QPoint(100, 100)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    EXPECT_EQ(scrollArea()->verticalScrollBar()->value(), 0);
}

// --- edge scrolling ------------------------------------------------------------------

struct TEdgeCase
{
    const char* name;
    int renderMode;
    bool advMouseScroll;
    bool scrolls;
};

class EdgeScrollTest : public SessionViewTest, public ::testing::WithParamInterface<TEdgeCase>
{
};

TEST_P(EdgeScrollTest, ThePointerNearTheRightEdgeScrollsBySevenUntilTheEnd)
{
    const TEdgeCase& c = GetParam();
    connection->RenderMode = c.renderMode;
    connection->AdvMouseSroll = c.advMouseScroll;
    open({1000, 600}, {1920, 1080});
    QScrollBar* bar = scrollArea()->horizontalScrollBar();
    if (c.renderMode == 1) {
        ASSERT_TRUE(processEventsUntil([&] { return bar->maximum() > 0; }));
    }
    // 10 pixels from the right edge of the view of a 1000 pixels wide area (left of the
    // vertical scroll bar, over the picture): inside the 200 pixel band.
    QWidget* viewport = scrollArea()->viewport();
    const QPoint inArea =
        viewport->mapTo(scrollArea(), QPoint(viewport->width() - 10, viewport->height() / 2));
    QCursor::setPos(scrollArea()->mapToGlobal(inArea));
    const QPoint inFrame = frame()->mapFrom(scrollArea(), inArea);
    QMouseEvent moveEvent(QEvent::MouseMove, inFrame, frame()->mapToGlobal(inFrame), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame(), &moveEvent);

    if (!c.scrolls) {
        QTest::qWait(100);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_FALSE(window->isAdvMouseScrollActive());
        return;
    }
    EXPECT_EQ(bar->value(), 7);
    EXPECT_TRUE(window->isAdvMouseScrollActive());
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() >= 70; }));
    // Steps of 7, as long as the end is not reached.
    EXPECT_EQ(bar->value() % 7, 0);
    EXPECT_EQ(scrollArea()->verticalScrollBar()->value(), 0); // the pointer is mid-height
    ASSERT_TRUE(processEventsUntil([&] { return bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum() << " cursor " << QCursor::pos().x() << ","
        << QCursor::pos().y() << " area " << scrollArea()->mapToGlobal(QPoint(0, 0)).x() << " "
        << scrollArea()->width();
    EXPECT_TRUE(processEventsUntil([&] { return !window->isAdvMouseScrollActive(); }));

    // Back into the left band: the view scrolls back.
    QCursor::setPos(scrollArea()->mapToGlobal(QPoint(10, scrollArea()->height() / 2)));
    window->advMouseScrollTimerHandler();
    EXPECT_EQ(bar->value(), bar->maximum() - 7);
    EXPECT_TRUE(window->isAdvMouseScrollActive());
    // Out of both bands: it stops.
    QCursor::setPos(scrollArea()->mapToGlobal(QPoint(500, scrollArea()->height() / 2)));
    window->advMouseScrollTimerHandler();
    EXPECT_FALSE(window->isAdvMouseScrollActive());
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeScrollTest,
                         ::testing::Values(TEdgeCase{"Normal", 1, true, true},
                                           TEdgeCase{"WithoutAdvMouseSroll", 1, false, false},
                                           TEdgeCase{"Stretch", 2, true, false}),
                         [](const ::testing::TestParamInfo<TEdgeCase>& info) {
                             return info.param.name;
                         });

// --- the toolbar -----------------------------------------------------------------------

TEST_F(SessionViewTest, TheHandleBringsUpTheToolbarUntilThePointerLeavesIt)
{
    open({910, 581}, {640, 400});
    QFrame* bar = toolbar();
    QFrame* grip = handle();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(grip->isHidden());
    EXPECT_EQ(grip->geometry(), QRect(910 / 2 - 50, 0, 100, 7));
    EXPECT_EQ(bar->findChildren<QToolButton*>().size(), 3);

    // The pointer enters the handle.
    QCursor::setPos(grip->mapToGlobal(QPoint(50, 3)));
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(grip, &enter);
    EXPECT_TRUE(window->isToolbarShown());
    EXPECT_TRUE(grip->isHidden());
    EXPECT_EQ(bar->pos(), QPoint(910 / 2 - bar->width() / 2, 0));

    // On a tool button it stays.
    auto* button = bar->findChildren<QToolButton*>().first();
    QCursor::setPos(button->mapToGlobal(button->rect().center()));
    QTest::qWait(1300);
    EXPECT_TRUE(window->isToolbarShown());

    // Elsewhere it goes within a second, and the handle is back, centred.
    QCursor::setPos(frame()->mapToGlobal(QPoint(300, 300)));
    ASSERT_TRUE(processEventsUntil([&] { return !window->isToolbarShown(); }, 3000));
    EXPECT_FALSE(grip->isHidden());

    // Resizing keeps both centred.
    window->resize(700, 500);
    ASSERT_TRUE(processEventsUntil([&] { return window->width() == 700; }));
    EXPECT_EQ(grip->x(), 700 / 2 - grip->width() / 2);
    EXPECT_EQ(bar->x(), 700 / 2 - bar->width() / 2);
}

struct THandleCase
{
    int toolbarWidth;
    int handleWidth;
};

class HandleWidthTest : public SessionViewTest, public ::testing::WithParamInterface<THandleCase>
{
};

TEST_P(HandleWidthTest, IsHalfAWideToolbarAndAtLeast100)
{
    open({910, 581}, {640, 400});
    toolbar()->setFixedWidth(GetParam().toolbarWidth);
    window->showToolbar(false);
    EXPECT_EQ(handle()->width(), GetParam().handleWidth);
    EXPECT_EQ(handle()->x(), 910 / 2 - GetParam().handleWidth / 2);
}

INSTANTIATE_TEST_SUITE_P(Widths, HandleWidthTest,
                         ::testing::Values(THandleCase{120, 100}, THandleCase{201, 100},
                                           THandleCase{202, 101}, THandleCase{301, 150}),
                         [](const ::testing::TestParamInfo<THandleCase>& info) {
                             return "Toolbar" + std::to_string(info.param.toolbarWidth);
                         });

// --- Ctrl-Alt-Del ------------------------------------------------------------------------

class CtrlAltDelTest : public SessionViewTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(CtrlAltDelTest, ShortcutAndMenuSendItOnlyInFullControl)
{
    const bool fullControl = GetParam();
    open({640, 480}, {640, 400}, fullControl);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    frame()->setFocus();
    takeAll(*frame());

    QTest::keyClick(frame(), Qt::Key_F12, Qt::ControlModifier | Qt::AltModifier);
    const std::vector<TMyInputEvent> byShortcut = takeAll(*frame());
    EXPECT_EQ(countOfType(byShortcut, TMyInputEvent::CtrlAltDel), fullControl ? 1 : 0);
    // The shortcut is not also typed at the host as F12.
    EXPECT_EQ(std::count(byShortcut.begin(), byShortcut.end(),
                         TMyInputEvent(TMyInputEvent::Key, 0x7B, 0, 0, 0)),
              0);

    action("actSendAltCtrlDel")->trigger();
    const std::vector<TMyInputEvent> byMenu = takeAll(*frame());
    ASSERT_EQ(byMenu.size(), fullControl ? 1u : 0u);
    if (fullControl) {
        EXPECT_EQ(byMenu[0], TMyInputEvent(TMyInputEvent::CtrlAltDel, 0, 0, 0, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CtrlAltDelTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "FullControl" : "ViewOnly";
                         });

// Xvfb and most desktops keep Ctrl+Alt+F12 for the X server; what reaches the window,
// if anything, is the console-switch key with Ctrl and Alt held.
struct TConsoleKey
{
    bool press;
    quint32 keysym;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    int qtKey;
};

struct TConsoleKeyCase
{
    const char* name;
    bool fullControl;
    std::vector<TConsoleKey> keys;
    int sent; // Ctrl-Alt-Del records
};

constexpr quint32 Vt12 = TRemoteScreenForm::ConsoleSwitchKey12;
constexpr quint32 Vt1 = 0x1008FE01;
constexpr quint32 F12Sym = 0xFFC9;
const Qt::KeyboardModifiers CtrlAlt = Qt::ControlModifier | Qt::AltModifier;

class ConsoleSwitchKeyTest : public SessionViewTest,
                             public ::testing::WithParamInterface<TConsoleKeyCase>
{
};

TEST_P(ConsoleSwitchKeyTest, CountsOnceAsTheShortcut)
{
    const TConsoleKeyCase& c = GetParam();
    show(QPoint(0, 0), QSize(640, 480), c.fullControl);
    takeAll(*frame());
    for (const TConsoleKey& k : c.keys) {
        QKeyEvent event(k.press ? QEvent::KeyPress : QEvent::KeyRelease, k.qtKey, k.modifiers, 0,
                        k.keysym, 0, QString(), k.autoRepeat);
        QApplication::sendEvent(frame(), &event);
    }
    const std::vector<TMyInputEvent> sent = takeAll(*frame());
    EXPECT_EQ(countOfType(sent, TMyInputEvent::CtrlAltDel), c.sent);
    // Nothing else reaches the host: no key of its own, no release without its press.
    EXPECT_EQ(int(sent.size()), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleSwitchKeyTest,
    ::testing::Values(
        // Xvfb: F12 let go before Ctrl and Alt.
        TConsoleKeyCase{"ReleaseAlone", true, {{false, Vt12, CtrlAlt, false, 0}}, 1},
        TConsoleKeyCase{"PressAndRelease",
                        true,
                        {{true, Vt12, CtrlAlt, false, 0}, {false, Vt12, CtrlAlt, false, 0}},
                        1},
        TConsoleKeyCase{"HeldWithAutoRepeat",
                        true,
                        {{true, Vt12, CtrlAlt, false, 0},
                         {false, Vt12, CtrlAlt, true, 0},
                         {true, Vt12, CtrlAlt, true, 0},
                         {false, Vt12, CtrlAlt, false, 0}},
                        1},
        TConsoleKeyCase{"TwiceIsTwice",
                        true,
                        {{false, Vt12, CtrlAlt, false, 0}, {false, Vt12, CtrlAlt, false, 0}},
                        2},
        // Ctrl let go first: F12's release comes as F12; the next release alone counts.
        TConsoleKeyCase{"PressThenF12ReleasedAfterCtrlThenAgain",
                        true,
                        {{true, Vt12, CtrlAlt, false, 0},
                         {false, F12Sym, Qt::AltModifier, false, Qt::Key_F12},
                         {false, Vt12, CtrlAlt, false, 0}},
                        2},
        TConsoleKeyCase{"WithoutCtrlAndAlt", true, {{false, Vt12, Qt::NoModifier, false, 0}}, 0},
        TConsoleKeyCase{"AnotherConsole", true, {{false, Vt1, CtrlAlt, false, 0}}, 0},
        TConsoleKeyCase{"ViewOnly",
                        false,
                        {{true, Vt12, CtrlAlt, false, 0}, {false, Vt12, CtrlAlt, false, 0}},
                        0}),
    [](const ::testing::TestParamInfo<TConsoleKeyCase>& info) {
        return std::string(info.param.name);
    });

// --- fitting the window --------------------------------------------------------------------

TEST_F(SessionViewTest, AHostWiderThanTheDesktopGrowsTheWindowThenFitsItToTheDesktop)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize host(available.width() + 400, available.height() / 2);
    show(available.topLeft() + QPoint(50, 20), QSize(400, 300));
    giveHostScreen(host);

    // First the window takes the frame's size...
    ASSERT_TRUE(processEventsUntil([&] { return window->width() >= host.width(); }));
    EXPECT_GE(window->height(), host.height());
    // ...then it is moved to the desktop's left edge and given its width.
    ASSERT_TRUE(processEventsUntil([&] { return window->width() == available.width(); }, 5000))
        << window->width();
    EXPECT_EQ(window->x(), available.left());
    EXPECT_EQ(frame()->size(), host);
    // The scroll bar follows at the scroll area's next layout, an event of its own.
    EXPECT_TRUE(
        processEventsUntil([&] { return scrollArea()->horizontalScrollBar()->isVisible(); }, 5000));
}

TEST_F(SessionViewTest, AHostThatFitsLetsTheWindowSizeItself)
{
    show(QPoint(40, 30), QSize(300, 200));
    giveHostScreen(QSize(640, 400));
    ASSERT_TRUE(
        processEventsUntil([&] { return window->width() >= 640 && window->height() >= 400; }));
    EXPECT_EQ(window->sizeHint(), QSize(-1, -1));
    QTest::qWait(1300);
    EXPECT_EQ(window->pos(), QPoint(40, 30));
    EXPECT_EQ(scrollArea()->size(), QSize(640, 400));
    EXPECT_FALSE(scrollArea()->horizontalScrollBar()->isVisible());
}

// --- the settings action -------------------------------------------------------------------

TEST_F(SessionViewTest, AcceptedSettingsTakeOverViewModeCursorAndCaption)
{
    open({800, 600}, {1920, 1080});
    int opened = 0;
    QWidget* parentSeen = nullptr;
    TRemoteScreenForm::settingsDialogHook = [&](TConnection& c, QWidget* parent) {
        ++opened;
        parentSeen = parent;
        c.Caption = QStringLiteral("Design PC (2nd floor)");
        c.RenderMode = 2;
        c.LocalCursorMode = TRenderFrame::LocalCursorArrow;
        return true;
    };
    action("actSettings")->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(parentSeen, window.data());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Design PC (2nd floor) [Control]"));
    EXPECT_EQ(window->currentRenderMode(), 2);
    EXPECT_TRUE(action("actRmStretch")->isChecked());
    EXPECT_EQ(frame()->localCursorMode(), 2);
    EXPECT_EQ(frame()->cursor().shape(), Qt::ArrowCursor);
    // Nothing the host must hear of changed.
    EXPECT_TRUE(takeAll(*frame()).empty());
}

TEST_F(SessionViewTest, CancelledSettingsChangeNothingAndWithoutAHookNothingOpens)
{
    open({800, 600}, {640, 400});
    action("actSettings")->trigger(); // no hook: nothing happens
    TRemoteScreenForm::settingsDialogHook = [](TConnection&, QWidget*) { return false; };
    action("actSettings")->trigger();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Design PC [Control]"));
    EXPECT_TRUE(takeAll(*frame()).empty());
}

} // namespace
