// The main window's periodic rounds against the test host: keep-alive (5) to every
// logged-on connection, logging off after unanswered keep-alives, and system
// information (26) for the logged-on rows of the current folder. The window's clock
// is replaced, so a round is one call instead of a minute's wait.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"
#include "hostlink/my_encryption.h"
#include "hostlink/transport_context_manager.h"
#include "peers/shared_session_key.h"
#include "peers/test_host.h"
#include "ui/address_book_ui_controller.h"
#include "ui/mainwindow.h"
#include "ui/support_ui.h"

namespace {

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

class KeepAliveRoundsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        data = std::make_unique<TUiDataFolder>(dir.path());
        ASSERT_TRUE(writeUiTextFile(data->booksPath() + "general_ab.xml", generalBookFixture()));
        const QString lab = dir.filePath("lab.xml");
        ASSERT_TRUE(writeUiTextFile(lab, labBookFixture()));
        ASSERT_TRUE(writeOptionsFixture(data->configPath() + "config.xml", lab));
        ASSERT_TRUE(host.start());
        window = std::make_unique<MainWindow>(nullptr);
        GlobalViewer::AppMainForm = window.get();
        window->setTickSource([this]() { return now; });
        baselineThreads = threadCount();
    }

    void TearDown() override
    {
        settle();
        for (unsigned handle : keys)
            TMyEncryption::removeOpenSSLKey(handle);
        window.reset();
        host.stop();
        data.reset();
    }

    TConnection* byCaption(const QString& caption)
    {
        for (TConnection* connection : GlobalViewer::ConnectionManager->connections()) {
            if (connection->Caption == caption)
                return connection;
        }
        return nullptr;
    }

    // Points a fixture connection at the test host and marks it logged on with a key
    // the host shares.
    TConnection* logOn(const QString& caption)
    {
        TConnection* connection = byCaption(caption);
        EXPECT_NE(connection, nullptr) << caption.toStdString();
        if (!connection)
            return nullptr;
        {
            QMutexLocker locker(connection->recordLock);
            connection->PeerHost = QStringLiteral("127.0.0.1");
            connection->Port = host.port();
            if (connection->hostVersion)
                connection->hostVersion->version = host.hostOptions().hostVersion;
        }
        keys.append(shareSessionKey(host, *connection));
        connection->loggedOn = true;
        return connection;
    }

    // One tick at the given clock reading; waits until the host has finished the
    // sessions expected so far and every command thread has been released.
    void tick(qint64 at, int finishedSoFar)
    {
        now = at;
        window->timerProcessorHandler();
        ASSERT_TRUE(host.waitForFinishedSessions(finishedSoFar, 30000));
        settle();
        EXPECT_EQ(host.finishedSessionCount(), finishedSoFar);
    }

    void settle()
    {
        EXPECT_TRUE(processEventsUntil(
            [&]() {
                return GlobalViewer::ContextManager->contextCount() == 0 &&
                       threadCount() <= baselineThreads;
            },
            20000));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList sessionsOf(int command)
    {
        QStringList ids;
        for (const TTestHostSessionRecord& record : host.sessions()) {
            if (record.command == command)
                ids.append(record.connectionLine);
        }
        return ids;
    }

    QTemporaryDir dir;
    std::unique_ptr<TUiDataFolder> data;
    TTestHost host;
    std::unique_ptr<MainWindow> window;
    QList<unsigned> keys;
    qint64 now = 0;
    int baselineThreads = 0;
};

struct KeepAliveCase
{
    const char* name;
    bool hostAnswers;
    // After rounds 1 to 4: logged on, missed count, keep-alives the host has seen.
    bool loggedOn[4];
    int missed[4];
    int sent[4];
};

void PrintTo(const KeepAliveCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeepAliveTest : public KeepAliveRoundsTest,
                      public ::testing::WithParamInterface<KeepAliveCase>
{
};

TEST_P(KeepAliveTest, FourthRoundLogsOffAHostThatNeverAnswers)
{
    const KeepAliveCase& c = GetParam();
    TCommandBehaviour behaviour;
    behaviour.noBody = !c.hostAnswers; // R = -1: the host takes the command, answers nothing
    host.setCommandBehaviour(behaviour);
    TConnection* pc2 = logOn(QStringLiteral("PC2"));
    ASSERT_NE(pc2, nullptr);
    const QString id = pc2->runtimeId;
    for (int round = 0; round < 4; ++round) {
        tick(60001LL * (round + 1), c.sent[round]);
        TConnection* found = GlobalViewer::ConnectionManager->getConnectionById(id);
        ASSERT_EQ(found, pc2);
        EXPECT_EQ(found->loggedOn, c.loggedOn[round]) << "round " << round + 1;
        EXPECT_EQ(found->missedKeepAlives.load(), c.missed[round]) << "round " << round + 1;
    }
    QStringList expected;
    for (int i = 0; i < c.sent[3]; ++i)
        expected.append(id);
    EXPECT_EQ(sessionsOf(5), expected);
    // Only the flag falls: the session key stays for a later login to replace.
    QMutexLocker locker(pc2->recordLock);
    EXPECT_NE(pc2->keyHandle, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, KeepAliveTest,
    ::testing::Values(
        KeepAliveCase{"silent", false, {true, true, true, false}, {1, 2, 3, 0}, {1, 2, 3, 3}},
        KeepAliveCase{"answering", true, {true, true, true, true}, {0, 0, 0, 0}, {1, 2, 3, 4}}),
    [](const ::testing::TestParamInfo<KeepAliveCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(KeepAliveRoundsTest, RoundsComeOnlyAfterMoreThanTheirInterval)
{
    TConnection* pc2 = logOn(QStringLiteral("PC2"));
    ASSERT_NE(pc2, nullptr);
    tick(60000, 0);  // exactly a minute: not yet
    tick(60001, 1);  // keep-alive
    tick(120001, 1); // exactly a minute after the last round: not yet
    tick(300000, 2); // keep-alive, system information not yet
    EXPECT_TRUE(sessionsOf(26).isEmpty());
    tick(300001, 3); // system information only, the keep-alive ran a tick ago
    EXPECT_EQ(sessionsOf(26), QStringList{pc2->runtimeId});
}

TEST_F(KeepAliveRoundsTest, SystemInformationGoesOnlyToLoggedOnRowsOfTheCurrentFolder)
{
    // The current folder is General's root: PC2 and PC10 are rows there, Web lies
    // in Office > Servers.
    ASSERT_TRUE(window->controller()->gotoGroup(QStringLiteral("general")));
    TConnection* pc2 = logOn(QStringLiteral("PC2"));
    TConnection* web = logOn(QStringLiteral("Web"));
    TConnection* pc10 = byCaption(QStringLiteral("PC10"));
    ASSERT_TRUE(pc2 && web && pc10);
    EXPECT_FALSE(pc10->loggedOn);
    // The first tick past five minutes runs both rounds: keep-alive to PC2 and Web,
    // system information to PC2 alone.
    tick(300001, 3);
    QStringList keepAlives = sessionsOf(5);
    keepAlives.sort();
    QStringList expected{pc2->runtimeId, web->runtimeId};
    expected.sort();
    EXPECT_EQ(keepAlives, expected);
    EXPECT_EQ(sessionsOf(26), QStringList{pc2->runtimeId});
    EXPECT_EQ(pc2->systemInformation.current_user_name, QStringLiteral("qor-user"));
    EXPECT_TRUE(web->systemInformation.current_user_name.isEmpty());
}

} // namespace
