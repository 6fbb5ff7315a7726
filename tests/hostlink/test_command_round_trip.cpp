// Command round trips (keep-alive 5, system information 26) against the test host,
// and the reply handler on its own with bodies a host should never send.

#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QSignalSpy>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/command_processor_thread.h"
#include "hostlink/my_encryption.h"
#include "hostlink/transport_context_manager.h"
#include "peers/peer_codec.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "support/support_wait.h"
#include "support/support_loopback_host.h"

namespace {

// Drives the command thread against a loopback test host. Each fixture test adds one connection
// with a shared session key, sends a command through TCommandProcessorThread::sendMessage and
// waits for the host to record the finished session. It then checks the request bytes, the host's
// session record, the connection's missed keep-alive count and the connectionViewUpdated signal.
// The count starts at 3, so a reading of 0 means a keep-alive answer was applied and 3 means
// nothing was. Parameterised suites vary the host version and feed replies that must be rejected.
// A last group calls finishedHandler directly on thread objects whose response fields are set by
// hand, with no host.
const QByteArray KeepAliveRequest = QByteArray::fromHex("08000000fffe35000d000a00");

class CommandRoundTripTest : public TLoopbackHostTest
{
protected:
    // The order matters: the host must be listening before the connection is added with its port,
    // and the key is shared over that connection before any command goes out. The thread count is
    // sampled last, so threads already started by the host and the key exchange count toward the
    // baseline.
    void SetUp() override
    {
        TLoopbackHostTest::SetUp();
        ASSERT_NE(GlobalViewer::ContextManager, nullptr);
        ASSERT_TRUE(host.start());
        ASSERT_TRUE(addHostConnection(host.port(), [](TConnection& added) {
            added.hostVersion->version = 70250;
            // Starting at 3 rather than 0 makes a reset to 0 visible, and lets tests that expect
            // no answer to be applied check that it is still 3.
            added.missedKeepAlives = 3;
        }));
        keyHandle = shareSessionKey(host, *connection);
        TCommandProcessorThread::fWaitLimitMs = 60000;
        baselineThreads = processThreadCount();
    }

    void TearDown() override
    {
        // fWaitLimitMs is static, so a test that shortens it would otherwise leave the shorter
        // limit for every test after it.
        TCommandProcessorThread::fWaitLimitMs = 60000;
        removeHostConnection();
        // A test may have deleted the connection itself; its key goes all the same.
        TMyEncryption::removeOpenSSLKey(keyHandle);
        host.stop();
    }

    // Sends one command and waits until the host has seen the session end, the
    // command thread has finished and been released, and its context is back.
    void roundTrip(int command)
    {
        // Empty strings fill the four text arguments, and the two null pointers mean no extra
        // lines and no payload.
        TCommandProcessorThread::sendMessage(connectionId, command, QString(), QString(), QString(),
                                             QString(), nullptr, nullptr);
        // Allows up to 90000 ms, enough to cover the 60000 ms wait limit the fixture sets.
        ASSERT_TRUE(host.waitForFinishedSessions(1, 90000));
        expectAllReleased();
    }

    void expectAllReleased()
    {
        // The thread count falls back once the command thread and the host's session
        // thread have ended; the queued finished slot then releases the thread object.
        EXPECT_TRUE(processEventsUntil([&]() { return processThreadCount() <= baselineThreads; }));
        // Posted events run here, including the queued finished slot, which schedules the thread
        // object's deletion.
        QCoreApplication::processEvents();
        // processEvents outside an event loop does not deliver DeferredDelete events, so they are
        // sent explicitly before the context count is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
    }

    TTestHostSessionRecord onlySession()
    {
        const QList<TTestHostSessionRecord> sessions = host.sessions();
        EXPECT_EQ(sessions.size(), 1);
        // value(0) yields a default-constructed record when the list is empty, so the caller's
        // checks fail instead of indexing past the end.
        return sessions.value(0);
    }

    int missedKeepAlives()
    {
        TConnection* found = GlobalViewer::ConnectionManager->getConnectionById(connectionId);
        // -100 matches neither 0 nor 3, so a connection that has vanished fails every count check.
        return found ? found->missedKeepAlives.load() : -100;
    }

    TTestHost host;
    unsigned keyHandle = 0;
    int baselineThreads = 0;
};

TEST_F(CommandRoundTripTest, KeepAliveRequestHasThePinnedBytes)
{
    roundTrip(5);
    const TTestHostSessionRecord record = onlySession();
    // Both sides are compared as spaced hex, so a mismatch prints readable bytes; the whole
    // request must equal KeepAliveRequest byte for byte.
    EXPECT_EQ(record.request.toHex(' '), KeepAliveRequest.toHex(' '));
    EXPECT_EQ(record.command, 5);
    EXPECT_EQ(missedKeepAlives(), 0);
}

TEST_F(CommandRoundTripTest, WaitingMarksThenAnAnswerResetTheKeepAliveCount)
{
    TCommandBehaviour behaviour;
    // Three wait marks, 20 ms apart, come before the answer, and the thread has to keep reading
    // through all of them.
    behaviour.waitMarks = 3;
    behaviour.waitMarkIntervalMs = 20;
    host.setCommandBehaviour(behaviour);
    roundTrip(5);
    EXPECT_EQ(onlySession().waitMarksSent, 3);
    EXPECT_EQ(missedKeepAlives(), 0);
}

// The name becomes the test name, and finalZero is whether four zero bytes are expected in the
// session's trailing bytes.
struct FinalMarkCase
{
    const char* name;
    int hostVersion;
    bool noBody;
    bool finalZero;
};

// Lets gtest print the case name instead of dumping the struct's bytes.
void PrintTo(const FinalMarkCase& c, std::ostream* os)
{
    *os << c.name;
}

class FinalMarkTest : public CommandRoundTripTest,
                      public ::testing::WithParamInterface<FinalMarkCase>
{
};

TEST_P(FinalMarkTest, FinalZeroDependsOnTheHostVersion)
{
    const FinalMarkCase& c = GetParam();
    {
        // The version is changed under the connection's recordLock, because the record is already
        // registered with the connection manager.
        QMutexLocker locker(connection->recordLock);
        connection->hostVersion->version = c.hostVersion;
    }
    TCommandBehaviour behaviour;
    behaviour.noBody = c.noBody;
    host.setCommandBehaviour(behaviour);
    roundTrip(5);
    const TTestHostSessionRecord record = onlySession();
    EXPECT_TRUE(record.replySent);
    // With 70180 the trailing bytes must be four zeros and with 70179 they must be empty, whether
    // or not a body was sent.
    EXPECT_EQ(record.trailing.toHex(' '), c.finalZero ? QByteArray("00 00 00 00") : QByteArray());
    // R = -1 carries no answer, so nothing is applied.
    EXPECT_EQ(missedKeepAlives(), c.noBody ? 3 : 0);
}

// Each instance is named after its case, for example FinalMarkTest/Body70179.
INSTANTIATE_TEST_SUITE_P(Versions, FinalMarkTest,
                         ::testing::Values(FinalMarkCase{"Body70180", 70180, false, true},
                                           FinalMarkCase{"Body70179", 70179, false, false},
                                           FinalMarkCase{"NoBody70180", 70180, true, true},
                                           FinalMarkCase{"NoBody70179", 70179, true, false}),
                         [](const ::testing::TestParamInfo<FinalMarkCase>& info) {
                             return info.param.name;
                         });

TEST_F(CommandRoundTripTest, SystemInformationUpdatesTheRecordAndTheViewOnce)
{
    TCommandBehaviour behaviour;
    // The non-ASCII character must come back unchanged through the reply's text encoding.
    behaviour.currentUserName = QStringLiteral("operator \u00e9");
    host.setCommandBehaviour(behaviour);
    QSignalSpy updated(GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated);
    roundTrip(26);
    // A system-information answer must raise exactly one view update, carrying the connection id.
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).toString(), connectionId);
    EXPECT_EQ(connection->systemInformation.current_user_name, QStringLiteral("operator \u00e9"));
    // A command 26 answer leaves the keep-alive count untouched at 3.
    EXPECT_EQ(missedKeepAlives(), 3);
}

TEST_F(CommandRoundTripTest, ArgumentsExtraLinesAndPayloadFormTheRequest)
{
    QList<QString> extra{QStringLiteral("e")};
    QByteArray payload("\x00\x01", 2);
    TCommandProcessorThread::sendMessage(connectionId, 26, QStringLiteral("x"), QString(),
                                         QStringLiteral("y"), QString(), &extra, &payload);
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    expectAllReleased();
    const TTestHostSessionRecord record = onlySession();
    // The list holds the four arguments in order, empty ones kept, then the extra lines, then the
    // command number as text.
    const QByteArray list =
        TPeerCodec::utf16LineList({QStringLiteral("x"), QString(), QStringLiteral("y"),
                                   QStringLiteral("e"), QStringLiteral("26")});
    // The request is the list's byte length as a 32-bit little-endian integer, then the list, then
    // the payload bytes unchanged.
    EXPECT_EQ(record.request, TPeerCodec::int32LE(list.size()) + list + payload);
}

struct BadReplyCase
{
    const char* name;
    TCommandBehaviour behaviour;
};

void PrintTo(const BadReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Makes the host send body in place of the answer body it would otherwise build.
TCommandBehaviour withBody(const QByteArray& body)
{
    TCommandBehaviour behaviour;
    behaviour.overrideBody = true;
    behaviour.body = body;
    return behaviour;
}

// Replaces the whole blob; announced is the length the host states first, and with send false no
// blob follows that length.
TCommandBehaviour withBlob(const QByteArray& blob, qint64 announced = -1, bool send = true)
{
    TCommandBehaviour behaviour;
    behaviour.overrideBlob = true;
    behaviour.blob = blob;
    behaviour.announcedLength = announced;
    behaviour.sendAfterLength = send;
    return behaviour;
}

QByteArray keepAliveBody()
{
    // A well-formed keep-alive body with no lines and no trailing data.
    return TPeerCodec::commandBody({}, 5, QByteArray());
}

TCommandBehaviour notCompressed(const QByteArray& body)
{
    // Turning compression off leaves a body that is otherwise valid but fails when the viewer
    // tries to inflate it.
    TCommandBehaviour behaviour = withBody(body);
    behaviour.compressBody = false;
    return behaviour;
}

TCommandBehaviour sysInfoWithShortList()
{
    // The list length claims more bytes than follow.
    return withBody(TPeerCodec::int32LE(400) + TPeerCodec::utf16LineList({QStringLiteral("5")}));
}

class BadReplyTest : public CommandRoundTripTest, public ::testing::WithParamInterface<BadReplyCase>
{
};

TEST_P(BadReplyTest, ChangesNothingAndLeavesNothingBehind)
{
    host.setCommandBehaviour(GetParam().behaviour);
    QSignalSpy updated(GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated);
    roundTrip(5);
    // Every bad reply must leave the count at 3 and emit no view update, while roundTrip still
    // requires the thread and its context to be released.
    EXPECT_EQ(missedKeepAlives(), 3);
    EXPECT_EQ(updated.count(), 0);
}

// Bodies of one to three bytes are shorter than the four-byte list length; the 52 filler bytes do
// not decrypt under the session key; the last three cases announce a length over 16 MiB, a
// negative length or zero, and then send no blob.
INSTANTIATE_TEST_SUITE_P(
    Replies, BadReplyTest,
    ::testing::Values(
        BadReplyCase{"OneByteBody", withBody(QByteArray("\x01", 1))},
        BadReplyCase{"TwoByteBody", withBody(QByteArray("\x01\x00", 2))},
        BadReplyCase{"ThreeByteBody", withBody(QByteArray("\x01\x00\x00", 3))},
        BadReplyCase{
            "NegativeListLength",
            withBody(TPeerCodec::int32LE(-8) + TPeerCodec::utf16LineList({QStringLiteral("5")}))},
        BadReplyCase{"ListLongerThanBody", sysInfoWithShortList()},
        BadReplyCase{"ZeroListLength", withBody(TPeerCodec::int32LE(0) + QByteArray("abc"))},
        BadReplyCase{"LastLineNotANumber",
                     withBody(TPeerCodec::int32LE(14) +
                              TPeerCodec::utf16LineList({QStringLiteral("five")}))},
        BadReplyCase{"BlobThatDoesNotDecrypt", withBlob(QByteArray(52, 'z'))},
        BadReplyCase{"BodyThatDoesNotInflate", notCompressed(keepAliveBody())},
        BadReplyCase{"ReplyLongerThan16MiB", withBlob(QByteArray(), 16 * 1024 * 1024 + 1, false)},
        BadReplyCase{"NegativeReplyLength", withBlob(QByteArray(), -5, false)},
        BadReplyCase{"ZeroReplyLength", withBlob(QByteArray(), 0, false)}),
    [](const ::testing::TestParamInfo<BadReplyCase>& info) { return info.param.name; });

TEST_F(CommandRoundTripTest, AHostThatKeepsWaitingCannotHoldTheThread)
{
    TCommandBehaviour behaviour;
    behaviour.keepWaiting = true;
    host.setCommandBehaviour(behaviour);
    // With keepWaiting the host only ever sends wait marks, so the 1500 ms limit is what ends the
    // thread.
    TCommandProcessorThread::fWaitLimitMs = 1500;
    roundTrip(5);
    // At least five marks arrive before the limit stops the thread, and the count stays at 3.
    EXPECT_GE(onlySession().waitMarksSent, 5);
    EXPECT_EQ(missedKeepAlives(), 3);
}

TEST_F(CommandRoundTripTest, RefusedSecurityCheckEndsTheRoundTrip)
{
    host.setSecurityAnswer(TSecurityAnswer::Refuse);
    roundTrip(5);
    // After a refused security check the host never receives a request.
    EXPECT_FALSE(onlySession().requestReceived);
    EXPECT_EQ(missedKeepAlives(), 3);
}

TEST_F(CommandRoundTripTest, UnknownConnectionStartsNothing)
{
    TCommandProcessorThread::sendMessage(QStringLiteral("{no-such-connection}"), 5, QString(),
                                         QString(), QString(), QString(), nullptr, nullptr);
    // sendMessage finds no such connection and starts no thread, so the count is checked at once.
    EXPECT_EQ(processThreadCount(), baselineThreads);
    QCoreApplication::processEvents();
    // Processing events afterwards shows that no session reached the host either.
    EXPECT_TRUE(host.sessions().isEmpty());
}

TEST_F(CommandRoundTripTest, ConnectionDeletedDuringTheRoundTripIsLeftAlone)
{
    TCommandBehaviour behaviour;
    behaviour.waitMarks = 3;
    // Three marks 200 ms apart keep the round trip open long enough to delete the connection
    // midway.
    behaviour.waitMarkIntervalMs = 200;
    behaviour.currentUserName = QStringLiteral("late");
    host.setCommandBehaviour(behaviour);
    QSignalSpy updated(GlobalViewer::ConnectionManager, &TConnectionManager::connectionViewUpdated);
    TCommandProcessorThread::sendMessage(connectionId, 26, QString(), QString(), QString(),
                                         QString(), nullptr, nullptr);
    // Wait until the round trip is under way, then take the connection away.
    ASSERT_TRUE(processEventsUntil([&]() { return host.sessions().value(0).requestReceived; }));
    EXPECT_TRUE(GlobalViewer::ConnectionManager->deleteConnection(connectionId));
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    expectAllReleased();
    // The late answer, user name included, causes no view update once the connection is gone.
    EXPECT_EQ(updated.count(), 0);
}

// The reply handler on its own, with bodies built by hand.
TEST(CommandReplyHandler, ReadsOnlyWhatIsThere)
{
    setUpGlobalViewer();
    auto* connection = new TConnection();
    const QString id = connection->runtimeId;
    // The connection is registered with the global manager so that finishedHandler can find it by
    // runtimeId.
    ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*connection));

    struct Case
    {
        QByteArray body;
        bool pending;
        bool hasBody;
        int expectedMissed;
    };
    // A valid keep-alive reply with one line and trailing data; mid(4) below drops its own list
    // length so a case can put a different one in front.
    const QByteArray keepAlive = TPeerCodec::commandBody({QStringLiteral("r")}, 5, "tail");
    const Case cases[] = {
        {keepAlive, false, true, 0},
        {keepAlive, true, true, 7},   // the host never gave its final answer
        {keepAlive, false, false, 7}, // R = -1
        {QByteArray(), false, true, 7},
        {QByteArray("\x05", 1), false, true, 7},
        {QByteArray("\x05\x00\x00", 3), false, true, 7},
        {TPeerCodec::int32LE(-1) + keepAlive.mid(4), false, true, 7},
        {TPeerCodec::int32LE(keepAlive.size()) + keepAlive.mid(4), false, true, 7},
        {TPeerCodec::int32LE(4) + TPeerCodec::utf16LineList({QStringLiteral("0")}), false, true, 7},
    };
    for (const Case& c : cases) {
        // Each case starts from 7, which differs from both 0 and the fixture's 3.
        connection->missedKeepAlives = 7;
        QByteArray request;
        // The thread is built but never started; finishedHandler reads only the fields set below.
        TCommandProcessorThread thread(id, request);
        thread.response = c.body;
        thread.pending = c.pending;
        thread.hasBody = c.hasBody;
        TCommandProcessorThread::finishedHandler(thread);
        // The body's hex labels the failing case.
        EXPECT_EQ(connection->missedKeepAlives, c.expectedMissed) << c.body.toHex(' ').constData();
    }
    EXPECT_TRUE(GlobalViewer::ConnectionManager->deleteConnection(id));
}

TEST(CommandReplyHandler, WaitLimitDefaultsToOneMinute)
{
    // The fixture restores this value after every test, so the default holds here whatever ran
    // before.
    EXPECT_EQ(TCommandProcessorThread::fWaitLimitMs.load(), 60000);
}

} // namespace
