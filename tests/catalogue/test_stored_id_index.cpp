#include "catalogue/support_book_edit.h"

// Look-ups by stored id go through an index of the manager: after every operation
// that adds, removes, moves or re-keys objects, each look-up must give what a walk
// over the lists gives (the first object of that book and stored id, or null).

namespace {

class StoredIdIndexTest : public BookEditFixture
{
protected:
    // Every key the test has seen, also of objects that have gone since.
    void remember()
    {
        for (TConnection* connection : manager.connections())
            connectionKeys.insert(qMakePair(connection->ab_id, connection->storedId));
        for (TGroup* folder : manager.groups())
            groupKeys.insert(qMakePair(folder->ab_id, folder->storedId));
    }

    void expectIndexInStep(const char* after)
    {
        SCOPED_TRACE(after);
        remember();
        for (const auto& key : qAsConst(connectionKeys)) {
            TConnection* expected = nullptr;
            for (TConnection* connection : manager.connections()) {
                if (connection->ab_id == key.first && connection->storedId == key.second) {
                    expected = connection;
                    break;
                }
            }
            EXPECT_EQ(manager.getXmlConnectionById(key.second, key.first), expected)
                << key.first.toStdString() << " " << key.second.toStdString();
        }
        for (const auto& key : qAsConst(groupKeys)) {
            TGroup* expected = nullptr;
            for (TGroup* folder : manager.groups()) {
                if (folder->ab_id == key.first && folder->storedId == key.second) {
                    expected = folder;
                    break;
                }
            }
            EXPECT_EQ(manager.getXmlGroupById(key.second, key.first, false), expected)
                << key.first.toStdString() << " " << key.second.toStdString();
        }
    }

    QSet<QPair<QString, QString>> connectionKeys;
    QSet<QPair<QString, QString>> groupKeys;
};

TEST_F(StoredIdIndexTest, StaysInStepWithEveryChangeOfTheLists)
{
    const QString general = TAddressBook::GeneralAddressBookId;
    expectIndexInStep("set-up");

    // A second object with the same stored id in the same book: the first one wins,
    // and once it is gone the second one is found.
    TConnection* first = conn("{c1}");
    TConnection* twin = addConnection(general, QStringLiteral("{c1}"), nullptr, "twin");
    addGroup(general, QStringLiteral("{g}"), QString(), QStringLiteral("G twin"));
    expectIndexInStep("adding twins");
    EXPECT_EQ(conn("{c1}"), first);
    ASSERT_TRUE(manager.deleteConnection(first->runtimeId));
    expectIndexInStep("deleting the first of two");
    EXPECT_EQ(conn("{c1}"), twin);

    // A move into another book re-keys the moved objects and everything below them.
    {
        auto fragment = drop({conn("{c0}")}, {group("{f}")});
        ASSERT_TRUE(
            manager.moveObjectsEx(*fragment, manager.getRootByAddressBookId("L2")->runtimeId));
    }
    expectIndexInStep("moving into another book");
    EXPECT_EQ(conn("{c0}"), nullptr);
    ASSERT_NE(conn("{c0}", "L2"), nullptr);
    ASSERT_NE(conn("{c2}", "L2"), nullptr);

    // A copy adds objects with new stored ids, some re-booked after they are listed.
    {
        auto fragment = drop({}, {group("{f}", "L2")});
        ASSERT_TRUE(
            manager.copyObjectsEx(*fragment, manager.getRootByAddressBookId(general)->runtimeId));
    }
    expectIndexInStep("copying a folder tree into another book");

    // Deleting a folder removes its subtree.
    ASSERT_TRUE(manager.deleteGroup(group("{f}", "L2")->runtimeId));
    expectIndexInStep("deleting a folder");
    EXPECT_EQ(conn("{c2}", "L2"), nullptr);

    // A server merge reuses, adds and drops objects of a synced book.
    {
        TMyABEntity content;
        content.id = QStringLiteral("S1");
        auto* kept = new TMyABConnectionEntity();
        kept->id = QStringLiteral("{sc1}");
        kept->ab_id = content.id;
        content.connections.append(kept);
        auto* added = new TMyABConnectionEntity();
        added->id = QStringLiteral("{new}");
        added->ab_id = content.id;
        content.connections.append(added);
        manager.syncAddressBookContent(content);
    }
    expectIndexInStep("merging server content");
    EXPECT_EQ(conn("{sc0}", "S1"), nullptr);
    EXPECT_NE(conn("{new}", "S1"), nullptr);

    // A stored id changed in place behind the manager's back is found under its new
    // key and no longer under the old one.
    TConnection* renamed = conn("{new}", "S1");
    renamed->storedId = QStringLiteral("{renamed}");
    EXPECT_EQ(conn("{new}", "S1"), nullptr);
    expectIndexInStep("a stored id changed in place");

    // Save, reload, clear.
    ASSERT_TRUE(manager.saveAddressBooks());
    ASSERT_TRUE(manager.loadAddressBooks());
    expectIndexInStep("reloading the books");
    EXPECT_NE(conn("{c1}"), nullptr);
    manager.clearLists();
    expectIndexInStep("clearing the lists");
    EXPECT_EQ(conn("{c1}"), nullptr);
    EXPECT_EQ(manager.getXmlGroupById(QString(), general, true),
              manager.getRootByAddressBookId(general));
}

TEST_F(StoredIdIndexTest, DropTakesTheLastLiveMatchOtherThanItself)
{
    const QString general = TAddressBook::GeneralAddressBookId;
    TConnection* twin = addConnection(general, QStringLiteral("{c1}"), nullptr, "twin");
    auto fragment = drop({conn("{c1}")}, {});
    ASSERT_EQ(fragment->connections.size(), 1);
    EXPECT_EQ(fragment->connections.first()->runtimeId, twin->runtimeId);

    // The live object itself in the fragment takes its twin's identity, never its own.
    TAbFragment live;
    live.connections = {twin};
    QList<TConnection*> connections = manager.connections();
    QList<TGroup*> groups = manager.groups();
    const QString firstId = conn("{c1}")->runtimeId;
    live.syncIdsWithLists(connections, groups);
    EXPECT_EQ(twin->runtimeId, firstId);
    live.connections.clear();
}

} // namespace
