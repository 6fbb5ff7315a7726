/*
 * Unit tests for the server-connection record and its list container, run directly in memory
 * without a network. Records are serialized through recordText, which sorts attributes, and
 * compared with whole expected texts built by textOf, so an added, dropped or reordered element
 * fails the comparison. The record tests cover what the stored form keeps, how the port is read
 * back, the password encryption round trip, assign and the two message queues. The context tests
 * cover id lookup, queuing content requests, merging an edited list into a live one, and the
 * viewer context's sign-in settings and their stored form.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/support_catalogue.h"
#include "foundations/common_utils.h"
#include "hostlink/my_message.h"

namespace {

// Sorting the attributes lets expected texts list them in one fixed order; a failed serialize is
// reported as a test failure, but the text is still returned and compared.
QByteArray recordText(TMyXmlBase& record)
{
    QByteArray text;
    EXPECT_TRUE(record.serialize(text));
    return sortedAttributes(text);
}

// Only id and caption are set; the callers append the heap record to a context's servers list and
// never delete it themselves.
TSyncServerConnect* server(const QString& id, const QString& caption)
{
    auto* record = new TSyncServerConnect();
    record->id = id;
    record->caption = caption;
    return record;
}

} // namespace

// The same record is serialized twice, first with storeSecrets left at its default, where pwd
// comes out empty, then with storeSecrets set, where the encrypted pwd is written as it stands. In
// both forms sid is written empty and loggedOn does not appear, so session state stays out of the
// stored form.
TEST(ServerRecord, StoredFormKeepsThePasswordOnlyWhenAskedAndNeverTheSessionId)
{
    TSyncServerConnect record;
    record.id = QStringLiteral("{s}");
    record.caption = QStringLiteral("Office");
    record.host = QStringLiteral("ab.example");
    record.pwd = QStringLiteral("ENC");
    record.sid = QStringLiteral("SID");
    record.certificate = QByteArray("PEM");
    record.loggedOn = true;
    // head is const, so each expectation appends its own tail to a fresh copy; the port line shows
    // the value written for a record whose port was never set.
    const QStringList head{
        "<?xml version='1.0'?>",      "<server_connect id=\"{s}\" version=\"70250\">",
        " <caption>Office</caption>", " <host>ab.example</host>",
        " <port>5655</port>",         " <use_ip_v_6>false</use_ip_v_6>"};
    EXPECT_EQ(recordText(record), textOf(QStringList(head) << " <pwd></pwd>"
                                                           << " <sid></sid>"
                                                           << " <certificate>UEVN</certificate>"
                                                           << "</server_connect>"));
    // storeSecrets is the only change between the two serializations, so the pwd line is the only
    // difference between the two texts.
    record.storeSecrets = true;
    EXPECT_EQ(recordText(record), textOf(QStringList(head) << " <pwd>ENC</pwd>"
                                                           << " <sid></sid>"
                                                           << " <certificate>UEVN</certificate>"
                                                           << "</server_connect>"));
}

TEST(ServerRecord, PortReadingRules)
{
    // Each row is read into a fresh record: an explicit 0 is kept as read, while a missing, empty
    // or non-numeric port leaves 5655, the value a new record writes in the test above.
    struct
    {
        const char* xml;
        int port;
    } cases[] = {
        {"<server_connect><port>0</port></server_connect>", 0},
        {"<server_connect/>", 5655},
        {"<server_connect><port></port></server_connect>", 5655},
        {"<server_connect><port>x</port></server_connect>", 5655},
        {"<server_connect><port>443</port></server_connect>", 443},
    };
    for (const auto& c : cases) {
        TSyncServerConnect record;
        record.unSerialize(c.xml);
        // Streaming c.xml names the failing row in the report.
        EXPECT_EQ(record.port, c.port) << c.xml;
    }
}

// setPassword stores an encrypted form in pwd. Two calls with the same text give different pwd
// values that both decrypt to that text, so comparing pwd strings cannot tell whether two
// passwords match.
TEST(ServerRecord, PasswordIsEncryptedAnewEachTime)
{
    TSyncServerConnect record;
    record.setPassword(QStringLiteral("sign-in"));
    const QString first = record.pwd;
    record.setPassword(QStringLiteral("sign-in"));
    EXPECT_NE(record.pwd, first);
    EXPECT_EQ(record.password(), QStringLiteral("sign-in"));
    // Restoring the earlier ciphertext shows that it still decrypts: every encryption stays
    // readable, not only the latest one.
    record.pwd = first;
    EXPECT_EQ(record.password(), QStringLiteral("sign-in"));
    // An empty password is stored as an empty pwd rather than being encrypted.
    record.setPassword(QString());
    EXPECT_EQ(record.pwd, QString());
    // A pwd that cannot be decrypted reads back as an empty password instead of failing.
    record.pwd = QStringLiteral("garbage");
    EXPECT_EQ(record.password(), QString());
}

// assign takes id, settings, sid, login and password from the source but none of its connection
// state. The source's loggedOn and lastError (80) are not carried over, and the target's own
// keyAccepted and queued message survive.
TEST(ServerRecord, AssignCopiesSettingsLoginAndPasswordButNoState)
{
    TSyncServerConnect source;
    source.caption = QStringLiteral("c");
    source.port = 1;
    source.sid = QStringLiteral("sid");
    source.login = QStringLiteral("user");
    source.setPassword(QStringLiteral("pw"));
    source.loggedOn = true;
    source.lastError = 80;

    TSyncServerConnect target;
    target.keyAccepted = true;
    TMyMessage message;
    // One message is queued before assign, so the size check at the end shows that assign leaves
    // outQueue alone.
    target.send(&message);
    target.assign(source);
    EXPECT_EQ(target.id, source.id);
    EXPECT_EQ(target.caption, QStringLiteral("c"));
    EXPECT_EQ(target.port, 1);
    EXPECT_EQ(target.sid, QStringLiteral("sid"));
    EXPECT_EQ(target.login, QStringLiteral("user"));
    EXPECT_EQ(target.password(), QStringLiteral("pw"));
    // The password arrives as a new encryption: pwd differs from the source while password() gives
    // the same text.
    EXPECT_NE(target.pwd, source.pwd);
    EXPECT_FALSE(target.loggedOn);
    EXPECT_EQ(target.lastError, 0);
    EXPECT_TRUE(target.keyAccepted);
    EXPECT_EQ(target.outQueue.size(), 1);
}

// send queues a copy, so changing code after send leaves 100 in the queue, and a null message
// queues nothing. read takes one message off inQueue and hands it to the caller, who deletes it.
TEST(ServerRecord, QueuesHoldCopies)
{
    TSyncServerConnect record;
    record.send(nullptr);
    EXPECT_TRUE(record.outQueue.isEmpty());
    TMyMessage message;
    message.code = 100;
    message.data = QByteArray("x");
    record.send(&message);
    message.code = 7;
    ASSERT_EQ(record.outQueue.size(), 1);
    EXPECT_EQ(record.outQueue[0]->code, 100);
    EXPECT_EQ(record.outQueue[0]->data, QByteArray("x"));

    // received starts at a stack object, so the null after the failed read shows that read
    // overwrote the out-pointer.
    TMyMessage* received = &message;
    EXPECT_FALSE(record.read(received));
    EXPECT_EQ(received, nullptr);
    record.inQueue.append(new TMyMessage());
    record.inQueue.append(new TMyMessage());
    ASSERT_TRUE(record.read(received));
    delete received;
    EXPECT_EQ(record.inQueue.size(), 1);
    // Both queues are emptied by this one call, and the record ends up not connected.
    record.clearMsgInputQueues();
    EXPECT_TRUE(record.inQueue.isEmpty());
    EXPECT_TRUE(record.outQueue.isEmpty());
    EXPECT_FALSE(record.getConnected());
}

// Ids are compared without case, so "{AA}" matches both records and the lookup returns the earlier
// one in list order.
TEST(ServerContext, LookUpIgnoresCase)
{
    TSyncServerConnectContext context;
    context.servers << server(QStringLiteral("{Aa}"), QStringLiteral("first"))
                    << server(QStringLiteral("{aa}"), QStringLiteral("second"));
    EXPECT_EQ(context.getServerConnectById(QStringLiteral("{AA}")), context.servers[0]);
    EXPECT_EQ(context.getServerConnectById(QStringLiteral("{b}")), nullptr);
    context.clearServers();
    EXPECT_TRUE(context.servers.isEmpty());
}

// requestABList finds the record by id ignoring case ("{s}" reaches "{S}") and queues a content
// request on it. An unknown id queues nothing anywhere.
TEST(ServerContext, ContentRequestIsQueuedOnTheNamedServer)
{
    TSyncServerConnectContext context;
    context.servers << server(QStringLiteral("{S}"), QStringLiteral("s"));
    QList<QString> ids{QStringLiteral("a"), QStringLiteral("b")};
    context.requestABList(QStringLiteral("{s}"), ids);
    context.requestABList(QStringLiteral("{unknown}"), ids);
    // The single-id overload makes a message of its own, so the two accepted calls leave two
    // queued messages.
    context.requestABList(QStringLiteral("{S}"), QStringLiteral("c"));
    TSyncServerConnect* record = context.servers[0];
    ASSERT_EQ(record->outQueue.size(), 2);
    EXPECT_EQ(record->outQueue[0]->code, 510);
    // The list overload packs both ids into one message body.
    EXPECT_EQ(record->outQueue[0]->data, QByteArray::fromHex("fffe61000d000a0062000d000a00"));
    EXPECT_EQ(record->outQueue[1]->data, QByteArray::fromHex("fffe63000d000a00"));
}

// assignServers merges an edited list into the live one. Matching records keep their live object,
// logged-on state and queues and take the edited settings and password. Live records absent from
// the edited list are dropped, and edited records with no live match are added. Here "{a}" stays
// first, "{gone}" and "{C}" are dropped, and "{c}" and "{new}" follow in the edited order.
TEST(ServerContext, MergeKeepsLiveRecordsAndFollowsTheSource)
{
    TSyncServerConnectContext live;
    live.servers << server(QStringLiteral("{a}"), QStringLiteral("old a"))
                 << server(QStringLiteral("{gone}"), QStringLiteral("gone"))
                 << server(QStringLiteral("{C}"), QStringLiteral("old c"));
    // The raw pointer is kept to check that the very same object survives the merge with its
    // state.
    TSyncServerConnect* a = live.servers[0];
    a->loggedOn = true;
    a->inQueue.append(new TMyMessage());

    TSyncServerConnectContext edited;
    edited.servers << server(QStringLiteral("{c}"), QStringLiteral("new c"))
                   << server(QStringLiteral("{a}"), QStringLiteral("new a"))
                   << server(QStringLiteral("{new}"), QStringLiteral("new"));
    // The password is set only on the edited copy, so finding it on a proves that the merge
    // carries it over.
    edited.servers[1]->setPassword(QStringLiteral("pw"));
    live.assignServers(edited);

    ASSERT_EQ(live.servers.size(), 3);
    EXPECT_EQ(live.servers[0], a);
    EXPECT_EQ(a->caption, QStringLiteral("new a"));
    EXPECT_EQ(a->password(), QStringLiteral("pw"));
    EXPECT_TRUE(a->loggedOn);
    EXPECT_EQ(a->inQueue.size(), 1);
    // "{C}" differs from "{c}" in case: a different record for the merge.
    EXPECT_EQ(live.servers[1]->id, QStringLiteral("{c}"));
    EXPECT_EQ(live.servers[2]->id, QStringLiteral("{new}"));
}

// Reading a context that has no server list element clears the existing list instead of keeping
// the old entries. Serializing the now empty list writes an empty qor_servers element.
TEST(ServerContext, StoredFormWithoutServerListEmptiesIt)
{
    TSyncServerConnectContext context;
    context.servers << server(QStringLiteral("{a}"), QStringLiteral("a"));
    context.unSerialize("<server_connect_context/>");
    EXPECT_TRUE(context.servers.isEmpty());
    EXPECT_EQ(recordText(context),
              textOf({"<?xml version='1.0'?>", "<server_connect_context version=\"70250\">",
                      " <qor_servers/>", "</server_connect_context>"}));
}

// A new viewer context has no servers and empty sign-in settings, and both of its timers exist but
// are not running.
TEST(ViewerServerContext, ConstructedIdleWithSignInSettingsEmpty)
{
    TSyncServerConnectContextOfViewer context;
    EXPECT_TRUE(context.servers.isEmpty());
    EXPECT_EQ(context.logonUserName, QString());
    EXPECT_EQ(context.logonPassword, QString());
    EXPECT_EQ(context.selectedConnectId, QString());
    EXPECT_FALSE(context.autoSignIn);
    ASSERT_NE(context.processTimer, nullptr);
    ASSERT_NE(context.reconnectTimer, nullptr);
    EXPECT_FALSE(context.processTimer->isActive());
    EXPECT_FALSE(context.reconnectTimer->isActive());
}

// Each row serializes a context and reads the text into a fresh one. The record's password is
// written only when logonPassword is set and selectedConnectId names that record, matched ignoring
// case ("{S1}" finds "{s1}"); "{s2}" names no record, so nothing is kept there. logonPassword and
// selectedConnectId round-trip in every row.
TEST(ViewerServerContext, SignInPasswordReachesTheFileOnlyWhenSavedAndTheSessionIdNever)
{
    struct
    {
        const char* name;
        QString logonPassword;
        QString selected;
        bool kept;
    } cases[] = {
        {"saved, selected", QStringLiteral("pw"), QStringLiteral("{S1}"), true},
        {"not saved", QString(), QStringLiteral("{s1}"), false},
        {"saved, other server", QStringLiteral("pw"), QStringLiteral("{s2}"), false},
    };
    for (const auto& c : cases) {
        TSyncServerConnectContextOfViewer context;
        context.servers << server(QStringLiteral("{s1}"), QStringLiteral("one"));
        // The record holds both a password and a sid, so each row shows which of the two reach the
        // text.
        context.servers[0]->setPassword(QStringLiteral("session"));
        context.servers[0]->sid = QStringLiteral("sid");
        context.logonPassword = c.logonPassword;
        context.selectedConnectId = c.selected;
        QByteArray text;
        ASSERT_TRUE(context.serialize(text));
        TSyncServerConnectContextOfViewer copy;
        copy.unSerialize(text);
        ASSERT_EQ(copy.servers.size(), 1) << c.name;
        EXPECT_EQ(copy.servers[0]->password(), c.kept ? QStringLiteral("session") : QString())
            << c.name;
        // The session id is kept in memory only, also with a saved password.
        EXPECT_EQ(copy.servers[0]->sid, QString()) << c.name;
        EXPECT_EQ(copy.logonPassword, c.logonPassword) << c.name;
        EXPECT_EQ(copy.selectedConnectId, c.selected) << c.name;
        // In memory the live record keeps both.
        EXPECT_EQ(context.servers[0]->password(), QStringLiteral("session")) << c.name;
    }
}

// assign copies the server list and the sign-in settings, but not sessionPassword, which stays
// empty on the target even though the source had one.
TEST(ViewerServerContext, AssignCopiesTheStoredForm)
{
    TSyncServerConnectContextOfViewer stored;
    stored.servers << server(QStringLiteral("{s1}"), QStringLiteral("one"));
    stored.logonUserName = QStringLiteral("op");
    stored.logonPassword = QStringLiteral("pw");
    stored.selectedConnectId = QStringLiteral("{s1}");
    stored.autoSignIn = true;
    stored.sessionPassword = QStringLiteral("not stored");
    TSyncServerConnectContextOfViewer live;
    live.assign(stored);
    ASSERT_EQ(live.servers.size(), 1);
    EXPECT_EQ(live.servers[0]->caption, QStringLiteral("one"));
    EXPECT_EQ(live.logonUserName, QStringLiteral("op"));
    EXPECT_EQ(live.logonPassword, QStringLiteral("pw"));
    EXPECT_TRUE(live.autoSignIn);
    EXPECT_EQ(live.sessionPassword, QString());
}
