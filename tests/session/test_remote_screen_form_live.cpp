// The session window against the test host over loopback: the moving pattern
// arrives in the window's frame, typed keys reach the host, and closing a live
// session is prompt.

#include <gtest/gtest.h>

#include <QElapsedTimer>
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

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition() && waited.elapsed() < timeoutMs)
        QTest::qWait(10);
    return condition();
}

class RemoteScreenFormLiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!GlobalViewer::Log)
            GlobalViewer::initGlobalViewer();
    }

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
        connection = new TConnection();
        connection->Caption = QStringLiteral("Lab host");
        connection->PeerHost = QStringLiteral("127.0.0.1");
        connection->Port = host->port();
        connection->hostVersion->version = 70250;
        connection->loggedOn = true;
        connectionId = connection->runtimeId;
        ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*connection));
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
    ASSERT_TRUE(waitUntil([&] { return window->frame()->firstUpdateSeen(); }));
    EXPECT_EQ(window->frame()->hostScreenWidth, 640);
    EXPECT_EQ(window->frame()->hostScreenHeight, 480);
    // Normal mode: the frame shows the host screen one to one.
    ASSERT_TRUE(waitUntil([&] { return window->frame()->size() == QSize(640, 480); }));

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
    EXPECT_LT(closing.elapsed(), 500);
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
    ASSERT_TRUE(waitUntil([&] { return !host->sessions().isEmpty(); }));
    QTest::qWait(300);
    QPointer<TRenderThread> thread = window->currentRenderThread();
    ASSERT_FALSE(thread.isNull());
    ASSERT_TRUE(thread->isRunning());
    QElapsedTimer closing;
    closing.start();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(closing.elapsed(), 500);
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
    ASSERT_TRUE(waitUntil([&] { return window.isNull(); }, 8000));
    EXPECT_GE(sinceDrop.elapsed(), 800);
    ASSERT_TRUE(waitUntil([&] { return sessionsOfKind(3) == 1 && !connection->loggingIn; }));
    QTest::qWait(2500); // a reconnect attempt would have come by now
    EXPECT_EQ(screen.sessionCount(), 1);
    EXPECT_EQ(sessionsOfKind(1), 1);
    EXPECT_EQ(sessionsOfKind(3), 1);
}

} // namespace
