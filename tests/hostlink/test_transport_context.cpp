// Transport contexts against the test host over loopback: the preamble bytes, the
// security check, the routes, and the registry after every way out.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTcpServer>

#include <memory>

#include "catalogue/connection.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "peers/peer_codec.h"
#include "peers/refusing_port.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "support/support_wait.h"
#include "support/support_globals.h"

namespace {

// Turns the test phrase into UTF-16LE bytes, the plaintext that decrypting the viewer's blob must
// give back in the preamble test.
QByteArray phraseUtf16()
{
    return TPeerCodec::utf16le(QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE));
}

// The log lines this process recorded, without their time and level.
QStringList logMessages()
{
    QStringList messages;
    for (const QString& line : GlobalViewer::Log->getLines())
        messages << line.section(QStringLiteral("]: "), 1);
    return messages;
}

// Each test starts from a running test host on loopback, a connection aimed at it and a session
// key that both sides share. The global log is kept in memory so the tests can read back the lines
// it wrote.
class TransportContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        ASSERT_NE(GlobalViewer::ContextManager, nullptr);
        // Without this, logMessages would find no lines to compare.
        GlobalViewer::Log->setKeepInMemory(true);
        ASSERT_TRUE(host.start());
        connection.PeerHost = QStringLiteral("127.0.0.1");
        connection.Port = host.port();
        // The fixture's default host version; a test may set another one before it opens a
        // context.
        connection.hostVersion->version = 70250;
        // The handle is removed again in TearDown, and tests compare a context's key with it.
        keyHandle = shareSessionKey(host, connection);
        // Counted after the host has started, so the host's own thread is part of the baseline.
        baselineThreads = processThreadCount();
    }

    void TearDown() override
    {
        // The key is removed first, so the checks below still run if the removal has effects of
        // its own.
        TMyEncryption::removeOpenSSLKey(keyHandle);
        // Every way out hands the context back and stops its socket thread.
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
        host.stop();
        // Stopping the host takes away one thread; any socket thread a context left running would
        // keep the count above baseline - 1.
        EXPECT_TRUE(waitForThreadCount(baselineThreads - 1));
    }

    // Opens a context of the given kind the way every user does: held by a shared
    // pointer that hands it back to the manager.
    bool open(int kind, bool doAuth, unsigned* contextKey = nullptr, int* peerVersion = nullptr)
    {
        // The shared pointer is dropped when open returns, which hands the context back, so every
        // test ends with a context count of 0.
        std::shared_ptr<TTransportContext> context =
            GlobalViewer::ContextManager->createSharedContext();
        context->connection = &connection;
        context->sessionKind = kind;
        const bool ok = TTransportContext::makeConnection(*context, doAuth);
        // Read after makeConnection, so it reports the key the context kept or cleared, not the
        // one it started with.
        if (contextKey)
            *contextKey = context->keyHandle;
        if (peerVersion)
            *peerVersion = context->peerVersion;
        return ok;
    }

    // If no session finished, value(0) gives a default record, so the expectations below fail
    // instead of reading past the list.
    TTestHostSessionRecord onlySession()
    {
        EXPECT_TRUE(host.waitForFinishedSessions(1));
        const QList<TTestHostSessionRecord> sessions = host.sessions();
        EXPECT_EQ(sessions.size(), 1);
        return sessions.value(0);
    }

    TTestHost host;
    TConnection connection;
    unsigned keyHandle = 0;
    int baselineThreads = 0;
};

TEST_F(TransportContextTest, CommandSessionSendsThePinnedPreambleAndPassesTheCheck)
{
    // A value other than the default 70250, so the reported peerVersion is seen to follow it.
    connection.hostVersion->version = 70180;
    unsigned contextKey = 0;
    int peerVersion = 0;
    ASSERT_TRUE(open(SessionKind::Command, true, &contextKey, &peerVersion));
    EXPECT_EQ(contextKey, keyHandle);
    EXPECT_EQ(peerVersion, 70180);

    const TTestHostSessionRecord record = onlySession();
    const QByteArray line = connection.runtimeId.toLatin1() + "\r\n";
    // The runtime id plus CRLF must take exactly 40 bytes, or the offsets below would be wrong.
    ASSERT_EQ(line.size(), 40);
    const QByteArray& bytes = record.received;
    // 12 header bytes (three big-endian int32 words) + 40 for the line + a 4-byte length + the
    // 52-byte blob + a 4-byte answer = 112.
    ASSERT_EQ(bytes.size(), 12 + 40 + 4 + 52 + 4);
    EXPECT_EQ(bytes.left(12).toHex(' '), QByteArray("00 00 00 07 00 00 00 02 00 00 00 02"));
    EXPECT_EQ(bytes.mid(12, 40), line);
    // 0x34 = 52, the blob's length in big-endian order.
    EXPECT_EQ(bytes.mid(52, 4).toHex(' '), QByteArray("00 00 00 34"));
    QByteArray plain;
    // Decrypted with the host's key for this runtime id, so a wrong key or wrong blob bytes fail
    // here.
    ASSERT_TRUE(
        TPeerCodec::decryptBlob(host.sessionKey(connection.runtimeId), bytes.mid(56, 52), plain));
    EXPECT_EQ(plain, phraseUtf16());
    // The viewer's answer after the host's blob: 1 in big-endian order.
    EXPECT_EQ(bytes.mid(108).toHex(' '), QByteArray("00 00 00 01"));
    EXPECT_EQ(record.checkAnswer, 1);
}

// One way the host may answer the check, and what the viewer must do then.
struct CheckCase
{
    const char* name;
    TSecurityAnswer answer;
    // Used only by the Oversized answer: the length the host announces in place of a real blob.
    qint32 oversizedLength;
    bool result;
    int viewerAnswer; // what the viewer sends after the host's blob; -1 nothing
};

// Lets gtest print a case by its name in failure messages instead of its raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecurityCheckTest : public TransportContextTest,
                          public ::testing::WithParamInterface<CheckCase>
{
};

// Each case runs for both a screen and a command session. The session list is cleared before each
// kind, so onlySession sees just that kind's session.
TEST_P(SecurityCheckTest, AnswersAndResultFollowTheHostsBlob)
{
    const CheckCase& c = GetParam();
    host.setSecurityAnswer(c.answer, c.oversizedLength);
    for (int kind : {SessionKind::Screen, SessionKind::Command}) {
        host.clearSessions();
        QElapsedTimer timer;
        timer.start();
        // Set to 1 first, so the 0 that a failure should leave shows that open wrote the field.
        unsigned contextKey = 1;
        EXPECT_EQ(open(kind, true, &contextKey), c.result) << "kind " << kind;
        // No refusal waits for the socket's 15 s read time-out: an oversized length
        // is refused before anything is allocated or awaited.
        EXPECT_LT(timer.elapsed(), LoadMarginMs) << "kind " << kind;
        EXPECT_EQ(contextKey, c.result ? keyHandle : 0u);
        const TTestHostSessionRecord record = onlySession();
        EXPECT_EQ(record.kind, kind);
        // The viewer's blob reaches the host before the host answers, whatever that answer is.
        EXPECT_TRUE(record.viewerBlobDecrypted);
        // With viewerAnswer -1 the viewer must write no answer at all.
        EXPECT_EQ(record.checkAnswered, c.viewerAnswer >= 0) << "kind " << kind;
        EXPECT_EQ(record.checkAnswer, c.viewerAnswer) << "kind " << kind;
        // Nothing follows a failed check.
        if (!c.result) {
            EXPECT_TRUE(record.trailing.isEmpty()) << "kind " << kind;
        }
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
    }
    // A failed check leaves the connection's key in place; only the context's copy goes.
    QMutexLocker locker(connection.recordLock);
    EXPECT_EQ(connection.keyHandle, keyHandle);
}

// Only OtherText still gets an answer from the viewer, a 0. The empty, garbage and oversized
// blobs, including a negative length, end the check with no answer written.
INSTANTIATE_TEST_SUITE_P(
    Answers, SecurityCheckTest,
    ::testing::Values(CheckCase{"GoodBlob", TSecurityAnswer::Good, 0, true, 1},
                      CheckCase{"OtherText", TSecurityAnswer::OtherText, 0, false, 0},
                      CheckCase{"LengthZero", TSecurityAnswer::Refuse, 0, false, -1},
                      CheckCase{"Garbage", TSecurityAnswer::Garbage, 0, false, -1},
                      CheckCase{"Oversized4097", TSecurityAnswer::Oversized, 4097, false, -1},
                      CheckCase{"OversizedHuge", TSecurityAnswer::Oversized, 0x7FFFFFFF, false, -1},
                      CheckCase{"NegativeLength", TSecurityAnswer::Oversized, -1, false, -1}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(TransportContextTest, AuthenticationSessionWritesNothingAfterTheLine)
{
    unsigned contextKey = 0;
    ASSERT_TRUE(open(SessionKind::Authentication, true, &contextKey));
    EXPECT_EQ(contextKey, keyHandle);
    const TTestHostSessionRecord record = onlySession();
    // The third header word is 3 here, against 2 for a command session, and the line is the last
    // thing written.
    EXPECT_EQ(record.received, TPeerCodec::int32BE(7) + TPeerCodec::int32BE(2) +
                                   TPeerCodec::int32BE(3) + connection.runtimeId.toLatin1() +
                                   "\r\n");
    EXPECT_TRUE(record.trailing.isEmpty());
}

TEST_F(TransportContextTest, WithoutASessionKeyTheCheckFailsBeforeSendingABlob)
{
    {
        QMutexLocker locker(connection.recordLock);
        // A zero handle means the connection has no session key.
        connection.keyHandle = 0;
    }
    EXPECT_FALSE(open(SessionKind::Command, true));
    const TTestHostSessionRecord record = onlySession();
    // Only the 12-byte header and the 40-byte line were written: the check gave up before sending
    // its blob.
    EXPECT_EQ(record.received.size(), 12 + 40);
    EXPECT_TRUE(record.viewerBlob.isEmpty());
}

TEST_F(TransportContextTest, WithoutAuthOnlyTheRouteIsWrittenAndTheLogShowsTheSteps)
{
    const int before = GlobalViewer::Log->getLines().size();
    ASSERT_TRUE(open(SessionKind::Screen, false));
    // The exact sequence of the three log lines, taken from the count before the open, so earlier
    // lines don't count.
    EXPECT_EQ(logMessages().mid(before),
              (QStringList{QStringLiteral("MakeConnection: Start"),
                           QStringLiteral("MakeConnection: Connection established"),
                           QStringLiteral("MakeConnection: success")}));
    const TTestHostSessionRecord record = onlySession();
    // Without auth, only the first two header words are written.
    EXPECT_EQ(record.received.toHex(' '), QByteArray("00 00 00 07 00 00 00 02"));
}

TEST_F(TransportContextTest, AuthConnectionAfterARouteOnlyOpenRunsTheCheck)
{
    // The render thread's way: open without the check, then run it separately.
    std::shared_ptr<TTransportContext> context =
        GlobalViewer::ContextManager->createSharedContext();
    context->connection = &connection;
    context->sessionKind = SessionKind::Screen;
    // Route only, no check; the check then runs as a separate call on the same open context.
    ASSERT_TRUE(TTransportContext::makeConnection(*context, false));
    EXPECT_TRUE(TTransportContext::authConnection(*context));
    // Handed back before waiting for the session, in the same order that open follows.
    context.reset();
    EXPECT_EQ(onlySession().checkAnswer, 1);
}

TEST_F(TransportContextTest, UnreachableHostFailsWithTheLogLines)
{
    // A port on which connections are refused, so the attempt fails at once and no session reaches
    // the host.
    connection.Port = refusingPort();
    ASSERT_NE(connection.Port, 0);
    const int before = GlobalViewer::Log->getLines().size();
    EXPECT_FALSE(open(SessionKind::Command, true));
    EXPECT_EQ(logMessages().mid(before),
              (QStringList{QStringLiteral("MakeConnection: Start"),
                           QStringLiteral("MakeConnection: Unable to connect"),
                           QStringLiteral("MakeConnection: failed")}));
    EXPECT_TRUE(host.sessions().isEmpty());
}

TEST_F(TransportContextTest, PortOutsideTheTcpRangeIsNotCutToSixteenBits)
{
    // 65536 + the host's port would reach the host if it were cut to 16 bits.
    connection.Port = 65536 + host.port();
    // Each out-of-range value must fail, and no session may reach the host.
    EXPECT_FALSE(open(SessionKind::Command, true));
    connection.Port = -1;
    EXPECT_FALSE(open(SessionKind::Command, true));
    EXPECT_TRUE(host.sessions().isEmpty());
}

// Connection fields for one route case, and whether that route should reach the test host.
struct RouteCase
{
    const char* name;
    bool useInternetId;
    const char* peerId;
    const char* peerHost;
    const char* directAddress;
    // Every listed case reaches the host; the else branch checks that no session arrived.
    bool reachesHost; // the route through the ID server has tests of its own
};

void PrintTo(const RouteCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteTest : public TransportContextTest, public ::testing::WithParamInterface<RouteCase>
{
};

// 192.0.2.1 is a documentation address nobody answers on: a session that gets to
// the host proves the other address was taken.
TEST_P(RouteTest, PicksTheDirectTargetOrTheIdServer)
{
    const RouteCase& c = GetParam();
    connection.use_internet_id = c.useInternetId;
    connection.peer_id = QString::fromLatin1(c.peerId);
    connection.PeerHost = QString::fromLatin1(c.peerHost);
    connection.directAddress = QString::fromLatin1(c.directAddress);
    EXPECT_EQ(open(SessionKind::Command, true), c.reachesHost);
    if (c.reachesHost) {
        const TTestHostSessionRecord record = onlySession();
        // Each case that reaches the host reports route 2 there.
        EXPECT_EQ(record.route, 2);
        EXPECT_EQ(record.checkAnswer, 1);
    } else {
        EXPECT_TRUE(host.sessions().isEmpty());
    }
    // Nothing here learns or forgets a direct address.
    EXPECT_EQ(connection.directAddress, QString::fromLatin1(c.directAddress));
}

// DirectAddressOnPort is taken over an unanswering PeerHost. The internet-ID cases reach the host
// through PeerHost when there is no peer id, and through the direct address when there is one.
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTest,
    ::testing::Values(RouteCase{"PeerHost", false, "", "127.0.0.1", "", true},
                      RouteCase{"DirectAddressOnPort", false, "", "192.0.2.1", "127.0.0.1", true},
                      RouteCase{"InternetIdWithoutPeerIdUsesPeerHost", true, "", "127.0.0.1", "",
                                true},
                      RouteCase{"InternetIdWithDirectAddress", true, "123456789", "192.0.2.1",
                                "127.0.0.1", true}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

TEST(TransportContextManager, DeletesOnlyContextsItCreatedAndOnlyOnce)
{
    TTransportContextManager manager;
    // A null pointer and a context the manager did not create are both refused.
    EXPECT_FALSE(manager.deleteContext(nullptr));
    TTransportContext foreign;
    EXPECT_FALSE(manager.deleteContext(&foreign));

    TTransportContext* first = manager.createContext();
    TTransportContext* second = manager.createContext();
    // A new context has kind 0, no connection, and a socket that exists but has not been started.
    EXPECT_EQ(first->sessionKind, 0);
    EXPECT_EQ(first->connection, nullptr);
    ASSERT_NE(first->socket, nullptr);
    EXPECT_FALSE(first->socket->isRunning());
    // The manager lists its contexts in the order it created them.
    EXPECT_EQ(manager.contexts, (QList<TTransportContext*>{first, second}));
    EXPECT_TRUE(manager.deleteContext(first));
    // Deleting the same context twice is refused the second time.
    EXPECT_FALSE(manager.deleteContext(first));
    EXPECT_EQ(manager.contextCount(), 1);
    {
        std::shared_ptr<TTransportContext> shared = manager.createSharedContext();
        EXPECT_EQ(manager.contextCount(), 2);
    }
    EXPECT_EQ(manager.contextCount(), 1);
    EXPECT_TRUE(manager.deleteContext(second));
    EXPECT_EQ(manager.contextCount(), 0);
}

TEST(TransportContextManager, ReCreateSocketGivesAFreshUnstartedSocket)
{
    TTransportContext context;
    context.reCreateSocket();
    ASSERT_NE(context.socket, nullptr);
    EXPECT_FALSE(context.socket->isRunning());
    // Deleting the socket sets the pointer to null, and a second call then has nothing to delete.
    context.deleteTcpSocket();
    EXPECT_EQ(context.socket, nullptr);
    context.deleteTcpSocket(); // a second stop does nothing
}

} // namespace
