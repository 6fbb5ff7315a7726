/*
 * Tests for the address-book manager's copy, move and delete operations, built on
 * BookEditFixture's folders and connections. Payloads come from drop() or are built by hand, and
 * go through copyObjectsEx/moveObjectsEx or the lower-level copyObjects/moveObjects. The tests
 * check the captions and ids that copies receive, that refused operations leave every parent and
 * count unchanged, and who frees objects that are not placed. They also cover folder deletion
 * while a connection is still referenced, read-only detection, fragment-root marks, and resetting
 * a connection from the stored default options.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "catalogue/opts.h"
#include "catalogue/support_book_edit.h"

namespace {

using CopyMoveTest = BookEditFixture;

// Passing false lists only the direct children, in the manager's order; callers compare whole
// lists, so that order is part of what is checked.
QStringList captionsIn(TConnectionManager& manager, const QString& parentId)
{
    QStringList captions;
    for (TConnection* connection : manager.getConnectionList(parentId, false))
        captions << connection->Caption;
    return captions;
}

// A payload-like fragment owning one root connection with the given caption.
std::unique_ptr<TAbFragment> oneConnection(const QString& caption)
{
    auto fragment = std::make_unique<TAbFragment>();
    // With ownsObjects set, the fragment is responsible for deleting the connection allocated
    // below.
    fragment->ownsObjects = true;
    auto* connection = new TConnection();
    connection->Caption = caption;
    connection->ab_id = TAddressBook::GeneralAddressBookId;
    // Only objects marked fragment_root are treated as top-level items to place; the root is given
    // the general book id like objects taken from it.
    connection->fragment_root = true;
    fragment->connections.append(connection);
    return fragment;
}

// One table row: the captions of connections and folders already in the target folder, and the
// caption the copied root "X" should end up with.
struct CaptionCase
{
    const char* name;
    QStringList connectionsThere;
    QStringList foldersThere;
    QString expected;
};

class CopyCaptionTest : public BookEditFixture, public ::testing::WithParamInterface<CaptionCase>
{
};

// Each row builds a folder "T" in book L2, fills it with the listed objects, then copies a single
// root captioned "X" into it.
TEST_P(CopyCaptionTest, CopiedRootGetsTheFirstFreeCaption)
{
    const CaptionCase& c = GetParam();
    TGroup* target =
        addGroup(QStringLiteral("L2"), QStringLiteral("{t}"), QString(), QStringLiteral("T"));
    for (const QString& caption : c.connectionsThere)
        addConnection(QStringLiteral("L2"), TMyXmlBaseWithId::newId(), target, caption);
    for (const QString& caption : c.foldersThere)
        addGroup(QStringLiteral("L2"), TMyXmlBaseWithId::newId(), QStringLiteral("{t}"), caption);
    auto fragment = oneConnection(QStringLiteral("X"));
    ASSERT_TRUE(manager.copyObjectsEx(*fragment, target->runtimeId));
    // The copy is expected after the existing connections, so the list is the row's connections
    // plus the expected caption; folders are not in this list.
    QStringList expected = c.connectionsThere;
    expected << c.expected;
    EXPECT_EQ(captionsIn(manager, target->runtimeId), expected);
}

// Traced rows: with "X" and "X (2)" present, the first free number is 1, giving "X (1)". A
// lower-case "x" does not block "X", and a lone "X (1)" does not block the bare "X". A folder
// named "X" is ignored because only connection captions count.
INSTANTIATE_TEST_SUITE_P(Table, CopyCaptionTest,
                         ::testing::Values(CaptionCase{"Free", {}, {}, "X"},
                                           CaptionCase{"Taken", {"X"}, {}, "X (1)"},
                                           CaptionCase{"TwoTaken", {"X", "X (1)"}, {}, "X (2)"},
                                           CaptionCase{"GapFilled", {"X", "X (2)"}, {}, "X (1)"},
                                           CaptionCase{"CaseMatters", {"x"}, {}, "X"},
                                           CaptionCase{"OnlyCountedOnX", {"X (1)"}, {}, "X"},
                                           CaptionCase{"FolderOfSameNameIgnored", {}, {"X"}, "X"}),
                         [](const ::testing::TestParamInfo<CaptionCase>& info) {
                             return info.param.name;
                         });

TEST_F(CopyMoveTest, CopyingIntoTheSameFolderAgainCountsUp)
{
    TGroup* f = group("{f}");
    // c1 is copied into its own folder f, where c1 already sits, so the first copy becomes "c1
    // (1)" and the second becomes "c1 (2)".
    for (const char* expected : {"c1 (1)", "c1 (2)"}) {
        auto fragment = drop({conn("{c1}")}, {});
        ASSERT_TRUE(manager.copyObjectsEx(*fragment, f->runtimeId));
        EXPECT_EQ(captionsIn(manager, f->runtimeId).last(), QLatin1String(expected));
    }
    // Two roots of one caption copied together into a folder without it.
    auto fragment = std::make_unique<TAbFragment>();
    fragment->ownsObjects = true;
    // Two roots share caption "Y", so the second must see the first copy as already taken.
    for (int i = 0; i < 2; ++i) {
        auto* connection = new TConnection();
        connection->Caption = QStringLiteral("Y");
        connection->ab_id = TAddressBook::GeneralAddressBookId;
        connection->fragment_root = true;
        fragment->connections.append(connection);
    }
    ASSERT_TRUE(manager.copyObjectsEx(*fragment, f->runtimeId));
    // f now directly holds c1 and its two numbered copies, so mid(3) leaves only the pair from
    // this copy: "Y" then "Y (1)".
    EXPECT_EQ(captionsIn(manager, f->runtimeId).mid(3), (QStringList{"Y", "Y (1)"}));
}

TEST_F(CopyMoveTest, CopyOfAFolderGetsFreshIdsAndTheTargetBookThroughout)
{
    const int before = manager.connections().size();
    // Dropping folder f takes its subtree with it: subfolder g plus connections c1 and c2, so two
    // connections are added.
    auto fragment = drop({}, {group("{f}")});
    TGroup* root = manager.getRootByAddressBookId(QStringLiteral("L2"));
    ASSERT_TRUE(manager.copyObjectsEx(*fragment, root->runtimeId));
    EXPECT_EQ(manager.connections().size(), before + 2);

    QList<TGroup*> top = manager.getGroupList(root->runtimeId, false);
    ASSERT_EQ(top.size(), 1);
    TGroup* f = top[0];
    EXPECT_EQ(f->caption, QStringLiteral("F"));
    // A folder placed at the top of a book has an empty stored parent id.
    EXPECT_TRUE(f->storedParentId.isEmpty());
    QList<TGroup*> below = manager.getGroupList(f->runtimeId, true);
    QList<TConnection*> inside = manager.getConnectionList(f->runtimeId, true);
    ASSERT_EQ(below.size(), 1);
    ASSERT_EQ(inside.size(), 2);
    // The copied subfolder points at the copied f's new stored id, not at the old one.
    EXPECT_EQ(below[0]->storedParentId, f->storedId);
    // All runtime and stored ids of the four source objects are collected so that no copy may
    // reuse any of them.
    QSet<QString> oldIds;
    for (TGroup* old : {group("{f}"), group("{g}")})
        oldIds << old->runtimeId << old->storedId;
    for (TConnection* old : {conn("{c1}"), conn("{c2}")})
        oldIds << old->runtimeId << old->storedId;
    for (TGroup* copy : {f, below[0]}) {
        EXPECT_EQ(copy->ab_id, QStringLiteral("L2"));
        EXPECT_FALSE(oldIds.contains(copy->runtimeId));
        EXPECT_FALSE(oldIds.contains(copy->storedId));
    }
    for (TConnection* copy : inside) {
        EXPECT_EQ(copy->ab_id, QStringLiteral("L2"));
        EXPECT_FALSE(oldIds.contains(copy->runtimeId));
        EXPECT_FALSE(oldIds.contains(copy->storedId));
    }
    // The originals are untouched.
    EXPECT_EQ(group("{g}")->runtimeParentId, group("{f}")->runtimeId);
    EXPECT_EQ(conn("{c2}")->runtimeParentId, group("{g}")->runtimeId);
}

TEST_F(CopyMoveTest, CopyRefusals)
{
    const int connections = manager.connections().size();
    const int groups = manager.groups().size();
    // Each case is a target that must be refused: a read-only folder, the up marker, an unknown id
    // and an empty id. For each one, the object counts must stay unchanged.
    struct Case
    {
        const char* name;
        QString target;
    } cases[] = {
        {"read-only folder", group("{ro}")->runtimeId},
        {"up marker", manager.upMarker.runtimeId},
        {"unknown", QStringLiteral("{nothing}")},
        {"empty", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fragment = drop({conn("{c0}")}, {group("{f}")});
        EXPECT_FALSE(manager.copyObjectsEx(*fragment, c.target));
        EXPECT_EQ(manager.connections().size(), connections);
        EXPECT_EQ(manager.groups().size(), groups);
    }
    // copyObjects itself with the up marker's id and the read-only check off.
    auto fragment = drop({conn("{c0}")}, {});
    EXPECT_FALSE(
        manager.copyObjects(*fragment, manager.upMarker.runtimeId, QStringLiteral("L2"), false));
    EXPECT_EQ(manager.connections().size(), connections);
}

TEST_F(CopyMoveTest, CopyNeverTakesOverObjectsItDoesNotOwn)
{
    const int connections = manager.connections().size();
    TAbFragment selection;
    // fillFragment builds a selection that refers to live objects without owning them.
    manager.fillFragment({conn("{c0}")}, {}, selection);
    TGroup* root = manager.getRootByAddressBookId(QStringLiteral("L2"));
    // copyObjects refuses a fragment it does not own, so live objects are never moved into another
    // book under the name of a copy.
    EXPECT_FALSE(manager.copyObjects(selection, root->runtimeId, QStringLiteral("L2"), true));
    // Through the drop entry point the live objects are copied from.
    ASSERT_TRUE(manager.copyObjectsEx(selection, root->runtimeId));
    EXPECT_EQ(manager.connections().size(), connections + 1);
    EXPECT_EQ(conn("{c0}")->ab_id, TAddressBook::GeneralAddressBookId);
    EXPECT_EQ(captionsIn(manager, root->runtimeId), QStringList{"c0"});
}

TEST_F(CopyMoveTest, ObjectsOutsideAnyRootAreFreedNotPlaced)
{
    // A payload whose non-root connection lies in no root folder and whose other
    // object names a book none of the roots is in.
    auto fragment = drop({conn("{c0}")}, {});
    // A non-root connection whose parent f is not among the payload's roots cannot be placed.
    auto* stray = new TConnection();
    stray->ab_id = TAddressBook::GeneralAddressBookId;
    stray->runtimeParentId = group("{f}")->runtimeId;
    fragment->connections.append(stray);
    // This connection names book S1, which no root of the payload belongs to.
    auto* otherBook = new TConnection();
    otherBook->ab_id = QStringLiteral("S1");
    fragment->connections.append(otherBook);
    const int connections = manager.connections().size();
    TGroup* root = manager.getRootByAddressBookId(QStringLiteral("L2"));
    ASSERT_TRUE(manager.copyObjectsEx(*fragment, root->runtimeId));
    // Only c0's copy is placed. The two extra objects neither reach the manager nor appear under
    // f, which still lists just c1.
    EXPECT_EQ(manager.connections().size(), connections + 1);
    EXPECT_EQ(captionsIn(manager, group("{f}")->runtimeId), QStringList{"c1"});
    // Leak check: ASan reports the stray objects if nobody frees them.
}

TEST_F(CopyMoveTest, FailedCopyFreesTheObjectsItDidNotPlace)
{
    // Roots from two books; the synchronised source's server is signed out.
    srv1->loggedOn = false;
    TGroup* s3 = manager.getRootByAddressBookId(QStringLiteral("S3"));
    const int connections = manager.connections().size();

    // The refused book comes first: nothing is placed, the other book's copy stays
    // with the given fragment, which frees it (LeakSanitizer checks both).
    auto fragment = drop({conn("{sc0}", "S1"), conn("{c0}")}, {});
    EXPECT_FALSE(manager.copyObjectsEx(*fragment, s3->runtimeId));
    EXPECT_EQ(manager.connections().size(), connections);
    ASSERT_EQ(fragment->connections.size(), 1);
    EXPECT_EQ(fragment->connections[0]->storedId, QStringLiteral("{c0}"));
    EXPECT_TRUE(takeSent(srv2).isEmpty());

    // The refused book comes second: the first book's copy stays and was posted.
    fragment = drop({conn("{c0}"), conn("{sc0}", "S1")}, {});
    EXPECT_FALSE(manager.copyObjectsEx(*fragment, s3->runtimeId));
    EXPECT_EQ(manager.connections().size(), connections + 1);
    EXPECT_EQ(captionsIn(manager, s3->runtimeId), QStringList{"c0"});
    EXPECT_EQ(takeSent(srv2).size(), 1);
    EXPECT_TRUE(fragment->connections.isEmpty());
}

TEST_F(CopyMoveTest, FragmentWithoutRootsChangesNothing)
{
    // A fragment without roots has nothing to do, so both copy and move report success.
    TAbFragment empty;
    EXPECT_TRUE(manager.copyObjectsEx(empty, group("{f}")->runtimeId));
    EXPECT_TRUE(manager.moveObjectsEx(empty, group("{f}")->runtimeId));
}

struct MoveRefusal
{
    const char* name;
    // Objects to drop, given by stored id in the general book; groups below use the same ids.
    QList<QString> connections; // stored ids in general
    QList<QString> groups;
    QString target;   // stored id in general; empty = the book root
    QString readOnly; // stored id of an object to mark read-only first
};

class MoveRefusalTest : public BookEditFixture, public ::testing::WithParamInterface<MoveRefusal>
{
};

// Before and after the refused move, every object's runtime parent, stored parent and book are
// recorded; any difference fails the test.
TEST_P(MoveRefusalTest, NothingMoves)
{
    const MoveRefusal& c = GetParam();
    if (!c.readOnly.isEmpty()) {
        // The id is looked up as a connection first; if none exists, it is taken as a folder.
        if (TConnection* connection = conn(c.readOnly))
            connection->readOnly = true;
        else
            group(c.readOnly)->readOnly = true;
    }
    QList<TConnection*> connections;
    for (const QString& id : c.connections)
        connections << conn(id);
    QList<TGroup*> groups;
    for (const QString& id : c.groups)
        groups << group(id);
    auto fragment = drop(connections, groups);
    QStringList parents;
    // Concatenating the three fields gives one comparable string per object, in the manager's
    // order.
    for (TConnection* connection : manager.connections())
        parents << connection->runtimeParentId + connection->storedParentId + connection->ab_id;
    for (TGroup* folder : manager.groups())
        parents << folder->runtimeParentId + folder->storedParentId + folder->ab_id;

    // An empty target in the row means the general book's root folder.
    TGroup* target = c.target.isEmpty()
                         ? manager.getRootByAddressBookId(TAddressBook::GeneralAddressBookId)
                         : group(c.target);
    ASSERT_NE(target, nullptr);
    EXPECT_FALSE(manager.moveObjectsEx(*fragment, target->runtimeId));

    QStringList after;
    for (TConnection* connection : manager.connections())
        after << connection->runtimeParentId + connection->storedParentId + connection->ab_id;
    for (TGroup* folder : manager.groups())
        after << folder->runtimeParentId + folder->storedParentId + folder->ab_id;
    EXPECT_EQ(after, parents);
}

// The rows refuse a move into f itself or into its subfolder g, and any drop that holds a
// read-only object. That includes a read-only descendant such as c2 under f or the subfolder g,
// and a read-only second root c1, which also stops the first root c0. A read-only target folder is
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, MoveRefusalTest,
    ::testing::Values(MoveRefusal{"IntoItself", {}, {"{f}"}, "{f}", ""},
                      MoveRefusal{"IntoItsSubfolder", {}, {"{f}"}, "{g}", ""},
                      MoveRefusal{"ReadOnlyConnection", {"{c0}"}, {}, "{f}", "{c0}"},
                      MoveRefusal{"ReadOnlyFolder", {}, {"{g}"}, "", "{g}"},
                      MoveRefusal{"ReadOnlyInsideSubtree", {}, {"{f}"}, "", "{c2}"},
                      MoveRefusal{"ReadOnlySubfolder", {}, {"{f}"}, "", "{g}"},
                      MoveRefusal{"SecondRootReadOnly", {"{c0}", "{c1}"}, {}, "{g}", "{c1}"},
                      MoveRefusal{"IntoReadOnlyTarget", {"{c0}"}, {}, "{ro}", ""}),
    [](const ::testing::TestParamInfo<MoveRefusal>& info) { return info.param.name; });

// A move, unlike a copy, keeps the objects themselves: same runtime id, stored id and caption,
// with no numbered suffix.
TEST_F(CopyMoveTest, MoveAcrossBooksKeepsIdsAndCaptions)
{
    TGroup* f = group("{f}");
    const QString runtimeId = f->runtimeId;
    auto fragment = drop({conn("{c0}")}, {f});
    TGroup* root = manager.getRootByAddressBookId(QStringLiteral("L2"));
    ASSERT_TRUE(manager.moveObjectsEx(*fragment, root->runtimeId));
    EXPECT_EQ(f->runtimeId, runtimeId);
    EXPECT_EQ(f->storedId, QStringLiteral("{f}"));
    // At the top of L2 the runtime parent is the L2 root's id ("L2") and the stored parent is
    // empty.
    EXPECT_EQ(f->runtimeParentId, QStringLiteral("L2"));
    EXPECT_TRUE(f->storedParentId.isEmpty());
    EXPECT_EQ(f->caption, QStringLiteral("F"));
    for (const char* id : {"{c0}", "{c1}", "{c2}"}) {
        TConnection* connection = conn(QLatin1String(id), QStringLiteral("L2"));
        ASSERT_NE(connection, nullptr) << id;
        EXPECT_EQ(connection->storedId, QLatin1String(id));
    }
    // The moved g must be the object the manager finds by its runtime id, so lookups follow the
    // move.
    EXPECT_EQ(group("{g}", QStringLiteral("L2")),
              manager.getGroupById(group("{g}", "L2")->runtimeId, false));
    EXPECT_EQ(conn("{c2}", QStringLiteral("L2"))->runtimeParentId,
              group("{g}", QStringLiteral("L2"))->runtimeId);
    EXPECT_EQ(conn("{c0}", QStringLiteral("L2"))->runtimeParentId, QStringLiteral("L2"));
    EXPECT_EQ(conn("{c0}", QStringLiteral("L2"))->Caption, QStringLiteral("c0"));

    // moveObjects itself hands back the moved live objects, roots marked.
    TAbFragment request;
    // This moves f (now in L2) back to the general book with an empty target id, through
    // moveObjects directly.
    manager.fillFragment({}, {f}, request);
    TAbFragment moved;
    ASSERT_TRUE(
        manager.moveObjects(request, QString(), TAddressBook::GeneralAddressBookId, moved, true));
    // The returned fragment lists the live objects f, g, c1 and c2 without owning them. f carries
    // the root mark and the general book id again.
    EXPECT_EQ(moved.groups.size(), 2);
    EXPECT_EQ(moved.connections.size(), 2);
    EXPECT_FALSE(moved.ownsObjects);
    EXPECT_TRUE(f->fragment_root);
    EXPECT_EQ(f->ab_id, TAddressBook::GeneralAddressBookId);
}

TEST_F(CopyMoveTest, DeleteGroupTakesTheSubtree)
{
    // Empty, blank and unknown ids, and the id of a book root, are all refused; the root must
    // still exist afterwards.
    EXPECT_FALSE(manager.deleteGroup(QString()));
    EXPECT_FALSE(manager.deleteGroup(QStringLiteral("  ")));
    EXPECT_FALSE(manager.deleteGroup(QStringLiteral("{unknown}")));
    EXPECT_FALSE(manager.deleteGroup(TAddressBook::GeneralAddressBookId)); // a book root
    ASSERT_NE(manager.getRootByAddressBookId(TAddressBook::GeneralAddressBookId), nullptr);
    EXPECT_FALSE(manager.deleteConnection(QStringLiteral("{unknown}")));

    // A session still holds c2 while its folder is deleted.
    TConnectionManager::TConnectionRef held = manager.getConnectionRef(conn("{c2}")->runtimeId);
    std::weak_ptr<TConnection> c1 = manager.getConnectionRef(conn("{c1}")->runtimeId);
    const QString heldId = held->runtimeId;
    const int groups = manager.groups().size();
    const int connections = manager.connections().size();
    // Deleting f removes both f and g, and both c1 and c2. The manager can no longer find c2 by
    // id.
    ASSERT_TRUE(manager.deleteGroup(group("{f}")->runtimeId));
    EXPECT_EQ(manager.groups().size(), groups - 2);
    EXPECT_EQ(manager.connections().size(), connections - 2);
    EXPECT_EQ(group("{f}"), nullptr);
    EXPECT_EQ(group("{g}"), nullptr);
    EXPECT_EQ(manager.getConnectionById(heldId), nullptr);
    // c1 had no outside holder, so it is freed at once, while c2 lasts until held is reset.
    EXPECT_TRUE(c1.expired());
    EXPECT_EQ(held->Caption, QStringLiteral("c2")); // still alive for its holder
    std::weak_ptr<TConnection> released = held;
    held.reset();
    EXPECT_TRUE(released.expired());
    // Objects outside the deleted subtree, c0 and sc1 in book S1, remain.
    EXPECT_NE(conn("{c0}"), nullptr);
    EXPECT_NE(conn("{sc1}", QStringLiteral("S1")), nullptr);
}

TEST_F(CopyMoveTest, ReadOnlyObjectsAndRootMarks)
{
    EXPECT_FALSE(manager.hasGroupReadOnlyObjects(group("{f}")->runtimeId));
    // A folder's own read-only flag is not counted; only objects inside it are.
    group("{f}")->readOnly = true; // its own mark does not count
    EXPECT_FALSE(manager.hasGroupReadOnlyObjects(group("{f}")->runtimeId));
    conn("{c2}")->readOnly = true;
    // c2 sits in g under f, so a read-only object anywhere in the subtree counts.
    EXPECT_TRUE(manager.hasGroupReadOnlyObjects(group("{f}")->runtimeId));
    EXPECT_FALSE(manager.hasGroupReadOnlyObjects(QStringLiteral("{unknown}")));

    TAbFragment fragment;
    // fillFragment sets fragment_root on the selected objects, and resetFragmentRoot clears it
    // from connections and folders alike.
    manager.fillFragment({conn("{c0}")}, {group("{f}")}, fragment);
    EXPECT_TRUE(conn("{c0}")->fragment_root);
    manager.resetFragmentRoot();
    EXPECT_FALSE(conn("{c0}")->fragment_root);
    EXPECT_FALSE(group("{f}")->fragment_root);
}

TEST_F(CopyMoveTest, AddConnectionTwice)
{
    auto* connection = new TConnection();
    // The second add of the same object fails, and the object appears in the list exactly once.
    EXPECT_TRUE(manager.addConnection(*connection));
    EXPECT_FALSE(manager.addConnection(*connection));
    EXPECT_EQ(manager.connections().count(connection), 1);
}

TEST_F(CopyMoveTest, ResetConnectionOptionsTakesTheDefaultsButNoHostSecrets)
{
    // Default connection settings are serialized into the options, which are then installed as the
    // global options read by resetConnectionOptions.
    TOpts options(dir.filePath(QStringLiteral("config.xml")));
    TConnection model;
    model.PeerHost = QStringLiteral("default-host");
    model.Port = 6000;
    model.storedParentId = QStringLiteral("{default-parent}");
    model.setPassword(QStringLiteral("pw"));
    model.setMyUserPassword(QStringLiteral("upw"));
    model.inet_id_pin = QStringLiteral("1234");
    model.certificate = QByteArray("pinned");
    model.mac = QStringLiteral("00:11:22:33:44:55");
    model.last_version = 7;
    model.last_beta_version = 8;
    model.last_text_version = QStringLiteral("1.2.3");
    ASSERT_TRUE(model.serialize(options.default_connection));
    GlobalViewer::Opt = &options;

    TConnection* c1 = conn("{c1}");
    const QString runtimeId = c1->runtimeId;
    const QString parent = c1->runtimeParentId;
    // The key handle and logon state are set so the test can show that the reset leaves them in
    // place.
    c1->keyHandle = 42;
    c1->loggedOn = true;
    TConnectionManager::resetConnectionOptions(*c1);
    // The global is cleared right away so that no later code reads options that go out of scope
    // with this test.
    GlobalViewer::Opt = nullptr;

    // From the default the connection takes host, port and stored parent, and its caption becomes
    // empty. Its runtime id, stored id, runtime parent, book, key handle and logon state are kept.
    EXPECT_EQ(c1->PeerHost, QStringLiteral("default-host"));
    EXPECT_EQ(c1->Port, 6000);
    EXPECT_EQ(c1->Caption, QString());
    EXPECT_EQ(c1->runtimeId, runtimeId);
    EXPECT_EQ(c1->storedId, QStringLiteral("{c1}"));
    EXPECT_EQ(c1->runtimeParentId, parent);
    EXPECT_EQ(c1->ab_id, TAddressBook::GeneralAddressBookId);
    EXPECT_EQ(c1->storedParentId, QStringLiteral("{default-parent}"));
    EXPECT_EQ(c1->keyHandle, 42u);
    EXPECT_TRUE(c1->loggedOn);
    // Credentials, PIN, certificate, MAC and version fields are never copied from the default, so
    // they end empty or zero.
    EXPECT_TRUE(c1->pwd_v2.isEmpty());
    EXPECT_TRUE(c1->my_user_password_v2.isEmpty());
    EXPECT_TRUE(c1->inet_id_pin.isEmpty());
    EXPECT_TRUE(c1->certificate.isEmpty());
    EXPECT_TRUE(c1->mac.isEmpty());
    EXPECT_EQ(c1->last_version, 0);
    EXPECT_EQ(c1->last_beta_version, 0);
    EXPECT_TRUE(c1->last_text_version.isEmpty());
    // The connection stays registered under its unchanged runtime id.
    EXPECT_EQ(manager.getConnectionById(runtimeId), c1);

    // No options, or no stored default: the reader's defaults.
    TConnection fresh;
    fresh.PeerHost = QStringLiteral("h");
    // With no global options, the reset falls back to the reader's own defaults: an empty host and
    // TConnection::DefaultPort.
    TConnectionManager::resetConnectionOptions(fresh);
    EXPECT_TRUE(fresh.PeerHost.isEmpty());
    EXPECT_EQ(fresh.Port, TConnection::DefaultPort);
}

} // namespace
