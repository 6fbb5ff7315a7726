// Internet ID state polling against the test ID server: the hello, the framed
// request, results applied through the tree controller's slot, silence, the 443
// retry rule and the grouping of connections by server.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QListView>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtEndian>

#include <algorithm>
#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/qmytreeview.h"
#include "foundations/universal_log.h"
#include "foundations/version.h"
#include "hostlink/check_id_state_thread.h"
#include "hostlink/id_server_codes.h"
#include "hostlink/msg_transport_thread.h"
#include "hostlink/my_message.h"
#include "hostlink/tcp_socket.h"
#include "peers/peer_codec.h"
#include "peers/refusing_port.h"
#include "peers/test_id_server.h"
#include "support/support_wait.h"
#include "ui/address_book_ui_controller.h"
#include "support/support_globals.h"

namespace {

QHostAddress randomLoopback()
{
    QRandomGenerator* random = QRandomGenerator::global();
    return QHostAddress(QStringLiteral("127.%1.%2.%3")
                            .arg(100 + random->bounded(150))
                            .arg(1 + random->bounded(250))
                            .arg(1 + random->bounded(250)));
}

// Keeps only the text after the first "]: " of each kept log line, so tests compare bare messages.
// section with start 1 runs to the last field, so later "]: " stay in the text, and a line without
// the separator becomes an empty string.
QStringList logMessages()
{
    QStringList messages;
    for (const QString& line : GlobalViewer::Log->getLines())
        messages << line.section(QStringLiteral("]: "), 1);
    return messages;
}

// Each test gets a fresh in-memory log, its own test ID server on a free port, and a controller
// over three views and a manager. The environment variable naming the default ID server is saved
// in SetUp and restored in TearDown.
class IdStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpGlobalViewer();
        // Keeping lines in memory must come before any check runs, or logMessages would find
        // nothing to compare.
        GlobalViewer::Log->setKeepInMemory(true);
        // qgetenv gives a null array when the variable is unset, and TearDown uses that to tell
        // unset from set-to-empty.
        savedIdServer = qgetenv(GlobalConst::IdServerVariable);
        // The default ID server: a loopback address of this test where nothing listens.
        qputenv(GlobalConst::IdServerVariable, randomLoopback().toString().toLatin1());
        TTestIdServerOptions options;
        server = std::make_unique<TTestIdServer>(options);
        // A fatal failure here skips the test body; TearDown still runs and finds no thread to
        // wait for.
        ASSERT_TRUE(server->start());
        // Built last because it takes the manager and the three views, which are declared before
        // it and so outlive it.
        controller =
            std::make_unique<TAddressBookUiController>(manager, listView, itemsView, groupsView);
    }

    void TearDown() override
    {
        // The state threads report back through the controller's slot, so they must all be
        // released before the controller is destroyed on the next line.
        EXPECT_TRUE(waitAllReleased());
        controller.reset();
        if (savedIdServer.isNull())
            qunsetenv(GlobalConst::IdServerVariable);
        else
            qputenv(GlobalConst::IdServerVariable, savedIdServer);
    }

    // A null inetServer makes a connection of the default server, while any non-null string, even
    // blanks, sets use_custom_inet_server. The tests read the flags of the returned object after a
    // check to see its outcome.
    TConnection* addConnection(const QString& peerId, const QString& inetServer = QString(),
                               int inetPort = 0)
    {
        auto* connection = new TConnection();
        connection->use_internet_id = true;
        connection->peer_id = peerId;
        connection->use_custom_inet_server = !inetServer.isNull();
        connection->inet_server = inetServer;
        // A port of 0 means the fixture server's port, so default-server connections carry it too.
        // The 443 test still expects those to be reached on 5655.
        connection->inet_id_port = inetPort ? inetPort : server->port();
        EXPECT_TRUE(manager.addConnection(*connection));
        return connection;
    }

    // Every state thread has finished and the controller's slot has released it.
    bool waitAllReleased(int ms = 40000)
    {
        // processEventsUntil keeps this thread's events running, which the controller's slot needs
        // in order to release each finished thread and bring the count to zero.
        return processEventsUntil([]() { return TCheckIDStateThread::fInstanceCount == 0; }, ms);
    }

    // Null when the variable was unset before the test.
    QByteArray savedIdServer;
    QListView listView;
    QMyTreeView itemsView;
    QMyTreeView groupsView;
    TConnectionManager manager;
    std::unique_ptr<TAddressBookUiController> controller;
    std::unique_ptr<TTestIdServer> server;
};

TEST_F(IdStateTest, HelloAndRequestGoOutAndAnswersSetTheAvailableFlags)
{
    TConnection* online = addConnection(QStringLiteral("123-456 789"), QStringLiteral("127.0.0.1"));
    TConnection* offline =
        addConnection(QStringLiteral("s1234567890abcdef"), QStringLiteral("127.0.0.1"));
    TConnection* loggedOn = addConnection(QStringLiteral("987654321"), QStringLiteral("127.0.0.1"));
    TConnection* unknown = addConnection(QStringLiteral("111222333"), QStringLiteral("127.0.0.1"));
    // Each preset flag is the opposite of, or unrelated to, what the answer would set, so a change
    // or its absence is visible.
    offline->available = true;
    loggedOn->loggedOn = true;
    unknown->available = true;
    TTestIdStateBehaviour behaviour;
    // "111222333" is left out of the answer to cover an id the server says nothing about.
    behaviour.states = {{QStringLiteral("123456789"), QStringLiteral("1")},
                        {QStringLiteral("S1234567890ABCDEF"), QStringLiteral("0")},
                        {QStringLiteral("987654321"), QStringLiteral("1")}};
    server->setStates(behaviour);

    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    EXPECT_TRUE(online->available);
    EXPECT_FALSE(offline->available);
    // The answer says "1" for this id, but a logged-on connection keeps available false.
    EXPECT_FALSE(loggedOn->available); // logged on: left alone
    EXPECT_TRUE(unknown->available);   // no answer line: left alone

    ASSERT_TRUE(server->waitForFinishedSessions(1));
    const QList<TTestIdServerRecord> records = server->sessions();
    ASSERT_EQ(records.size(), 1); // one server, one query
    const TTestIdServerRecord& r = records[0];
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_EQ(r.kind, TTestIdServerRecord::StateQuery);
    EXPECT_EQ(r.code, IdServerCode::Request);
    EXPECT_EQ(r.intParam, IdServerCode::HelloStateCheck);
    // The stream must begin with a little-endian 64-bit count equal to the byte size of the first
    // message, which is how the test server reads a frame.
    EXPECT_EQ(qFromLittleEndian<qint64>(r.received.constData()), r.firstMessage.size());
    // The request data must hold an id of "V-" followed by 18 upper-case hex digits, and a version
    // element.
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("<id>(V-[0-9A-F]{18})</id>"))
            .match(QString::fromUtf8(r.data));
    EXPECT_TRUE(id.hasMatch()) << r.data.toStdString();
    EXPECT_TRUE(r.data.contains("<r_version"));

    EXPECT_EQ(r.recordCodes.value(0), 10);
    EXPECT_EQ(r.stateRequestCode, 10);
    // Sorted because the order of ids in the request is not fixed. All four ids are asked for,
    // including the logged-on one whose answer is then ignored.
    QStringList ids = r.requestedIds;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("111222333"), QStringLiteral("123456789"),
                                QStringLiteral("987654321"), QStringLiteral("S1234567890ABCDEF")}));
    EXPECT_TRUE(r.answered);

    // Each log line names the server as host:port, here the fixture port on 127.0.0.1.
    const QStringList lines = logMessages();
    const QString where = QStringLiteral("127.0.0.1:%1").arg(server->port());
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Connecting...: ") + where));
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Connected: ") + where));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Check ID Connection. Request MsgTransportThread.Send. Host: ") + where));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Check ID Connection. After process message. Host: ") +
                       where + QStringLiteral(". MsgCode: 10")));
}

// A server that answers and closes at once: its answer still counts.
TEST_F(IdStateTest, AnAnswerFollowedAtOnceByTheServersCloseIsApplied)
{
    // The server sends its answer and closes the socket straight after. The flags prove the answer
    // was read before the close ended the session.
    TConnection* online = addConnection(QStringLiteral("123456789"), QStringLiteral("127.0.0.1"));
    TConnection* offline = addConnection(QStringLiteral("987654321"), QStringLiteral("127.0.0.1"));
    offline->available = true;
    TTestIdStateBehaviour behaviour;
    behaviour.states = {{QStringLiteral("123456789"), QStringLiteral("1")},
                        {QStringLiteral("987654321"), QStringLiteral("0")}};
    behaviour.closeAfterAnswer = true;
    server->setStates(behaviour);

    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    ASSERT_TRUE(server->waitForFinishedSessions(1));
    EXPECT_TRUE(server->sessions().value(0).answered);
    EXPECT_TRUE(online->available);
    EXPECT_FALSE(offline->available);
}

// Results are matched by server host and port as well as by id. The default server is a loopback
// address with nothing listening, so only one connection ever reaches the test server.
TEST_F(IdStateTest, ResultsReachOnlyConnectionsOfTheServerThatAnswered)
{
    // The same id on the answering server, on another port of the same host, and on
    // the default server: only the first is marked.
    TConnection* here = addConnection(QStringLiteral("123456789"), QStringLiteral("127.0.0.1"));
    // Same host, but a port from refusingPort, so this group is a second server that never
    // answers.
    TConnection* otherPort = addConnection(QStringLiteral("123456789"), QStringLiteral("127.0.0.1"),
                                           refusingPort(QHostAddress::LocalHost));
    TConnection* viaDefault = addConnection(QStringLiteral("123456789"));
    TTestIdStateBehaviour behaviour;
    behaviour.states = {{QStringLiteral("123456789"), QStringLiteral("1")}};
    server->setStates(behaviour);

    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    EXPECT_TRUE(here->available);
    EXPECT_FALSE(otherPort->available);
    EXPECT_FALSE(viaDefault->available);
    EXPECT_EQ(server->acceptedCount(), 1);
}

// Host names are grouped case-insensitively. "localhost" and "LocalHost" give a single accepted
// connection, and the single answer marks both ids.
TEST_F(IdStateTest, ServerNamesDifferingInCaseShareOneQueryAndResult)
{
    TConnection* lower = addConnection(QStringLiteral("123456789"), QStringLiteral("localhost"));
    TConnection* upper = addConnection(QStringLiteral("987654321"), QStringLiteral("LocalHost"));
    TTestIdStateBehaviour behaviour;
    behaviour.states = {{QStringLiteral("123456789"), QStringLiteral("1")},
                        {QStringLiteral("987654321"), QStringLiteral("1")}};
    server->setStates(behaviour);
    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    EXPECT_EQ(server->acceptedCount(), 1);
    EXPECT_TRUE(lower->available);
    EXPECT_TRUE(upper->available);
}

// With answer false the server takes the request and stays silent. The thread must give up after
// about twenty seconds, so the elapsed time is checked between 19 and 30 seconds, inside the
// 40-second wait.
TEST_F(IdStateTest, NoAnswerWithinTwentySecondsChangesNothingAndReleasesTheThread)
{
    TConnection* connection =
        addConnection(QStringLiteral("123456789"), QStringLiteral("127.0.0.1"));
    connection->available = true;
    TTestIdStateBehaviour behaviour;
    behaviour.answer = false;
    server->setStates(behaviour);
    QElapsedTimer timer;
    timer.start();
    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased(40000));
    EXPECT_GE(timer.elapsed(), 19000);
    EXPECT_LE(timer.elapsed(), 30000);
    // Silence is not an answer, so the preset flag survives.
    EXPECT_TRUE(connection->available);
    ASSERT_TRUE(server->waitForFinishedSessions(1));
    EXPECT_FALSE(server->sessions().value(0).answered);
    // The request was still sent before the silence.
    EXPECT_EQ(server->sessions().value(0).stateRequestCode, 10);
}

// A custom server that refuses gets one attempt, logged as Error_1, and no retry. The default
// server fails on 5655, is retried on 443, and fails there as Error_2.
TEST_F(IdStateTest, OnlyTheDefaultServerIsRetriedOn443)
{
    const QHostAddress nowhere = randomLoopback();
    const quint16 port = refusingPort(nowhere);
    // Custom server on a random loopback address at a port that refuses connections.
    addConnection(QStringLiteral("123456789"), nowhere.toString(), port);
    // The nothing-listening address that SetUp put in the variable.
    const QString defaultServer = QString::fromLatin1(qgetenv(GlobalConst::IdServerVariable));
    addConnection(QStringLiteral("987654321"));
    // Lines from before the check are dropped so that only this check's messages are searched.
    const int before = logMessages().size();
    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    const QStringList lines = logMessages().mid(before);
    const QString custom = QStringLiteral("%1:%2").arg(nowhere.toString()).arg(port);
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Error_1 unable to connect: ") +
                               custom));
    EXPECT_FALSE(lines.contains(QStringLiteral("Check ID Connection. Re-connecting...: ") +
                                nowhere.toString() + QStringLiteral(":443")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Error_1 unable to connect: ") +
                               defaultServer + QStringLiteral(":5655")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Re-connecting...: ") +
                               defaultServer + QStringLiteral(":443")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Check ID Connection. Error_2 unable to connect: ") +
                               defaultServer + QStringLiteral(":443")));
}

// Needs a real listener on port 5655. Up to five random loopback addresses are tried because the
// port may be taken, and the test is skipped if none works.
TEST_F(IdStateTest, TheDefaultServerIsAskedOn5655)
{
    QHostAddress address;
    std::unique_ptr<TTestIdServer> defaultServer;
    for (int attempt = 0; attempt < 5 && !defaultServer; ++attempt) {
        address = randomLoopback();
        TTestIdServerOptions options;
        options.listenAddress = address;
        options.port = 5655;
        defaultServer = std::make_unique<TTestIdServer>(options);
        if (!defaultServer->start())
            defaultServer.reset();
    }
    if (!defaultServer)
        GTEST_SKIP() << "cannot listen on port 5655 of a loopback address";
    // Overrides the value SetUp chose; TearDown still restores what was there before the test.
    qputenv(GlobalConst::IdServerVariable, address.toString().toLatin1());
    TTestIdStateBehaviour behaviour;
    behaviour.states = {{QStringLiteral("123456789"), QStringLiteral("1")}};
    defaultServer->setStates(behaviour);
    // A blank custom server means the default one.
    TConnection* plain = addConnection(QStringLiteral("123456789"));
    // A blank custom server counts as the default. "123 456 789" normalizes to the same id as
    // plain's, yet both still share one accepted connection.
    TConnection* blank = addConnection(QStringLiteral("123 456 789"), QStringLiteral("  "));
    TCheckIDStateThread::checkIdConnectionsState(*controller, true);
    ASSERT_TRUE(waitAllReleased());
    EXPECT_TRUE(plain->available);
    EXPECT_TRUE(blank->available);
    EXPECT_EQ(defaultServer->acceptedCount(), 1);
}

// --- grouping -------------------------------------------------------------------------

struct GroupConnection
{
    // The fields below are copied one-to-one into the TConnection fields of the same meaning in
    // the loop further down.
    bool useInternetId;
    const char* peerId;
    bool custom;
    const char* server;
    int port;
};

struct ExpectedGroup
{
    // "*" is replaced by the default server's name in lower case, "id.default.test", because hosts
    // come back lower-cased.
    const char* host; // "*" = the default server
    // The default group is expected with port 0, whatever port its connections hold.
    int port;
    bool isDefault;
    // Compared after sorting, so the expected lists must be written sorted.
    QStringList ids;
};

struct GroupingCase
{
    const char* name;
    QList<GroupConnection> connections;
    QList<ExpectedGroup> groups;
};

// Groups are compared by index, so the expected order matters: in "custom and default" the default
// group comes first. Duplicate ids collapse ("s12-34567890abcdef" and " S1234567890ABCDEF " give
// one id). Ids that normalize to nothing still create their group with no ids. A connection
// without Internet ID makes no group at all.
TEST(IdStateGrouping, ConnectionsAreGroupedByServerHostAndPort)
{
    // Mixed case on purpose, so the "*" case also shows the default host being lower-cased.
    qputenv(GlobalConst::IdServerVariable, "Id.Default.Test");
    const GroupingCase cases[] = {
        {"names differing in case",
         {{true, "123456789", true, "Srv.Example", 7000},
          {true, "987654321", true, "srv.example", 7000}},
         {{"srv.example", 7000, false, {"123456789", "987654321"}}}},
        {"two ports on one host",
         {{true, "123456789", true, "srv", 7000}, {true, "987654321", true, "srv", 7001}},
         {{"srv", 7000, false, {"123456789"}}, {"srv", 7001, false, {"987654321"}}}},
        {"ids differing in dashes, blanks and case",
         {{true, "s12-34567890abcdef", false, "", 0}, {true, " S1234567890ABCDEF ", false, "", 0}},
         {{"*", 0, true, {"S1234567890ABCDEF"}}}},
        {"empty ids still make a group",
         {{true, "", true, "srv", 7000}, {true, "  ", true, "srv", 7000}},
         {{"srv", 7000, false, {}}}},
        {"custom and default",
         {{true, "111111111", false, "srv", 7000},
          {true, "222222222", true, "srv", 7000},
          {true, "333333333", true, "   ", 7000}},
         {{"*", 0, true, {"111111111", "333333333"}}, {"srv", 7000, false, {"222222222"}}}},
        {"without Internet ID", {{false, "123456789", true, "srv", 7000}}, {}},
    };
    for (const GroupingCase& c : cases) {
        // owned keeps the connections alive for one case, while groupConnections takes raw
        // pointers.
        std::vector<std::unique_ptr<TConnection>> owned;
        QList<TConnection*> connections;
        for (const GroupConnection& g : c.connections) {
            owned.push_back(std::make_unique<TConnection>());
            TConnection& connection = *owned.back();
            connection.use_internet_id = g.useInternetId;
            connection.peer_id = QString::fromLatin1(g.peerId);
            connection.use_custom_inet_server = g.custom;
            connection.inet_server = QString::fromLatin1(g.server);
            connection.inet_id_port = g.port;
            connections << &connection;
        }
        const QList<TCheckIDStateThread::TMyIdServer> groups =
            TCheckIDStateThread::groupConnections(connections);
        ASSERT_EQ(groups.size(), c.groups.size()) << c.name;
        for (int i = 0; i < groups.size(); ++i) {
            const ExpectedGroup& e = c.groups[i];
            const QString host = QString::fromLatin1(e.host) == QLatin1String("*")
                                     ? QStringLiteral("id.default.test")
                                     : QString::fromLatin1(e.host);
            EXPECT_EQ(groups[i].host, host) << c.name;
            EXPECT_EQ(groups[i].port, e.port) << c.name;
            EXPECT_EQ(groups[i].isDefault, e.isDefault) << c.name;
            QStringList ids = groups[i].ids.values();
            ids.sort();
            EXPECT_EQ(ids, e.ids) << c.name;
        }
    }
    qunsetenv(GlobalConst::IdServerVariable);
}

// --- answers --------------------------------------------------------------------------

TEST(IdStateAnswers, OnlyLinesWithExactlyOneEqualsSignAreKept)
{
    // A thread over an empty server, fed messages directly through processMsg, with no network
    // involved.
    TCheckIDStateThread::TMyIdServer server;
    TCheckIDStateThread thread(server, true);
    TTCPSocket socket; // never started: processMsg only asks the transport to stop
    TMsgTransportThread transport(socket, 0);

    // A code one past StateRecord must be ignored: no result flag, no states.
    TMyMessage other;
    other.code = IdServerCode::StateRecord + 1;
    other.data = TPeerCodec::utf16LineList({QStringLiteral("A=1")});
    thread.processMsg(other, transport);
    EXPECT_FALSE(thread.resultReceived);
    EXPECT_TRUE(thread.states.isEmpty());

    // Only lines with exactly one '=' are kept: "D=1=2", "E" and the empty line are dropped. "C="
    // keeps an empty value, and the later "A=0" replaces "A=1".
    TMyMessage answer;
    answer.code = IdServerCode::StateRecord;
    answer.data = TPeerCodec::utf16LineList(
        {QStringLiteral("A=1"), QStringLiteral("B=0"), QStringLiteral("C="),
         QStringLiteral("D=1=2"), QStringLiteral("E"), QString(), QStringLiteral("A=0")});
    thread.processMsg(answer, transport);
    EXPECT_TRUE(thread.resultReceived);
    const QMap<QString, QString> expected{{QStringLiteral("A"), QStringLiteral("0")},
                                          {QStringLiteral("B"), QStringLiteral("0")},
                                          {QStringLiteral("C"), QString()}};
    EXPECT_EQ(thread.states, expected);
}

} // namespace
