// Screen sessions end to end over loopback against the test host: the opening
// exchange, the picture, the result codes of broken hosts, the version gates, the
// writer's commands and the stop.

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/tick_count.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "peers/peer_codec.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "session/fr_render_frame.h"
#include "session/msg_manager.h"
#include "session/render_output_thread.h"
#include "session/render_thread.h"
#include "session/screen_stream_codes.h"
#include "support/support_hand_over_socket.h"
#include "support/support_loopback_host.h"
#include "support/support_wait.h"

namespace {

using TScreen = TTestHostScreen;

// Builds the same 32-byte key on every call, so the host, the viewer's registered key and the
// scripts that encrypt blocks all agree; the bytes step by 3 from 0x40, ending at 0x40 + 31 * 3 =
// 0x9D.
QByteArray sessionKey()
{
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i)
        key[i] = char(0x40 + i * 3);
    return key;
}

// A desktop-like picture: flat areas, gradients and some detail.
QImage desktop(int w, int h)
{
    // RGB32 gives four bytes per pixel, so each scan line can be written as quint32 values.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Most pixels keep this flat colour; the top 40 rows are a second flat band, and cells
            // of 150 by 120 pixels whose column plus row index is a multiple of 3 get a gradient.
            // For example, x = 0, y = 240 gives 0 + 2 = 2, which is not a gradient cell, while x =
            // 300, y = 120 gives 2 + 1 = 3, which is.
            quint32 c = 0xFF2060A0u;
            if (y < 40)
                c = 0xFFE0E0E0u;
            else if ((x / 150 + y / 120) % 3 == 0)
                c = 0xFF000000u | quint32((x * 255 / w) << 16) | quint32((y * 255 / h) << 8) |
                    0x80u;
            // Sparse pixels where (x * 31 + y * 17) is a multiple of 97 have their colour bits
            // inverted, which adds detail to the flat areas; pixel (0, 0) is one of them.
            if (((x * 31 + y * 17) % 97) == 0)
                c ^= 0x00FFFFFFu;
            line[x] = c;
        }
    }
    return img;
}

// QImage equality also compares the format, so pictures from different sources are brought to
// ARGB32 before they are compared.
QImage argb(const QImage& img)
{
    return img.convertToFormat(QImage::Format_ARGB32);
}

// One input record is five little-endian 32-bit values, 20 bytes in all, in the same order as the
// TMyInputEvent constructor arguments used below.
QByteArray inputRecord(qint32 type, qint32 code, qint32 x, qint32 y, qint32 value)
{
    return TPeerCodec::int32LE(type) + TPeerCodec::int32LE(code) + TPeerCodec::int32LE(x) +
           TPeerCodec::int32LE(y) + TPeerCodec::int32LE(value);
}

// Compares 20-byte slices that start at multiples of 20 in each block; a trailing partial record
// is never matched, and a record spread over two blocks is not found.
bool blocksContain(const TTestHostScreenRecord& r, const QByteArray& record)
{
    for (const QByteArray& block : r.inputBlocks)
        for (int i = 0; i + 20 <= block.size(); i += 20)
            if (block.mid(i, 20) == record)
                return true;
    return false;
}

// Gives -1 when the XML does not parse; a document without a code element gives 0, because an
// empty text converts to 0.
int messageCode(const QByteArray& xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml))
        return -1;
    return doc.documentElement().firstChildElement(QStringLiteral("code")).text().toInt();
}

// Each test prepares at most one session at a time; release() must run before a second prepare()
// in the same test.
class RenderThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { setUpGlobalViewer(); }

    // After release(), every transport context the sessions took must be back with the context
    // manager.
    void TearDown() override
    {
        release();
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
    }

    // Ends the session of prepare() and drops its host and connection, so that a
    // test may prepare another.
    void release()
    {
        // The thread is stopped and destroyed before the host, so no session still reads from the
        // host when the host goes away.
        stop();
        thread.reset();
        host.reset();
        // The guard on connection makes a second release(), as TearDown does after a test's own
        // call, do nothing more.
        if (connection) {
            GlobalViewer::ConnectionManager->deleteConnection(connectionId);
            // Drops the viewer-side key handle that shareSessionKey returned.
            TMyEncryption::removeOpenSSLKey(keyHandle);
            connection = nullptr;
        }
    }

    // Starts the host with this screen behaviour and a logged-on connection to it.
    void prepare(const TTestHostScreenOptions& options, int version = 70250,
                 TSecurityAnswer answer = TSecurityAnswer::Good, bool attachScreen = true)
    {
        // The options are set before the screen is attached and the host started, so the first
        // session already sees them.
        screen.setOptions(options);
        TTestHostOptions hostOptions;
        hostOptions.hostVersion = version;
        host = std::make_unique<TTestHost>(hostOptions);
        // Without the screen attached, the host falls back to its own moving test pattern.
        if (attachScreen)
            screen.attach(*host);
        host->setSecurityAnswer(answer, 0x7FFFFFF0);
        ASSERT_TRUE(host->start());
        // The callback fills in the fields the session reads from the connection: the host
        // version, the logged-on state, fps 15 and flags 0x21, which is 33 in the viewer's
        // configuration answer.
        connection = addLoopbackConnection(host->port(), [&](TConnection& added) {
            added.hostVersion->version = version;
            added.loggedOn = true;
            added.fps = 15;
            added.Flags = 0x21;
        });
        ASSERT_TRUE(connection);
        // The render thread finds the connection by this id and not by the pointer.
        connectionId = connection->runtimeId;
        // Gives the host and the connection the same session key; the returned handle is removed
        // in release().
        keyHandle = shareSessionKey(*host, *connection, sessionKey());
        // The thread is only created here; each test starts it itself, so a test can change the
        // connection or queue messages first.
        thread = std::make_unique<TRenderThread>(connectionId, &frame);
    }

    // Runs the session until it ends by itself.
    int runToEnd()
    {
        // If the 30 s wait runs out, the expectation fails and the result code read below is
        // whatever the thread holds at that moment.
        thread->start();
        EXPECT_TRUE(thread->wait(30000));
        return thread->resultCode;
    }

    void stop()
    {
        // requestStop wakes the session, and the wait has no limit, so a session that never ends
        // would hang the test here.
        if (thread && thread->isRunning()) {
            thread->requestStop();
            thread->wait();
        }
    }

    bool waitFor(const std::function<bool(const TTestHostScreenRecord&)>& condition,
                 int timeoutMs = 20000)
    {
        return screen.waitFor(condition, timeoutMs);
    }

    TScreen screen; // outlives the host's sessions
    std::unique_ptr<TTestHost> host;
    // The frame the thread draws into and from which it takes queued input events; it outlives
    // every thread of the fixture.
    TRenderFrame frame;
    TConnection* connection = nullptr; // owned by the connection manager
    QString connectionId;
    unsigned keyHandle = 0;
    std::unique_ptr<TRenderThread> thread;
};

TEST_F(RenderThreadTest, PictureCopyRectAndCursorArriveAndTheAnswerIsRight)
{
    const QImage reference = desktop(1920, 1080);
    const QByteArray key = sessionKey();
    QImage shape(16, 16, QImage::Format_ARGB32);
    shape.fill(qRgba(255, 255, 255, 255));
    TTestHostScreenOptions options;
    // Three rounds: the full picture in 256-pixel tiles, then a copy of one area plus a cursor
    // shape, then the bare command 12, whose echo answer the test waits for, so the two earlier
    // blocks are in the frame by then.
    options.script = {
        {TScreen::screenBlock(key, TScreen::tiledItems(reference, 256, 1920, 1080))},
        {TScreen::screenBlock(key,
                              TScreen::copyRectItem(QRect(1200, 600, 400, 300), QPoint(100, 50)) +
                                  TScreen::cursorItem(shape, 700, 500, 1, 2))},
        {TScreen::int32BE(12)},
    };
    prepare(options);
    thread->start();
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.echoAnswers >= 1; }));

    // The expected picture applies the copy by hand: the 400 by 300 area at (100, 50) is placed at
    // (1200, 600); the source and the target do not overlap, since 100 + 400 is less than 1200.
    QImage expected = argb(reference);
    const QImage area = expected.copy(100, 50, 400, 300);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            expected.setPixel(1200 + x, 600 + y, area.pixel(x, y));
    EXPECT_TRUE(argb(frame.backBufferCopy()) == expected);
    // The cursor rectangle is the item's position with the shape's 16 by 16 size.
    EXPECT_EQ(frame.cursorRect(), QRect(700, 500, 16, 16));
    EXPECT_TRUE(thread->established);
    EXPECT_EQ(frame.hostScreenWidth, 1920);

    // The host's view of the preamble and the security check.
    const QList<TTestHostSessionRecord> sessions = host->sessions();
    // Exactly one session means the viewer opened a single screen connection and did not retry.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0].mark, 7);
    EXPECT_EQ(sessions[0].route, 2);
    EXPECT_EQ(sessions[0].kind, 1);
    EXPECT_EQ(sessions[0].connectionLine, connectionId);
    // The host received a 12-byte preamble before the connection line, so bytes 12 onward are the
    // id and CRLF; taking 40 bytes matches only when the id is 38 characters long.
    EXPECT_EQ(sessions[0].received.mid(12, 40), connectionId.toLatin1() + "\r\n");
    EXPECT_EQ(sessions[0].viewerBlob.size(), 52);
    EXPECT_EQ(sessions[0].viewerPhrase, QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE));
    EXPECT_EQ(sessions[0].checkAnswer, 1);

    // The viewer's answer to the configuration.
    QDomDocument answer;
    ASSERT_TRUE(answer.setContent(screen.record().answer));
    const QDomElement root = answer.documentElement();
    EXPECT_EQ(root.tagName(), QStringLiteral("rsp_config_msg"));
    auto field = [&](const char* name) {
        return root.firstChildElement(QLatin1String(name)).text();
    };
    // The remaining fields come from the connection's fps and flags, set in prepare(), and from
    // the picture's size.
    EXPECT_EQ(field("pixel_format"), QStringLiteral("16")); // "ColorDepth" 16 bits
    EXPECT_EQ(field("cpu_usage"), QStringLiteral("1"));
    EXPECT_EQ(field("fps"), QStringLiteral("15"));
    EXPECT_EQ(field("flags"), QStringLiteral("33"));
    EXPECT_EQ(field("use_caching"), QStringLiteral("false"));
    EXPECT_EQ(field("need_cursor_image"), QStringLiteral("true"));
    EXPECT_EQ(field("terminal_session_id"), QStringLiteral("-1"));
    EXPECT_EQ(field("const_terminal_session_id"), QStringLiteral("7"));
    EXPECT_EQ(field("screen_width"), QStringLiteral("1920"));
    EXPECT_EQ(field("screen_height"), QStringLiteral("1080"));

    // A session that is stopped on request while healthy reports no result code.
    stop();
    EXPECT_EQ(thread->resultCode, SessionResult::None);
}

TEST_F(RenderThreadTest, StopWithASilentHostReturnsPromptlyAndReturnsTheContext)
{
    // requestStop wakes the supervision at once; a bare requestInterruption wakes
    // nobody and is seen at the end of the current round (at most 2 s while no
    // message is queued). Both are prompt.
    const bool wakes[] = {true, false};
    for (const bool wake : wakes) {
        SCOPED_TRACE(wake ? "requestStop" : "requestInterruption");
        // Each round prepares a new host and connection; release() at the end of the loop frees
        // them for the next round.
        prepare(TTestHostScreenOptions());
        thread->start();
        ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; }));
        QThread::msleep(300); // the reader now waits for a command
        QElapsedTimer timer;
        timer.start();
        if (wake)
            thread->requestStop();
        else
            thread->requestInterruption();
        ASSERT_TRUE(thread->wait(LoadMarginMs));
        EXPECT_LT(timer.elapsed(), LoadMarginMs); // not the 15 s read time-out
        EXPECT_EQ(thread->resultCode, SessionResult::None);
        // The context count is checked before release(), so it is the thread itself that returned
        // its context.
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
        release();
    }
}

TEST_F(RenderThreadTest, HostWithoutAScriptServesTheMovingTestPattern)
{
    // Passing false for attachScreen leaves the script-driven screen detached, so the host draws
    // the pattern itself.
    prepare(TTestHostScreenOptions(), 70250, TSecurityAnswer::Good, false);
    thread->start();
    const QImage expected = argb(TScreen::testPattern(1920, 1080, 0));
    QElapsedTimer timer;
    timer.start();
    bool seen = false;
    // Polls the back buffer every 50 ms for up to 20 s, because the pattern arrives over several
    // rounds.
    while (!seen && timer.elapsed() < 20000) {
        QThread::msleep(50);
        const QImage now = argb(frame.backBufferCopy());
        // The grid and the background away from the moving square.
        seen = now.size() == expected.size() && now.pixel(0, 0) == expected.pixel(0, 0) &&
               now.pixel(1900, 1070) == expected.pixel(1900, 1070) &&
               now.pixel(700, 100) == expected.pixel(700, 100);
    }
    EXPECT_TRUE(seen);
    // The pattern keeps the session alive; TearDown stops it.
    EXPECT_TRUE(thread->isRunning());
}

TEST_F(RenderThreadTest, NotLoggedOnEndsWithTwoWithoutTraffic)
{
    prepare(TTestHostScreenOptions());
    // Changed after prepare() and before the start, so the thread sees a connection that is not
    // logged on; it ends with result 2 and never opens a session with the host.
    connection->loggedOn = false;
    EXPECT_EQ(runToEnd(), 2);
    EXPECT_TRUE(host->sessions().isEmpty());
}

TEST_F(RenderThreadTest, UnknownConnectionEndsWithZero)
{
    prepare(TTestHostScreenOptions());
    // Replaces the prepared thread, which was never started, with one whose id matches no
    // connection; the prepared connection stays in place and is freed in release().
    thread = std::make_unique<TRenderThread>(QStringLiteral("{no-such-connection}"), &frame);
    EXPECT_EQ(runToEnd(), SessionResult::None);
}

// A host script and the session's result.
struct ScriptCase
{
    const char* name;
    // Fills in the host options for this case; the key is the one shared in prepare().
    std::function<void(TTestHostScreenOptions&, const QByteArray& key)> script;
    int result;
    TSecurityAnswer answer = TSecurityAnswer::Good;
    bool answered = true; // the viewer sent its configuration answer
};

class ResultCodeTest : public RenderThreadTest, public ::testing::WithParamInterface<ScriptCase>
{
};

TEST_P(ResultCodeTest, EndsWithTheExpectedCode)
{
    TTestHostScreenOptions options;
    // The script runs before prepare(), so the options are complete when the host starts.
    GetParam().script(options, sessionKey());
    prepare(options, 70250, GetParam().answer);
    EXPECT_EQ(runToEnd(), GetParam().result);
    // Stopping the host first makes the record final before it is read.
    host->stop();
    EXPECT_EQ(screen.record().answerReceived, GetParam().answered);
}

// Only the item kind and the payload length vary; the rectangle is fixed at 16 by 16 at the origin
// of a 1920 by 1080 screen.
QByteArray itemHeader(quint8 kind, qint32 length)
{
    return TScreen::itemHeader(kind, length, 0, 0, 16, 16, 1920, 1080);
}

const ScriptCase scriptCases[] = {
    {"HostRefusesTheCheck", [](auto&, auto&) {}, SessionResult::AuthenticationNeeded,
     TSecurityAnswer::Refuse, false},
    {"WrongPhrase", [](auto&, auto&) {}, SessionResult::AuthenticationNeeded,
     TSecurityAnswer::OtherText, false},
    {"BlobThatDoesNotDecrypt", [](auto&, auto&) {}, SessionResult::AuthenticationNeeded,
     TSecurityAnswer::Garbage, false},
    {"OversizedCheckLength", [](auto&, auto&) {}, SessionResult::LinkFailed,
     TSecurityAnswer::Oversized, false},
    {"FirstValueNotOne", [](auto& o, auto&) { o.firstValue = 0; }, SessionResult::None,
     TSecurityAnswer::Good, false},
    {"StatusOneThenClose",
     [](auto& o, auto&) {
         // The host status, not the round that follows it, decides the result here: HostStatus1
         // rather than LinkFailed.
         o.status = 1;
         o.script = {{QByteArray(), -1, 50, true}};
     },
     SessionResult::HostStatus1},
    {"StatusTwoThenEnd",
     [](auto& o, auto&) {
         // The same EndSession that gives None in the next case gives AuthenticationNeeded after
         // status 2.
         o.status = 2;
         o.script = {{TScreen::int32BE(HostCommand::EndSession)}};
     },
     SessionResult::AuthenticationNeeded},
    {"HostEndsTheSession",
     [](auto& o, auto&) { o.script = {{TScreen::int32BE(HostCommand::EndSession)}}; },
     SessionResult::None},
    {"UnknownCommandThenEnd",
     [](auto& o, auto&) {
         // Command 9 is not known to the reader; the session still reaches EndSession and ends
         // with None, so the unknown command does not break the stream.
         o.script = {{TScreen::int32BE(9) + TScreen::int32BE(HostCommand::EchoRequest) +
                      TScreen::int32BE(HostCommand::EndSession)}};
     },
     SessionResult::None},
    {"BlockThatDoesNotDecrypt",
     [](auto& o, auto&) { o.script = {{TScreen::rawScreenBlock(QByteArray(48, 'z'))}}; },
     SessionResult::CryptoFailed},
    {"EmptyBlock", [](auto& o, auto&) { o.script = {{TScreen::rawScreenBlock(QByteArray())}}; },
     SessionResult::CryptoFailed},
    {"EmptyImagePayload",
     [](auto& o, auto& key) { o.script = {{TScreen::screenBlock(key, itemHeader(0, 0))}}; },
     SessionResult::EmptyImage},
    {"BadZlib",
     [](auto& o, auto& key) {
         // Eight bytes that are not a zlib stream end the session with BadData.
         o.script = {{TScreen::screenBlock(key, itemHeader(0, 8) + QByteArray("badzlib!"))}};
     },
     SessionResult::BadData},
    {"ZlibBomb",
     [](auto& o, auto& key) {
         // Eight MiB of zeros compress to a small payload; the session is expected to end with
         // BadData rather than keep the inflated data.
         const QByteArray bomb = TPeerCodec::zlibCompress(QByteArray(8 * 1024 * 1024, '\0'));
         o.script = {{TScreen::screenBlock(key, itemHeader(0, bomb.size()) + bomb)}};
     },
     SessionResult::BadData},
    {"CloseInTheMiddleOfAPayload",
     [](auto& o, auto& key) {
         // Only the first 1000 bytes of the 5000-byte encrypted block are sent, while the header
         // announces the full size; the close that follows then ends the session with LinkFailed.
         const QByteArray block = TPeerCodec::encryptBlob(key, QByteArray(5000, 'x'));
         // The pause lets the reader wait for the command before the bytes come.
         o.script = {{TScreen::rawScreenBlock(block.left(1000), block.size()), -1, 300, true}};
     },
     SessionResult::LinkFailed},
    {"OversizedBlockLength",
     [](auto& o, auto&) {
         // The announced length is one byte over 64 MiB, 67108865, and is refused before any
         // payload is read.
         o.script = {{TScreen::int32BE(HostCommand::ScreenUpdate) +
                      TScreen::int32BE(64 * 1024 * 1024 + 1)}};
     },
     SessionResult::LinkFailed},
    {"NegativeBlockLength",
     [](auto& o, auto&) {
         // A negative block length is refused in the same way as an oversized one.
         o.script = {{TScreen::int32BE(HostCommand::ScreenUpdate) + TScreen::int32BE(-8)}};
     },
     SessionResult::LinkFailed},
    {"OversizedMessage",
     [](auto& o, auto&) {
         // A channel message one byte over 1 MiB, 1048577 bytes, is refused.
         o.script = {
             {TScreen::int32BE(HostCommand::Channel13) + TScreen::int32BE(1024 * 1024 + 1)}};
     },
     SessionResult::LinkFailed},
    {"OversizedMonitorList",
     [](auto& o, auto&) {
         // The largest 32-bit value as a monitor list length is refused as well.
         o.script = {{TScreen::int32BE(HostCommand::MonitorList) + TScreen::int32BE(0x7FFFFFFF)}};
     },
     SessionResult::LinkFailed},
    {"OversizedConfiguration", [](auto& o, auto&) { o.announcedConfigLength = qint64(1) << 40; },
     SessionResult::LinkFailed, TSecurityAnswer::Good, false},
    {"EmptyMessagesQueueNothing",
     [](auto& o, auto&) {
         // A zero length and a negative length both count as empty messages: nothing is queued,
         // and the following EndSession still ends with None.
         o.script = {{TScreen::int32BE(HostCommand::Channel13) + TScreen::int32BE(0) +
                      TScreen::int32BE(HostCommand::Channel14) + TScreen::int32BE(-3) +
                      TScreen::int32BE(HostCommand::EndSession)}};
     },
     SessionResult::None},
};

// Each case runs under its own name, as Table/ResultCodeTest.EndsWithTheExpectedCode/<name>.
INSTANTIATE_TEST_SUITE_P(Table, ResultCodeTest, ::testing::ValuesIn(scriptCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderThreadTest, ImageThatDoesNotDecodeAsksTheHostForARefresh)
{
    // Valid zlib that does not inflate to an image; unlike BadZlib, it keeps the session running.
    const QByteArray notBmp = TPeerCodec::zlibCompress(QByteArray(64, 'n'));
    TTestHostScreenOptions options;
    options.script = {{TScreen::screenBlock(sessionKey(), itemHeader(0, notBmp.size()) + notBmp)}};
    prepare(options);
    thread->start();
    // The thread asks for a refresh with an input record of type 4 with all other fields zero.
    EXPECT_TRUE(waitFor([](const TTestHostScreenRecord& r) {
        return blocksContain(r, inputRecord(4, 0, 0, 0, 0));
    }));
    EXPECT_TRUE(thread->isRunning());
}

TEST_F(RenderThreadTest, ThreeMovesQueuedTogetherGoOutAsOneBlockOfSixtyBytes)
{
    prepare(TTestHostScreenOptions());
    thread->start();
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; }));
    {
        // Holding eventsLock across the three adds keeps the writer from taking one event before
        // the others are queued.
        QMutexLocker locker(&frame.eventsLock);
        frame.addEvent(*new TMyInputEvent(1, 0, 100, 200, 0x8001));
        frame.addEvent(*new TMyInputEvent(1, 0, 110, 210, 0x8001));
        frame.addEvent(*new TMyInputEvent(1, 0, 120, 220, 0x8001));
    }
    // Waits for the first input block only, so the single block checked below must carry all 3
    // records: 3 * 20 = 60 bytes.
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return !r.inputBlocks.isEmpty(); }));
    const TTestHostScreenRecord r = screen.record();
    ASSERT_EQ(r.inputBlocks.size(), 1);
    EXPECT_EQ(r.inputBlocks[0], inputRecord(1, 0, 100, 200, 0x8001) +
                                    inputRecord(1, 0, 110, 210, 0x8001) +
                                    inputRecord(1, 0, 120, 220, 0x8001));
}

TEST_F(RenderThreadTest, AnIdleSessionSendsOnlyKeepAlives)
{
    // Their spacing is the writer's own (WriterClockTest); what the host's clock shows
    // of it depends on the load of the machine.
    prepare(TTestHostScreenOptions());
    thread->start();
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) {
        return r.commands.count(ViewerCommand::KeepAlive) >= 3;
    }));
    // One stream, one writer: the host sees the commands in the order they were written.
    const int k = ViewerCommand::KeepAlive;
    // Only the first three commands are compared; later keep-alives may already have been
    // recorded.
    EXPECT_EQ(screen.record().commands.mid(0, 3), (QList<int>{k, k, k}));
}

TEST_F(RenderThreadTest, BandwidthProbeGoesOutAndItsEchoSetsTheLinkFast)
{
    TTestHostScreenOptions options;
    // A 400000-byte echo is the case where the link is rated fast.
    options.probeEchoBytes = 400000;
    prepare(options);
    thread->start();
    // When it goes out is the writer's own (WriterClockTest).
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.probeAnswers >= 1; },
                        TRenderOutputThread::ProbeIntervalMs + 20000));
    TTestHostScreenRecord r = screen.record();
    // Exactly one channel 13 message arrived, and its code marks it as the bandwidth probe.
    ASSERT_EQ(r.messages13.size(), 1);
    EXPECT_EQ(messageCode(r.messages13[0]), ChannelMessage::BandwidthProbe);
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& rec) {
        // The verdict goes to the host as a SlowLink record whose last field is 0, against 1 for
        // the slow echo in the version gate cases.
        return blocksContain(rec, inputRecord(TMyInputEvent::SlowLink, 0, 0, 0, 0));
    }));
}

// The session's writer alone, writing into a THandOverSocket.
class WriterClockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        // Replaces the context's socket with one that records each write and the clock time of the
        // write; the context owns it from here on.
        delete context.socket;
        context.socket = socket = new THandOverSocket(false);
        context.peerVersion = 70250;
        // A viewer-side key, so the writer can encrypt what it sends; TearDown removes it.
        context.keyHandle = TMyEncryption::addOpenSSLKey(sessionKey());
    }

    void TearDown() override
    {
        if (writer) {
            // The interruption alone would be seen only at the end of the writer's current wait;
            // wake() cuts that wait short.
            writer->requestInterruption();
            writer->wake();
            EXPECT_TRUE(writer->wait(LoadMarginMs));
        }
        writer.reset();
        TMyEncryption::removeOpenSSLKey(context.keyHandle);
    }

    // Starts the clock, then the writer.
    void start()
    {
        // The clock starts before the writer, so hand-over times count from before the writer's
        // first round.
        socket->clock.start();
        writer =
            std::make_unique<TRenderOutputThread>(&context, nullptr, nullptr, channel13, channel14);
        writer->start();
    }

    // The command number a hand-over starts with (every write is one command).
    static int commandOf(const THandOverSocket::THandOver& h)
    {
        // Every write is one command whose number is the first four bytes, in big-endian order;
        // writes shorter than four bytes give -1.
        return h.data.size() >= 4 ? qFromBigEndian<qint32>(h.data.constData()) : -1;
    }

    // When the commands with that number were handed over, in order.
    static QList<qint64> timesOf(const QList<THandOverSocket::THandOver>& all, int command)
    {
        QList<qint64> times;
        for (const THandOverSocket::THandOver& h : all)
            if (commandOf(h) == command)
                times << h.ms;
        return times;
    }

    TTransportContext context;
    THandOverSocket* socket = nullptr; // owned by context
    TMsgManager<TMyMessage> channel13;
    TMsgManager<TMyMessage> channel14;
    std::unique_ptr<TRenderOutputThread> writer;
};

TEST_F(WriterClockTest, KeepAlivesEveryIntervalAndTheProbeAfterItsInterval)
{
    using TWriter = TRenderOutputThread;
    start();
    QList<THandOverSocket::THandOver> all;
    // Waits until the probe and at least four keep-alives have been handed over, within the probe
    // interval plus the load margin.
    ASSERT_TRUE(socket->waitFor(
        [](const QList<THandOverSocket::THandOver>& seen) {
            return !timesOf(seen, ViewerCommand::Channel13).isEmpty() &&
                   timesOf(seen, ViewerCommand::KeepAlive).size() >= 4;
        },
        TWriter::ProbeIntervalMs + LoadMarginMs, all));

    // The writer's clock decides, and its waits never end early: no hand-over comes
    // before its interval has passed. A loaded machine may hold the writer up, but not
    // for a whole interval more: a second one passing means a round was skipped.
    const QList<qint64> keepAlives = timesOf(all, ViewerCommand::KeepAlive);
    EXPECT_GE(keepAlives[0], TWriter::KeepAliveIntervalMs);
    EXPECT_LT(keepAlives[0], 2 * TWriter::KeepAliveIntervalMs);
    for (int i = 1; i < keepAlives.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(keepAlives[i] - keepAlives[i - 1], TWriter::KeepAliveIntervalMs);
        EXPECT_LT(keepAlives[i] - keepAlives[i - 1], 2 * TWriter::KeepAliveIntervalMs);
    }
    const QList<qint64> probes = timesOf(all, ViewerCommand::Channel13);
    ASSERT_EQ(probes.size(), 1);
    EXPECT_GE(probes[0], TWriter::ProbeIntervalMs);
    EXPECT_LT(probes[0], 2 * TWriter::ProbeIntervalMs);
    // Nothing other than keep-alives and the probe is written while no input or message is queued.
    for (const THandOverSocket::THandOver& h : all)
        EXPECT_TRUE(commandOf(h) == ViewerCommand::KeepAlive ||
                    commandOf(h) == ViewerCommand::Channel13)
            << commandOf(h);
}

struct GateCase
{
    const char* name;
    int version;
    // Fills in the host options for this case, given the shared session key.
    std::function<void(TTestHostScreenOptions&, const QByteArray&)> script;
    // Checked against the host's record, either after the session ends or while it runs.
    std::function<bool(const TTestHostScreenRecord&)> check;
    int result; // -1: the session keeps running (stopped by the test, result 0)
};

class VersionGateTest : public RenderThreadTest, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P(VersionGateTest, Behaves)
{
    TTestHostScreenOptions options;
    GetParam().script(options, sessionKey());
    prepare(options, GetParam().version);
    thread->start();
    // With a result of 0 or more, the session must end by itself with that result, and the record
    // is checked after the host stops; otherwise the check is awaited while the session runs, and
    // TearDown stops it.
    if (GetParam().result >= 0) {
        ASSERT_TRUE(thread->wait(20000));
        EXPECT_EQ(thread->resultCode, GetParam().result);
        host->stop();
        EXPECT_TRUE(GetParam().check(screen.record()));
    } else {
        EXPECT_TRUE(waitFor(GetParam().check));
        EXPECT_TRUE(thread->isRunning());
    }
}

QByteArray slowProbeEcho()
{
    // Queued 100 s ago with 1000 bytes: 10 bytes per second, a slow link.
    return TScreen::messageXml(1, TTickCount::getTickCount() - 100000, QByteArray(1000, 'e'));
}

const GateCase gateCases[] = {
    {"AckBeforeBlockUpTo68001", 68001,
     [](auto& o, auto& key) {
         // The session stays open, so the acknowledgement cannot race its end.
         o.script = {
             {TScreen::screenBlock(key, TScreen::copyRectItem(QRect(0, 0, 2, 2), QPoint(4, 4)))}};
     },
     [](const TTestHostScreenRecord& r) { return r.echoAnswers == 1; }, -1},
    {"NoAckFrom68002", 68002,
     [](auto& o, auto& key) {
         // From 68002 on, no acknowledgement is sent for the block, and with the trailing command
         // 5 the session is expected to end with 0.
         o.script = {
             {TScreen::screenBlock(key, TScreen::copyRectItem(QRect(0, 0, 2, 2), QPoint(4, 4))) +
              TScreen::int32BE(5)}};
     },
     [](const TTestHostScreenRecord& r) { return r.echoAnswers == 0; }, 0},
    {"EmptyBlockAt68001HasNoAck", 68001,
     [](auto& o, auto&) { o.script = {{TScreen::rawScreenBlock(QByteArray())}}; },
     [](const TTestHostScreenRecord& r) { return r.echoAnswers == 0; }, 8},
    {"PlainMessageAt69109", 69109,
     [](auto& o, auto&) {
         // An empty key sends the message unencrypted, which host version 69109 still accepts, and
         // the slow echo yields a SlowLink record with value 1.
         o.script = {{TScreen::messageCommand(13, QByteArray(), slowProbeEcho())}};
     },
     [](const TTestHostScreenRecord& r) { return blocksContain(r, inputRecord(14, 0, 0, 0, 1)); },
     -1},
    {"EncryptedMessageFrom69110", 69110,
     [](auto& o, auto& key) { o.script = {{TScreen::messageCommand(13, key, slowProbeEcho())}}; },
     [](const TTestHostScreenRecord& r) { return blocksContain(r, inputRecord(14, 0, 0, 0, 1)); },
     -1},
    {"PlainMessageAt69110DoesNotDecrypt", 69110,
     [](auto& o, auto&) {
         // The same plain message to a 69110 host is taken as encrypted, fails to decrypt and ends
         // the session with 8.
         o.script = {{TScreen::messageCommand(13, QByteArray(), slowProbeEcho())}};
     },
     [](const TTestHostScreenRecord&) { return true; }, 8},
    {"MonitorListDiscardedAt69109", 69109,
     [](auto& o, auto&) {
         // The echo after the skipped list is answered only if the stream stayed in step;
         // the session stays open, so the answer cannot race the end of the session.
         o.script = {{TScreen::int32BE(11) + TScreen::int32BE(10) + QByteArray(10, 'm') +
                      TScreen::int32BE(12)}};
     },
     [](const TTestHostScreenRecord& r) { return r.echoAnswers == 1; }, -1},
    {"MonitorListDecryptedFrom69110", 69110,
     [](auto& o, auto&) {
         // At 69110 the same ten bytes are treated as encrypted and fail, so the session ends with
         // 8.
         o.script = {{TScreen::int32BE(11) + TScreen::int32BE(10) + QByteArray(10, 'm')}};
     },
     [](const TTestHostScreenRecord&) { return true; }, 8},
};

INSTANTIATE_TEST_SUITE_P(Table, VersionGateTest, ::testing::ValuesIn(gateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Queued viewer messages: dropped for hosts up to 70139, sent from 70140, channel 14 first.
class ViewerMessageTest : public RenderThreadTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ViewerMessageTest, FollowTheHostVersion)
{
    const int version = GetParam();
    prepare(TTestHostScreenOptions(), version);
    // The messages are queued before the thread starts, so they are already waiting in its first
    // round.
    auto* m13 = new TMyMessage();
    m13->code = 42;
    auto* m14 = new TMyMessage();
    m14->code = 43;
    thread->channel13.sendMessageAdd(m13);
    thread->channel14.sendMessageAdd(m14);
    thread->start();
    // The first keep-alive comes after the queued messages of the first round.
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.commands.contains(3); }));
    const TTestHostScreenRecord r = screen.record();
    // Both queues are emptied for both versions, including when the messages are dropped.
    EXPECT_EQ(thread->channel13.toSendCount(), 0);
    EXPECT_EQ(thread->channel14.toSendCount(), 0);
    if (version == 70139) {
        // Against 70139, only the keep-alive reaches the host.
        EXPECT_EQ(r.commands, QList<int>{3});
    } else {
        ASSERT_GE(r.commands.size(), 3);
        // Against 70140, channel 14 goes out before channel 13, and each message keeps its code.
        EXPECT_EQ(r.commands.mid(0, 2), (QList<int>{14, 13}));
        EXPECT_EQ(messageCode(r.messages14.value(0)), 43);
        EXPECT_EQ(messageCode(r.messages13.value(0)), 42);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ViewerMessageTest, ::testing::Values(70139, 70140));

TEST_F(RenderThreadTest, InputBlockThatCannotBeEncryptedEndsWithEightUnwritten)
{
    prepare(TTestHostScreenOptions());
    thread->start();
    ASSERT_TRUE(waitFor([](const TTestHostScreenRecord& r) { return r.answerReceived; }));
    QThread::msleep(50);
    // With the viewer's key gone, the next input block cannot be encrypted.
    TMyEncryption::removeOpenSSLKey(keyHandle);
    frame.addEvent(*new TMyInputEvent(1, 0, 1, 1, 0x8001));
    ASSERT_TRUE(thread->wait(10000));
    EXPECT_EQ(thread->resultCode, SessionResult::CryptoFailed);
    host->stop();
    // Command 4 never reached the host, so the failure comes before anything of the block is
    // written.
    EXPECT_FALSE(screen.record().commands.contains(4));
}

// A peer that stands in for a host during the security check only: it reads the
// preamble, the connection line and the viewer's blob, then closes the connection
// or sends the viewer's own blob back.
class CheckPeer : public QThread
{
public:
    enum Mode { CloseAfterBlob, EchoBlob };

    // The constructor starts the thread and blocks until run() has set the port, so port is valid
    // when it returns.
    explicit CheckPeer(Mode mode) : mode(mode)
    {
        start();
        listening.acquire();
    }
    // Waiting here keeps the QThread from being destroyed while run() is still active.
    ~CheckPeer() override { wait(); }

    quint16 port = 0;
    // Stays -1 unless the viewer sends a four-byte verdict after the echoed blob.
    std::atomic<int> viewerVerdict{-1};

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port = server.serverPort();
        // Released only after the port is stored, so the constructor never reads it too early.
        listening.release();
        // No connection within 20 s ends the peer quietly; the test then sees the viewer's own
        // result.
        if (!server.waitForNewConnection(20000))
            return;
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        // Waits up to 5 s for each arrival of data and returns false on a time-out or a closed
        // connection, without reading anything partial.
        auto readExact = [&](int count, QByteArray& out) {
            while (socket->bytesAvailable() < count)
                if (!socket->waitForReadyRead(5000))
                    return false;
            out = socket->read(count);
            return true;
        };
        QByteArray bytes;
        if (!readExact(12, bytes))
            return;
        QByteArray line;
        // The line is read one byte at a time, so no byte past the CRLF is consumed.
        while (!line.endsWith("\r\n")) {
            if (!readExact(1, bytes))
                return;
            line += bytes;
        }
        QByteArray length;
        QByteArray blob;
        // A big-endian length, then a blob of exactly that length.
        if (!readExact(4, length) || !readExact(TPeerCodec::readInt32BE(length), blob))
            return;
        if (mode == CloseAfterBlob) {
            socket->close();
            return;
        }
        // Sends back the viewer's own length and blob unchanged, the one answer a peer can give
        // without the key.
        socket->write(length + blob);
        socket->waitForBytesWritten(5000);
        QByteArray verdict;
        if (readExact(4, verdict))
            viewerVerdict = TPeerCodec::readInt32BE(verdict);
        // Gives the viewer time to close its end before the socket is destroyed.
        socket->waitForDisconnected(5000);
    }

private:
    Mode mode;
    QSemaphore listening;
};

TEST_F(RenderThreadTest, SecurityCheckAgainstPeersWithoutTheKey)
{
    struct Case
    {
        CheckPeer::Mode mode;
        int result;
        int verdict;
    } cases[] = {
        {CheckPeer::CloseAfterBlob, 6, -1}, // the link broke: no new login
        {CheckPeer::EchoBlob, 2, 0},        // our own blob back is no proof of the key
    };
    prepare(TTestHostScreenOptions());
    for (const Case& c : cases) {
        CheckPeer peer(c.mode);
        {
            // The port is changed under the connection's recordLock, so the next thread reads a
            // consistent record.
            QMutexLocker locker(connection->recordLock);
            connection->Port = peer.port;
        }
        // A new thread for each case against the same connection, now pointed at the peer.
        thread = std::make_unique<TRenderThread>(connectionId, &frame);
        EXPECT_EQ(runToEnd(), c.result);
        thread.reset();
        // Waiting for the peer makes its verdict final before it is compared.
        peer.wait();
        EXPECT_EQ(peer.viewerVerdict, c.verdict);
    }
}

} // namespace
