// The session window against the test host over loopback: the moving pattern
// arrives in the window's frame, typed keys reach the host, and closing a live
// session is prompt.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QAction>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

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
    EXPECT_LT(closing.elapsed(), 5000); // the read time-out it must not wait for is 15 s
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
    EXPECT_LT(closing.elapsed(), 5000); // the read time-out it must not wait for is 15 s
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
    QElapsedTimer sinceDrop;
    sinceDrop.start();
    // One silent login attempt on an authentication connection, and the window closes
    // a second after the session's end instead of retrying it every two seconds.
    ASSERT_TRUE(processEventsUntil([&] { return window.isNull(); }, 8000));
    EXPECT_GE(sinceDrop.elapsed(), 800);
    ASSERT_TRUE(
        processEventsUntil([&] { return sessionsOfKind(3) == 1 && !connection->loggingIn; }));
    QTest::qWait(2500); // a reconnect attempt would have come by now
    EXPECT_EQ(screen.sessionCount(), 1);
    EXPECT_EQ(sessionsOfKind(1), 1);
    EXPECT_EQ(sessionsOfKind(3), 1);
}

// --- settings changed during a session ---------------------------------------------

// The records of a session in the order the host received them, with the time of
// the block that carried each.
struct TReceived
{
    QByteArray record;
    qint64 ms;
};

QList<TReceived> received(const TTestHostScreenRecord& r)
{
    QList<TReceived> out;
    for (int b = 0; b < r.inputBlocks.size(); ++b)
        for (int i = 0; i + 20 <= r.inputBlocks[b].size(); i += 20)
            out.append({r.inputBlocks[b].mid(i, 20), r.inputBlockMs.value(b)});
    return out;
}

int indexOf(const QList<TReceived>& list, const QByteArray& record)
{
    for (int i = 0; i < list.size(); ++i)
        if (list[i].record == record)
            return i;
    return -1;
}

struct TSettingsCase
{
    const char* name;
    std::function<void(TConnection&)> edit;
    QList<QByteArray> expected; // what reaches the host, in this order, before the marker
    int refreshDelayMs;         // > 0: the last expected record follows the first this late
};

class LiveSettingsTest : public RemoteScreenFormLiveTest,
                         public ::testing::WithParamInterface<TSettingsCase>
{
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

    TRemoteScreenForm::settingsDialogHook = [&c](TConnection& edited, QWidget*) {
        c.edit(edited);
        return true;
    };
    window->findChild<QAction*>(QStringLiteral("actSettings"))->trigger();
    TRemoteScreenForm::settingsDialogHook = nullptr;
    // A key typed afterwards marks the end: the writer keeps the order of records.
    if (c.refreshDelayMs > 0)
        QTest::qWait(c.refreshDelayMs + 300);
    QTest::keyClick(window->frame(), Qt::Key_Z);
    const QByteArray marker = inputRecord(13, 'z', 0, 0, 6);
    ASSERT_TRUE(
        screen.waitFor([&](const TTestHostScreenRecord& r) { return blocksContain(r, marker); }));

    const QList<TReceived> all = received(screen.record());
    QList<QByteArray> settings;
    for (const TReceived& r : all) {
        const qint32 type = qint32(quint8(r.record[0]));
        if (type == 3 || type == 4 || type == 7)
            settings.append(r.record);
    }
    EXPECT_EQ(settings, c.expected);
    if (c.refreshDelayMs > 0) {
        const qint64 first = all[indexOf(all, c.expected.first())].ms;
        const qint64 last = all[indexOf(all, c.expected.last())].ms;
        EXPECT_GE(last - first, c.refreshDelayMs - 100);
    }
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
                                    {inputRecord(3, 0, 0, 0, 8), inputRecord(4, 0, 0, 0, 0)},
                                    TRemoteScreenForm::RefreshAfterColorDepthMs},
                      TSettingsCase{"Flags",
                                    [](TConnection& c) { c.Flags = 0x13; },
                                    {inputRecord(7, 0, 0, 0, 0x13)},
                                    0},
                      TSettingsCase{"FlagsAndColorDepth",
                                    [](TConnection& c) {
                                        c.Flags = 0;
                                        c.ColorDepth = TCommonUtils::pf24bit;
                                    },
                                    {inputRecord(7, 0, 0, 0, 0), inputRecord(3, 0, 0, 0, 24),
                                     inputRecord(4, 0, 0, 0, 0)},
                                    TRemoteScreenForm::RefreshAfterColorDepthMs}),
    [](const ::testing::TestParamInfo<TSettingsCase>& info) { return info.param.name; });

} // namespace
