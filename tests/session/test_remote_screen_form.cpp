// The session window's reaction to the end of its render thread (re-login, banner,
// reconnect, close), its closing, caption and view mode. Render threads are
// replaced by ones that end at once with a chosen result, or run until stopped.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QAction>
#include <QPointer>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <deque>
#include <functional>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/global_viewer.h"
#include "peers/refusing_port.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"
#include "session/render_thread.h"
#include "support/support_wait.h"
#include "support/support_globals.h"

namespace {

// What one stand-in render thread does.
struct TFakeEnd
{
    // The run copies this into the thread's own resultCode when it ends. The tests below expect 2
    // to bring an interactive login and a reconnect, and 6 with established to bring a reconnect
    // while logged on. They expect every other pairing to bring one silent login and closing.
    int resultCode = 0;
    bool established = false;
    // Zero means no stream error. The parameterised cases pair it only with result 1, as 6 or 8.
    int streamErrorCode = 0;
    bool runUntilStopped = false; // a live session: ends only when stopped
};

// Stands in for the session thread without any link to a host. It either returns at once or polls
// for a stop, and only then publishes the scripted end values that the window reads.
class TFakeRenderThread : public TRenderThread
{
public:
    TFakeRenderThread(const QString& id, TRenderFrame* frame, TFakeEnd end)
        : TRenderThread(id, frame), end(end)
    {
    }

protected:
    // The end values are set after the wait, so a live thread that is stopped still reports its
    // script's end. A default TFakeEnd reports result 0, not established.
    void run() override
    {
        if (end.runUntilStopped) {
            // Polling every 5 ms means a stop asked for by the window is seen within a few
            // milliseconds, which the prompt-closing tests rely on.
            while (!isInterruptionRequested())
                msleep(5);
        }
        // Written on the thread before QThread::finished is emitted, so they are in place by the
        // time the window reacts to the end.
        resultCode = end.resultCode;
        established = end.established;
        streamErrorCode = end.streamErrorCode;
    }

private:
    // Held by value, so each thread keeps the entry it was built with after the script deque moves
    // on.
    TFakeEnd end;
};

class RemoteScreenFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        connection = new TConnection();
        connection->Caption = QStringLiteral("Office PC");
        connection->PeerHost = QStringLiteral("127.0.0.1");
        connection->Port = refusingPort(); // logins fail at once
        // Set before the window opens because the window starts no render thread for a connection
        // that is not logged on, as the first test checks.
        connection->loggedOn = true;
        // Kept apart from the pointer because a test may swap the listed connection for a copy
        // under the same id.
        connectionId = connection->runtimeId;
        ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*connection));

        // Saved because the hook is static and shared by every test. TearDown puts it back.
        savedLoginHook = TLoginWindowHook::create;
        // Counts each interactive login the window asks for. Nothing is shown and no password is
        // supplied.
        TLoginWindowHook::create = [this](TViewerAuthThread&, const QString&) {
            ++interactiveLogins;
            return QString();
        };
        // Reads the loggingIn flag across successive updates. An update while loggingIn is set
        // counts as a started login, a fall from set to clear counts as a login ending, and any
        // other update with loggedOn clear counts as a log-off.
        viewUpdates = QObject::connect(
            GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated,
            [this](const QString& id) {
                // Updates for other connections are ignored.
                if (id != connectionId)
                    return;
                // Looked up again by id rather than through the fixture pointer, which a test may
                // have replaced.
                TConnection* c = GlobalViewer::ConnectionManager->getConnectionById(id);
                // Null once the connection has been deleted from the catalogue.
                if (!c)
                    return;
                if (c->loggingIn) {
                    // Counts every update seen while loggingIn is set; the tests expect exactly
                    // one such update per login.
                    ++loginsStarted;
                } else if (wasLoggingIn) {
                    // A login ended (here always failed). Tests that need the
                    // connection to stay logged on restore the flag afterwards.
                    if (keepLoggedOn)
                        QTimer::singleShot(0, [id]() {
                            // Deferred to the event loop so it runs after the code that emitted
                            // this update has returned, overriding the flag left by the failed
                            // login. The connection is looked up again because it may be gone by
                            // then.
                            if (TConnection* again =
                                    GlobalViewer::ConnectionManager->getConnectionById(id))
                                again->loggedOn = true;
                        });
                } else if (!c->loggedOn) {
                    // Only reached when no login was under way just before, so a failed login that
                    // clears loggedOn is not counted as a log-off.
                    ++logoffs;
                }
                // Remembered so the next update can tell a login's end from a log-off.
                wasLoggingIn = c->loggingIn;
            });
        TRemoteScreenForm::renderThreadFactory = [this](const QString& id, TRenderFrame* frame) {
            // The first thread records 0 and starts the clock. For example, starts at 0 and 2010
            // ms give a gap of 2010, which passes the 1900 check for a 2000 ms timer that may fire
            // 5 % early.
            threadStarts.push_back(clock.isValid() ? clock.elapsed() : 0);
            if (!clock.isValid())
                clock.start();
            // Runs before the thread is built, so a test can change the connection's state while
            // its session is starting.
            if (onThreadCreated)
                onThreadCreated(frame);
            TFakeEnd end;
            // With no script left, the thread is a live session that ends only when stopped.
            end.runUntilStopped = true;
            if (!script.empty()) {
                // One scripted end is used per thread, front first.
                end = script.front();
                script.pop_front();
            }
            auto* thread = new TFakeRenderThread(id, frame, end);
            // Emitted on the thread as it ends, before the window hears of it.
            QObject::connect(
                thread, &QThread::finished, thread, [this]() { lastThreadEndMs = clock.elapsed(); },
                Qt::DirectConnection);
            // A QPointer, so it turns null once the window deletes its thread.
            lastThread = thread;
            return thread;
        };
    }

    void TearDown() override
    {
        // Does nothing when the window already deleted itself after closing.
        if (window)
            delete window.data();
        // Cleared because the factory's lambda captures this fixture, which is destroyed after
        // TearDown.
        TRemoteScreenForm::renderThreadFactory = nullptr;
        // Same reason: the handler captures this fixture.
        QObject::disconnect(viewUpdates);
        // Let a login still running end before its connection goes.
        EXPECT_TRUE(processEventsUntil([&] { return !connection->loggingIn; }, 30000));
        // Gives posted work, such as the deferred loggedOn restore, a chance to run while the
        // connection still exists.
        QTest::qWait(50);
        TLoginWindowHook::create = savedLoginHook;
        // Removed by id, because the pointer may by now name a copy.
        GlobalViewer::ConnectionManager->deleteConnection(connectionId);
    }

    void open(bool fullControl = true)
    {
        window = new TRemoteScreenForm(fullControl, connectionId, nullptr);
        window->show();
    }

    // Found by object name; a missing action returns null, which would crash the caller.
    QAction* action(const QString& name) const { return window->findChild<QAction*>(name); }

    bool reactionDone() const
    {
        // True once the window has dropped its ended thread and armed either timer, so tests wait
        // on this and only then check which of the two was chosen.
        return window && !window->currentRenderThread() &&
               (window->isReconnectTimerActive() || window->isCloseTimerActive());
    }

    TConnection* connection = nullptr;
    QString connectionId;
    // A QPointer so tests can see the window delete itself after closing.
    QPointer<TRemoteScreenForm> window;
    std::deque<TFakeEnd> script;
    std::vector<qint64> threadStarts;        // ms since the first thread was created
    std::atomic<qint64> lastThreadEndMs{-1}; // on clock; written by the thread as it ends
    QElapsedTimer clock;
    std::function<void(TRenderFrame*)> onThreadCreated;
    QPointer<QThread> lastThread;
    QMetaObject::Connection viewUpdates;
    TLoginWindowHook::TCreate savedLoginHook;
    // Counted by the login hook. loginsStarted and logoffs are counted by the view-update handler.
    int interactiveLogins = 0;
    int loginsStarted = 0;
    int logoffs = 0;
    bool wasLoggingIn = false;
    // When set, each failed login is followed by restoring loggedOn, so later threads still start.
    bool keepLoggedOn = false;
};

TEST_F(RemoteScreenFormTest, NoThreadWhileTheConnectionIsNotLoggedOn)
{
    connection->loggedOn = false;
    open();
    // Waits long enough for a delayed start to show up, if there were one.
    QTest::qWait(100);
    EXPECT_TRUE(threadStarts.empty());
    EXPECT_FALSE(window->isReconnectTimerActive());
    EXPECT_FALSE(window->isCloseTimerActive());
}

TEST_F(RemoteScreenFormTest, AuthenticationNeededTwiceLogsInInteractivelyOnce)
{
    keepLoggedOn = true;
    // Two ends with result 2, not established. The unscripted third thread is live and gets no end
    // reaction.
    script = {{2, false}, {2, false}};
    // The banner is hidden as each thread is created, so seeing it after each end shows the window
    // put it up again.
    onThreadCreated = [](TRenderFrame* frame) { frame->hideReconnectBanner(); };
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isReconnectTimerActive());
    EXPECT_TRUE(window->frame()->isReconnectBannerShown());
    EXPECT_EQ(interactiveLogins, 1);
    // The login fails at once; the connection is marked logged on again meanwhile.
    ASSERT_TRUE(processEventsUntil([&] { return !connection->loggingIn && connection->loggedOn; }));

    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 2 && reactionDone(); }));
    EXPECT_GE(threadStarts[1] - threadStarts[0], 1900);
    EXPECT_TRUE(window->isReconnectTimerActive());
    EXPECT_TRUE(window->frame()->isReconnectBannerShown());
    EXPECT_EQ(interactiveLogins, 1);
    // Only the first result 2 started a login; the second went straight to another reconnect.
    EXPECT_EQ(loginsStarted, 1);

    // The next attempt follows 2000 ms later again.
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 3; }));
    EXPECT_GE(threadStarts[2] - threadStarts[1], 1900);
}

TEST_F(RemoteScreenFormTest, AnEstablishedSessionRearmsTheInteractiveLogin)
{
    keepLoggedOn = true;
    // The established session in the middle re-arms the interactive login, so the count goes 1, 1,
    // then 2.
    script = {{2, false}, {6, true}, {2, false}};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_EQ(interactiveLogins, 1);
    ASSERT_TRUE(processEventsUntil([&] { return !connection->loggingIn && connection->loggedOn; }));
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 2 && reactionDone(); }));
    EXPECT_TRUE(window->isReconnectTimerActive());
    EXPECT_EQ(interactiveLogins, 1);
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 3 && reactionDone(); }));
    EXPECT_EQ(interactiveLogins, 2);
    EXPECT_TRUE(window->isReconnectTimerActive());
}

TEST_F(RemoteScreenFormTest, BrokenLinkWhileLoggedOnReconnectsAfterTwoSeconds)
{
    script = {{6, true}};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isReconnectTimerActive());
    EXPECT_FALSE(window->isCloseTimerActive());
    EXPECT_TRUE(window->frame()->isReconnectBannerShown());
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 2; }));
    EXPECT_GE(threadStarts[1] - threadStarts[0], 1900);
    // A reconnect after a broken established link starts no login at all.
    EXPECT_EQ(loginsStarted, 0);
}

TEST_F(RemoteScreenFormTest, BrokenLinkWhileLoggedOffClosesAfterOneSecondWithoutBanner)
{
    script = {{6, true}};
    // The connection is logged off while its session runs.
    onThreadCreated = [this](TRenderFrame*) { connection->loggedOn = false; };
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isCloseTimerActive());
    EXPECT_FALSE(window->isReconnectTimerActive());
    EXPECT_FALSE(window->frame()->isReconnectBannerShown());
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    // Counted from the thread's end, which comes before the window arms its timer (a
    // coarse one: it may fire up to 5 % early).
    EXPECT_GE(clock.elapsed() - lastThreadEndMs, 800);
    // Only one thread: closing never reconnects.
    EXPECT_EQ(threadStarts.size(), 1u);
    EXPECT_EQ(loginsStarted, 0);
}

// Every other result: one silent login and closing one second later.
class RemoteScreenFormOtherCodeTest : public RemoteScreenFormTest,
                                      public ::testing::WithParamInterface<TFakeEnd>
{
};

TEST_P(RemoteScreenFormOtherCodeTest, SilentLoginThenClose)
{
    // One scripted end, so no second thread follows it.
    script = {GetParam()};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isCloseTimerActive());
    EXPECT_FALSE(window->isReconnectTimerActive());
    EXPECT_FALSE(window->frame()->isReconnectBannerShown());
    // One login started without asking through the interactive hook.
    EXPECT_EQ(loginsStarted, 1);
    EXPECT_EQ(interactiveLogins, 0);
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    EXPECT_EQ(threadStarts.size(), 1u);
    EXPECT_EQ(loginsStarted, 1);
}

// A host status of 1 stays the result when the link broke after it (stream error 6
// or 8): still one silent login and closing, no reconnect.
INSTANTIATE_TEST_SUITE_P(Codes, RemoteScreenFormOtherCodeTest,
                         ::testing::Values(TFakeEnd{0, false}, TFakeEnd{3, true}, TFakeEnd{1, true},
                                           TFakeEnd{8, true}, TFakeEnd{4, false},
                                           TFakeEnd{1, true, 6}, TFakeEnd{1, true, 8}),
                         [](const ::testing::TestParamInfo<TFakeEnd>& info) {
                             // For example {1, true, 6} is named Result1AfterStreamError6, keeping
                             // it apart from plain Result1.
                             std::string name = "Result" + std::to_string(info.param.resultCode);
                             if (info.param.streamErrorCode != 0)
                                 name += "AfterStreamError" +
                                         std::to_string(info.param.streamErrorCode);
                             return name;
                         });

// The connection is logged off on request (the operator's Log off) while the session
// runs, and the session ends with whatever code: the window closes a second later
// without any login, silent or interactive, and without banner or reconnect.
class RemoteScreenFormLoggedOffTest : public RemoteScreenFormTest,
                                      public ::testing::WithParamInterface<int>
{
};

TEST_P(RemoteScreenFormLoggedOffTest, LogoffOnRequestClosesWithoutLogin)
{
    script = {{GetParam(), true}};
    onThreadCreated = [this](TRenderFrame*) {
        // Runs before the thread is built, so the log-off lands while the session is starting.
        GlobalViewer::ConnectionManager->logoffConnection(*connection);
    };
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isCloseTimerActive());
    EXPECT_FALSE(window->isReconnectTimerActive());
    EXPECT_FALSE(window->frame()->isReconnectBannerShown());
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    // Leaves time for a late login or reconnect to be counted.
    QTest::qWait(300);
    EXPECT_EQ(threadStarts.size(), 1u);
    EXPECT_EQ(loginsStarted, 0);
    EXPECT_EQ(interactiveLogins, 0);
    // No login, silent or interactive, set the flag again.
    EXPECT_FALSE(connection->loggedOn);
}

INSTANTIATE_TEST_SUITE_P(Codes, RemoteScreenFormLoggedOffTest, ::testing::Values(0, 1, 2, 3, 6, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // For example 6 gives Result6.
                             return "Result" + std::to_string(info.param);
                         });

// Marked logged off without a request (the keep-alive round's mark keeps the key):
// the usual end, one silent login and closing.
TEST_F(RemoteScreenFormTest, MarkedLoggedOffWithoutRequestStillLogsInSilently)
{
    script = {{8, true}};
    // Cleared directly instead of through logoffConnection, and the window still treats the end as
    // usual.
    onThreadCreated = [this](TRenderFrame*) { connection->loggedOn = false; };
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    EXPECT_TRUE(window->isCloseTimerActive());
    EXPECT_EQ(loginsStarted, 1);
    EXPECT_EQ(interactiveLogins, 0);
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
}

TEST_F(RemoteScreenFormTest, ClosingWhileAReconnectIsArmedStartsNothingAndLogsOffOnce)
{
    // Makes closing log the connection off, so exactly one counted log-off is expected.
    connection->logoff_on_disconnect = true;
    connection->available = true; // a second log-off would be seen
    script = {{6, true}};
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    ASSERT_TRUE(window->isReconnectTimerActive());
    window->close();
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    // Longer than the 2000 ms reconnect delay, so a still-armed reconnect would have started a
    // second thread by now.
    QTest::qWait(2500);
    EXPECT_EQ(threadStarts.size(), 1u);
    EXPECT_EQ(logoffs, 1);
    EXPECT_FALSE(connection->loggedOn);
    EXPECT_EQ(loginsStarted, 0);
}

TEST_F(RemoteScreenFormTest, ClosingWithoutLogoffOnDisconnectKeepsTheConnectionLoggedOn)
{
    // No script, so the thread is live when the window closes.
    open();
    window->close();
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    EXPECT_TRUE(connection->loggedOn);
    EXPECT_EQ(logoffs, 0);
}

TEST_F(RemoteScreenFormTest, ClosingDuringALiveSessionReturnsPromptlyWithoutEndReaction)
{
    open(); // the stand-in session runs until stopped
    ASSERT_TRUE(processEventsUntil([&] { return lastThread && lastThread->isRunning(); }));
    QElapsedTimer closing;
    closing.start();
    window->close();
    // Delivers pending deferred deletions at once, so a window that deleted itself with
    // deleteLater is gone before the time is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(closing.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(lastThread.isNull());           // joined and deleted with the window
    QTest::qWait(300);
    // A stop on closing brings no end reaction: no login and no new thread.
    EXPECT_EQ(loginsStarted, 0);
    EXPECT_EQ(threadStarts.size(), 1u);
}

TEST_F(RemoteScreenFormTest, ConnectionDeletedMeanwhileClosesTheWindow)
{
    script = {{6, true}};
    // Detached from the catalogue while its session runs.
    TConnection* spare = nullptr;
    // The listed connection is deleted. The fixture pointer is switched to a copy so later reads
    // and TearDown use an object the test made.
    onThreadCreated = [&](TRenderFrame*) {
        spare = new TConnection();
        spare->assign(*connection);
        GlobalViewer::ConnectionManager->deleteConnection(connectionId);
        connection = spare;
    };
    open();
    ASSERT_TRUE(processEventsUntil([&] { return threadStarts.size() >= 1 && reactionDone(); }));
    // With its connection gone, the window arms its close timer even for an established result 6,
    // which would otherwise reconnect.
    EXPECT_TRUE(window->isCloseTimerActive());
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    // Give the fixture a listed connection to remove again.
    spare->runtimeId = connectionId;
    ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*spare));
}

TEST_F(RemoteScreenFormTest, CaptionFollowsTheMode)
{
    open(true);
    // The caption is the connection's Caption followed by the mode in brackets.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Office PC [Control]"));
    EXPECT_TRUE(window->frame()->fullControl);
    action(QStringLiteral("actFullControl"))->setChecked(false);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Office PC [View]"));
    EXPECT_FALSE(window->frame()->fullControl);
    // The first window is deleted before reopening, so only one is open.
    delete window.data();

    open(false);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Office PC [View]"));
    EXPECT_FALSE(window->frame()->fullControl);
}

struct TModeCase
{
    // The value put on the connection before opening. The used field is the mode the window is
    // expected to open with and write back.
    int stored;
    int used;
};

class RemoteScreenFormModeTest : public RemoteScreenFormTest,
                                 public ::testing::WithParamInterface<TModeCase>
{
};

TEST_P(RemoteScreenFormModeTest, UnknownModesOpenNormalAndAreStoredAsNormal)
{
    connection->RenderMode = GetParam().stored;
    open();
    // 0, 3 and -5 fall back to 1, while 1 and 2 are kept. In every case the connection ends up
    // holding the value used.
    EXPECT_EQ(window->currentRenderMode(), GetParam().used);
    EXPECT_EQ(connection->RenderMode, GetParam().used);
    EXPECT_EQ(window->frame()->renderMode(), GetParam().used);
    // Exactly one of the two mode actions is checked.
    EXPECT_EQ(action(QStringLiteral("actRmNormal"))->isChecked(), GetParam().used == 1);
    EXPECT_EQ(action(QStringLiteral("actRmStretch"))->isChecked(), GetParam().used == 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, RemoteScreenFormModeTest,
                         ::testing::Values(TModeCase{0, 1}, TModeCase{1, 1}, TModeCase{2, 2},
                                           TModeCase{3, 1}, TModeCase{-5, 1}),
                         [](const ::testing::TestParamInfo<TModeCase>& info) {
                             const int v = info.param.stored;
                             // Test names may hold only letters, digits and underscores, so -5
                             // becomes Minus5 while 2 stays 2.
                             return (v < 0 ? "Minus" : "") + std::to_string(v < 0 ? -v : v);
                         });

TEST_F(RemoteScreenFormTest, ChoosingStretchStoresItAndHidesTheScrollBars)
{
    open();
    action(QStringLiteral("actRmStretch"))->trigger();
    // Choosing a mode stores it on the connection at once.
    EXPECT_EQ(connection->RenderMode, 2);
    EXPECT_EQ(window->currentRenderMode(), 2);
    EXPECT_EQ(
        window->findChild<QScrollArea*>(QStringLiteral("scrollArea"))->horizontalScrollBarPolicy(),
        Qt::ScrollBarAlwaysOff);
    action(QStringLiteral("actRmNormal"))->trigger();
    EXPECT_EQ(connection->RenderMode, 1);
    EXPECT_EQ(
        window->findChild<QScrollArea*>(QStringLiteral("scrollArea"))->verticalScrollBarPolicy(),
        Qt::ScrollBarAsNeeded);
}

TEST_F(RemoteScreenFormTest, WindowsStillOpenAtTheEndAreClosedAndTheirThreadsJoined)
{
    open();
    QPointer<TRemoteScreenForm> first = window;
    QPointer<QThread> firstThread = lastThread;
    // The second window replaces the fixture pointer; the first stays reachable through its own
    // QPointer.
    open();
    QPointer<QThread> secondThread = lastThread;
    ASSERT_TRUE(processEventsUntil([&] {
        return firstThread && firstThread->isRunning() && secondThread && secondThread->isRunning();
    }));
    // Checked straight after the call with no event processing, so both windows must be deleted
    // and both threads joined inside it.
    TRemoteScreenForm::closeAllSessionWindows();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(firstThread.isNull());
    EXPECT_TRUE(secondThread.isNull());
    EXPECT_EQ(TRemoteScreenForm::openWindowCount(), 0);
}

} // namespace
