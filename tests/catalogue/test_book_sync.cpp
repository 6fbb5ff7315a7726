/*
 * Checks what TConnectionManager queues for sync servers when objects are copied, moved, deleted
 * or edited, and how it merges book content received from a server. BookEditFixture supplies the
 * manager, two servers srv1 and srv2, lookups conn and group by stored id and book, and drop for
 * building a fragment. It also supplies takeSent, which drains a server's queue so each check sees
 * only what was sent since the last. As the tests use it, srv1 holds books S1 and S2, srv2 holds
 * S3, and "general" and L2 are local. The last tests cover syncAddressBookContent and the bounded
 * removedList that parks objects a merge drops.
 */
#include <gtest/gtest.h>

#include "catalogue/support_book_edit.h"

namespace {

using SyncTest = BookEditFixture;

// Encodes lines the way message payloads carry them, so expected data can be compared byte for
// byte; PostsAndTheirRefusals pins the exact bytes.
QByteArray lineList(const QStringList& lines)
{
    return TCommonUtils::saveTextAsStringListUtf16(lines);
}

// One expected queued message; which of the three lists are read depends on code, as the comment
// on them says.
struct Expected
{
    int code;
    QString stringParam;
    // 530: the entity's id and its connections' / folders' captions; 540 / 550: the lines;
    // 560: source, target, target folder, connection ids, folder ids.
    QStringList first;
    QStringList second;
    QStringList third;
};

// Every message must have an empty string_param_2 and an int_param of 0. Code 530 is decoded as a
// TMyABEntity whose id equals first[0], whose caption is empty and which is not read-only. Its
// connection and group captions, in order, must equal second and third. Codes 540 and 550 compare
// raw data with the encoded lines, and 560 is decoded with an empty source group. Any other code
// is checked only on code and string_param.
void expectMessage(const TMyMessage& message, const Expected& expected)
{
    EXPECT_EQ(message.code, expected.code);
    EXPECT_EQ(message.string_param, expected.stringParam);
    EXPECT_TRUE(message.string_param_2.isEmpty());
    EXPECT_EQ(message.int_param, 0);
    if (expected.code == 530) {
        EXPECT_TRUE(message.data.contains("<ab_entity"));
        TMyABEntity entity;
        entity.unSerialize(message.data);
        EXPECT_EQ(entity.id, expected.first.value(0));
        EXPECT_TRUE(entity.caption.isEmpty());
        EXPECT_FALSE(entity.read_only);
        // Despite its name, this collects captions, matching the captions listed in the cases.
        QStringList connectionIds;
        for (TMyABConnectionEntity* connection : entity.connections)
            connectionIds << connection->caption;
        QStringList groupIds;
        for (TMyABGroupEntity* group : entity.groups)
            groupIds << group->caption;
        EXPECT_EQ(connectionIds, expected.second);
        EXPECT_EQ(groupIds, expected.third);
    } else if (expected.code == 540 || expected.code == 550) {
        EXPECT_EQ(message.data, lineList(expected.first));
    } else if (expected.code == 560) {
        EXPECT_TRUE(message.data.contains("<qor_ab_operation_info"));
        TMyABOperationInfo operation;
        operation.unSerialize(message.data);
        EXPECT_EQ(operation.source_address_book_id, expected.first.value(0));
        EXPECT_EQ(operation.dest_address_book_id, expected.first.value(1));
        EXPECT_TRUE(operation.source_group_id.isEmpty());
        EXPECT_EQ(operation.dest_group_id, expected.first.value(2));
        EXPECT_EQ(operation.data_1, lineList(expected.second));
        EXPECT_EQ(operation.data_2, lineList(expected.third));
    }
}

// One drop of the matrix: what is dragged (stored id and book), where it goes (a
// book root or a folder's stored id), which servers are signed in.
struct DropCase
{
    const char* name;
    bool move;
    QString book;
    QString connection; // stored id of a dragged connection, or empty
    QString folder;     // stored id of a dragged folder, or empty
    QString targetBook;
    QString targetFolder; // stored id; empty = the book root
    bool srv1On;
    bool srv2On;
    bool result;
    QList<Expected> srv1;
    QList<Expected> srv2;
    QString placedIn; // book in which the dragged object is found afterwards
};

class SyncMatrixTest : public BookEditFixture, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(SyncMatrixTest, QueuedMessages)
{
    // Sign-in state is set before anything is dragged, since whether a message is sent depends on
    // loggedOn.
    const DropCase& c = GetParam();
    srv1->loggedOn = c.srv1On;
    srv2->loggedOn = c.srv2On;
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    if (!c.connection.isEmpty())
        connections << conn(c.connection, c.book);
    if (!c.folder.isEmpty())
        groups << group(c.folder, c.book);
    // A case must drag something; two empty ids would be a broken case.
    ASSERT_FALSE(connections.isEmpty() && groups.isEmpty());
    auto fragment = drop(connections, groups);
    // An empty targetFolder drops onto the book's root, found by book id; otherwise the drop goes
    // onto the folder with that stored id in the target book.
    TGroup* target = c.targetFolder.isEmpty() ? manager.getRootByAddressBookId(c.targetBook)
                                              : group(c.targetFolder, c.targetBook);
    ASSERT_NE(target, nullptr);
    // Counted before the drop, so a refused copy can be checked to add no connection.
    const int connectionsBefore = manager.connections().size();
    // The dragged object (or its copy) is looked for under the target by caption.
    const QString caption = !c.connection.isEmpty() ? conn(c.connection, c.book)->Caption
                                                    : group(c.folder, c.book)->caption;

    // Copy and move take the target by its run-time id, not its stored id.
    const bool result = c.move ? manager.moveObjectsEx(*fragment, target->runtimeId)
                               : manager.copyObjectsEx(*fragment, target->runtimeId);
    EXPECT_EQ(result, c.result);

    // Drained right after the operation, so each queue holds exactly what this drop sent, in
    // order.
    auto sent1 = takeSent(srv1);
    auto sent2 = takeSent(srv2);
    ASSERT_EQ(sent1.size(), c.srv1.size());
    ASSERT_EQ(sent2.size(), c.srv2.size());
    for (int i = 0; i < sent1.size(); ++i)
        expectMessage(*sent1[i], c.srv1[i]);
    for (int i = 0; i < sent2.size(); ++i)
        expectMessage(*sent2[i], c.srv2[i]);

    const QString id = c.connection.isEmpty() ? c.folder : c.connection;
    // Finds a copy by book, caption and direct parent, since a copy is not looked up by stored id.
    // Only the kind of object that was dragged is matched.
    auto findIn = [&](const QString& book) -> bool {
        for (TConnection* connection : manager.connections()) {
            if (!c.connection.isEmpty() && connection->ab_id == book &&
                connection->Caption == caption && connection->runtimeParentId == target->runtimeId)
                return true;
        }
        for (TGroup* folder : manager.groups()) {
            if (!c.folder.isEmpty() && folder->ab_id == book && folder->caption == caption &&
                folder->runtimeParentId == target->runtimeId)
                return true;
        }
        return false;
    };
    // A move keeps the stored id, so the object is looked up by that id in placedIn. placedIn is
    // the source book when the move was refused or stayed within one book, as in
    // MoveWithinOneSyncedBook.
    if (c.move) {
        EXPECT_TRUE(c.placedIn == c.book ? group(id, c.book) || conn(id, c.book)
                                         : (conn(id, c.placedIn) || group(id, c.placedIn)));
    } else if (c.placedIn.isEmpty()) {
        EXPECT_EQ(manager.connections().size(), connectionsBefore);
    } else {
        EXPECT_TRUE(findIn(c.placedIn));
    }
}

const char* const G = "general";

// Each case is named by its name field. For example, CopyLocalFolderToSynced copies folder {f}
// from general into {sf} of S1, and srv1 gets one 530 for book S1 listing connections c1 and c2
// and folders F and G. Moves from a synced book to a local one send 540 or 550 for the source
// book, and moves within one server send 560. A move to another server sends nothing and returns
// false, yet the object is found in S3. Offline cases send nothing.
INSTANTIATE_TEST_SUITE_P(
    Matrix, SyncMatrixTest,
    ::testing::Values(
        DropCase{
            "CopyLocalToLocal", false, G, "{c0}", "", "L2", "", true, true, true, {}, {}, "L2"},
        DropCase{"CopyLocalToSynced",
                 false,
                 G,
                 "{c0}",
                 "",
                 "S1",
                 "",
                 true,
                 true,
                 true,
                 {{530, "", {"S1"}, {"c0"}, {}}},
                 {},
                 "S1"},
        DropCase{"CopyLocalFolderToSynced",
                 false,
                 G,
                 "",
                 "{f}",
                 "S1",
                 "{sf}",
                 true,
                 true,
                 true,
                 {{530, "", {"S1"}, {"c1", "c2"}, {"F", "G"}}},
                 {},
                 "S1"},
        DropCase{"CopyLocalToSyncedOffline",
                 false,
                 G,
                 "{c0}",
                 "",
                 "S1",
                 "",
                 false,
                 true,
                 false,
                 {},
                 {},
                 ""},
        DropCase{"CopySyncedToLocalOffline",
                 false,
                 "S1",
                 "{sc0}",
                 "",
                 "L2",
                 "",
                 false,
                 false,
                 true,
                 {},
                 {},
                 "L2"},
        DropCase{"CopySyncedToSyncedSameServer",
                 false,
                 "S1",
                 "{sc0}",
                 "",
                 "S2",
                 "",
                 true,
                 true,
                 true,
                 {{530, "", {"S2"}, {"sc0"}, {}}},
                 {},
                 "S2"},
        DropCase{"CopySyncedToSyncedOtherServer",
                 false,
                 "S1",
                 "{sc0}",
                 "",
                 "S3",
                 "",
                 true,
                 true,
                 true,
                 {},
                 {{530, "", {"S3"}, {"sc0"}, {}}},
                 "S3"},
        DropCase{"CopySyncedSourceOffline",
                 false,
                 "S1",
                 "{sc0}",
                 "",
                 "S3",
                 "",
                 false,
                 true,
                 false,
                 {},
                 {},
                 ""},
        DropCase{"CopySyncedTargetOffline",
                 false,
                 "S1",
                 "{sc0}",
                 "",
                 "S3",
                 "",
                 true,
                 false,
                 false,
                 {},
                 {},
                 ""},
        DropCase{"MoveLocalToLocal", true, G, "{c0}", "", "L2", "", true, true, true, {}, {}, "L2"},
        DropCase{"MoveLocalToSynced",
                 true,
                 G,
                 "",
                 "{f}",
                 "S1",
                 "",
                 true,
                 true,
                 true,
                 {{530, "", {"S1"}, {"c1", "c2"}, {"F", "G"}}},
                 {},
                 "S1"},
        DropCase{"MoveLocalToSyncedOffline",
                 true,
                 G,
                 "{c0}",
                 "",
                 "S1",
                 "",
                 false,
                 true,
                 false,
                 {},
                 {},
                 G},
        DropCase{"MoveSyncedToLocal",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "L2",
                 "",
                 true,
                 false,
                 true,
                 {{540, "S1", {"{sc0}"}, {}, {}}},
                 {},
                 "L2"},
        DropCase{"MoveSyncedFolderToLocal",
                 true,
                 "S1",
                 "",
                 "{sf}",
                 G,
                 "{f}",
                 true,
                 false,
                 true,
                 {{550, "S1", {"{sf}"}, {}, {}}},
                 {},
                 G},
        DropCase{"MoveSyncedToLocalOffline",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "L2",
                 "",
                 false,
                 true,
                 false,
                 {},
                 {},
                 "S1"},
        DropCase{"MoveSyncedToSyncedSameServer",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "S2",
                 "",
                 true,
                 true,
                 true,
                 {{560, "", {"S1", "S2", ""}, {"{sc0}"}, {}}},
                 {},
                 "S2"},
        DropCase{"MoveSyncedFolderIntoFolderSameServer",
                 true,
                 "S1",
                 "",
                 "{sf}",
                 "S2",
                 "{sf2}",
                 true,
                 true,
                 true,
                 {{560, "", {"S1", "S2", "{sf2}"}, {}, {"{sf}"}}},
                 {},
                 "S2"},
        DropCase{"MoveWithinOneSyncedBook",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "S1",
                 "{sf}",
                 true,
                 true,
                 true,
                 {{560, "", {"S1", "S1", "{sf}"}, {"{sc0}"}, {}}},
                 {},
                 "S1"},
        // The local move stays; the server cannot be told: false.
        DropCase{"MoveSyncedToOtherServer",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "S3",
                 "",
                 true,
                 true,
                 false,
                 {},
                 {},
                 "S3"},
        DropCase{"MoveSyncedTargetOffline",
                 true,
                 "S1",
                 "{sc0}",
                 "",
                 "S2",
                 "",
                 false,
                 true,
                 false,
                 {},
                 {},
                 "S1"}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

TEST_F(SyncTest, PostsAndTheirRefusals)
{
    QList<QString> none;
    QList<QString> folders{QStringLiteral("{a}"), QStringLiteral("{b}")};
    QList<QString> connections{QStringLiteral("{x}")};
    // Folders alone make one 550 message, with the book id as string parameter and the folder ids
    // as lines.
    EXPECT_TRUE(manager.postDeleteEntities(QStringLiteral("S1"), none, folders));
    auto sent = takeSent(srv1);
    ASSERT_EQ(sent.size(), 1);
    expectMessage(*sent[0], {550, "S1", {"{a}", "{b}"}, {}, {}});
    // The exact bytes of the line list: BOM, UTF-16LE lines ending CR LF.
    EXPECT_EQ(sent[0]->data, QByteArray("\xFF\xFE{\0a\0}\0\r\0\n\0{\0b\0}\0\r\0\n\0", 22));

    // Connections alone make one 540 message.
    EXPECT_TRUE(manager.postDeleteEntities(QStringLiteral("S1"), connections, none));
    sent = takeSent(srv1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]->code, 540);

    // Both lists make two messages, connections first.
    EXPECT_TRUE(manager.postDeleteEntities(QStringLiteral("S1"), connections, folders));
    sent = takeSent(srv1);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0]->code, 540);
    EXPECT_EQ(sent[1]->code, 550);

    // Two empty delete lists return true and send nothing, while an empty add/edit returns false;
    // neither queues a message.
    EXPECT_TRUE(manager.postDeleteEntities(QStringLiteral("S1"), none, none));
    QList<TConnection*> noConnections;
    QList<TGroup*> noGroups;
    EXPECT_FALSE(manager.postAddEditEntities(QStringLiteral("S1"), noConnections, noGroups));
    EXPECT_TRUE(takeSent(srv1).isEmpty());

    // Local book, unknown book, server signed out, server record gone.
    EXPECT_FALSE(manager.postDeleteEntities(QStringLiteral("L2"), connections, folders));
    EXPECT_FALSE(manager.postDeleteEntities(QStringLiteral("nope"), connections, folders));
    TMyMessage message;
    message.code = 530;
    // syncSendMessage refuses a local book and queues the message as given for a synced one.
    EXPECT_FALSE(manager.syncSendMessage(QStringLiteral("L2"), message));
    EXPECT_TRUE(manager.syncSendMessage(QStringLiteral("S1"), message));
    EXPECT_EQ(takeSent(srv1).size(), 1);
    // Once the server is signed out, posts for its books fail and queue nothing.
    srv1->loggedOn = false;
    EXPECT_FALSE(manager.postDeleteEntities(QStringLiteral("S1"), connections, folders));
    EXPECT_FALSE(manager.postAddEditConnection(QStringLiteral("S1"), *conn("{sc0}", "S1")));
    EXPECT_TRUE(takeSent(srv1).isEmpty());

    // The message goes to the server of the named book, S3 on srv2, even though the group is read
    // from S1; the entity lists it by its caption SF.
    EXPECT_TRUE(manager.postAddEditGroup(QStringLiteral("S3"), *group("{sf}", "S1")));
    sent = takeSent(srv2);
    ASSERT_EQ(sent.size(), 1);
    expectMessage(*sent[0], {530, "", {"S3"}, {}, {"SF"}});
    // With the server removed from the context and freed, S3 has no server, so the post fails.
    context->servers.removeAll(srv2);
    delete srv2;
    srv2 = nullptr;
    EXPECT_FALSE(manager.postAddEditGroup(QStringLiteral("S3"), *group("{sf}", "S1")));
}

TEST_F(SyncTest, MoveBetweenServersIsRefused)
{
    // Source S1 is on srv1 and target S3 is on srv2, so the move returns false and neither queue
    // gets a message.
    QList<QString> ids{QStringLiteral("{sc0}")};
    QList<QString> none;
    EXPECT_FALSE(
        manager.postMoveEntities(QStringLiteral("S1"), QStringLiteral("S3"), QString(), ids, none));
    EXPECT_TRUE(takeSent(srv1).isEmpty());
    EXPECT_TRUE(takeSent(srv2).isEmpty());
    // Empty lists are sent as they are.
    EXPECT_TRUE(manager.postMoveEntities(QStringLiteral("S1"), QStringLiteral("S2"), QString(),
                                         none, none));
    auto sent = takeSent(srv1);
    ASSERT_EQ(sent.size(), 1);
    expectMessage(*sent[0], {560, "", {"S1", "S2", ""}, {}, {}});
}

TEST_F(SyncTest, UpdateSyncBooksAsksEachServerOnce)
{
    // An empty name sends one 510 to each server listing its own book ids: S1 and S2 to srv1, S3
    // to srv2.
    manager.updateSyncBooks(QString());
    auto sent = takeSent(srv1);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]->code, 510);
    EXPECT_EQ(sent[0]->data, lineList({"S1", "S2"}));
    sent = takeSent(srv2);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]->data, lineList({"S3"}));

    // A name selects one server: "srv2" reaches only srv2, and a name no server has reaches none.
    manager.updateSyncBooks(QStringLiteral("srv2"));
    EXPECT_TRUE(takeSent(srv1).isEmpty());
    EXPECT_EQ(takeSent(srv2).size(), 1);
    manager.updateSyncBooks(QStringLiteral("unused"));
    EXPECT_TRUE(takeSent(srv1).isEmpty());
    EXPECT_TRUE(takeSent(srv2).isEmpty());
}

// --- merge ---------------------------------------------------------------------

TMyABConnectionEntity* connectionRecord(TMyABEntity& book, const QString& id, const QString& parent,
                                        const QString& caption)
{
    // Appends a connection record carrying the book's id and a fixed port, as a server's content
    // would list it.
    auto* record = new TMyABConnectionEntity();
    record->id = id;
    record->parent_id = parent;
    record->ab_id = book.id;
    record->caption = caption;
    record->port = 5650;
    book.connections.append(record);
    return record;
}

TMyABGroupEntity* groupRecord(TMyABEntity& book, const QString& id, const QString& parent,
                              const QString& caption)
{
    // Appends a folder record carrying the book's id, the same way as connectionRecord but without
    // a port.
    auto* record = new TMyABGroupEntity();
    record->id = id;
    record->parent_id = parent;
    record->ab_id = book.id;
    record->caption = caption;
    book.groups.append(record);
    return record;
}

TEST_F(SyncTest, MergeKeepsLiveObjectsAndParksDroppedOnes)
{
    TConnection* sc1 = conn("{sc1}", "S1");
    const QString sc1Id = sc1->runtimeId;
    // sc1 gets session state, a sign-in and a key handle, that the merge must keep when it reuses
    // the object.
    sc1->loggedOn = true;
    sc1->keyHandle = 99;
    const QString sc0Id = conn("{sc0}", "S1")->runtimeId;
    // The weak reference shows whether the connection is still allocated after the manager stops
    // finding it.
    std::weak_ptr<TConnection> sc0 = manager.getConnectionRef(sc0Id);
    TGroup* sf = group("{sf}", "S1");
    const QString sfId = sf->runtimeId;
    // Counted to check that merging S1 leaves the general book untouched.
    const int generalConnections = manager.getConnectionList(G, true).size();

    TMyABEntity content;
    content.id = QStringLiteral("S1");
    // The content is read-only, and the merge carries this to the S1 root.
    content.read_only = true;
    // A child listed before its parent, a duplicate folder and a duplicate connection.
    groupRecord(content, QStringLiteral("{child}"), QStringLiteral("{late}"),
                QStringLiteral("Child"));
    // {sf} is renamed and {late} appears twice, with only the first, "Late", kept. {new} also
    // appears twice, {orphan} names a parent that does not exist, and {sc0} is absent, so it is
    // dropped.
    groupRecord(content, QStringLiteral("{sf}"), QString(), QStringLiteral("SF renamed"));
    groupRecord(content, QStringLiteral("{late}"), QString(), QStringLiteral("Late"));
    groupRecord(content, QStringLiteral("{late}"), QString(), QStringLiteral("Late again"));
    connectionRecord(content, QStringLiteral("{sc1}"), QStringLiteral("{child}"),
                     QStringLiteral("sc1 renamed"));
    connectionRecord(content, QStringLiteral("{new}"), QStringLiteral("{sf}"),
                     QStringLiteral("new"));
    connectionRecord(content, QStringLiteral("{new}"), QStringLiteral("{sf}"),
                     QStringLiteral("new twice"));
    connectionRecord(content, QStringLiteral("{orphan}"), QStringLiteral("{gone}"),
                     QStringLiteral("orphan"));

    // Traced result: S1 ends with three connections (sc1, new, orphan) and three folders (child,
    // sf, late). Only sc0 is parked, so removedList holds one entry.
    manager.syncAddressBookContent(content);

    // The reused connection keeps its identity and session.
    EXPECT_EQ(manager.getConnectionById(sc1Id), sc1);
    EXPECT_EQ(sc1->Caption, QStringLiteral("sc1 renamed"));
    EXPECT_TRUE(sc1->loggedOn);
    EXPECT_EQ(sc1->keyHandle, 99u);
    EXPECT_EQ(manager.getGroupById(sfId, false), sf);
    EXPECT_EQ(sf->caption, QStringLiteral("SF renamed"));
    // The dropped one is parked: no longer found, still allocated.
    EXPECT_EQ(manager.getConnectionById(sc0Id), nullptr);
    EXPECT_FALSE(sc0.expired());
    EXPECT_EQ(manager.removedList.size(), 1);
    // Placement, child before parent included.
    TGroup* late = group("{late}", "S1");
    TGroup* child = group("{child}", "S1");
    ASSERT_NE(late, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(late->caption, QStringLiteral("Late"));
    EXPECT_EQ(late->runtimeParentId, QStringLiteral("S1"));
    EXPECT_EQ(child->runtimeParentId, late->runtimeId);
    EXPECT_EQ(sc1->runtimeParentId, child->runtimeId);
    EXPECT_EQ(conn("{new}", "S1")->runtimeParentId, sfId);
    // A parent missing from the content leaves the connection without a run-time parent; the rest
    // of the merge still goes ahead.
    EXPECT_TRUE(conn("{orphan}", "S1")->runtimeParentId.isEmpty());
    // Each stored id once in the lists.
    int s1Connections = 0;
    for (TConnection* connection : manager.connections())
        s1Connections += connection->ab_id == QLatin1String("S1") ? 1 : 0;
    EXPECT_EQ(s1Connections, 3);
    int s1Groups = 0;
    for (TGroup* folder : manager.groups())
        s1Groups += folder->ab_id == QLatin1String("S1") ? 1 : 0;
    EXPECT_EQ(s1Groups, 3);
    EXPECT_TRUE(manager.getRootByAddressBookId(QStringLiteral("S1"))->readOnly);
    EXPECT_EQ(manager.getConnectionList(G, true).size(), generalConnections);

    // Merging the same content again changes nothing and parks nothing more.
    manager.syncAddressBookContent(content);
    EXPECT_EQ(manager.removedList.size(), 1);
    EXPECT_EQ(manager.getConnectionById(sc1Id), sc1);

    // An empty content empties the book.
    TMyABEntity empty;
    empty.id = QStringLiteral("S1");
    manager.syncAddressBookContent(empty);
    EXPECT_EQ(manager.getConnectionById(sc1Id), nullptr);
    // The empty merge parks the three remaining connections and three folders on top of sc0: 1 + 3
    // + 3 = 7.
    EXPECT_EQ(manager.removedList.size(), 1 + 3 + 3);
}

TEST_F(SyncTest, RemovedListFreesTheOldestBeyondItsBound)
{
    // Merging content without {sc0} makes sc0 the first and oldest parked entry.
    const QString sc0Id = conn("{sc0}", "S1")->runtimeId;
    std::weak_ptr<TConnection> parked = manager.getConnectionRef(sc0Id);
    TMyABEntity content;
    content.id = QStringLiteral("S1");
    groupRecord(content, QStringLiteral("{sf}"), QString(), QStringLiteral("SF"));
    connectionRecord(content, QStringLiteral("{sc1}"), QStringLiteral("{sf}"),
                     QStringLiteral("sc1"));
    manager.syncAddressBookContent(content);
    ASSERT_EQ(manager.removedList.size(), 1);
    ASSERT_FALSE(parked.expired());
    // A worker still holds it when it is evicted.
    TConnectionManager::TConnectionRef held = parked.lock();

    // 999 more parked folders fill the list to its bound of 1000, with sc0 still first.
    for (int i = 0; i < 999; ++i)
        manager.addToRemoved(*new TGroup());
    EXPECT_EQ(manager.removedList.size(), 1000);
    TMyXmlBase* newest = manager.removedList.last();
    manager.addToRemoved(*newest); // already parked: nothing changes
    EXPECT_EQ(manager.removedList.size(), 1000);
    EXPECT_EQ(manager.removedList.first(), held.get());

    // The 1001st entry evicts the oldest, sc0, so the former second entry becomes first and the
    // size stays at 1000.
    TMyXmlBase* second = manager.removedList[1];
    manager.addToRemoved(*new TConnection());
    EXPECT_EQ(manager.removedList.size(), 1000);
    EXPECT_EQ(manager.removedList.first(), second);
    EXPECT_EQ(held->Caption, QStringLiteral("sc0")); // the holder's object is intact
    // Dropping the last outside reference then frees sc0, which the expired weak reference shows.
    held.reset();
    EXPECT_TRUE(parked.expired());
    manager.addToRemoved(*new TGroup()); // frees a plain parked folder (ASan checks)
    EXPECT_EQ(manager.removedList.size(), 1000);
}

} // namespace
