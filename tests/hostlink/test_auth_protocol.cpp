// The dialogue object on its own, without a network: dispatch per message code,
// the window queue, request building, the choice of the request kind, the session
// key handler and the error table.

#include <gtest/gtest.h>

#include <QMutexLocker>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/global_viewer.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_message.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_qt.h"

namespace {

// Fills msg as the host would send it.
void setMessage(TMyMessage& msg, int code, int int32Param = 0,
                const QByteArray& payload = QByteArray())
{
    // Only code, int_32_param and data are set. Tests that need int_param set it afterwards.
    msg.code = code;
    msg.int_32_param = int32Param;
    msg.data = payload;
}

// What the object queued for the host.
struct TSent
{
    // Holds copies of the queued fields, because takeHostCodes clears the queue after reading it.
    int code = 0;
    int int_32_param = 0;
    QString string_param;
    QString string_param_2;
    QByteArray data;
};

// Takes the messages queued for the host.
QList<int> takeHostCodes(TMyViewerAuth& auth, QList<TSent>* messages = nullptr)
{
    QList<int> codes;
    // Reads the queue under hostQueueLock and releases the lock before calling
    // clearOutputMessages.
    QMutexLocker locker(&auth.hostQueueLock);
    for (TMyMessage* msg : auth.hostQueue) {
        codes << msg->code;
        if (messages)
            messages->append(TSent{msg->code, msg->int_32_param, msg->string_param,
                                   msg->string_param_2, msg->data});
    }
    locker.unlock();
    auth.clearOutputMessages();
    return codes;
}

class AuthProtocolTest : public ::testing::Test
{
protected:
    // Creates the global connection manager only if no earlier test did. Each test then adds a
    // fresh connection, whose id the auth objects look up.
    void SetUp() override
    {
        if (!GlobalViewer::ConnectionManager)
            GlobalViewer::ConnectionManager = new TConnectionManager();
        connection = new TConnection();
        connectionId = connection->runtimeId;
        ASSERT_TRUE(GlobalViewer::ConnectionManager->addConnection(*connection));
    }
    void TearDown() override
    {
        // Removes any key a test registered under the connection, then deletes the connection by
        // its id.
        TMyEncryption::removeOpenSSLKey(connection->keyHandle);
        GlobalViewer::ConnectionManager->deleteConnection(connectionId);
    }

    TConnection* connection = nullptr;
    QString connectionId;
};

TEST_F(AuthProtocolTest, AuthKindTable)
{
    struct TCase
    {
        int priority;
        int mask;
        int kind;
    };
    // Bit 1 is the single password and bit 2 is user and password. Priority 0 takes bit 2 when
    // both are offered, so mask 3 gives 2, while priority 1 gives 1 and priority 2 gives 2.
    // Priorities 3 and 4 need bits 4 and 8, priority 5 gives 0 even for mask 15, and a connection
    // id not in the catalogue gives 0.
    const TCase cases[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 3, 2}, {0, 4, 0}, {0, 8, 0}, {0, 0, 0},  {1, 1, 1}, {1, 2, 0},
        {1, 3, 1}, {1, 4, 0}, {1, 8, 0}, {1, 0, 0}, {2, 1, 0}, {2, 2, 2},  {2, 3, 2}, {2, 4, 0},
        {2, 8, 0}, {2, 0, 0}, {3, 4, 4}, {3, 1, 0}, {4, 8, 8}, {5, 15, 0},
    };
    TMyViewerAuthQt auth(connectionId, false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("priority %1 mask %2").arg(c.priority).arg(c.mask).toStdString());
        connection->priority_auth_kind = c.priority;
        const int mask = c.mask;
        EXPECT_EQ(auth.calcAuthKind(mask), c.kind);
    }
    TMyViewerAuthQt orphan(QStringLiteral("{gone}"), false);
    EXPECT_EQ(orphan.calcAuthKind(3), 0);
}

TEST_F(AuthProtocolTest, ErrorTable)
{
    struct TCase
    {
        int error;
        long long intParam;
        int state;
    };
    // Code 4 carries the error in int_32_param and the extra value in int_param. Error 1003 with 7
    // or -1 gives 10170. Zero and negative errors fall to 10150 like any unknown one.
    const TCase cases[] = {{1001, 0, 10020},  {1002, 0, 10010}, {1003, 0, 10060}, {1003, 7, 10170},
                           {1003, -1, 10170}, {1004, 0, 10050}, {1005, 0, 10070}, {1006, 0, 10080},
                           {1007, 0, 10090},  {1008, 0, 10130}, {1009, 0, 10140}, {999, 0, 10150},
                           {0, 0, 10150},     {-4, 0, 10150}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.error);
        for (bool interactive : {false, true}) {
            TMyViewerAuth auth(connectionId, interactive);
            // busy is set first so that the check below shows the error handler clears it.
            auth.busy = true;
            TMyMessage msg;
            setMessage(msg, 4, c.error);
            msg.int_param = c.intParam;
            // Silent mode ends the dialogue on every error; the window goes on.
            EXPECT_EQ(auth.processPeerMessage(msg), interactive);
            EXPECT_EQ(auth.state, c.state);
            EXPECT_FALSE(auth.busy);
        }
    }
}

TEST_F(AuthProtocolTest, DispatchPerCode)
{
    struct TCase
    {
        int code;
        bool silentResult;
        bool interactiveResult;
        bool copiedForWindow;
    };
    // Codes 2 and 10 need more set-up and have their own tests.
    const TCase cases[] = {
        {5, true, true, true},    {6, true, true, false},   {11, false, true, true},
        {14, false, false, true}, {15, false, false, true}, {99, true, true, true},
        {-3, true, true, true},   {9, true, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.code);
        TMyViewerAuth silent(connectionId, false);
        TMyMessage msg;
        setMessage(msg, c.code);
        EXPECT_EQ(silent.processPeerMessage(msg), c.silentResult);
        TMyViewerAuth window(connectionId, true);
        EXPECT_EQ(window.processPeerMessage(msg), c.interactiveResult);
        TMyMessage copy;
        EXPECT_EQ(window.readMsgUI(copy), c.copiedForWindow);
        if (c.copiedForWindow) {
            EXPECT_EQ(copy.code, c.code);
        }
        // A second read finds nothing, so each message is copied for the window at most once.
        EXPECT_FALSE(window.readMsgUI(copy));
        if (c.code == 5) {
            EXPECT_EQ(silent.state, 90);
            EXPECT_EQ(window.state, 90);
        }
    }
}

TEST_F(AuthProtocolTest, VersionQuestionsAreAnswered)
{
    TMyViewerAuth auth(connectionId, true);
    TMyMessage ask;
    setMessage(ask, 6);
    EXPECT_TRUE(auth.processPeerMessage(ask));
    EXPECT_TRUE(auth.busy);
    QList<TSent> sent;
    // The question (6) is answered with the viewer's version as code 8 carrying data. The host's
    // version (8) is answered with 9, and neither goes to the window queue.
    EXPECT_EQ(takeHostCodes(auth, &sent), QList<int>{8});
    EXPECT_FALSE(sent.value(0).data.isEmpty());
    TMyMessage version;
    setMessage(version, 8);
    EXPECT_TRUE(auth.processPeerMessage(version));
    EXPECT_EQ(takeHostCodes(auth), QList<int>{9});
    TMyMessage none;
    EXPECT_FALSE(auth.readMsgUI(none));
}

TEST_F(AuthProtocolTest, BeginAuthBuildsTheRequests)
{
    TMyViewerAuth auth(connectionId, true);
    TMyViewerAuthCredentials creds;
    creds.password = QStringLiteral("pw1");
    creds.my_user_name = QStringLiteral("user");
    creds.my_user_password = QStringLiteral("pw2");
    // Kind 1 puts the password in string_param and kind 2 puts the user's password in string_param
    // and the user in string_param_2. Both set state 600 and busy.
    ASSERT_TRUE(auth.beginAuth(creds, 1));
    EXPECT_EQ(auth.state, 600);
    EXPECT_TRUE(auth.busy);
    ASSERT_TRUE(auth.beginAuth(creds, 2));
    QList<TSent> sent;
    EXPECT_EQ(takeHostCodes(auth, &sent), (QList<int>{3, 3}));
    EXPECT_EQ(sent[0].int_32_param, 1);
    EXPECT_EQ(sent[0].string_param, QStringLiteral("pw1"));
    EXPECT_EQ(sent[1].int_32_param, 2);
    EXPECT_EQ(sent[1].string_param, QStringLiteral("pw2"));
    EXPECT_EQ(sent[1].string_param_2, QStringLiteral("user"));
    // Kinds 0, 4 and 8 are refused without queueing anything, yet authKind still records the kind
    // asked for.
    for (int kind : {0, 4, 8}) {
        EXPECT_FALSE(auth.beginAuth(creds, kind));
        EXPECT_EQ(auth.authKind, kind);
    }
    EXPECT_TRUE(takeHostCodes(auth).isEmpty());
    // beginAuthNoUI takes the credentials of the object.
    auth.setAuthCredentials(creds);
    // Only kind 1 of these three is sent, so exactly one request (3) is queued.
    EXPECT_TRUE(auth.beginAuthNoUI(1));
    EXPECT_FALSE(auth.beginAuthNoUI(4));
    EXPECT_FALSE(auth.beginAuthNoUI(3));
    EXPECT_EQ(takeHostCodes(auth), QList<int>{3});
}

TEST_F(AuthProtocolTest, SessionKeyNeedsTheHostKeyCheckAndASentRequest)
{
    const QByteArray key(32, 'k');
    TMyMessage msg;
    setMessage(msg, 10, 0, key);
    // Setup 0 meets both conditions. Setup 1 skips the host key check and setup 2 has no request
    // sent, and either one alone makes the key be refused with nothing queued.
    for (int setup = 0; setup < 3; ++setup) {
        TMyViewerAuthQt auth(connectionId, false);
        auth.hostKeyChecked = setup != 1;
        auth.requestSent = setup != 2;
        if (setup == 0) {
            EXPECT_TRUE(auth.processPeerMessage(msg));
            EXPECT_TRUE(auth.keyReceived);
            EXPECT_EQ(auth.state, 30);
            // The key is removed and the handle reset so the next setups start from handle 0.
            TMyEncryption::removeOpenSSLKey(connection->keyHandle);
            connection->keyHandle = 0;
        } else {
            EXPECT_FALSE(auth.processPeerMessage(msg));
            EXPECT_FALSE(auth.keyReceived);
            EXPECT_EQ(connection->keyHandle, 0u);
            EXPECT_TRUE(takeHostCodes(auth).isEmpty());
        }
    }
}

TEST_F(AuthProtocolTest, SessionKeyHandlerRegistersAcknowledgesAndReplaces)
{
    // With SavePass off, taking the key clears the stored password, as checked below.
    connection->SavePass = false;
    connection->setPassword(QStringLiteral("to-forget"));
    const unsigned earlier = TMyEncryption::addOpenSSLKey(QByteArray(32, 'o'));
    connection->keyHandle = earlier;
    TMyViewerAuthQt auth(connectionId, false);
    auth.hostKeyChecked = true;
    auth.requestSent = true;
    const QByteArray key =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    TMyMessage msg;
    setMessage(msg, 10, 0, key);
    ASSERT_TRUE(auth.processPeerMessage(msg));
    QByteArray stored;
    ASSERT_TRUE(TMyEncryption::getOpenSSLKey(connection->keyHandle, stored));
    EXPECT_EQ(stored, key);
    EXPECT_FALSE(TMyEncryption::getOpenSSLKey(earlier, stored));
    EXPECT_TRUE(connection->password().isEmpty());
    QList<TSent> sent;
    // The only reply is the acknowledgement (7). Its string_param is a lower-case braced UUID, and
    // its data is that UUID encrypted with the new key.
    ASSERT_EQ(takeHostCodes(auth, &sent), QList<int>{7});
    const QString uuid = sent[0].string_param;
    EXPECT_TRUE(uuid.startsWith('{') && uuid.endsWith('}'));
    EXPECT_EQ(uuid, uuid.toLower());
    QString decrypted;
    ASSERT_TRUE(TMyEncryption::decryptStrUtf16(connection->keyHandle, sent[0].data, decrypted));
    EXPECT_EQ(decrypted, uuid);
}

TEST_F(AuthProtocolTest, SessionKeyOfAWrongLengthOrForAGoneConnectionChangesNothing)
{
    for (int length : {31, 33}) {
        TMyViewerAuthQt auth(connectionId, false);
        auth.hostKeyChecked = true;
        auth.requestSent = true;
        TMyMessage msg;
        setMessage(msg, 10, 0, QByteArray(length, 'x'));
        EXPECT_FALSE(auth.processPeerMessage(msg));
        EXPECT_FALSE(auth.keyReceived);
        EXPECT_EQ(connection->keyHandle, 0u);
        EXPECT_TRUE(takeHostCodes(auth).isEmpty());
    }
    // For an id not in the catalogue, a valid 32-byte key is still refused and the state stays at
    // 600.
    TMyViewerAuthQt orphan(QStringLiteral("{gone}"), false);
    orphan.hostKeyChecked = true;
    orphan.requestSent = true;
    orphan.state = 600;
    TMyMessage msg;
    setMessage(msg, 10, 0, QByteArray(32, 'x'));
    EXPECT_FALSE(orphan.processPeerMessage(msg));
    EXPECT_EQ(orphan.state, 600);
}

TEST_F(AuthProtocolTest, InteractiveOpeningGoesToTheWindow)
{
    TMyViewerAuthQt auth(connectionId, true);
    TMyMessage msg;
    // In interactive mode the opening (2) only records the offered kind, here 3, and passes the
    // message to the window. Nothing is sent to the host.
    setMessage(msg, 2, 3);
    EXPECT_TRUE(auth.processPeerMessage(msg));
    EXPECT_EQ(auth.authKind, 3);
    EXPECT_TRUE(takeHostCodes(auth).isEmpty());
    TMyMessage copy;
    ASSERT_TRUE(auth.readMsgUI(copy));
    EXPECT_EQ(copy.code, 2);
    EXPECT_EQ(copy.int_32_param, 3);
}

} // namespace
