/*
 * Tests the connection manager over a small catalogue written to a temporary config directory. It
 * covers book roots and their look-ups, list and recursive walks, ancestor checks, id renewal, the
 * hand-over of the book list, the skip list kept in the options, and whether a synced book counts
 * as connected. The fixture writes the general book and two files with the same second-book
 * content, then hands a three-entry list to the manager and loads it, so each fixture test starts
 * from a freshly loaded tree. Two tests run a worker thread against the manager while the main
 * thread deletes, reloads or clears, relying on connection references and the per-record lock.
 * Several tests set global pointers in GlobalViewer and reset them at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "bookserver/my_ab_list.h"
#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "catalogue/connection_manager.h"
#include "catalogue/opts.h"
#include "catalogue/support_catalogue.h"
#include "foundations/global_viewer.h"
#include "foundations/version.h"

namespace {

// One fixture tree over three books:
//   general (active): F1 { c1, c1b, F2 { c2, F3 { c3 } }, F4 { c4 } }, Empty { }, c0
//   A (inactive, its file exists), B (active): H1 { d1 }
//   a second entry with the id "B" (active, no file)
const char* GeneralBook = R"(<?xml version='1.0'?>
<address_book version="70250">
 <groups>
  <group id="{f1}" parent_group_id=""><caption>F1</caption></group>
  <group id="{f2}" parent_group_id="{f1}"><caption>F2</caption></group>
  <group id="{f3}" parent_group_id="{f2}"><caption>F3</caption></group>
  <group id="{f4}" parent_group_id="{f1}"><caption>F4</caption></group>
  <group id="{empty}" parent_group_id=""><caption>Empty</caption></group>
 </groups>
 <connections>
  <connection id="{c0}" parent_group_id=""><Caption>c0</Caption></connection>
  <connection id="{c1}" parent_group_id="{f1}"><Caption>c1</Caption></connection>
  <connection id="{c2}" parent_group_id="{f2}"><Caption>c2</Caption></connection>
  <connection id="{c3}" parent_group_id="{f3}"><Caption>c3</Caption></connection>
  <connection id="{c4}" parent_group_id="{f4}"><Caption>c4</Caption></connection>
  <connection id="{c1b}" parent_group_id="{f1}"><Caption>c1b</Caption></connection>
 </connections>
</address_book>
)";

// Content of both a.xml and b.xml, so books A and B hold objects with the same stored ids.
const char* BookB = R"(<address_book>
 <groups><group id="{h1}" parent_group_id=""><caption>H1</caption></group></groups>
 <connections><connection id="{d1}" parent_group_id="{h1}"><Caption>d1</Caption></connection></connections>
</address_book>
)";

// Each test gets its own temporary directory as GlobalViewer::ConfigPath and a manager loaded from
// it; TearDown clears the path again.
class CatalogueFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        GlobalViewer::ConfigPath = dir.path() + QLatin1Char('/');
        // The general book is read from address_books/general_ab.xml under the config path, so the
        // file must be in place before loading.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("address_books"))));
        ASSERT_TRUE(writeTextFile(dir.filePath(QStringLiteral("address_books/general_ab.xml")),
                                  GeneralBook));
        ASSERT_TRUE(writeTextFile(dir.filePath(QStringLiteral("a.xml")), BookB));
        ASSERT_TRUE(writeTextFile(dir.filePath(QStringLiteral("b.xml")), BookB));

        TAddressBookList options;
        // The entries are added in the order A, B, B. With the general book placed first by the
        // manager, this gives positions 0 general, 1 A, 2 B and 3 second B, which the root tests
        // rely on. The second B names a file that does not exist.
        addBook(options, QStringLiteral("A"), false, QStringLiteral("a.xml"));
        addBook(options, QStringLiteral("B"), true, QStringLiteral("b.xml"));
        addBook(options, QStringLiteral("B"), true, QStringLiteral("missing.xml"));
        manager.setAddressBookList(options);
        // Loading must succeed even though one active book has no file.
        ASSERT_TRUE(manager.loadAddressBooks());
    }

    void TearDown() override { GlobalViewer::ConfigPath.clear(); }

    void addBook(TAddressBookList& list, const QString& id, bool active, const QString& file)
    {
        // The entry is allocated with new and appended to list.books.
        auto* book = new TAddressBook();
        book->id = id;
        book->caption = QStringLiteral("Book ") + id;
        book->active = active;
        book->file_name = dir.filePath(file);
        list.books.append(book);
    }

    TConnection* connection(const QString& caption)
    {
        // Linear search by caption over all loaded connections; returns the first match or null.
        for (TConnection* c : manager.connections()) {
            if (c->Caption == caption)
                return c;
        }
        return nullptr;
    }

    TGroup* folder(const QString& caption)
    {
        for (TGroup* g : manager.groups()) {
            if (g->caption == caption)
                return g;
        }
        return nullptr;
    }

    // Maps a caption to a run-time id, trying groups first, then connections. Anything else comes
    // back unchanged, which serves root look-ups because root run-time ids are book ids: "general"
    // misses the root captioned "General" because the comparison is case-sensitive. Unknown
    // captions such as "nothing" become ids that match nothing.
    QString id(const QString& caption)
    {
        if (TGroup* g = folder(caption))
            return g->runtimeId;
        if (TConnection* c = connection(caption))
            return c->runtimeId;
        return caption; // a book id
    }

    // Joins the caption fields of a list into one string for comparison. The non-template overload
    // below handles TConnection, whose field is Caption, and is chosen over the template for
    // connection lists.
    template <class T>
    static QString captions(const QList<T*>& list)
    {
        QStringList out;
        for (T* item : list)
            out << item->caption;
        return out.join(QLatin1Char(','));
    }

    static QString captions(const QList<TConnection*>& list)
    {
        QStringList out;
        for (TConnection* item : list)
            out << item->Caption;
        return out.join(QLatin1Char(','));
    }

    QTemporaryDir dir;
    TConnectionManager manager;
};

} // namespace

TEST_F(CatalogueFixture, RootsFollowTheBookList)
{
    const QList<TGroup*> roots = manager.getRoots();
    // Three roots: general plus both active B entries, while inactive A gets none.
    ASSERT_EQ(roots.size(), 3);
    EXPECT_EQ(roots[0]->runtimeId, QStringLiteral("general"));
    // rootIndex is the book's position in addressBookList plus one: general at 0 gives 1, B at 2
    // gives 3, and the second B at 3 gives 4.
    EXPECT_EQ(roots[0]->rootIndex, 1);
    EXPECT_EQ(roots[0]->caption, QStringLiteral("General"));
    EXPECT_EQ(roots[0]->kind, TGroup::KindRoot);
    // A root is not read from a file, so its stored id is empty.
    EXPECT_EQ(roots[0]->storedId, QString());
    EXPECT_EQ(roots[1]->runtimeId, QStringLiteral("B"));
    EXPECT_EQ(roots[1]->rootIndex, 3);
    EXPECT_EQ(roots[2]->rootIndex, 4);
    EXPECT_EQ(manager.mainRoot(), roots[0]);
    EXPECT_EQ(manager.getRootByAddressBookId(QStringLiteral("B")), roots[1]);
    EXPECT_EQ(manager.getRootByAddressBookId(QStringLiteral("A")), nullptr);
    // The bool argument decides whether roots take part in the look-up; without it the root ids
    // are not found.
    EXPECT_EQ(manager.getGroupById(QStringLiteral("general"), true), roots[0]);
    EXPECT_EQ(manager.getGroupById(QStringLiteral("general"), false), nullptr);
    EXPECT_EQ(manager.getXmlGroupById(QString(), QStringLiteral("B"), true), roots[1]);
    EXPECT_EQ(manager.getXmlGroupById(QString(), QStringLiteral("B"), false), nullptr);
    // Two entries share the id "B": the manager's own look-up returns the later one.
    EXPECT_EQ(manager.getAddressBookById(QStringLiteral("B")), manager.addressBookList.books[3]);
    EXPECT_EQ(manager.addressBookList.getAddressBookById(QStringLiteral("B")),
              manager.addressBookList.books[2]);
    // Inactive book A is not loaded: its file holds the same objects as B's.
    EXPECT_EQ(manager.connections().size(), 7);
}

struct TWalkCase
{
    const char* parent;
    bool recursive;
    const char* connections;
    const char* groups;
};

TEST_F(CatalogueFixture, ListsAndRecursiveWalks)
{
    // Lists come level by level: a parent's own connections come before its folders' contents, so
    // c1b follows c1 although the file lists it after c4. Folders come in pre-order (F2, F3, F4).
    // Non-recursive lists stop at direct children, and an empty folder, a leaf folder, a second
    // book's root and an unknown id are covered too.
    const TWalkCase cases[] = {
        {"F1", false, "c1,c1b", "F2,F4"},
        {"F1", true, "c1,c1b,c2,c3,c4", "F2,F3,F4"},
        {"general", false, "c0", "F1,Empty"},
        {"general", true, "c0,c1,c1b,c2,c3,c4", "F1,F2,F3,F4,Empty"},
        {"Empty", true, "", ""},
        {"F3", true, "c3", ""},
        {"B", true, "d1", "H1"},
        {"nothing", true, "", ""},
    };
    for (const TWalkCase& c : cases) {
        // Captions become ids through the fixture, so book ids pass through unchanged.
        const QString parent = id(QString::fromLatin1(c.parent));
        EXPECT_EQ(captions(manager.getConnectionList(parent, c.recursive)),
                  QString::fromLatin1(c.connections))
            << c.parent << c.recursive;
        EXPECT_EQ(captions(manager.getGroupList(parent, c.recursive)),
                  QString::fromLatin1(c.groups))
            << c.parent << c.recursive;
    }
}

TEST_F(CatalogueFixture, EnumConnectionsStopsOnlyTheLevelThatSaidStop)
{
    QStringList visited;
    // A false return from the callback ends only the level it was returned on: after c2 the walk
    // skips the rest of F2, including F3, and goes on with F4.
    manager.enumConnections(
        [&visited](TConnection& c) {
            visited << c.Caption;
            return c.Caption != QLatin1String("c2");
        },
        id(QStringLiteral("F1")), QString(), true);
    // c2 is the first connection of F2: F2 ends there (F3 is not entered), F4 follows.
    EXPECT_EQ(visited.join(QLatin1Char(',')), QStringLiteral("c1,c1b,c2,c4"));

    visited.clear();
    // A parent from the general book combined with a filter for book B matches nothing, so the
    // callback never runs.
    manager.enumConnections(
        [&visited](TConnection& c) {
            visited << c.Caption;
            return true;
        },
        QStringLiteral("general"), QStringLiteral("B"), true);
    EXPECT_TRUE(visited.isEmpty());
}

TEST_F(CatalogueFixture, EnumGroupsLevelsFiltersAndStops)
{
    // Runs enumGroups and records caption plus level for each group visited, stopping at the
    // caption given; an empty stopAt never stops.
    auto walk = [this](const QString& parent, const QString& book, bool recursive,
                       const QString& stopAt) {
        QStringList visited;
        manager.enumGroups(
            [&](TGroup& g, int level) {
                visited << g.caption + QString::number(level);
                return g.caption != stopAt;
            },
            parent, book, recursive);
        return visited.join(QLatin1Char(','));
    };
    // With no parent, every group reports level 0 and the walk spans all books; a book filter
    // narrows it to general.
    EXPECT_EQ(walk(QString(), QString(), true, QString()),
              QStringLiteral("F10,F20,F30,F40,Empty0,H10"));
    EXPECT_EQ(walk(QString(), QStringLiteral("general"), true, QString()),
              QStringLiteral("F10,F20,F30,F40,Empty0"));
    // Non-recursive with no parent visits nothing.
    EXPECT_EQ(walk(QString(), QString(), false, QString()), QString());
    // With a parent, the level is the depth below it: F1 is 0, F2 is 1, F3 is 2.
    EXPECT_EQ(walk(QStringLiteral("general"), QString(), true, QString()),
              QStringLiteral("F10,F21,F32,F41,Empty0"));
    // Stopping at F2 under a parent drops F2's subtree and F4, the rest of F1's level, yet Empty
    // at the outer level still follows. Without a parent (the last case), the same stop ends the
    // whole walk.
    EXPECT_EQ(walk(QStringLiteral("general"), QString(), true, QStringLiteral("F2")),
              QStringLiteral("F10,F21,Empty0"));
    EXPECT_EQ(walk(QStringLiteral("general"), QStringLiteral("B"), true, QString()), QString());
    EXPECT_EQ(walk(QString(), QString(), true, QStringLiteral("F2")), QStringLiteral("F10,F20"));
}

TEST_F(CatalogueFixture, AncestorTests)
{
    struct
    {
        const char* child;
        const char* parent;
        bool group;
        bool expected;
    } cases[] = {
        {"F3", "F1", true, true},       {"F1", "F1", true, false},
        {"F1", "general", true, true},  {"F1", "F2", true, false},
        {"F3", "general", true, true},  {"H1", "general", true, false},
        {"c3", "F1", false, true},      {"c0", "general", false, true},
        {"c3", "general", false, true}, {"nope", "F1", false, false},
        {"c4", "F2", false, false},
    };
    // A group is not its own child. Both checks follow parents up through any number of levels to
    // the root, and an unknown child id yields false.
    for (const auto& c : cases) {
        const QString child = id(QString::fromLatin1(c.child));
        const QString parent = id(QString::fromLatin1(c.parent));
        const bool result = c.group ? manager.isChildGroupOfParent(child, parent)
                                    : manager.isChildConnectionOfParent(child, parent);
        EXPECT_EQ(result, c.expected) << c.child << " under " << c.parent;
    }
}

TEST_F(CatalogueFixture, LookUpsByRunTimeAndStoredId)
{
    TConnection* c3 = connection(QStringLiteral("c3"));
    ASSERT_NE(c3, nullptr);
    // getConnectionById and getGroupById resolve only run-time ids. Stored ids need the Xml
    // variants, which also take a book id, so a stored id looked up in the wrong book, or an empty
    // pair, gives null.
    EXPECT_EQ(manager.getConnectionById(c3->runtimeId), c3);
    EXPECT_EQ(manager.getConnectionRef(c3->runtimeId).get(), c3);
    EXPECT_EQ(manager.getConnectionById(QString()), nullptr);
    EXPECT_EQ(manager.getConnectionById(QStringLiteral("{c3}")), nullptr);
    EXPECT_EQ(manager.getXmlConnectionById(QStringLiteral("{c3}"), QStringLiteral("general")), c3);
    EXPECT_EQ(manager.getXmlConnectionById(QStringLiteral("{c3}"), QStringLiteral("B")), nullptr);
    EXPECT_EQ(manager.getXmlConnectionById(QString(), QString()), nullptr);
    TGroup* f3 = folder(QStringLiteral("F3"));
    EXPECT_EQ(manager.getGroupById(f3->runtimeId, false), f3);
    EXPECT_EQ(manager.getXmlGroupById(QStringLiteral("{f3}"), QStringLiteral("general"), false),
              f3);
    EXPECT_EQ(manager.getGroupById(QStringLiteral("{f3}"), true), nullptr);
}

TEST_F(CatalogueFixture, LoadedFoldersGetFreshRunTimeIdsWithIntactParents)
{
    TGroup* f1 = folder(QStringLiteral("F1"));
    TGroup* f2 = folder(QStringLiteral("F2"));
    TConnection* c2 = connection(QStringLiteral("c2"));
    TConnection* c0 = connection(QStringLiteral("c0"));
    // Loaded folders keep their stored ids but draw new run-time ids, and every run-time parent
    // link is rewritten to those ids; top-level items point at the book id.
    EXPECT_EQ(f1->storedId, QStringLiteral("{f1}"));
    EXPECT_NE(f1->runtimeId, f1->storedId);
    EXPECT_EQ(f1->runtimeParentId, QStringLiteral("general"));
    EXPECT_EQ(f2->runtimeParentId, f1->runtimeId);
    EXPECT_EQ(f2->storedParentId, QStringLiteral("{f1}"));
    EXPECT_EQ(c2->runtimeParentId, f2->runtimeId);
    EXPECT_EQ(c0->runtimeParentId, QStringLiteral("general"));
    EXPECT_EQ(c0->ab_id, QStringLiteral("general"));
    // The same file loaded as two books (A and B share it here when A is active)
    // gives separate objects.
    manager.addressBookList.books[1]->active = true;
    ASSERT_TRUE(manager.loadAddressBooks());
    QList<TConnection*> d1s;
    for (TConnection* c : manager.connections()) {
        if (c->Caption == QLatin1String("d1"))
            d1s << c;
    }
    ASSERT_EQ(d1s.size(), 2);
    EXPECT_NE(d1s[0]->runtimeId, d1s[1]->runtimeId);
    EXPECT_NE(d1s[0]->runtimeParentId, d1s[1]->runtimeParentId);
    EXPECT_EQ(d1s[0]->ab_id, QStringLiteral("A"));
    EXPECT_EQ(d1s[1]->ab_id, QStringLiteral("B"));
}

TEST(ConnectionManagerIds, RenewAllIdsKeepsTheTree)
{
    TGroup parent;
    TGroup child;
    child.runtimeParentId = parent.runtimeId;
    child.storedParentId = parent.storedId;
    TConnection inner;
    inner.runtimeParentId = child.runtimeId;
    inner.storedParentId = child.storedId;
    TConnection outside;
    outside.runtimeParentId = QStringLiteral("target");
    QList<TGroup*> groups{&parent, &child};
    QList<TConnection*> connections{&inner, &outside};
    const QString oldStored = inner.storedId;
    // renewAllIds draws new stored and run-time ids for everything in both lists and rewrites, in
    // both id kinds, the parent links that point inside the lists. A link to an id outside the
    // lists, like "target", is left alone, and null lists are accepted.
    TConnectionManager::renewAllIds(&connections, &groups);
    EXPECT_NE(inner.storedId, oldStored);
    EXPECT_NE(inner.runtimeId, inner.storedId);
    EXPECT_NE(parent.runtimeId, parent.storedId);
    EXPECT_EQ(child.runtimeParentId, parent.runtimeId);
    EXPECT_EQ(child.storedParentId, parent.storedId);
    EXPECT_EQ(inner.runtimeParentId, child.runtimeId);
    EXPECT_EQ(inner.storedParentId, child.storedId);
    EXPECT_EQ(outside.runtimeParentId, QStringLiteral("target"));
    TConnectionManager::renewAllIds(nullptr, nullptr);
}

TEST(ConnectionManagerBooks, ListHandOverAddsAndDropsTheBuiltInBook)
{
    GlobalViewer::ConfigPath = QStringLiteral("/data/qor");
    TAddressBookList options;
    auto* stale = new TAddressBook();
    stale->default_book = true;
    stale->id = QStringLiteral("general");
    options.books.append(stale);
    auto* own = new TAddressBook();
    own->caption = QStringLiteral("Own");
    options.books.append(own);

    TConnectionManager manager;
    // setAddressBookList puts a built-in general book first, active and default, with its file
    // under ConfigPath, and copies the caller's entries. getAddressBookList hands back only the
    // caller's own book, leaving out both default entries.
    manager.setAddressBookList(options);
    ASSERT_EQ(manager.addressBookList.books.size(), 3);
    TAddressBook* general = manager.addressBookList.books[0];
    EXPECT_EQ(general->id, QStringLiteral("general"));
    EXPECT_EQ(general->caption, QStringLiteral("General"));
    EXPECT_TRUE(general->active);
    EXPECT_TRUE(general->default_book);
    EXPECT_EQ(general->file_name, QStringLiteral("/data/qor/address_books/general_ab.xml"));
    EXPECT_NE(manager.addressBookList.books[2], own); // a copy of its own

    TAddressBookList back;
    manager.getAddressBookList(back);
    ASSERT_EQ(back.books.size(), 1);
    EXPECT_EQ(back.books[0]->caption, QStringLiteral("Own"));
    GlobalViewer::ConfigPath.clear();
}

TEST(ConnectionManagerBooks, AddConnectionAndGroupOnce)
{
    TConnectionManager manager;
    auto* connection = new TConnection();
    // addConnection and addGroup return false for an object already present or for another object
    // with the same run-time id, so the stack twin is never taken in. The heap objects are not
    // deleted by the test.
    EXPECT_TRUE(manager.addConnection(*connection));
    EXPECT_FALSE(manager.addConnection(*connection));
    TConnection twin;
    twin.runtimeId = connection->runtimeId;
    EXPECT_FALSE(manager.addConnection(twin));
    EXPECT_EQ(manager.connections().size(), 1);
    auto* group = new TGroup();
    EXPECT_TRUE(manager.addGroup(*group));
    EXPECT_FALSE(manager.addGroup(*group));
    EXPECT_EQ(manager.getGroupById(group->runtimeId, false), group);
    EXPECT_TRUE(manager.deleteConnection(connection->runtimeId));
    EXPECT_FALSE(manager.deleteConnection(QStringLiteral("unknown")));
    EXPECT_TRUE(manager.connections().isEmpty());
}

// --- skip list ----------------------------------------------------------------

TEST(ConnectionManagerSkipList, ChangesReachDiskAtTheNextFlush)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The skip list lives in the options reached through GlobalViewer::Opt as one string of
    // ';'-prefixed ids. Changes only set savePending and reach the file when save is called.
    TOpts opts(dir.filePath(QStringLiteral("config.xml")));
    GlobalViewer::Opt = &opts;

    EXPECT_FALSE(TConnectionManager::isInSkipList(QStringLiteral("b1")));
    TConnectionManager::addToSkipList(QStringLiteral("b1"));
    EXPECT_EQ(opts.skipped_ab_list, QStringLiteral(";b1"));
    EXPECT_TRUE(opts.savePending);
    EXPECT_FALSE(QFile::exists(opts.fileName));
    EXPECT_TRUE(TConnectionManager::isInSkipList(QStringLiteral("b1")));
    // Matching is exact and case-sensitive, and a blank id never matches.
    EXPECT_FALSE(TConnectionManager::isInSkipList(QStringLiteral("B1")));
    EXPECT_FALSE(TConnectionManager::isInSkipList(QStringLiteral("  ")));

    // The periodic flush.
    ASSERT_TRUE(opts.save(true));
    EXPECT_TRUE(readTextFile(opts.fileName).contains("<skipped_ab_list>;b1</skipped_ab_list>"));

    // Re-adding b1, removing an absent id and adding a blank id change nothing, so no save becomes
    // pending after the flush.
    TConnectionManager::addToSkipList(QStringLiteral("b1"));
    TConnectionManager::removeFromSkipList(QStringLiteral("absent"));
    TConnectionManager::addToSkipList(QStringLiteral(" "));
    EXPECT_FALSE(opts.savePending);
    EXPECT_EQ(opts.skipped_ab_list, QStringLiteral(";b1"));

    TConnectionManager::addToSkipList(QStringLiteral("b2"));
    EXPECT_EQ(opts.skipped_ab_list, QStringLiteral(";b1;b2"));
    ASSERT_TRUE(opts.save(true));
    // Removing an entry drops it together with its separator.
    TConnectionManager::removeFromSkipList(QStringLiteral("b1"));
    EXPECT_EQ(opts.skipped_ab_list, QStringLiteral(";b2"));
    EXPECT_TRUE(opts.savePending);
    GlobalViewer::Opt = nullptr;
}

// --- a worker keeps using a connection while the GUI thread deletes it ----------

TEST_F(CatalogueFixture, WorkerKeepsUsingAConnectionThroughDeleteAndReload)
{
    // The worker takes a reference to c3 and keeps writing session fields under recordLock while
    // the main thread deletes c3, reloads and clears the lists; the reference must keep the object
    // usable throughout. The loop ends after 200 writes past the deletion or after 60 s, so the
    // final check fails rather than hangs if the writes stop.
    const QString target = connection(QStringLiteral("c3"))->runtimeId;
    std::atomic<bool> holding{false};
    std::atomic<bool> deleted{false};
    std::atomic<int> usesAfterDelete{0};

    std::thread worker([&] {
        TConnectionManager::TConnectionRef ref = manager.getConnectionRef(target);
        if (!ref)
            return;
        holding = true;
        // A login or session keeps writing its session fields under the record lock
        // until it has used the connection a while after the GUI thread let go of it.
        QElapsedTimer running;
        running.start();
        for (int i = 0; usesAfterDelete < 200 && running.elapsed() < 60000; ++i) {
            {
                QMutexLocker locker(ref->recordLock);
                ref->directAddress = QStringLiteral("10.0.0.%1").arg(i % 250);
                ref->keyHandle = unsigned(i);
                ref->hostVersion->version = i;
            }
            if (deleted)
                ++usesAfterDelete;
            std::this_thread::yield();
        }
    });
    // Deletion waits until the worker holds its reference, so the reference is taken while c3
    // still resolves.
    while (!holding)
        std::this_thread::yield();

    EXPECT_TRUE(manager.deleteConnection(target));
    // After deletion the run-time id no longer resolves, though the worker still holds the object.
    EXPECT_EQ(manager.getConnectionById(target), nullptr);
    ASSERT_TRUE(manager.loadAddressBooks());
    manager.clearLists();
    deleted = true;
    worker.join();
    EXPECT_EQ(usesAfterDelete.load(), 200);
}

TEST_F(CatalogueFixture, LookUpsFromAThreadDuringRepeatedReloads)
{
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    QStringList ids;
    for (TConnection* c : manager.connections())
        ids << c->runtimeId;
    // The worker resolves the original ids in a loop while the main thread reloads 20 times. A
    // reference obtained just before a reload must stay valid while it is used under recordLock.
    // found is never checked: the test passes by finishing.
    std::thread worker([&] {
        while (!stop) {
            for (const QString& id : qAsConst(ids)) {
                if (auto ref = manager.getConnectionRef(id)) {
                    QMutexLocker locker(ref->recordLock);
                    ref->missedKeepAlives = 0;
                    ++found;
                }
            }
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(manager.loadAddressBooks());
        if (i == 0) {
            // New objects after a reload: the old ids no longer resolve.
            for (const QString& id : qAsConst(ids))
                EXPECT_EQ(manager.getConnectionById(id), nullptr);
        }
    }
    stop = true;
    worker.join();
}

// --- whether a synced book can be edited now --------------------------------------

TEST(ConnectionManagerSync, BookConnectedFollowsItsServerUntilContentArrivesAgain)
{
    // isBookConnected needs the book to be active with online sync enabled, its server found in
    // the context by server_connect_id and logged on, the book offered by that server, and
    // contentReceived set. Ids compare regardless of case here: {Server} serves {server}, and
    // {BOOK} stands for {book}.
    TSyncServerConnectContextOfViewer context;
    GlobalViewer::ServerConnectContext = &context;
    auto* server = new TSyncServerConnect();
    server->id = QStringLiteral("{Server}");
    context.servers.append(server);
    auto* offered = new TMyABEntity();
    offered->id = QStringLiteral("{BOOK}");
    server->abList.books.append(offered);

    TConnectionManager manager;
    TAddressBookList list;
    auto* book = new TAddressBook();
    book->id = QStringLiteral("{book}");
    book->active = true;
    book->enable_online_sync = true;
    book->server_connect_id = QStringLiteral("{server}");
    list.books.append(book);
    manager.setAddressBookList(list);
    TAddressBook* synced = manager.getAddressBookById(QStringLiteral("{book}"));
    ASSERT_NE(synced, nullptr);

    server->loggedOn = true;
    EXPECT_FALSE(manager.isBookConnected(*synced)); // content not received yet
    synced->contentReceived = true;
    EXPECT_TRUE(manager.isBookConnected(*synced));
    EXPECT_TRUE(manager.isBookConnected(QStringLiteral("{book}")));
    EXPECT_FALSE(manager.isBookConnected(QStringLiteral("{unknown}")));

    server->loggedOn = false;
    // A logged-off server clears contentReceived, so logging on again is not enough until content
    // arrives once more.
    EXPECT_FALSE(manager.isBookConnected(*synced));
    EXPECT_FALSE(synced->contentReceived);
    server->loggedOn = true;
    EXPECT_FALSE(manager.isBookConnected(*synced));

    // Checks that stop before the server record leave the mark alone.
    synced->contentReceived = true;
    synced->server_connect_id = QStringLiteral("{missing}");
    EXPECT_FALSE(manager.isBookConnected(*synced));
    EXPECT_TRUE(synced->contentReceived);
    synced->server_connect_id = QStringLiteral("{server}");
    offered->id = QStringLiteral("{another}");
    EXPECT_FALSE(manager.isBookConnected(*synced));
    EXPECT_TRUE(synced->contentReceived);
    offered->id = QStringLiteral("{book}");
    synced->active = false;
    EXPECT_FALSE(manager.isBookConnected(*synced));
    synced->active = true;
    synced->enable_online_sync = false;
    EXPECT_FALSE(manager.isBookConnected(*synced));
    synced->enable_online_sync = true;
    // With every condition restored and the mark kept, the book counts as connected again.
    EXPECT_TRUE(manager.isBookConnected(*synced));
    GlobalViewer::ServerConnectContext = nullptr;
}

TEST(ConnectionManagerSignals, ViewUpdateCarriesTheRunTimeId)
{
    TConnectionManager manager;
    QStringList received;
    QObject::connect(&manager, &TConnectionManager::connectionViewUpdated,
                     [&received](QString aConnectionId) { received << aConnectionId; });
    // doConnectionViewUpdate emits connectionViewUpdated with the id unchanged. The up marker is a
    // group of its own kind that no id look-up returns, even with roots included.
    manager.doConnectionViewUpdate(QStringLiteral("{id}"));
    EXPECT_EQ(received, QStringList{QStringLiteral("{id}")});
    EXPECT_EQ(manager.upMarker.kind, TGroup::KindUpMarker);
    EXPECT_EQ(manager.getGroupById(manager.upMarker.runtimeId, true), nullptr);
}
