/*
 * Exercises TAbFragment, the selection of connections and folders that the manager fills,
 * serializes as a drag payload, reads back and maps to live objects again. As the expectations
 * show, the fixture's general book holds connection {c0} at the top and folder {f}. Folder {f}
 * holds connection {c1} and folder {g}, and {g} holds connection {c2}. The tests check which
 * selected objects become roots and that payloads drop secrets, which a drop in the same program
 * restores from the matched live object. They also check which fragment frees its objects, and how
 * a drop behaves when the book changed between drag and drop.
 */
#include <gtest/gtest.h>

#include <functional>

#include "catalogue/support_book_edit.h"
#include "catalogue/support_catalogue.h"

namespace {

using FragmentTest = BookEditFixture;

TEST_F(FragmentTest, SelectionOfFolderSubfolderAndConnectionGivesOneRoot)
{
    // Neither list has to be free of duplicates or ordered by depth. {c2} is given twice and {g}
    // lies inside {f}, yet only {f} becomes a root, and {c1} and {c2} enter only as folder
    // content.
    TAbFragment fragment;
    manager.fillFragment({conn("{c2}"), conn("{c2}")}, {group("{f}"), group("{g}")}, fragment);
    EXPECT_EQ(fragment.getRootGroups(), (QList<TGroup*>{group("{f}")}));
    EXPECT_TRUE(fragment.getRootConnections().isEmpty());
    EXPECT_EQ(fragment.groups, (QList<TGroup*>{group("{f}"), group("{g}")}));
    EXPECT_EQ(fragment.connections, (QList<TConnection*>{conn("{c1}"), conn("{c2}")}));
    // Objects reached through a selected folder are not marked as roots, and a fragment filled
    // from the manager's lists leaves its objects to the manager.
    EXPECT_FALSE(group("{g}")->fragment_root);
    EXPECT_FALSE(conn("{c2}")->fragment_root);
    EXPECT_FALSE(fragment.ownsObjects);
}

TEST_F(FragmentTest, PayloadListsConnectionsFirstAndCarriesNoSecrets)
{
    TConnection* c1 = conn("{c1}");
    c1->setPassword(QStringLiteral("host-secret"));
    c1->setMyUserPassword(QStringLiteral("user-secret"));
    c1->inet_id_pin = QStringLiteral("4711pin");
    c1->SavePass = true;
    // The encrypted forms are kept so the payload can be checked to carry neither the plain nor
    // the encrypted secrets.
    const QString encryptedPassword = c1->pwd_v2;
    const QString encryptedUserPassword = c1->my_user_password_v2;
    ASSERT_FALSE(encryptedPassword.isEmpty());

    const QByteArray payload = dragPayload({c1, conn("{c0}")}, {group("{f}")});
    const int connectionsAt = payload.indexOf("<connections>");
    const int groupsAt = payload.indexOf("<groups>");
    ASSERT_GE(connectionsAt, 0);
    EXPECT_GT(groupsAt, connectionsAt);
    EXPECT_TRUE(payload.contains("<ab_fragment"));
    EXPECT_FALSE(payload.contains(encryptedPassword.toUtf8()));
    EXPECT_FALSE(payload.contains(encryptedUserPassword.toUtf8()));
    EXPECT_FALSE(payload.contains("4711pin"));
    EXPECT_FALSE(payload.contains("secret"));
    // Three connections are written: {c0}, {c1} and {c2} from inside {g}. Each has its secret
    // elements written empty.
    EXPECT_EQ(payload.count("<pwd_v2/>"), 3);
    EXPECT_EQ(payload.count("<inet_id_pin/>"), 3);
    // The live object keeps its secrets.
    EXPECT_EQ(c1->password(), QStringLiteral("host-secret"));

    // Read by a program that has no such connection: no secrets at all.
    TAbFragment foreign;
    // ownsObjects is set before reading so that this fragment frees the connections it creates.
    foreign.ownsObjects = true;
    foreign.unSerialize(payload);
    ASSERT_EQ(foreign.connections.size(), 3);
    // With no live counterpart, nothing fills the emptied secret fields back in.
    for (TConnection* connection : foreign.connections) {
        EXPECT_TRUE(connection->pwd_v2.isEmpty());
        EXPECT_TRUE(connection->my_user_password_v2.isEmpty());
        EXPECT_TRUE(connection->inet_id_pin.isEmpty());
    }

    // Dropped in this program: the matched live object gives them back.
    auto fragment = drop(payload);
    ASSERT_EQ(fragment->connections.size(), 3);
    // c1 lies in F, so it comes along with F and not as a root of its own.
    TConnection* copy = fragment->connections[1];
    // {c1} sits at index 1, after root {c0}. The copy takes the live object's runtime and parent
    // ids as well as its secrets.
    EXPECT_EQ(copy->storedId, QStringLiteral("{c1}"));
    EXPECT_FALSE(copy->fragment_root);
    EXPECT_EQ(copy->runtimeId, c1->runtimeId);
    EXPECT_EQ(copy->runtimeParentId, c1->runtimeParentId);
    EXPECT_EQ(copy->password(), QStringLiteral("host-secret"));
    EXPECT_EQ(copy->myUserPassword(), QStringLiteral("user-secret"));
    EXPECT_EQ(copy->inet_id_pin, QStringLiteral("4711pin"));
    EXPECT_TRUE(copy->SavePass);
}

TEST_F(FragmentTest, PayloadReadsBackWithRootsAndIds)
{
    auto fragment = drop({conn("{c0}")}, {group("{f}")});
    ASSERT_EQ(fragment->connections.size(), 3);
    ASSERT_EQ(fragment->groups.size(), 2);
    // The root id lists hold stored ids, not runtime ids, and only for objects marked as roots.
    EXPECT_EQ(fragment->getRootConnectionXmlIds(), (QList<QString>{QStringLiteral("{c0}")}));
    EXPECT_EQ(fragment->getRootGroupsXmlIds(), (QList<QString>{QStringLiteral("{f}")}));
    // {g} follows {f} in the group list. It takes the live runtime id, a parent pointing at {f}'s
    // live runtime id, and the general book id.
    EXPECT_EQ(fragment->groups[1]->storedId, QStringLiteral("{g}"));
    EXPECT_EQ(fragment->groups[1]->runtimeId, group("{g}")->runtimeId);
    EXPECT_EQ(fragment->groups[1]->runtimeParentId, group("{f}")->runtimeId);
    EXPECT_EQ(fragment->groups[1]->ab_id, TAddressBook::GeneralAddressBookId);
}

TEST_F(FragmentTest, SyncMatchesOnlySameStoredIdAndBook)
{
    // The same stored id in two books.
    TConnection* other = addConnection(QStringLiteral("L2"), QStringLiteral("{c1}"), nullptr,
                                       QStringLiteral("other c1"));
    // A connection in L2 reuses the stored id {c1}, and the different passwords show which of the
    // two the drop was matched to.
    other->setPassword(QStringLiteral("other-secret"));
    conn("{c1}")->setPassword(QStringLiteral("mine"));
    auto fragment = drop({conn("{c1}")}, {});
    ASSERT_EQ(fragment->connections.size(), 1);
    // Matching needs both the stored id and the book, so the L2 object with the same stored id is
    // passed over.
    EXPECT_EQ(fragment->connections[0]->runtimeId, conn("{c1}")->runtimeId);
    EXPECT_EQ(fragment->connections[0]->password(), QStringLiteral("mine"));

    // No live counterpart: the ids drawn at reading stay, no live object is named.
    TAbFragment lonely;
    lonely.ownsObjects = true;
    lonely.unSerialize(dragPayload({conn("{c0}")}, {}));
    // Changing the stored id after reading leaves nothing in the manager's lists to match.
    lonely.connections[0]->storedId = QStringLiteral("{nowhere}");
    const QString drawn = lonely.connections[0]->runtimeId;
    QList<TConnection*> connections = manager.connections();
    QList<TGroup*> groups = manager.groups();
    // An unmatched object is not an error. The call still returns true, and the runtime id
    // assigned at reading stays unchanged.
    EXPECT_TRUE(lonely.syncIdsWithLists(connections, groups));
    EXPECT_EQ(lonely.connections[0]->runtimeId, drawn);
    // The manager finds no connection under that runtime id, so the fragment names no live object.
    EXPECT_EQ(manager.getConnectionById(drawn), nullptr);
}

TEST_F(FragmentTest, OwnershipAndRereading)
{
    // The weak reference shows whether the live connection is destroyed when the non-owning
    // fragment goes out of scope.
    std::weak_ptr<TConnection> live = manager.getConnectionRef(conn("{c0}")->runtimeId);
    {
        TAbFragment selection;
        manager.fillFragment({conn("{c0}")}, {}, selection);
    }
    EXPECT_FALSE(live.expired());
    EXPECT_NE(conn("{c0}"), nullptr);

    const QByteArray payload = dragPayload({conn("{c0}")}, {group("{f}")});
    TAbFragment owning;
    owning.ownsObjects = true;
    owning.unSerialize(payload);
    // A second read replaces the objects of the first instead of appending, so the count stays at
    // three.
    owning.unSerialize(payload); // the first objects are freed (ASan would report a leak)
    EXPECT_EQ(owning.connections.size(), 3);
    EXPECT_TRUE(owning.ownsObjects);

    // Only the first container is read; other names are skipped; not XML reads empty.
    TAbFragment twice;
    twice.ownsObjects = true;
    // The second <connections> element and the unknown <x/> are ignored, so only {a} is read.
    twice.unSerialize("<ab_fragment><connections><connection id=\"{a}\"/><x/></connections>"
                      "<connections><connection id=\"{b}\"/></connections><groups/></ab_fragment>");
    ASSERT_EQ(twice.connections.size(), 1);
    EXPECT_EQ(twice.connections[0]->storedId, QStringLiteral("{a}"));
    // Input that is not XML leaves both lists empty instead of keeping the previous read.
    twice.unSerialize("not xml");
    EXPECT_TRUE(twice.connections.isEmpty());
    EXPECT_TRUE(twice.groups.isEmpty());
}

TEST_F(FragmentTest, RootIdsOnceEach)
{
    TAbFragment fragment;
    fragment.ownsObjects = true;
    // Two owned folders share the stored id {same} and are both roots; the third folder is not a
    // root.
    for (int i = 0; i < 2; ++i) {
        auto* folder = new TGroup();
        folder->storedId = QStringLiteral("{same}");
        folder->fragment_root = true;
        fragment.groups.append(folder);
    }
    fragment.groups.append(new TGroup()); // not a root
    // The id list holds each stored id once, yet both folder objects are returned as roots.
    EXPECT_EQ(fragment.getRootGroupsXmlIds(), (QList<QString>{QStringLiteral("{same}")}));
    EXPECT_EQ(fragment.getRootGroups().size(), 2);
}

// The payload of the address-book views names its objects and nothing else.
TEST_F(FragmentTest, IdentityPayloadHoldsOnlyIdsParentsBooksAndRootMarks)
{
    TConnection* c1 = conn("{c1}");
    c1->setPassword(QStringLiteral("secret"));
    c1->SavePass = true;
    c1->certificate = QByteArray("pinned-certificate");
    c1->PeerHost = QStringLiteral("host.example");
    TAbFragment fragment;
    manager.fillFragment({conn("{c0}")}, {group("{g}")}, fragment);
    // identitiesOnly limits each object to its id, its parent id, its ab_id and its root mark. The
    // content of {g}, connection {c2}, is still listed, with fragment_root false.
    fragment.identitiesOnly = true;
    QByteArray payload;
    ASSERT_TRUE(fragment.serialize(payload));
    const QByteArray expected = textOf({
        "<?xml version='1.0'?>",
        "<ab_fragment version=\"70250\">",
        " <connections>",
        "  <connection id=\"{c0}\" parent_group_id=\"\">",
        "   <ab_id>general</ab_id>",
        "   <fragment_root>true</fragment_root>",
        "  </connection>",
        "  <connection id=\"{c2}\" parent_group_id=\"{g}\">",
        "   <ab_id>general</ab_id>",
        "   <fragment_root>false</fragment_root>",
        "  </connection>",
        " </connections>",
        " <groups>",
        "  <group id=\"{g}\" parent_group_id=\"{f}\">",
        "   <ab_id>general</ab_id>",
        "   <fragment_root>true</fragment_root>",
        "  </group>",
        " </groups>",
        "</ab_fragment>",
    });
    EXPECT_EQ(sortedAttributes(payload), sortedAttributes(expected));
}

// What happens between the drag start and the drop.
enum class Meanwhile {
    Nothing,
    FolderContentChanged,
    ConnectionDeleted,
    FolderDeleted,
    ConnectionMovedToAnotherFolder,
    FolderMovedToAnotherBook
};

// One drop scenario: the name given to the test instance, what changes between drag and drop, and
// whether liveFragmentOf should succeed.
struct LiveCase
{
    const char* name;
    Meanwhile meanwhile;
    bool found;
};

class LiveFragmentTest : public BookEditFixture, public ::testing::WithParamInterface<LiveCase>
{
protected:
    // Moves either one connection or one folder, whichever is non-null. It fills a request
    // fragment from the live lists and passes it to moveObjects together with a target folder
    // runtime id, which may be empty, and a book id.
    void move(TConnection* connection, TGroup* folder, const QString& target, const QString& book)
    {
        TAbFragment request;
        manager.fillFragment(connection ? QList<TConnection*>{connection} : QList<TConnection*>{},
                             folder ? QList<TGroup*>{folder} : QList<TGroup*>{}, request);
        TAbFragment moved;
        ASSERT_TRUE(manager.moveObjects(request, target, book, moved, true));
    }

    // Each case touches the dragged objects: {c1} moves into {g}, {c0} or {g} is deleted, {c0}
    // moves into {f}, or {g} moves to book L2.
    void change(Meanwhile what)
    {
        const QString general = TAddressBook::GeneralAddressBookId;
        switch (what) {
        case Meanwhile::Nothing:
            break;
        case Meanwhile::FolderContentChanged:
            move(conn("{c1}"), nullptr, group("{g}")->runtimeId, general);
            break;
        case Meanwhile::ConnectionDeleted:
            ASSERT_TRUE(manager.deleteConnection(conn("{c0}")->runtimeId));
            break;
        case Meanwhile::FolderDeleted:
            ASSERT_TRUE(manager.deleteGroup(group("{g}")->runtimeId));
            break;
        case Meanwhile::ConnectionMovedToAnotherFolder:
            move(conn("{c0}"), nullptr, group("{f}")->runtimeId, general);
            break;
        case Meanwhile::FolderMovedToAnotherBook:
            move(nullptr, group("{g}"), QString(), QStringLiteral("L2"));
            break;
        }
    }
};

// A drop takes the live objects its payload names, as they are when it lands.
TEST_P(LiveFragmentTest, RootsAreFoundAgainOnlyWhereTheyWere)
{
    // The identity payload is made before the change, as it would be at drag start.
    TAbFragment selection;
    manager.fillFragment({conn("{c0}")}, {group("{g}")}, selection);
    selection.identitiesOnly = true;
    QByteArray payload;
    ASSERT_TRUE(selection.serialize(payload));
    change(GetParam().meanwhile);

    TAbFragment request;
    request.ownsObjects = true;
    request.unSerialize(payload);
    TAbFragment live;
    // liveFragmentOf fails when a root is gone or now sits under another parent or book, and it
    // then leaves the output empty. In no case does the live fragment own what it lists.
    EXPECT_EQ(manager.liveFragmentOf(request, live), GetParam().found);
    EXPECT_FALSE(live.ownsObjects);
    if (!GetParam().found) {
        EXPECT_TRUE(live.connections.isEmpty());
        EXPECT_TRUE(live.groups.isEmpty());
        return;
    }
    EXPECT_EQ(live.getRootConnections(), (QList<TConnection*>{conn("{c0}")}));
    EXPECT_EQ(live.getRootGroups(), (QList<TGroup*>{group("{g}")}));
    // The folder's content as it is now.
    const QList<TConnection*> inside = live.connections.mid(1);
    const QList<TConnection*> now = manager.getConnectionList(group("{g}")->runtimeId, true);
    EXPECT_EQ(QSet<TConnection*>(inside.begin(), inside.end()),
              QSet<TConnection*>(now.begin(), now.end()));
    EXPECT_EQ(inside.size(), GetParam().meanwhile == Meanwhile::FolderContentChanged ? 2 : 1);
}

// The lambda names each instance after its case, so failures show which scenario broke.
INSTANTIATE_TEST_SUITE_P(
    Drops, LiveFragmentTest,
    ::testing::Values(LiveCase{"Unchanged", Meanwhile::Nothing, true},
                      LiveCase{"FolderContentChanged", Meanwhile::FolderContentChanged, true},
                      LiveCase{"ConnectionDeleted", Meanwhile::ConnectionDeleted, false},
                      LiveCase{"FolderDeleted", Meanwhile::FolderDeleted, false},
                      LiveCase{"ConnectionMovedToAnotherFolder",
                               Meanwhile::ConnectionMovedToAnotherFolder, false},
                      LiveCase{"FolderMovedToAnotherBook", Meanwhile::FolderMovedToAnotherBook,
                               false}),
    [](const ::testing::TestParamInfo<LiveCase>& info) { return std::string(info.param.name); });

} // namespace
