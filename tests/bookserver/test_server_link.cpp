/*
 * Exercises TSyncServerConnect end to end against the in-process TTestBookServer and, in the last
 * two tests, against the standalone test server program. A connection runs in stages that the
 * tests check in turn. First a plain version exchange, whose reply length, version and reply code
 * decide whether TLS starts. Then the access request 45 and sign-in 50 over TLS, followed by book
 * lists, content requests, edits and change notifications. Each test starts servers and records
 * through the TBookLinkTest fixture, waits with waitSignedIn, processEventsUntil or waitEnded, and
 * compares the record's fields, read under recordLock where the worker thread writes them, with
 * the server's session records.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_codes.h"
#include "foundations/common_utils.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_thread.h"
#include "hostlink/my_message.h"
#include "foundations/global_viewer.h"
#include "foundations/universal_log.h"
#include "peers/refusing_port.h"
#include "support_book_link.h"

namespace {

using ServerLink = TBookLinkTest;

} // namespace

TEST_F(ServerLink, PlainStage)
{
    // announcedLength replaces the length the server puts in front of its version reply; proceeds
    // means TLS comes up and sign-in succeeds, and a case that does not proceed with lastError 0
    // is a quiet end.
    struct
    {
        const char* name;
        bool listening;
        qint64 announcedLength; // -1: the real one
        qint32 serverVersion;
        int replyCode;
        bool emptyVersionData;
        bool noTail;
        int lastError;
        bool proceeds;
    } cases[] = {
        {"nothing listening", false, -1, 70250, 1, false, false, 70, false},
        {"reply length 0", true, 0, 70250, 1, false, false, 80, false},
        {"reply length 1048577", true, 1048577, 70250, 1, false, false, 80, false},
        {"reply length 1048576", true, 1048576, 70250, 1, false, false, 0, true},
        {"version 69159", true, -1, 69159, 1, false, false, 0, false},
        {"version 69160", true, -1, 69160, 1, false, false, 0, true},
        {"reply code 2", true, -1, 70250, 2, false, false, 0, false},
        {"empty version data", true, -1, 70250, 1, true, false, 0, false},
        {"no tail", true, -1, 70250, 1, false, true, 80, false},
    };
    // The cases fix the edges: a reply length of 0 or 1048577 is a broken link (80) while 1048576
    // is accepted, version 69159 ends quietly while 69160 proceeds, and reply code 2 or empty
    // version data end without an error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.announcedReplyLength = c.announcedLength;
        behaviour.serverVersion = c.serverVersion;
        behaviour.versionReplyCode = c.replyCode;
        behaviour.emptyVersionData = c.emptyVersionData;
        behaviour.tail = -123456; // any value is read and ignored
        if (c.noTail)
            behaviour.fault = TBookServerFault::NoTail;
        TTestBookServer* server = nullptr;
        TSyncServerConnect* record = nullptr;
        // Without a listener the record targets refusingPort(), where nothing accepts the
        // connection, which must leave error 70.
        if (c.listening) {
            server = &startServer(behaviour);
            record = &addRecord(*server);
        } else {
            record = &addRecord(QStringLiteral("127.0.0.1"), refusingPort());
        }
        ASSERT_TRUE(record->connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
        if (c.proceeds) {
            // Only the proceeding cases wait for the access request and sign-in and then stop the
            // connection; the others end by themselves.
            ASSERT_TRUE(server->waitForReceived(SyncServerCode::AccessRequest));
            ASSERT_TRUE(waitSignedIn(*record));
            record->disconnectAsync();
        }
        ASSERT_TRUE(waitEnded(*record));
        EXPECT_EQ(record->lastError, c.lastError);
        // The disconnect handler sees the same error, so lastError is set before the context
        // learns of the end.
        EXPECT_EQ(context.lastErrorAtDisconnect, c.lastError);
        if (server) {
            ASSERT_TRUE(server->waitForFinishedSessions(1));
            const TTestBookServerSessionRecord session = server->sessions().value(0);
            // The viewer's version message: code 1 with its own record, kind 6, and the
            // announced length that of the text.
            EXPECT_EQ(session.hello.code, 1);
            EXPECT_EQ(session.helloLength, session.hello.text.size());
            EXPECT_EQ(session.viewerKind, 6);
            EXPECT_EQ(session.tlsUp, c.proceeds);
        }
        if (c.proceeds) {
            // The record keeps the version number the server announced in the plain stage.
            EXPECT_EQ(record->serverVersion.version, c.serverVersion);
        }
    }
}

TEST_F(ServerLink, StoredPortZeroConnectsToTheDefaultPort)
{
    // The server listens on a random loopback address at DefaultPort while the record stores port
    // 0; one accepted connection shows that the zero was replaced by the default.
    const QString address = randomLoopbackAddress();
    TTestBookServer& server = startServer({}, 0, address, TSyncServerConnect::DefaultPort);
    TSyncServerConnect& record = addRecord(address, 0);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    EXPECT_EQ(server.acceptedCount(), 1);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    // The log lines must name the address with port 5655; only the text after each line's "]: "
    // prefix is compared.
    const QString where = address + QStringLiteral(":5655");
    QStringList connecting;
    for (const QString& line : GlobalViewer::Log->getLines()) {
        if (line.contains(where))
            connecting << line.section(QStringLiteral("]: "), 1);
    }
    EXPECT_TRUE(
        connecting.contains(QStringLiteral("Sync server connection. Connecting...: ") + where));
    EXPECT_TRUE(connecting.contains(QStringLiteral("Sync server connection. Connected: ") + where));
    EXPECT_TRUE(connecting.contains(
        QStringLiteral("Sync server connection. Version received: %1 version: 70250").arg(where)));
}

TEST_F(ServerLink, TlsStageOpensWithTheAccessRequest)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    // The session record holds the transport version and, as the first TLS message, the access
    // request: code 45 with every field empty or zero, yet each element still written out in the
    // XML text.
    const TTestBookServerSessionRecord session = server.sessions().value(0);
    EXPECT_EQ(session.transportVersion, 70250);
    ASSERT_GE(session.received.size(), 2);
    const TBookServerMessage& access = session.received[0];
    EXPECT_TRUE(access.wellFormed);
    EXPECT_EQ(access.code, 45);
    EXPECT_EQ(access.stringParam, QString());
    EXPECT_EQ(access.stringParam2, QString());
    EXPECT_EQ(access.stringParam3, QString());
    EXPECT_EQ(access.intParam, 0);
    EXPECT_EQ(access.int32Param, 0);
    EXPECT_EQ(access.data, QByteArray());
    for (const char* name :
         {"<code>45</code>", "<string_param></string_param>", "<string_param_2></string_param_2>",
          "<string_param_3></string_param_3>", "<int_param>0</int_param>",
          "<int_32_param>0</int_32_param>", "<data></data>"})
        EXPECT_TRUE(access.text.contains(name)) << name;
    {
        // After this connection the stored certificate equals the presented one, so a later server
        // with another key has to go through the handler, as in the dispatch tests.
        QMutexLocker locker(record.recordLock);
        EXPECT_EQ(record.presentedCertificate, server.certificatePem());
        EXPECT_EQ(record.certificate, server.certificatePem());
    }
    // The sign-in request carries the login and password given.
    EXPECT_EQ(session.received[1].code, 50);
    EXPECT_EQ(session.signInLogin, QStringLiteral("op"));
    EXPECT_EQ(session.signInPassword, QStringLiteral("pw"));
    // The sid is the one the test server hands out for its first session.
    EXPECT_EQ(record.sid, QStringLiteral("sid-0"));

    // A second connection while the first lives is refused and changes nothing.
    EXPECT_FALSE(record.connectToServer(QStringLiteral("other"), QStringLiteral("x")));
    EXPECT_EQ(record.login, QStringLiteral("op"));
    EXPECT_TRUE(record.loggedOn);

    // disconnectAsync only asks the thread to stop, so the record still reports connected right
    // after the call.
    record.disconnectAsync();
    EXPECT_TRUE(record.getConnected());
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    EXPECT_FALSE(record.loggedOn);
    EXPECT_EQ(context.disconnects, 1);
    ASSERT_TRUE(server.waitForFinishedSessions(1));
    // The server-side session noted that the viewer closed it.
    EXPECT_TRUE(server.sessions().value(0).viewerClosed);
}

TEST_F(ServerLink, BookListAndContentsAndNotifications)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    // Three things happen at once: a BookList request, a content request for two ids through the
    // context, and a change notification pushed by the server; the wait ends when one 500 and one
    // notification have arrived.
    TMyMessage request;
    request.code = SyncServerCode::BookList;
    record.send(&request);
    QList<QString> ids{QStringLiteral("{b1}"), QStringLiteral("{b2}")};
    context.requestABList(record.id, ids);
    server.notifyChange(QStringLiteral("{b1}"));
    ASSERT_TRUE(processEventsUntil(
        [&]() { return context.handled.count(500) == 1 && context.notified.size() == 1; }));
    {
        QMutexLocker locker(record.recordLock);
        // "{b2}" is not offered to "op".
        ASSERT_EQ(record.abList.books.size(), 1);
        EXPECT_EQ(record.abList.books[0]->id, QStringLiteral("{b1}"));
        EXPECT_EQ(record.abList.books[0]->flags, 3u);
        EXPECT_TRUE(record.abList.books[0]->connections.isEmpty());
    }
    EXPECT_EQ(context.notified.value(0), QStringLiteral("{b1}"));
    const TTestBookServerSessionRecord session = server.sessions().value(0);
    bool sawRequest = false;
    // The content request reached the server as code 510, with its ids one per line in the order
    // given.
    for (const TBookServerMessage& message : session.received) {
        if (message.code == 510) {
            sawRequest = true;
            EXPECT_EQ(message.lines, QStringList({"{b1}", "{b2}"}));
        }
    }
    EXPECT_TRUE(sawRequest);
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
}

TEST_F(ServerLink, ScriptedFaults)
{
    struct
    {
        const char* name;
        TBookServerFault fault;
        QString password;
        int signsIn; // -1: either
        int lastError;
    } cases[] = {
        // A peer's close is noticed at once; a broken link asks for reconnection. Whether
        // the answer sent right before the close is read depends on the transport's turn
        // at that moment.
        {"close right after the reply", TBookServerFault::CloseAfterReply, "pw", -1, 80},
        // The refusal that came before the server's close command still counts.
        {"refusal and the close command", TBookServerFault::RefuseThenClose, "pw", 0, 20},
        // The server's close command is an orderly end, not a broken link.
        {"close command after sign-in", TBookServerFault::CloseCommandAfterSignIn, "pw", 1, 0},
        {"oversized batch length", TBookServerFault::OversizeBatch, "pw", 1, 80},
        {"wrong password", TBookServerFault::None, "nope", 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTestBookServerBehaviour behaviour;
        behaviour.fault = c.fault;
        TTestBookServer& server = startServer(behaviour);
        TSyncServerConnect& record = addRecord(server);
        // Cleared before each case so that it tells only whether this connection signed in.
        context.everSignedIn = false;
        // The timer shows that each fault is noticed from the link itself and not by waiting out a
        // read time-out.
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), c.password));
        ASSERT_TRUE(waitEnded(record));
        // Well below the socket's 15 s read time-out.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(record.lastError, c.lastError);
        EXPECT_EQ(context.lastErrorAtDisconnect, c.lastError);
        if (c.signsIn >= 0) {
            EXPECT_EQ(context.everSignedIn, c.signsIn == 1);
        }
        // After any of these ends, the record is neither logged on nor holds an accepted key,
        // whatever stage the fault hit.
        EXPECT_FALSE(record.loggedOn);
        EXPECT_FALSE(record.keyAccepted);
    }
}

TEST_F(ServerLink, MalformedRecordsAreDroppedAfterSignIn)
{
    TTestBookServerBehaviour behaviour;
    behaviour.fault = TBookServerFault::MalformedRecords;
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    {
        QMutexLocker locker(record.recordLock);
        // A book put into abList before connecting: its absence later shows that the unreadable
        // list replaced the old one instead of being merged into it.
        record.abList.books.append(new TMyABEntity());
    }
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    // Code 100 in the handler marks the point where the list that is not XML has been processed.
    ASSERT_TRUE(processEventsUntil([&]() { return context.handled.contains(100); }));
    // The unit that is no message arrived as code 0 and was ignored after sign-in; the
    // book list that is not XML reads as an empty list.
    EXPECT_TRUE(record.getConnected());
    EXPECT_TRUE(record.loggedOn);
    {
        QMutexLocker locker(record.recordLock);
        EXPECT_TRUE(record.abList.books.isEmpty());
    }
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    EXPECT_EQ(record.lastError, 0);
    (void)server;
}

TEST_F(ServerLink, SilentServersEndAsBrokenLinks)
{
    // All three at once: the plain stage's read time-out, and the sign-in time-out
    // for a server that never answers 45 or never answers 50.
    TTestBookServerBehaviour silent;
    silent.fault = TBookServerFault::Silent;
    TTestBookServerBehaviour noAccess;
    noAccess.fault = TBookServerFault::NoAccessAnswer;
    TTestBookServerBehaviour noSignIn;
    noSignIn.fault = TBookServerFault::NoSignInAnswer;
    // Each fault gets its own server, so the three time-outs run side by side and the total wait
    // stays near the longest one.
    TSyncServerConnect& silentRecord = addRecord(startServer(silent));
    TSyncServerConnect& noAccessRecord = addRecord(startServer(noAccess));
    TSyncServerConnect& noSignInRecord = addRecord(startServer(noSignIn));
    for (TSyncServerConnect* record : {&silentRecord, &noAccessRecord, &noSignInRecord})
        ASSERT_TRUE(record->connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    QElapsedTimer timer;
    timer.start();
    // The plain stage's read time-out ends the silent server's record first, within 25 s, as a
    // broken link.
    ASSERT_TRUE(waitEnded(silentRecord, 25000));
    EXPECT_EQ(silentRecord.lastError, 80);
    ASSERT_TRUE(waitEnded(noAccessRecord, 45000));
    ASSERT_TRUE(waitEnded(noSignInRecord, 45000));
    // The timer started after all three connects, so a total of at least SignInTimeoutMs, less 1 s
    // of slack, shows the sign-in cases did not end early.
    EXPECT_GE(timer.elapsed(), TSyncServerConnectContext::SignInTimeoutMs - 1000);
    EXPECT_EQ(noAccessRecord.lastError, 80);
    EXPECT_EQ(noSignInRecord.lastError, 80);
    // servers holds the started servers in order, so index 2 is the one that never answers 50; it
    // still received both 45 and 50.
    EXPECT_TRUE(servers[2]->sessions().value(0).received.size() >= 2);
}

namespace {

// The child element names of the first element called `name`, in document order.
QStringList childNames(const QDomDocument& document, const QString& name)
{
    QStringList names;
    // With no such element, item(0) gives a null node whose element has no children, so the result
    // is an empty list.
    const QDomElement element = document.elementsByTagName(name).item(0).toElement();
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        names << child.tagName();
    return names;
}

// Base64 of the text's UTF-16LE bytes, computed by Python.
QString pythonUtf16Base64(const QString& text)
{
    QProcess python;
    python.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import base64,sys;"
                        "print(base64.b64encode(sys.argv[1].encode('utf-16-le')).decode())"),
         text});
    // On a time-out or a failing exit a fixed message is returned; it contains a space, cannot
    // match base64 output, and so makes the comparison fail.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("python3 failed");
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(ServerLink, PostsReachTheServerAsWritten)
{
    TTestBookServer& server = startServer();
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));

    // A password built from escaped UTF-8 bytes, so that enc_pwd is checked against an encoder
    // outside Qt.
    const QString password = QString::fromUtf8("p\xC3\xA4\xE2\x82\xAC\xF0\x9F\x94\x91");
    TMyABEntity book;
    book.id = QStringLiteral("{b1}");
    book.serializeOptions.option2 = 1;
    auto* connection = new TMyABConnectionEntity();
    connection->id = QStringLiteral("{c9}");
    connection->parent_id = QStringLiteral("{g9}");
    connection->caption = QStringLiteral("New");
    connection->enc_pwd = password;
    book.connections.append(connection);
    auto* group = new TMyABGroupEntity();
    group->id = QStringLiteral("{g9}");
    group->caption = QStringLiteral("Folder");
    book.groups.append(group);
    TMyMessage addEdit;
    addEdit.code = SyncServerCode::AddEdit;
    // serialize writes the book's XML into the message data; a false return stops the test before
    // anything is sent.
    ASSERT_TRUE(book.serialize(addEdit.data));
    record.send(&addEdit);

    TMyABOperationInfo move;
    move.source_address_book_id = QStringLiteral("{b1}");
    move.dest_address_book_id = QStringLiteral("{b2}");
    move.dest_group_id = QStringLiteral("{g2}");
    // data_1 carries the moved connection id as a UTF-16 string list built by TCommonUtils.
    move.data_1 = TCommonUtils::saveTextAsStringListUtf16({QStringLiteral("{c1}")});
    TMyMessage moveMessage;
    moveMessage.code = SyncServerCode::Move;
    ASSERT_TRUE(move.serialize(moveMessage.data));
    record.send(&moveMessage);

    // Move is the later of the two posts, so once it has arrived both are in the session record.
    ASSERT_TRUE(server.waitForReceived(SyncServerCode::Move));
    // Each edit is answered with a change notification of its book.
    ASSERT_TRUE(processEventsUntil([&]() { return context.notified.size() == 2; }));
    EXPECT_EQ(context.notified, QList<QString>({"{b1}", "{b1}"}));

    QByteArray addEditText;
    QByteArray moveText;
    // The raw data of each post is taken from the server's session record and then parsed as XML.
    for (const TBookServerMessage& message : server.sessions().value(0).received) {
        if (message.code == SyncServerCode::AddEdit)
            addEditText = message.data;
        if (message.code == SyncServerCode::Move)
            moveText = message.data;
    }
    QDomDocument received;
    ASSERT_TRUE(received.setContent(addEditText));
    EXPECT_EQ(received.documentElement().tagName(), QStringLiteral("ab_entity"));
    EXPECT_EQ(received.documentElement().attribute(QStringLiteral("id")), QStringLiteral("{b1}"));
    // Element names are compared in order, so a reordered, added or missing child in the
    // serializer's output fails here.
    EXPECT_EQ(childNames(received, QStringLiteral("ab_entity")),
              QStringList({"caption", "description", "read_only", "flags", "qor_ab_connections",
                           "qor_ab_groups"}));
    EXPECT_EQ(childNames(received, QStringLiteral("qor_ab_connection")),
              QStringList({"ab_id",
                           "caption",
                           "read_only",
                           "sync_disabled",
                           "comment",
                           "sort_order",
                           "peer_host",
                           "port",
                           "use_ip_v6",
                           "use_cascade_connect",
                           "cascade_host",
                           "allow_callback",
                           "use_internet_id",
                           "peer_id",
                           "use_custom_server",
                           "custom_server_address",
                           "custom_server_port",
                           "use_inet_id_ip_v6",
                           "inet_id_use_pin",
                           "inet_id_pin",
                           "proxy_settings",
                           "auto_logon",
                           "save_password",
                           "enc_pwd",
                           "need_my_user_name",
                           "my_user_name",
                           "my_user_password",
                           "my_user_save_password"}));
    EXPECT_EQ(childNames(received, QStringLiteral("qor_ab_group")),
              QStringList({"ab_id", "caption", "read_only", "flags"}));
    const QDomElement connectionElement =
        received.elementsByTagName(QStringLiteral("qor_ab_connection")).item(0).toElement();
    EXPECT_EQ(connectionElement.attribute(QStringLiteral("id")), QStringLiteral("{c9}"));
    EXPECT_EQ(connectionElement.attribute(QStringLiteral("parent_id")), QStringLiteral("{g9}"));
    // enc_pwd must be the base64 of the password's UTF-16LE bytes, as Python computes it.
    EXPECT_EQ(connectionElement.firstChildElement(QStringLiteral("enc_pwd")).text(),
              pythonUtf16Base64(password));

    QDomDocument moved;
    ASSERT_TRUE(moved.setContent(moveText));
    // source_group_id is written although it was never set, and data_2 is present with empty text.
    EXPECT_EQ(childNames(moved, QStringLiteral("qor_ab_operation_info")),
              QStringList({"source_address_book_id", "dest_address_book_id", "source_group_id",
                           "dest_group_id", "data_1", "data_2"}));
    EXPECT_EQ(moved.documentElement().firstChildElement(QStringLiteral("data_2")).text(),
              QString());
    // The base64 text of data_1 is decoded and compared byte for byte with the expected list.
    EXPECT_EQ(
        QByteArray::fromBase64(
            moved.documentElement().firstChildElement(QStringLiteral("data_1")).text().toLatin1()),
        QByteArray::fromHex("fffe7b00630031007d000d000a00"));

    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
}

TEST_F(ServerLink, ServerListsAreReadByTheRecordRules)
{
    TTestBookServerBehaviour behaviour;
    TBookServerMessage list = scripted(SyncServerCode::BookList);
    // The list probes the reading rules: the first book's connection names another book and its
    // group carries a parent id, the second book has no containers, and the third repeats the
    // first id in another case.
    list.data =
        QByteArray("<ab_list id=\"{l}\"><ab_entities>"
                   "<ab_entity id=\"{B1}\"><caption>one</caption><qor_ab_connections>"
                   "<qor_ab_connection id=\"{c}\"><ab_id>{elsewhere}</ab_id><caption>c</caption>"
                   "</qor_ab_connection></qor_ab_connections>"
                   "<qor_ab_groups><qor_ab_group id=\"{g}\" parent_id=\"{p}\"><ab_id>{x}</ab_id>"
                   "</qor_ab_group></qor_ab_groups></ab_entity>"
                   "<ab_entity id=\"{b2}\"><caption>no containers</caption></ab_entity>"
                   "<ab_entity id=\"{b1}\"><caption>same id</caption></ab_entity>"
                   "</ab_entities></ab_list>");
    behaviour.afterSignIn = {list};
    TTestBookServer& server = startServer(behaviour);
    TSyncServerConnect& record = addRecord(server);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(processEventsUntil([&]() { return context.handled.contains(100); }));
    {
        QMutexLocker locker(record.recordLock);
        TMyABList& books = record.abList;
        ASSERT_EQ(books.books.size(), 3);
        TMyABEntity* first = books.books[0];
        ASSERT_EQ(first->connections.size(), 1);
        // A missing port reads as 0 and a missing parent_id as empty, and ab_id comes from the
        // enclosing book, not from the element's own text.
        EXPECT_EQ(first->connections[0]->port, 0);
        EXPECT_EQ(first->connections[0]->parent_id, QString());
        EXPECT_EQ(first->connections[0]->ab_id, QStringLiteral("{B1}"));
        ASSERT_EQ(first->groups.size(), 1);
        // The group keeps its parent_id attribute, but its ab_id is replaced by the book's id as
        // well.
        EXPECT_EQ(first->groups[0]->parent_id, QStringLiteral("{p}"));
        EXPECT_EQ(first->groups[0]->ab_id, QStringLiteral("{B1}"));
        EXPECT_TRUE(books.books[1]->connections.isEmpty());
        EXPECT_TRUE(books.books[1]->groups.isEmpty());
        // Case-insensitive, the later of two equal ids, nothing for a blank key.
        EXPECT_EQ(books.getAddressBookById(QStringLiteral("{b1}")), books.books[2]);
        EXPECT_EQ(books.getAddressBookById(QStringLiteral("{B2}")), books.books[1]);
        EXPECT_EQ(books.getAddressBookById(QStringLiteral("  ")), nullptr);
    }
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
}

TEST_F(ServerLink, StopsAskedForEndQuietly)
{
    // Asked to stop while the server has not answered the version yet, and right after
    // the start: the connection ends without an error to report and never signs in.
    TTestBookServerBehaviour silent;
    silent.fault = TBookServerFault::Silent;
    TTestBookServer& silentServer = startServer(silent);
    TTestBookServer& normalServer = startServer();
    TSyncServerConnect& waiting = addRecord(silentServer);
    TSyncServerConnect& early = addRecord(normalServer);
    ASSERT_TRUE(waiting.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(silentServer.waitForSessions(1));
    // Waiting until the silent server has recorded the hello makes sure this stop lands in the
    // version wait, after the socket opened.
    ASSERT_TRUE(
        processEventsUntil([&]() { return silentServer.sessions().value(0).helloLength > 0; }));
    ASSERT_TRUE(early.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    // early is stopped right after connectToServer returns, before it can get to sign-in.
    early.disconnectAsync();
    waiting.disconnectAsync();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitEnded(waiting));
    ASSERT_TRUE(waitEnded(early));
    // Both end promptly instead of running into the plain stage's read time-out.
    EXPECT_LT(timer.elapsed(), 12000);
    EXPECT_EQ(waiting.lastError, 0);
    EXPECT_EQ(early.lastError, 0);
    EXPECT_FALSE(context.everSignedIn);
    ASSERT_TRUE(normalServer.waitForFinishedSessions(1));
    // The normal server received no message at all from early, not even the access request.
    EXPECT_TRUE(normalServer.sessions().value(0).received.isEmpty());

    // A record destroyed while connected stops its thread first.
    TSyncServerConnect& live = addRecord(normalServer);
    ASSERT_TRUE(live.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(live));
    // clearServers destroys the signed-in record; the server's second session must finish with
    // viewerClosed.
    context.clearServers();
    ASSERT_TRUE(normalServer.waitForFinishedSessions(2));
    EXPECT_TRUE(normalServer.sessions().value(1).viewerClosed);
}

namespace {

// Programs land in the build root, test executables in its tests/ folder.
QString bookServerProgram()
{
    // QOR_BUILD_DIR overrides the location; otherwise the program is looked for one folder above
    // the test executable.
    QString buildDir = qEnvironmentVariable("QOR_BUILD_DIR");
    if (buildDir.isEmpty())
        buildDir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    return buildDir + QStringLiteral("/qor-testbookserver");
}

} // namespace

TEST(TestBookServerProgram, HelpDocumentsItsOptions)
{
    QProcess program;
    // --help must exit with 0 within 10 s and mention each of these options.
    program.start(bookServerProgram(), {QStringLiteral("--help")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString help = QString::fromUtf8(program.readAllStandardOutput());
    for (const char* option :
         {"--listen", "--port", "--scenario", "--server-version", "--certificate", "--key"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

TEST_F(ServerLink, TheProgramServesAScenarioAndStopsOnSigterm)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The fixture's bookScenario() is written to a temporary file that the program reads at start.
    QFile scenario(dir.filePath(QStringLiteral("books.json")));
    ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(bookScenario());
    scenario.close();
    QProcess program;
    // Port 0 lets the program pick a free port, which it prints on its first output line.
    program.start(bookServerProgram(), {QStringLiteral("--port"), QStringLiteral("0"),
                                        QStringLiteral("--scenario"), scenario.fileName()});
    ASSERT_TRUE(program.waitForStarted());
    // Up to 60 s are allowed for the program to start and print that line.
    ASSERT_TRUE(program.waitForReadyRead(60000));
    const QString line = QString::fromUtf8(program.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("listening on 127.0.0.1:"))) << line.toStdString();
    // The port is the text after the last colon of that line; 0 means it could not be read.
    const int port = line.section(QLatin1Char(':'), -1).toInt();
    ASSERT_NE(port, 0);

    TSyncServerConnect& record = addRecord(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(record.connectToServer(QStringLiteral("op"), QStringLiteral("pw")));
    ASSERT_TRUE(waitSignedIn(record));
    TMyMessage request;
    request.code = SyncServerCode::BookList;
    record.send(&request);
    ASSERT_TRUE(processEventsUntil([&]() { return context.handled.contains(100); }));
    {
        QMutexLocker locker(record.recordLock);
        // The scenario offers op a single book, captioned Shared.
        ASSERT_EQ(record.abList.books.size(), 1);
        EXPECT_EQ(record.abList.books[0]->caption, QStringLiteral("Shared"));
    }
    record.disconnectAsync();
    ASSERT_TRUE(waitEnded(record));
    // terminate() sends SIGTERM on Unix; the program must then exit with code 0 and print a
    // summary of the signed-in login and the codes it received.
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    const QString log = QString::fromUtf8(program.readAllStandardOutput());
    EXPECT_TRUE(log.contains(QStringLiteral("signed in as \"op\", received [45, 50, 100]")))
        << log.toStdString();
}
