// The route through the ID server against the test ID server and the test host over
// loopback: the request bytes, redirects, probes, the returned direct address, the
// relay, the 443 retry and the bounds on what the server announces.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtEndian>

#include <limits>
#include <memory>
#include <vector>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/command_processor_thread.h"
#include "hostlink/host_preamble.h"
#include "hostlink/id_server_codes.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"
#include "hostlink/viewer_auth_thread.h"
#include "peers/peer_codec.h"
#include "peers/refusing_port.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "peers/test_id_server.h"
#include "support/support_wait.h"
#include "support/support_globals.h"

namespace {

// Sent as stored: the first test expects the ID server to receive this exact text, spaces
// included, as the request's first string.
const QString PeerId = QStringLiteral("123-456 789");

// A loopback address of its own for a test that needs a fixed port (the default ID
// server's 5655, the fallback 443), so that tests running side by side do not meet.
QHostAddress randomLoopback()
{
    // bounded(150) gives 0 to 149, so the second octet is 100 to 249 and the other two are 1 to
    // 250, for example 127.137.5.200. None of these can meet the 127.0.x.x addresses the other
    // tests bind.
    QRandomGenerator* random = QRandomGenerator::global();
    return QHostAddress(QStringLiteral("127.%1.%2.%3")
                            .arg(100 + random->bounded(150))
                            .arg(1 + random->bounded(250))
                            .arg(1 + random->bounded(250)));
}

// Returns nullptr when start() fails, and callers skip the test on nullptr. The fixture passes
// port 0 and reads the actual port back through port().
std::unique_ptr<TTestIdServer> startIdServer(const QHostAddress& address, quint16 port)
{
    TTestIdServerOptions options;
    options.listenAddress = address;
    options.port = port;
    auto server = std::make_unique<TTestIdServer>(options);
    if (!server->start())
        return nullptr;
    return server;
}

// Keeps only the text after the first "]: " of each log line, so tests can count messages by their
// bare text whatever the prefix.
QStringList logMessages()
{
    QStringList messages;
    for (const QString& line : GlobalViewer::Log->getLines())
        messages << line.section(QStringLiteral("]: "), 1);
    return messages;
}

// SHA-512 over the PIN's UTF-16LE bytes, hex-encoded in lower case: 64 bytes become the 128
// characters the first test checks for.
QString expectedPinDigest(const QString& pin)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(TPeerCodec::utf16le(pin), QCryptographicHash::Sha512).toHex());
}

// Each test gets a fresh global viewer, a test host, an ID server on an ephemeral loopback port,
// and one connection set to reach PeerId through that server. setRendezvous on a server chooses
// how it answers; SetUp makes it relay to the host.
class IdRendezvousTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        ASSERT_NE(GlobalViewer::ContextManager, nullptr);
        // Kept in memory so logMessages() can read back what a test logged.
        GlobalViewer::Log->setKeepInMemory(true);
        // qgetenv gives a null array when the variable is unset. TearDown uses that to choose
        // between unsetting and restoring it after startDefaultServer has overwritten it.
        savedIdServer = qgetenv(GlobalConst::IdServerVariable);
        ASSERT_TRUE(host.start());
        server = startIdServer(QHostAddress(QHostAddress::LocalHost), 0);
        ASSERT_TRUE(server);

        // The shared_ptr owns the connection for the fixture's lifetime, while tests work through
        // the raw pointer.
        connection = new TConnection();
        connectionRef.reset(connection);
        // Never contacted: every session here goes through the ID server or to an
        // address it returned.
        connection->PeerHost = QStringLiteral("192.0.2.1");
        connection->Port = host.port();
        connection->hostVersion->version = 70250;
        connection->use_internet_id = true;
        connection->peer_id = PeerId;
        connection->use_custom_inet_server = true;
        connection->inet_server = QStringLiteral("127.0.0.1");
        connection->inet_id_port = server->port();
        // The host and the connection share a session key, so the host can check the viewer's
        // answers (checkAnswer 1 below); TearDown removes the key.
        keyHandle = shareSessionKey(host, *connection);
        // By default every rendezvous ends in a relay to the test host.
        relayToHost();
    }

    void TearDown() override
    {
        // Every context that open() created must be gone by the end, whether its session succeeded
        // or failed.
        EXPECT_EQ(GlobalViewer::ContextManager->contextCount(), 0);
        TMyEncryption::removeOpenSSLKey(keyHandle);
        if (savedIdServer.isNull())
            qunsetenv(GlobalConst::IdServerVariable);
        else
            qputenv(GlobalConst::IdServerVariable, savedIdServer);
    }

    // With no address returned the server pipes the session to the test host.
    void relayToHost(TTestIdServer* target = nullptr)
    {
        TTestIdRendezvousBehaviour behaviour;
        behaviour.relayPort = host.port();
        (target ? target : server.get())->setRendezvous(behaviour);
    }

    // Runs one session of the given kind through a new shared context bound to the fixture's
    // connection. doAuth is passed on, and makeConnection's result is returned.
    bool open(int kind, bool doAuth)
    {
        std::shared_ptr<TTransportContext> context =
            GlobalViewer::ContextManager->createSharedContext();
        context->connection = connection;
        context->sessionKind = kind;
        return TTransportContext::makeConnection(*context, doAuth);
    }

    // Makes the default ID server a test server of this test: QOR_ID_SERVER names a
    // loopback address of its own, on which the server listens on the given port.
    std::unique_ptr<TTestIdServer> startDefaultServer(quint16 port, QHostAddress* address = nullptr)
    {
        // Up to five random loopback addresses are tried. Only a server that started sets
        // QOR_ID_SERVER, and nullptr after five failures lets the caller skip.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const QHostAddress candidate = randomLoopback();
            auto started = startIdServer(candidate, port);
            if (started) {
                qputenv(GlobalConst::IdServerVariable, candidate.toString().toLatin1());
                if (address)
                    *address = candidate;
                return started;
            }
        }
        return nullptr;
    }

    // Waits for one finished session and expects exactly one. value(0) gives a default record when
    // the list is empty, so later checks fail instead of indexing out of range.
    TTestIdServerRecord onlyRecord(TTestIdServer& idServer)
    {
        EXPECT_TRUE(idServer.waitForFinishedSessions(1));
        const QList<TTestIdServerRecord> records = idServer.sessions();
        EXPECT_EQ(records.size(), 1);
        return records.value(0);
    }

    // No address came back: the route part of the preamble, 7 and 3, went out on the
    // server's connection, which carried the command session on to the host, and the
    // connection stays on the ID-server route.
    void expectCommandSessionRelayedToTheHost(const TTestIdServerRecord& record)
    {
        EXPECT_EQ(record.afterProbes, 0);
        ASSERT_TRUE(record.relayed);
        // The first twelve bytes the server passed on are three big-endian 32-bit words, starting
        // with the route words 7 and 3.
        EXPECT_EQ(record.relayedToTarget.left(12).toHex(' '),
                  QByteArray("00 00 00 07 00 00 00 03 00 00 00 02"));
        ASSERT_TRUE(host.waitForFinishedSessions(1));
        const TTestHostSessionRecord session = host.sessions().value(0);
        EXPECT_EQ(session.route, 3);
        EXPECT_EQ(session.kind, SessionKind::Command);
        // The host sees the connection's runtimeId as the connection line, which ties the relayed
        // session to this connection.
        EXPECT_EQ(session.connectionLine, connection->runtimeId);
        EXPECT_EQ(session.checkAnswer, 1);
        EXPECT_TRUE(connection->directAddress.isEmpty());
    }

    QString viewerId()
    {
        // The version record is locked while its id is copied out.
        TVersion* version = TVersion::current();
        QMutexLocker locker(version->recordLock);
        return version->id;
    }

    QByteArray savedIdServer;
    TTestHost host;
    std::unique_ptr<TTestIdServer> server;
    TConnection* connection = nullptr;
    std::shared_ptr<TConnection> connectionRef;
    unsigned keyHandle = 0;
};

TEST_F(IdRendezvousTest, RequestViewerIdAndZeroAreByteExactThenTheRelayReachesTheHost)
{
    // The PIN holds a non-ASCII character, so the digest only matches if the PIN was encoded as
    // UTF-16LE before hashing.
    connection->inet_id_use_pin = true;
    connection->inet_id_pin = QStringLiteral("pin \u00e9 42");
    ASSERT_TRUE(open(SessionKind::Command, true));

    const TTestIdServerRecord record = onlyRecord(*server);
    EXPECT_TRUE(record.error.isEmpty()) << record.error.toStdString();
    EXPECT_EQ(record.code, IdServerCode::Request);
    EXPECT_EQ(record.stringParam, PeerId); // as stored, not normalised
    EXPECT_EQ(record.stringParam2, expectedPinDigest(connection->inet_id_pin));
    EXPECT_EQ(record.stringParam2.size(), 128);

    // The request: int64 little-endian byte count, then the record text.
    const QByteArray& bytes = record.received;
    ASSERT_GE(bytes.size(), 8);
    // The first 8 bytes give the request length as a little-endian int64. The request text follows
    // and must equal the parsed first message.
    const qint64 requestLength = qFromLittleEndian<qint64>(bytes.constData());
    EXPECT_EQ(requestLength, record.firstMessage.size());
    EXPECT_EQ(bytes.mid(8, static_cast<int>(requestLength)), record.firstMessage);

    // Its data is the viewer's version record, which now has an id.
    const QString id = viewerId();
    // An id is "V-" plus 18 upper-case hex digits, 20 characters in all, which is why the id below
    // takes 40 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^V-[0-9A-F]{18}$")).match(id).hasMatch())
        << id.toStdString();
    EXPECT_TRUE(record.data.startsWith("<?xml")) << record.data.left(60).toStdString();
    EXPECT_TRUE(record.data.contains("<r_version"));
    EXPECT_TRUE(record.data.contains(QStringLiteral("<id>%1</id>").arg(id).toUtf8()));

    // Then the viewer id as 40 bytes of UTF-16LE, the 0 after the probes, and on the
    // relayed connection the host preamble with route 3.
    int offset = 8 + static_cast<int>(requestLength);
    // Here the count is a big-endian 32-bit word, unlike the 8-byte little-endian request length.
    // 0x28 is 40: the id's 20 characters at 2 bytes each.
    EXPECT_EQ(bytes.mid(offset, 4).toHex(' '), QByteArray("00 00 00 28"));
    EXPECT_EQ(bytes.mid(offset + 4, 40), TPeerCodec::utf16le(id));
    EXPECT_EQ(record.viewerIdBytes, TPeerCodec::utf16le(id));
    // After the 4-byte count and the 40 id bytes, offset + 44 holds the 0 word sent once probing
    // is over.
    EXPECT_EQ(bytes.mid(offset + 44, 4).toHex(' '), QByteArray("00 00 00 00"));
    EXPECT_TRUE(record.afterProbesReceived);
    expectCommandSessionRelayedToTheHost(record);
}

// One row of the PIN matrix: which server settings apply, and whether the SHA-512 digest should
// appear as the request's second string.
struct PinCase
{
    const char* name;
    bool custom;        // "use_custom_inet_server"
    const char* server; // "inet_server"
    bool usePin;
    bool digestExpected; // a custom server with a PIN
    bool defaultServer;  // the request goes to the default ID server on 5655
};

// gtest uses PrintTo for parameter values in failure output, so a row prints as its name.
void PrintTo(const PinCase& c, std::ostream* os)
{
    *os << c.name;
}

class PinTest : public IdRendezvousTest, public ::testing::WithParamInterface<PinCase>
{
};

TEST_P(PinTest, DigestOnlyForACustomServerWithAPin)
{
    const PinCase& c = GetParam();
    std::unique_ptr<TTestIdServer> defaultServer;
    TTestIdServer* target = server.get();
    // Default-server rows move the target to a server on port 5655 of a random loopback address
    // named by QOR_ID_SERVER. They skip when that port cannot be bound.
    if (c.defaultServer) {
        defaultServer = startDefaultServer(5655);
        if (!defaultServer)
            GTEST_SKIP() << "cannot listen on port 5655 of a loopback address";
        relayToHost(defaultServer.get());
        target = defaultServer.get();
    }
    connection->use_custom_inet_server = c.custom;
    connection->inet_server = QString::fromLatin1(c.server);
    connection->inet_id_use_pin = c.usePin;
    connection->inet_id_pin = QStringLiteral("1234");
    ASSERT_TRUE(open(SessionKind::Authentication, true));
    const TTestIdServerRecord record = onlyRecord(*target);
    EXPECT_EQ(record.stringParam2,
              c.digestExpected ? expectedPinDigest(QStringLiteral("1234")) : QString());
    if (c.defaultServer) {
        EXPECT_EQ(record.localPort, 5655);
        // On the default route the fixture's custom server must not have been contacted at all.
        EXPECT_EQ(server->acceptedCount(), 0);
    }
}

// In BlankCustomServerMeansDefault the custom flag is on but the name is three spaces. The request
// is expected at the default server, with no digest.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinTest,
    ::testing::Values(PinCase{"CustomWithPin", true, "127.0.0.1", true, true, false},
                      PinCase{"CustomWithoutPin", true, "127.0.0.1", false, false, false},
                      PinCase{"DefaultServerIgnoresThePin", false, "127.0.0.1", true, false, true},
                      PinCase{"BlankCustomServerMeansDefault", true, "   ", true, false, true}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

TEST_F(IdRendezvousTest, ReturnedAddressIsReachedDirectlyAndRememberedForTheNextSession)
{
    TTestIdRendezvousBehaviour behaviour;
    // The direct attempt is expected to reach the host at this address on connection->Port, the
    // host's port.
    behaviour.returnedAddress = QStringLiteral("127.0.0.1");
    server->setRendezvous(behaviour);
    ASSERT_TRUE(open(SessionKind::Command, true));
    EXPECT_EQ(connection->directAddress, QStringLiteral("127.0.0.1"));

    const TTestIdServerRecord record = onlyRecord(*server);
    EXPECT_EQ(record.afterProbes, 0);
    EXPECT_FALSE(record.relayed);
    EXPECT_TRUE(record.trailing.isEmpty()); // the preamble went to the host, not here
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    TTestHostSessionRecord session = host.sessions().value(0);
    // The preamble arrives at the host directly, with the same route words 7 and 3 that the relay
    // case carries.
    EXPECT_EQ(session.received.left(12).toHex(' '),
              QByteArray("00 00 00 07 00 00 00 03 00 00 00 02"));
    EXPECT_EQ(session.checkAnswer, 1);

    // The next session goes direct, route 2, without the ID server.
    host.clearSessions();
    ASSERT_TRUE(open(SessionKind::Command, true));
    ASSERT_TRUE(host.waitForFinishedSessions(1));
    session = host.sessions().value(0);
    EXPECT_EQ(session.route, 2);
    EXPECT_EQ(session.checkAnswer, 1);
    // Still one accepted connection: the second session never touched the ID server.
    EXPECT_EQ(server->acceptedCount(), 1);
}

TEST_F(IdRendezvousTest, FailedDirectReconnectionForgetsRedirectAndDirectAddress)
{
    TTestIdRendezvousBehaviour behaviour;
    behaviour.returnedAddress = QStringLiteral("127.0.0.9");
    server->setRendezvous(behaviour);
    // Port now refuses connections on the returned address, so the direct leg fails after a
    // successful rendezvous.
    connection->Port = refusingPort(QHostAddress(QStringLiteral("127.0.0.9")));
    // A redirect preset to the server's own address lets the test see that the failure clears it
    // as well.
    connection->redirectServer = QStringLiteral("127.0.0.1"); // the server itself
    ASSERT_FALSE(open(SessionKind::Command, true));
    EXPECT_TRUE(connection->redirectServer.isEmpty());
    EXPECT_TRUE(connection->directAddress.isEmpty());
    // One accept: the failed direct leg did not start a second rendezvous.
    EXPECT_EQ(server->acceptedCount(), 1);
}

TEST_F(IdRendezvousTest, NoAddressLeavesThePreambleOnTheServerConnection)
{
    // A default behaviour has no relayPort, so nothing carries the session onwards, and doAuth is
    // off.
    server->setRendezvous(TTestIdRendezvousBehaviour()); // no relay
    ASSERT_TRUE(open(SessionKind::Authentication, false));
    const TTestIdServerRecord record = onlyRecord(*server);
    // Only the route words 7 and 3 reached the server's connection; nothing followed them there.
    EXPECT_EQ(record.trailing.toHex(' '), QByteArray("00 00 00 07 00 00 00 03"));
}

// The ways a server says "no address" in step 7. A count of 0 or less carries no
// bytes; one byte makes no UTF-16 character, so the text is empty.
struct NoAddressCase
{
    const char* name;
    bool override; // announce count and send bytes instead of an empty address
    qint32 count;
    const char* bytes;
};

void PrintTo(const NoAddressCase& c, std::ostream* os)
{
    *os << c.name;
}

// CountZero leaves the override off, while the other rows announce a count explicitly. EmptyText
// announces 1 and sends the single byte "A", half a UTF-16 character.
const NoAddressCase NoAddressCases[] = {
    {"CountZero", false, 0, ""},
    {"CountMinusOne", true, -1, ""},
    {"CountMostNegative", true, std::numeric_limits<qint32>::min(), ""},
    {"EmptyText", true, 1, "A"},
};

// Copies one row into a behaviour; QByteArray of "" is empty, so the negative counts send no
// bytes.
void setNoAddress(TTestIdRendezvousBehaviour& behaviour, const NoAddressCase& c)
{
    behaviour.overrideReturnedLength = c.override;
    behaviour.returnedLength = c.count;
    behaviour.returnedBytes = QByteArray(c.bytes);
}

class NoAddressTest : public IdRendezvousTest, public ::testing::WithParamInterface<NoAddressCase>
{
};

TEST_P(NoAddressTest, TheSessionGoesOnOverTheServerConnection)
{
    TTestIdRendezvousBehaviour behaviour;
    behaviour.relayPort = host.port();
    // The relay stays on, so a session whose "no address" answer was read correctly still reaches
    // the host.
    setNoAddress(behaviour, GetParam());
    server->setRendezvous(behaviour);
    ASSERT_TRUE(open(SessionKind::Command, true));

    const TTestIdServerRecord record = onlyRecord(*server);
    EXPECT_TRUE(record.error.isEmpty()) << record.error.toStdString();
    expectCommandSessionRelayedToTheHost(record);
    // A plain "no address" answer leaves no redirect remembered.
    EXPECT_TRUE(connection->redirectServer.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoAddressTest, ::testing::ValuesIn(NoAddressCases),
                         [](const ::testing::TestParamInfo<NoAddressCase>& info) {
                             return info.param.name;
                         });

TEST_F(IdRendezvousTest, CommandThroughTheRelayUpdatesTheSystemInformation)
{
    // The command thread looks the connection up in the catalogue, so a connection manager is
    // created if setup left none.
    if (!GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager = new TConnectionManager();
    // The command thread finds its connection in the catalogue, which owns it.
    auto* owned = new TConnection();
    owned->Port = host.port();
    owned->hostVersion->version = 70250;
    owned->use_internet_id = true;
    owned->peer_id = PeerId;
    owned->use_custom_inet_server = true;
    owned->inet_server = QStringLiteral("127.0.0.1");
    owned->inet_id_port = server->port();
    // The runtimeId is copied before the connection goes to the catalogue; later lookups and the
    // deletion go by it.
    const QString id = owned->runtimeId;
    ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*owned));
    // This connection gets a key of its own, removed at the end, because TearDown removes only the
    // fixture's key.
    const unsigned key = shareSessionKey(host, *owned);
    TCommandBehaviour behaviour;
    // The host answers with this user name, which the test later looks for in the catalogue's
    // connection.
    behaviour.currentUserName = QStringLiteral("relayed user");
    host.setCommandBehaviour(behaviour);

    // The command is sent by id alone, so the thread must find the connection and go through the
    // ID server by itself.
    TCommandProcessorThread::sendMessage(id, 26, QString(), QString(), QString(), QString(),
                                         nullptr, nullptr);
    ASSERT_TRUE(host.waitForFinishedSessions(1, 60000));
    // The user name is checked on the catalogue's copy of the connection, waiting while events are
    // processed until it appears.
    EXPECT_TRUE(processEventsUntil([&]() {
        TConnection* found = GlobalViewer::ConnectionManager->getConnectionById(id);
        return found &&
               found->systemInformation.current_user_name == QStringLiteral("relayed user");
    }));
    const TTestHostSessionRecord session = host.sessions().value(0);
    EXPECT_EQ(session.route, 3);
    EXPECT_EQ(session.command, 26);
    // The ID server relayed the session rather than handing back an address.
    EXPECT_TRUE(server->sessions().value(0).relayed);
    EXPECT_TRUE(
        processEventsUntil([&]() { return GlobalViewer::ContextManager->contextCount() == 0; }));
    // The catalogue owns the connection, so it is deleted there, not freed here.
    GlobalViewer::ConnectionManager->deleteConnection(id);
    TMyEncryption::removeOpenSSLKey(key);
}

class FullLoginTest : public IdRendezvousTest, public ::testing::WithParamInterface<NoAddressCase>
{
};

// A second host with a password and a user name. The fixture's host plays no part, and the relay
// points at this one.
TEST_P(FullLoginTest, FullLoginAndACommandThroughTheRelay)
{
    if (!GlobalViewer::ConnectionManager)
        GlobalViewer::ConnectionManager = new TConnectionManager();
    TTestHostOptions options;
    options.password = QStringLiteral("host-secret");
    options.userName = QStringLiteral("operator");
    TTestHost loginHost(options);
    ASSERT_TRUE(loginHost.start());
    TTestIdRendezvousBehaviour behaviour;
    behaviour.relayPort = loginHost.port();
    setNoAddress(behaviour, GetParam());
    server->setRendezvous(behaviour);

    auto* owned = new TConnection();
    owned->Port = loginHost.port();
    owned->use_internet_id = true;
    owned->peer_id = PeerId;
    owned->use_custom_inet_server = true;
    owned->inet_server = QStringLiteral("127.0.0.1");
    owned->inet_id_port = server->port();
    owned->SavePass = true;
    owned->setPassword(options.password);
    owned->my_user_name = options.userName;
    const QString id = owned->runtimeId;
    ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*owned));

    // The login: the session key comes from the host through the relay.
    {
        TMyViewerAuthCredentials credentials;
        credentials.password = options.password;
        credentials.my_user_name = options.userName;
        credentials.my_user_password = options.password;
        // The auth thread runs the login for the catalogued connection by id; it must finish
        // within 60 s and report success.
        TViewerAuthThread thread(id, &credentials);
        thread.start();
        ASSERT_TRUE(thread.wait(60000));
        EXPECT_TRUE(thread.authOk);
    }
    unsigned key = 0;
    {
        // The key handle the login stored is read under the connection's lock. A nonzero handle
        // shows the login kept a session key.
        QMutexLocker locker(owned->recordLock);
        key = owned->keyHandle;
    }
    EXPECT_NE(key, 0u);
    // The login itself went through the relay: route 3, authentication kind.
    ASSERT_TRUE(loginHost.waitForFinishedSessions(1, 30000));
    const TTestHostSessionRecord login = loginHost.sessions().value(0);
    EXPECT_EQ(login.route, 3);
    EXPECT_EQ(login.kind, SessionKind::Authentication);
    EXPECT_TRUE(server->sessions().value(0).relayed);

    // A command round trip under that key, through the relay again.
    loginHost.clearSessions();
    TCommandBehaviour command;
    command.currentUserName = QStringLiteral("relayed operator");
    loginHost.setCommandBehaviour(command);
    TCommandProcessorThread::sendMessage(id, 26, QString(), QString(), QString(), QString(),
                                         nullptr, nullptr);
    ASSERT_TRUE(loginHost.waitForFinishedSessions(1, 60000));
    EXPECT_TRUE(processEventsUntil([&]() {
        TConnection* found = GlobalViewer::ConnectionManager->getConnectionById(id);
        return found &&
               found->systemInformation.current_user_name == QStringLiteral("relayed operator");
    }));
    const TTestHostSessionRecord round = loginHost.sessions().value(0);
    EXPECT_EQ(round.route, 3);
    EXPECT_EQ(round.kind, SessionKind::Command);
    // No key was shared with loginHost beforehand, so checkAnswer 1 shows the command was answered
    // under the key from the login.
    EXPECT_EQ(round.checkAnswer, 1);
    EXPECT_EQ(round.command, 26);
    // Waits until every transport context is released before the connection is deleted.
    EXPECT_TRUE(
        processEventsUntil([&]() { return GlobalViewer::ContextManager->contextCount() == 0; }));
    GlobalViewer::ConnectionManager->deleteConnection(id);
    TMyEncryption::removeOpenSSLKey(key);
}

// A server that answers "no address" with a negative count must not end the login.
INSTANTIATE_TEST_SUITE_P(Cases, FullLoginTest,
                         ::testing::Values(NoAddressCases[0], NoAddressCases[1]),
                         [](const ::testing::TestParamInfo<NoAddressCase>& info) {
                             return info.param.name;
                         });

// --- redirects -----------------------------------------------------------------------

TEST_F(IdRendezvousTest, RedirectGoesToTheOtherServerOnTheCustomPortWithTheDigest)
{
    auto second = startIdServer(QHostAddress(QStringLiteral("127.0.0.2")), server->port());
    if (!second)
        GTEST_SKIP() << "port taken on 127.0.0.2";
    relayToHost(second.get());
    TTestIdRendezvousBehaviour redirect;
    redirect.redirectReply = true;
    // The padded name is expected back trimmed in redirectServer.
    redirect.redirectTo = QStringLiteral("  127.0.0.2 ");
    server->setRendezvous(redirect);
    connection->inet_id_use_pin = true;
    connection->inet_id_pin = QStringLiteral("9876");

    ASSERT_TRUE(open(SessionKind::Authentication, true));
    EXPECT_EQ(connection->redirectServer, QStringLiteral("127.0.0.2"));
    const TTestIdServerRecord first = onlyRecord(*server);
    // The viewer left the first server after the redirect: neither the viewer id nor the closing 0
    // reached it.
    EXPECT_FALSE(first.afterProbesReceived);
    EXPECT_TRUE(first.viewerIdBytes.isEmpty());
    const TTestIdServerRecord other = onlyRecord(*second);
    // On a custom setup the redirect target still gets the PIN digest.
    EXPECT_EQ(other.stringParam2, expectedPinDigest(QStringLiteral("9876")));
    EXPECT_TRUE(other.relayed);

    // Later rendezvous go straight to the redirect server.
    ASSERT_TRUE(open(SessionKind::Authentication, true));
    EXPECT_EQ(server->acceptedCount(), 1);
    // The second open goes straight to the remembered redirect server, which now has two accepts
    // while the first server still has one.
    EXPECT_EQ(second->acceptedCount(), 2);
}

TEST_F(IdRendezvousTest, RedirectFromTheDefaultServerUsesPort5655AndNoDigest)
{
    QHostAddress first;
    auto defaultServer = startDefaultServer(5655, &first);
    if (!defaultServer)
        GTEST_SKIP() << "cannot listen on port 5655 of a loopback address";
    QHostAddress secondAddress;
    std::unique_ptr<TTestIdServer> second;
    // Up to five tries for a second random address that differs from the first, also on port 5655.
    for (int attempt = 0; attempt < 5 && !second; ++attempt) {
        secondAddress = randomLoopback();
        if (secondAddress != first)
            second = startIdServer(secondAddress, 5655);
    }
    if (!second)
        GTEST_SKIP() << "cannot listen on port 5655 of a second loopback address";
    TTestIdRendezvousBehaviour redirect;
    redirect.redirectReply = true;
    redirect.redirectTo = secondAddress.toString();
    defaultServer->setRendezvous(redirect);
    relayToHost(second.get());
    // Default route: QOR_ID_SERVER names the first server. The PIN is set, but no digest is
    // expected, even at the redirect target.
    connection->use_custom_inet_server = false;
    connection->inet_id_use_pin = true;
    connection->inet_id_pin = QStringLiteral("9876");

    ASSERT_TRUE(open(SessionKind::Authentication, true));
    const TTestIdServerRecord record = onlyRecord(*second);
    // The redirect target was reached on 5655, the default port.
    EXPECT_EQ(record.localPort, 5655);
    EXPECT_TRUE(record.stringParam2.isEmpty());
    EXPECT_EQ(connection->redirectServer, secondAddress.toString());
}

TEST_F(IdRendezvousTest, RedirectChainsStopAfterFiveAndSelfRedirectsFailAtOnce)
{
    // Seven servers on one port, each sending the viewer on to the next.
    std::vector<std::unique_ptr<TTestIdServer>> chain;
    for (int i = 1; i <= 7; ++i) {
        auto next =
            startIdServer(QHostAddress(QStringLiteral("127.0.2.%1").arg(i)), server->port());
        if (!next)
            GTEST_SKIP() << "port taken on 127.0.2." << i;
        TTestIdRendezvousBehaviour redirect;
        redirect.redirectReply = true;
        redirect.redirectTo = QStringLiteral("127.0.2.%1").arg(i + 1);
        next->setRendezvous(redirect);
        chain.push_back(std::move(next));
    }
    connection->inet_server = QStringLiteral("127.0.2.1");
    ASSERT_FALSE(open(SessionKind::Authentication, true));
    // The first server and five redirects are followed; the sixth redirect is refused.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(chain[i]->acceptedCount(), 1) << i;
    EXPECT_EQ(chain[6]->acceptedCount(), 0);

    // A server that names itself.
    TTestIdRendezvousBehaviour self;
    self.redirectReply = true;
    self.redirectTo = QStringLiteral("127.0.0.1");
    server->setRendezvous(self);
    connection->inet_server = QStringLiteral("127.0.0.1");
    // Cleared so this rendezvous starts at inet_server, not at a redirect left over from the
    // chain.
    connection->redirectServer.clear();
    ASSERT_FALSE(open(SessionKind::Authentication, true));
    EXPECT_EQ(server->acceptedCount(), 1);
    // A self-redirect ends the attempt after its one accept, before any host session.
    EXPECT_EQ(host.sessions().size(), 0);
}

// --- probes --------------------------------------------------------------------------

class ProbeTest : public IdRendezvousTest
{
protected:
    // A test host on address at the connection's port, standing for one of the
    // remote computer's addresses.
    TTestHost* addProbeHost(const QString& address)
    {
        TTestHostOptions options;
        options.listenAddress = QHostAddress(address);
        options.port = host.port();
        probeHosts.push_back(std::make_unique<TTestHost>(options));
        // The host is kept in probeHosts even when start() fails, so each host's index matches its
        // address; nullptr tells the caller to skip.
        return probeHosts.back()->start() ? probeHosts.back().get() : nullptr;
    }

    void expectOneProbe(TTestHost& probed, const QString& address)
    {
        ASSERT_TRUE(probed.waitForFinishedSessions(1, 10000)) << address.toStdString();
        const QList<TTestHostSessionRecord> sessions = probed.sessions();
        ASSERT_EQ(sessions.size(), 1) << address.toStdString();
        const TTestHostSessionRecord& s = sessions[0];
        // A probe is a direct session: route words 7 and 2, as in the direct test above, then a
        // third word. A big-endian length sits at offset 12 and the message from offset 16.
        EXPECT_EQ(s.received.left(12).toHex(' '),
                  QByteArray("00 00 00 07 00 00 00 02 00 00 00 16"));
        EXPECT_EQ(qFromBigEndian<qint32>(s.received.constData() + 12), s.probeMessage.size());
        EXPECT_EQ(s.received.mid(16), s.probeMessage);
        int code = -1;
        QString p1, p2;
        qint64 intParam = 0;
        QByteArray data;
        // The message parses as code 0, carrying the viewer id and the address the probe was sent
        // to.
        ASSERT_TRUE(TTestIdServer::parseMessage(s.probeMessage, code, p1, p2, intParam, data));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(p1, viewerId());
        EXPECT_EQ(p2, address);
    }

    // Extra test hosts on other loopback addresses, all at the fixture host's port, that receive
    // the viewer's probes.
    std::vector<std::unique_ptr<TTestHost>> probeHosts;
};

TEST_F(ProbeTest, ListedAndExtraAddressesAreProbedOnceAndNotAgainWithin600s)
{
    TTestHost* second = addProbeHost(QStringLiteral("127.0.0.2"));
    TTestHost* third = addProbeHost(QStringLiteral("127.0.0.3"));
    TTestHost* fourth = addProbeHost(QStringLiteral("127.0.0.4"));
    if (!second || !third || !fourth)
        GTEST_SKIP() << "port taken on 127.0.0.2-4";
    TTestIdRendezvousBehaviour behaviour;
    behaviour.redirectReply = true;
    // A redirect reply made only of blanks must not count as a redirect.
    behaviour.redirectTo = QStringLiteral("   "); // blanks: no redirect
    behaviour.extraProbeAddress = QStringLiteral("127.0.0.4");
    // A repeated entry, a name (never resolved) and a blank line are not probed.
    behaviour.addresses =
        QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                    QStringLiteral("127.0.0.2"), QStringLiteral("host.invalid"), QString()};
    behaviour.relayPort = host.port();
    server->setRendezvous(behaviour);

    ASSERT_TRUE(open(SessionKind::Authentication, true));
    EXPECT_TRUE(connection->redirectServer.isEmpty());
    // A nonzero lastProbeTick records that probing took place.
    EXPECT_GT(connection->lastProbeTick, 0);
    expectOneProbe(*second, QStringLiteral("127.0.0.2"));
    expectOneProbe(*third, QStringLiteral("127.0.0.3"));
    expectOneProbe(*fourth, QStringLiteral("127.0.0.4"));
    // The probes were started 100 ms apart and awaited before the 0 went out.
    const TTestIdServerRecord record = onlyRecord(*server);
    EXPECT_EQ(record.afterProbes, 0);
    EXPECT_TRUE(record.relayed);

    // A second rendezvous soon after starts no probes.
    const qint64 probedAt = connection->lastProbeTick;
    // A second rendezvous right away leaves the tick unchanged, sends no new probes, and still
    // ends with the 0 word.
    server->clearSessions();
    ASSERT_TRUE(open(SessionKind::Authentication, true));
    EXPECT_EQ(connection->lastProbeTick, probedAt);
    EXPECT_TRUE(server->waitForFinishedSessions(1));
    EXPECT_EQ(server->sessions().value(0).afterProbes, 0);
    for (TTestHost* probed : {second, third, fourth})
        EXPECT_EQ(probed->sessions().size(), 1);
}

TEST_F(ProbeTest, AtMostSixteenAddressesAreProbed)
{
    QStringList addresses;
    for (int i = 1; i <= 20; ++i) {
        const QString address = QStringLiteral("127.0.1.%1").arg(i);
        if (!addProbeHost(address))
            GTEST_SKIP() << "port taken on " << address.toStdString();
        addresses << address;
    }
    TTestIdRendezvousBehaviour behaviour;
    behaviour.addresses = addresses;
    behaviour.relayPort = host.port();
    server->setRendezvous(behaviour);
    ASSERT_TRUE(open(SessionKind::Authentication, true));
    // The first 16 addresses, in list order, are probed once each; hosts 17 to 20 see no session.
    for (int i = 0; i < 16; ++i)
        expectOneProbe(*probeHosts[i], addresses[i]);
    for (int i = 16; i < 20; ++i)
        EXPECT_EQ(probeHosts[i]->sessions().size(), 0) << i;
}

// --- what the server announces --------------------------------------------------------

struct CountCase
{
    // One announced byte count, and the step of the server's answer that it replaces.
    const char* name;
    int step; // 1 first reply, 5 address list, 7 returned address
    qint64 count;
};

void PrintTo(const CountCase& c, std::ostream* os)
{
    *os << c.name;
}

class CountTest : public IdRendezvousTest, public ::testing::WithParamInterface<CountCase>
{
};

TEST_P(CountTest, ByteCountsOutsideTheBoundsFailTheRendezvous)
{
    const CountCase& c = GetParam();
    TTestIdRendezvousBehaviour behaviour;
    // Exactly one override is on in each case; the other lengths are set but unused. Steps 5 and 7
    // take a 32-bit count, and every value in the table fits.
    behaviour.overrideFirstReplyLength = c.step == 1;
    behaviour.firstReplyLength = c.count;
    behaviour.overrideAddressListLength = c.step == 5;
    behaviour.addressListLength = static_cast<qint32>(c.count);
    behaviour.overrideReturnedLength = c.step == 7;
    behaviour.returnedLength = static_cast<qint32>(c.count);
    server->setRendezvous(behaviour);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(open(SessionKind::Authentication, true));
    EXPECT_LT(timer.elapsed(), LoadMarginMs); // refused at once, not the 15 s read time-out
    EXPECT_EQ(host.sessions().size(), 0);
}

// Zero and negative counts fail at steps 1 and 5. At step 7 they mean "no address" and the session
// goes on (NoAddressTest), so step 7 has only the too-long case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountTest,
    ::testing::Values(CountCase{"FirstReplyZero", 1, 0}, CountCase{"FirstReplyTooLong", 1, 1048577},
                      CountCase{"FirstReplyNegative", 1, -1}, CountCase{"AddressListZero", 5, 0},
                      CountCase{"AddressListTooLong", 5, 1048577},
                      CountCase{"AddressListNegative", 5, -8},
                      CountCase{"ReturnedAddressTooLong", 7, 1048577}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// --- unreachable servers and port 443 -------------------------------------------------

TEST_F(IdRendezvousTest, UnreachableServerIsLoggedOnceAndForgetsTheRedirect)
{
    const QHostAddress nowhere(QStringLiteral("127.0.3.1"));
    connection->inet_server = nowhere.toString();
    connection->inet_id_port = refusingPort(nowhere);
    connection->redirectServer = nowhere.toString();
    const int before = logMessages().size();
    ASSERT_FALSE(open(SessionKind::Authentication, true));
    EXPECT_TRUE(connection->redirectServer.isEmpty());
    const QStringList lines = logMessages().mid(before);
    // Each failure message appears once for the whole attempt.
    EXPECT_EQ(lines.count(QStringLiteral("InternetConnection: Unable to connect")), 1);
    EXPECT_EQ(lines.count(QStringLiteral("MakeConnection: failed")), 1);
}

// true runs the custom-server case, false the default server named by QOR_ID_SERVER.
class FallbackTest : public IdRendezvousTest, public ::testing::WithParamInterface<bool>
{
};

// Binding port 443 needs root (or the capability); elsewhere the test is skipped.
TEST_P(FallbackTest, ServerUnreachableOnItsPortIsTriedOn443)
{
    const bool custom = GetParam();
    QHostAddress address;
    std::unique_ptr<TTestIdServer> fallback;
    // Both cases put the fallback server on port 443 of a random loopback address; the default
    // case finds it through the environment variable.
    if (custom) {
        address = randomLoopback();
        fallback = startIdServer(address, 443);
    } else {
        fallback = startDefaultServer(443, &address);
    }
    if (!fallback)
        GTEST_SKIP() << "cannot listen on port 443 of a loopback address (needs root)";
    relayToHost(fallback.get());
    connection->use_custom_inet_server = custom;
    connection->inet_server = address.toString();
    // The configured port refuses, so the session can only succeed through the retry on 443.
    connection->inet_id_port = refusingPort(address);
    const int before = logMessages().size();
    ASSERT_TRUE(open(SessionKind::Authentication, true));
    // The rendezvous was accepted on 443, and one connect failure was logged before it.
    EXPECT_EQ(onlyRecord(*fallback).localPort, 443);
    EXPECT_EQ(
        logMessages().mid(before).count(QStringLiteral("InternetConnection: Unable to connect")),
        1);
}

INSTANTIATE_TEST_SUITE_P(Servers, FallbackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Custom" : "Default";
                         });

} // namespace
