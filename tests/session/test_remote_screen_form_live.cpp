// The session window against the test host over loopback: the moving pattern
// arrives in the window's frame, typed keys reach the host, and closing a live
// session is prompt.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QAction>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/transport_context_manager.h"
#include "peers/peer_codec.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "session/fm_remote_screen_form.h"
#include "session/fr_render_frame.h"
#include "session/input_event.h"
#include "session/render_thread.h"
#include "support/support_wait.h"
#include "support/support_loopback_host.h"

namespace {

QByteArray inputRecord(qint32 type, qint32 code, qint32 x, qint32 y, qint32 value)
{
    return TPeerCodec::int32LE(type) + TPeerCodec::int32LE(code) + TPeerCodec::int32LE(x) +
           TPeerCodec::int32LE(y) + TPeerCodec::int32LE(value);
}

bool blocksContain(const TTestHostScreenRecord& r, const QByteArray& record)
{
    for (const QByteArray& block : r.inputBlocks)
        for (int i = 0; i + 20 <= block.size(); i += 20)
            if (block.mid(i, 20) == record)
                return true;
    return false;
}

class RemoteScreenFormLiveTest : public ::testing::Test
{
protected:
    void SetUp() override { setUpGlobalViewer(); }

    void TearDown() override
    {
        if (window)
            delete window.data();
        host.reset();
        if (connection) {
            GlobalViewer::ConnectionManager->deleteConnection(connectionId);
            TMyEncryption::removeOpenSSLKey(keyHandle);
        }
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
    }

    void prepare(const TTestHostScreenOptions& options,
                 TSecurityAnswer answer = TSecurityAnswer::Good)
    {
        screen.setOptions(options);
        host = std::make_unique<TTestHost>();
        screen.attach(*host);
        host->setSecurityAnswer(answer, 48);
        ASSERT_TRUE(host->start());
        connection = addLoopbackConnection(host->port(), [&](TConnection& added) {
            added.Caption = QStringLiteral("Lab host");
            added.hostVersion->version = 70250;
            added.loggedOn = true;
        });
        ASSERT_TRUE(connection);
        connectionId = connection->runtimeId;
        keyHandle = shareSessionKey(*host, *connection);
    }

    void open(bool fullControl)
    {
        window = new TRemoteScreenForm(fullControl, connectionId, nullptr);
        window->show();
    }

    int sessionsOfKind(int kind) const
    {
        int count = 0;
        for (const TTestHostSessionRecord& record : host->sessions())
            count += record.kind == kind ? 1 : 0;
        return count;
    }

    TTestHostScreen screen; // outlives the host's sessions
    std::unique_ptr<TTestHost> host;
    TConnection* connection = nullptr; // owned by the connection manager
    QString connectionId;
    unsigned keyHandle = 0;
    QPointer<TRemoteScreenForm> window;
};

TEST_F(RemoteScreenFormLiveTest, PatternArrivesKeysReachTheHostAndClosingIsPrompt)
{
    TTestHostScreenOptions options;
    options.screenWidth = 640;
    options.screenHeight = 480;
    options.movingPattern = true;
    prepare(options);
    open(true);
    ASSERT_TRUE(
        screen.waitFor([](const TTestHostScreenRecord& r) { return r.patternFrames >= 5; }));
    ASSERT_TRUE(processEventsUntil([&] { return window->frame()->firstUpdateSeen(); }));
    EXPECT_EQ(window->frame()->hostScreenWidth, 640);
    EXPECT_EQ(window->frame()->hostScreenHeight, 480);
    // Normal mode: the frame shows the host screen one to one.
    ASSERT_TRUE(processEventsUntil([&] { return window->frame()->size() == QSize(640, 480); }));

    // Away from the moving square's band and the cursor's path the picture is still.
    const QImage expected = TTestHostScreen::testPattern(640, 480, 0);
    const QImage shown = window->frame()->backBufferCopy().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), expected.size());
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 640; x += 3)
            ASSERT_EQ(shown.pixel(x, y), expected.pixel(x, y)) << x << "," << y;

    QTest::keyClick(window->frame(), Qt::Key_A);
    ASSERT_TRUE(screen.waitFor([](const TTestHostScreenRecord& r) {
        return blocksContain(r, inputRecord(13, 'a', 0, 0, 4)) &&
               blocksContain(r, inputRecord(13, 'a', 0, 0, 6));
    }));

    QPointer<TRenderThread> thread = window->currentRenderThread();
    ASSERT_FALSE(thread.isNull());
    QElapsedTimer closing;
    closing.start();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(closing.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(thread.isNull());
    EXPECT_TRUE(screen.waitFor([](const TTestHostScreenRecord& r) { return r.finished; }));
    EXPECT_EQ(screen.sessionCount(), 1);
    EXPECT_TRUE(connection->loggedOn);
}

TEST_F(RemoteScreenFormLiveTest, ClosingWhileTheHostIsSilentDoesNotWaitForTheReadTimeOut)
{
    // The host announces its security answer and then says nothing: the session
    // thread waits in a read that would last until its time-out.
    prepare(TTestHostScreenOptions(), TSecurityAnswer::Oversized);
    open(true);
    ASSERT_TRUE(processEventsUntil([&] { return !host->sessions().isEmpty(); }));
    QTest::qWait(300);
    QPointer<TRenderThread> thread = window->currentRenderThread();
    ASSERT_FALSE(thread.isNull());
    ASSERT_TRUE(thread->isRunning());
    QElapsedTimer closing;
    closing.start();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(closing.elapsed(), LoadMarginMs); // not the 15 s read time-out
    EXPECT_TRUE(thread.isNull());
}

TEST_F(RemoteScreenFormLiveTest, HostStatusOneThenABrokenLinkLogsInSilentlyOnceAndCloses)
{
    // The host announces status 1, sends its configuration and then drops the link.
    TTestHostScreenOptions options;
    options.status = 1;
    TScreenStep drop;
    drop.pauseMs = 300;
    drop.close = true;
    options.script = {drop};
    prepare(options);
    open(true);
    ASSERT_TRUE(screen.waitFor([](const TTestHostScreenRecord& r) { return r.finished; }));
    // The window hears of the session's end only in the event loop below, so its close
    // timer (a coarse one: up to 5 % early) starts after this one.
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    // One silent login attempt on an authentication connection, and the window closes
    // a second after the session's end instead of retrying it every two seconds.
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }));
    EXPECT_GE(sinceDrop.elapsed(), 800);
    ASSERT_TRUE(
        processEventsUntil([&] { return sessionsOfKind(3) == 1 && !connection->loggingIn; }));
    QTest::qWait(2500); // a reconnect attempt would have come by now
    EXPECT_EQ(screen.sessionCount(), 1);
    EXPECT_EQ(sessionsOfKind(1), 1);
    EXPECT_EQ(sessionsOfKind(3), 1);
}

// --- settings changed during a session ---------------------------------------------

// When the window hands each input record to the session's stream writer. The
// writer's wake-up hook runs under eventsLock right after every append; wrapped, it
// notes the type of the record just appended and the time. Hand-overs happen on the
// viewer's side alone, so the gap between two of them is the window's own timer,
// while the gap between their arrivals at the host is that plus whatever a loaded
// machine adds to the writer and the host.
//
// Threads: the wrapped hook runs on whichever thread adds a record (the GUI thread,
// the stream reader), under eventsLock; the test reads on the GUI thread. lock is
// taken inside eventsLock, never the other way round.
class THandOverLog
{
public:
    struct TEntry
    {
        qint32 type;
        qint64 ns; // on clock
    };

    // Waits until the session's writer has set its hook, then wraps it.
    bool attach(TRenderFrame& frame)
    {
        const bool hooked = processEventsUntil([&] {
            QMutexLocker locker(&frame.eventsLock);
            return bool(frame.eventAddedHook);
        });
        if (!hooked)
            return false;
        clock.start();
        QMutexLocker locker(&frame.eventsLock);
        std::function<void()> writers = frame.eventAddedHook;
        frame.eventAddedHook = [this, &frame, writers]() {
            const std::vector<TMyInputEvent*>& current =
                *frame.getInputEvents(frame.currentEventBuffer);
            note(current.back()->type);
            writers();
        };
        return true;
    }

    // The time of the first hand-over of a record of that type after the entry at
    // index `after`, with its index; -1 for both while there is none.
    qint64 firstAfter(qint32 type, int after, int* index = nullptr) const
    {
        QMutexLocker locker(&lock);
        for (int i = after + 1; i < entries.size(); ++i)
            if (entries[i].type == type) {
                if (index)
                    *index = i;
                return entries[i].ns;
            }
        if (index)
            *index = -1;
        return -1;
    }

private:
    void note(qint32 type)
    {
        QMutexLocker locker(&lock);
        entries.append({type, clock.nsecsElapsed()});
    }

    mutable QMutex lock; // guards entries; taken under the frame's eventsLock
    QElapsedTimer clock;
    QList<TEntry> entries;
};

struct TSettingsCase
{
    const char* name;
    std::function<void(TConnection&)> edit;
    QList<QByteArray> expected; // what reaches the host, in this order, before the marker
    // > 0: the refresh request is handed to the writer at least this long after the
    // colour-depth record.
    int refreshDelayMs;
};

class LiveSettingsTest : public RemoteScreenFormLiveTest,
                         public ::testing::WithParamInterface<TSettingsCase>
{
protected:
    THandOverLog handOvers; // outlives the window, whose frame calls it
};

TEST_P(LiveSettingsTest, AnAcceptedEditSendsWhatChanged)
{
    const TSettingsCase& c = GetParam();
    TTestHostScreenOptions options;
    options.screenWidth = 320;
    options.screenHeight = 200;
    options.movingPattern = true;
    prepare(options);
    connection->Flags = 0x11;
    connection->ColorDepth = TCommonUtils::pf16bit;
    open(true);
    ASSERT_TRUE(processEventsUntil([&] { return window->frame()->firstUpdateSeen(); }));
    ASSERT_TRUE(handOvers.attach(*window->frame()));

    TRemoteScreenForm::settingsDialogHook = [&c](TConnection& edited, QWidget*) {
        c.edit(edited);
        return true;
    };
    window->findChild<QAction*>(QStringLiteral("actSettings"))->trigger();
    TRemoteScreenForm::settingsDialogHook = nullptr;
    if (c.refreshDelayMs > 0) {
        int depthAt = -1;
        const qint64 depthNs = handOvers.firstAfter(TMyInputEvent::ColorDepth, -1, &depthAt);
        ASSERT_GE(depthAt, 0);
        ASSERT_TRUE(processEventsUntil(
            [&] { return handOvers.firstAfter(TMyInputEvent::RefreshScreen, depthAt) >= 0; }));
        const qint64 refreshNs = handOvers.firstAfter(TMyInputEvent::RefreshScreen, depthAt);
        // A precise timer never fires early; the millisecond allows for its rounding.
        EXPECT_GE(refreshNs - depthNs, (qint64(c.refreshDelayMs) - 1) * 1000000);
    }
    // A key typed afterwards marks the end: the writer keeps the order of records.
    QTest::keyClick(window->frame(), Qt::Key_Z);
    const QByteArray marker = inputRecord(13, 'z', 0, 0, 6);
    ASSERT_TRUE(
        screen.waitFor([&](const TTestHostScreenRecord& r) { return blocksContain(r, marker); }));

    QList<QByteArray> settings;
    for (const QByteArray& record : screen.record().inputRecords()) {
        const qint32 type = qint32(quint8(record[0]));
        if (type == TMyInputEvent::ColorDepth || type == TMyInputEvent::RefreshScreen ||
            type == TMyInputEvent::SessionOptions)
            settings.append(record);
    }
    EXPECT_EQ(settings, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveSettingsTest,
    ::testing::Values(TSettingsCase{"NothingChanged", [](TConnection&) {}, {}, 0},
                      TSettingsCase{"OnlyTheViewChanged",
                                    [](TConnection& c) {
                                        c.RenderMode = 2;
                                        c.Caption = QStringLiteral("Renamed");
                                    },
                                    {},
                                    0},
                      TSettingsCase{"ColorDepth",
                                    [](TConnection& c) { c.ColorDepth = TCommonUtils::pf8bit; },
                                    {inputRecord(TMyInputEvent::ColorDepth, 0, 0, 0, 8),
                                     inputRecord(TMyInputEvent::RefreshScreen, 0, 0, 0, 0)},
                                    TRemoteScreenForm::RefreshAfterColorDepthMs},
                      TSettingsCase{"Flags",
                                    [](TConnection& c) { c.Flags = 0x13; },
                                    {inputRecord(TMyInputEvent::SessionOptions, 0, 0, 0, 0x13)},
                                    0},
                      TSettingsCase{"FlagsAndColorDepth",
                                    [](TConnection& c) {
                                        c.Flags = 0;
                                        c.ColorDepth = TCommonUtils::pf24bit;
                                    },
                                    {inputRecord(TMyInputEvent::SessionOptions, 0, 0, 0, 0),
                                     inputRecord(TMyInputEvent::ColorDepth, 0, 0, 0, 24),
                                     inputRecord(TMyInputEvent::RefreshScreen, 0, 0, 0, 0)},
                                    TRemoteScreenForm::RefreshAfterColorDepthMs}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return info.param.name; });

} // namespace
