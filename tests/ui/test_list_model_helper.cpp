/*
 * Exercises TListModelHelper as it refreshes a TBatchItemModel tree that a dynamically sorting
 * QSortFilterProxyModel shows. Each refresh builds a helper, calls addOrGetRow for every node with
 * parents before children, then calls clearRemovedItems. Signal spies and connected handlers then
 * check what the model and the proxy announced and in what order. The fixture keeps one TGroup per
 * uid for the whole test, so every refresh hands the same ObjectRole pointer for a uid. A final
 * test covers TBatchItemModel::appendFilledRows on its own.
 */
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>
#include <memory>
#include <vector>

#include "catalogue/group.h"
#include "ui/batch_item_model.h"
#include "ui/list_model_helper.h"

namespace {

// One row for refresh(): parentUid must name a node that comes earlier in the same list, because
// refresh resolves parents only from rows it has already handled.
struct TNode
{
    QString uid;
    QString caption;
    QString parentUid; // empty: top level
};

class ListModelHelperTest : public ::testing::Test
{
protected:
    // Three columns fix the row width that the helper must fill. Dynamic sorting on column 0 makes
    // topLevelTexts(proxy) alphabetical, and the dynamic-sort test relies on it starting out true.
    void SetUp() override
    {
        model.setColumnCount(3);
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        proxy.sort(0);
    }

    // Creates the group on first use and keeps it in objects until the fixture ends, so
    // object("b_2") returns the same pointer before and after a refresh; ObjectRole comparisons
    // depend on this.
    TGroup* object(const QString& uid)
    {
        auto& slot = objects[uid];
        if (!slot)
            slot = std::make_shared<TGroup>();
        return slot.get();
    }

    // One refresh as the controller does it: every node in order, parents first.
    void refresh(const std::vector<TNode>& nodes, bool withProxy = true)
    {
        // Without the proxy the helper gets nullptr, so no dynamic-sort switching is involved.
        TListModelHelper helper(model, withProxy ? &proxy : nullptr);
        QHash<QString, QStandardItem*> items;
        for (const TNode& node : nodes) {
            // items maps uids handled so far in this refresh to their column-0 item. A parent that
            // has not appeared yet gives nullptr and the node would land at the top level, hence
            // parents first.
            QStandardItem* parent =
                node.parentUid.isEmpty() ? nullptr : items.value(node.parentUid);
            QList<QStandardItem*> row =
                helper.addOrGetRow(node.uid, node.caption, object(node.uid), parent);
            // value(0) yields nullptr instead of asserting if addOrGetRow ever returned an empty
            // row.
            items.insert(node.uid, row.value(0));
        }
        // Rows not passed in this refresh go here; the helper is destroyed when the function
        // returns, which the tests show restores dynamic sorting and resorts the proxy once.
        helper.clearRemovedItems();
    }

    // The wildcard with MatchRecursive walks column 0 at every depth. The first item whose UidRole
    // equals uid is returned, or nullptr, so a removed row reads as nullptr.
    QStandardItem* find(const QString& uid)
    {
        for (QStandardItem* item :
             model.findItems("*", Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
            if (item->data(TListModelHelper::UidRole).toString() == uid)
                return item;
        }
        return nullptr;
    }

    // Same walk as find, but it counts, so a moved row that also stayed in its old place shows as
    // 2.
    int countUid(const QString& uid)
    {
        int count = 0;
        for (QStandardItem* item :
             model.findItems("*", Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
            if (item->data(TListModelHelper::UidRole).toString() == uid)
                ++count;
        }
        return count;
    }

    QStringList topLevelTextsOf() { return topLevelTexts(model); }
    // Column 0 of the root rows in that model's own order: on the source model this is call order,
    // on the proxy it is sorted order.
    static QStringList topLevelTexts(const QAbstractItemModel& m)
    {
        QStringList texts;
        for (int row = 0; row < m.rowCount(); ++row)
            texts << m.index(row, 0).data().toString();
        return texts;
    }

    // Declared before proxy, so proxy is destroyed first and never outlives its source model.
    TBatchItemModel model;
    QSortFilterProxyModel proxy;
    // Owns every TGroup whose raw address the items store under ObjectRole.
    QHash<QString, std::shared_ptr<TGroup>> objects;
};

// Source rows at the root are Book (row 0) and Other (row 1). One and Two sit under Book, and
// Three sits under One; the look-up test relies on these positions.
const std::vector<TNode> Tree = {{"b_b", "Book", ""},
                                 {"b_1", "One", "b_b"},
                                 {"b_2", "Two", "b_b"},
                                 {"b_3", "Three", "b_1"},
                                 {"b_x", "Other", ""}};

TEST_F(ListModelHelperTest, UnchangedRefreshKeepsRowsAndSelection)
{
    refresh(Tree);
    // The selection holds proxy indexes, so any proxy reset or row removal during the refresh
    // would clear or move it.
    QItemSelectionModel selection(&proxy);
    const QModelIndex two = proxy.mapFromSource(find("b_2")->index());
    selection.select(two, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection.setCurrentIndex(two, QItemSelectionModel::NoUpdate);

    // The spies start after the first refresh, so only the identical second refresh is counted.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy proxyReset(&proxy, &QAbstractItemModel::modelReset);
    QSignalSpy proxyRemoved(&proxy, &QAbstractItemModel::rowsRemoved);
    refresh(Tree);

    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(proxyReset.count(), 0);
    EXPECT_EQ(proxyRemoved.count(), 0);
    ASSERT_EQ(selection.selectedRows(0).size(), 1);
    EXPECT_EQ(selection.selectedRows(0).first().data(TListModelHelper::UidRole).toString(), "b_2");
    EXPECT_EQ(selection.currentIndex().data(TListModelHelper::UidRole).toString(), "b_2");
}

TEST_F(ListModelHelperTest, RowsNotPassedAreRemovedWithTheirPointerClearedFirst)
{
    refresh(Tree);
    // A view's handlers run while rows go; they must never see the old object.
    QStringList seenWhileRemoving;
    // The handler runs before each removal while the rows are still readable, and checks that
    // ObjectRole is already empty.
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex& parent, int first, int last) {
                         for (int row = first; row <= last; ++row) {
                             const QModelIndex index = model.index(row, 0, parent);
                             seenWhileRemoving << index.data(TListModelHelper::UidRole).toString();
                             EXPECT_FALSE(index.data(TListModelHelper::ObjectRole).isValid());
                         }
                     });
    // b_1, together with its child b_3, and b_x are left out, so they must go; b_2 stays under
    // b_b.
    refresh({{"b_b", "Book", ""}, {"b_2", "Two", "b_b"}});
    EXPECT_EQ(topLevelTextsOf(), QStringList{"Book"});
    EXPECT_EQ(find("b_1"), nullptr);
    EXPECT_EQ(find("b_3"), nullptr);
    EXPECT_EQ(find("b_x"), nullptr);
    ASSERT_NE(find("b_2"), nullptr);
    // Children go before their parents.
    EXPECT_LT(seenWhileRemoving.indexOf("b_3"), seenWhileRemoving.indexOf("b_1"));
}

TEST_F(ListModelHelperTest, FolderMovedToAnotherParentShowsOnce)
{
    refresh(Tree);
    // Before the move, b_3 hangs under b_1 as in Tree.
    ASSERT_EQ(find("b_3")->parent()->data(TListModelHelper::UidRole).toString(), "b_1");
    refresh({{"b_b", "Book", ""},
             {"b_1", "One", "b_b"},
             {"b_2", "Two", "b_b"},
             {"b_3", "Three", "b_2"},
             {"b_x", "Other", ""}});
    // A count of 1 shows the old row under b_1 was removed, not kept beside the new one under b_2.
    EXPECT_EQ(countUid("b_3"), 1);
    ASSERT_NE(find("b_3"), nullptr);
    EXPECT_EQ(find("b_3")->parent()->data(TListModelHelper::UidRole).toString(), "b_2");
}

TEST_F(ListModelHelperTest, RowWithoutUidIsNeverFoundNorRemoved)
{
    // Appended directly, so this row carries no UidRole and the helper never added it.
    model.appendRow({new QStandardItem("loose"), new QStandardItem(), new QStandardItem()});
    TListModelHelper helper(model, nullptr);
    // An empty uid does not match the loose row, whose uid data is unset.
    EXPECT_EQ(helper.getRowByUid(*model.invisibleRootItem(), ""), -1);
    helper.addOrGetRow("a", "A", object("a"), nullptr);
    helper.clearRemovedItems();
    // The loose row survives clearRemovedItems at row 0, and "a" follows it.
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0)->text(), "loose");
}

TEST_F(ListModelHelperTest, LookUpIsExactAndCaseSensitive)
{
    refresh(Tree);
    TListModelHelper helper(model, nullptr);
    QStandardItem* root = model.invisibleRootItem();
    // Exact match only: b_x is row 1 of the root, while the upper-case form and the prefix both
    // give -1.
    EXPECT_EQ(helper.getRowByUid(*root, "b_x"), 1);
    EXPECT_EQ(helper.getRowByUid(*root, "B_X"), -1);
    EXPECT_EQ(helper.getRowByUid(*root, "b_"), -1);
    EXPECT_EQ(helper.getRowByUid(*find("b_2"), "b_3"), -1); // no children: no columns
    // The search covers only the direct children of the given item: b_3 is row 0 under b_1.
    EXPECT_EQ(helper.getRowByUid(*find("b_1"), "b_3"), 0);
}

TEST_F(ListModelHelperTest, NewRowHasModelColumnsAndOnlyColumnZeroIsEditableOrDraggable)
{
    TListModelHelper helper(model, nullptr);
    QList<QStandardItem*> parentRow = helper.addOrGetRow("p", "P", object("p"), nullptr);
    // The child is added under a row that is still new in this helper, before any
    // clearRemovedItems.
    QList<QStandardItem*> row = helper.addOrGetRow("c", "C", object("c"), parentRow.first());
    // The row has as many items as the model has columns (3 from SetUp).
    ASSERT_EQ(row.size(), 3);
    EXPECT_EQ(row[0]->parent(), parentRow.first());
    EXPECT_TRUE(row[0]->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(row[0]->flags() & Qt::ItemIsDragEnabled);
    for (int column = 1; column < 3; ++column) {
        const Qt::ItemFlags flags = row[column]->flags();
        EXPECT_FALSE(flags & (Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                              Qt::ItemIsUserCheckable));
        EXPECT_TRUE(flags & Qt::ItemIsSelectable);
        EXPECT_TRUE(flags & Qt::ItemIsEnabled);
    }
    // The object is stored as a raw void* under ObjectRole.
    EXPECT_EQ(row[0]->data(TListModelHelper::ObjectRole).value<void*>(),
              static_cast<void*>(object("c")));
    // seenUids lists the uids in call order, parent before child.
    EXPECT_EQ(helper.seenUids(), (QStringList{"p", "c"}));
}

TEST_F(ListModelHelperTest, AddWithoutObjectKeepsThePointerAndUpdatesTheCaption)
{
    refresh(Tree);
    {
        TListModelHelper helper(model, nullptr);
        // A null object leaves the stored pointer as it was, while the caption still replaces the
        // text.
        helper.addOrGetRow("b_x", "Renamed", nullptr, nullptr);
    }
    EXPECT_EQ(find("b_x")->text(), "Renamed");
    EXPECT_EQ(find("b_x")->data(TListModelHelper::ObjectRole).value<void*>(),
              static_cast<void*>(object("b_x")));
}

TEST_F(ListModelHelperTest, DynamicSortingIsOffWhileTheHelperLivesAndRestoredAfter)
{
    {
        // While the helper lives the proxy does not resort on every change.
        TListModelHelper helper(model, &proxy);
        EXPECT_FALSE(proxy.dynamicSortFilter());
    }
    EXPECT_TRUE(proxy.dynamicSortFilter());
    proxy.setDynamicSortFilter(false);
    {
        // The helper restores the previous value rather than forcing true: it was false, so it
        // stays false.
        TListModelHelper helper(model, &proxy);
    }
    EXPECT_FALSE(proxy.dynamicSortFilter());
    // Sorted once when the refresh ends.
    proxy.setDynamicSortFilter(true);
    // The rows are passed as Zulu, Alpha, Mike; the proxy shows them sorted only after the helper
    // ends.
    refresh({{"b_z", "Zulu", ""}, {"b_a", "Alpha", ""}, {"b_m", "Mike", ""}});
    EXPECT_EQ(topLevelTexts(proxy), (QStringList{"Alpha", "Mike", "Zulu"}));
}

TEST_F(ListModelHelperTest, RowsOfFreedObjectsLoseTheirPointerBeforeAnythingElse)
{
    refresh(Tree);
    QSet<const void*> alive;
    // The set holds TMyXmlBase* addresses, so each key is cast to that base type, the type in
    // which dropObjectsNotIn compares.
    for (const char* uid : {"b_b", "b_1", "b_2"})
        alive.insert(static_cast<TMyXmlBase*>(object(uid)));
    TListModelHelper helper(model, &proxy);
    helper.dropObjectsNotIn(alive);
    // b_1 is in the set and keeps its pointer; b_3 and b_x are not and lose theirs.
    EXPECT_TRUE(find("b_1")->data(TListModelHelper::ObjectRole).isValid());
    EXPECT_FALSE(find("b_3")->data(TListModelHelper::ObjectRole).isValid());
    EXPECT_FALSE(find("b_x")->data(TListModelHelper::ObjectRole).isValid());
}

// A large folder opened for the first time: every new top-level row reaches the
// proxy and the views in one insertion, complete, and sorted once at the end.
TEST_F(ListModelHelperTest, NewTopLevelRowsJoinInOneInsertionWithAllTheirCells)
{
    // One existing row, so the new rows must be appended after row 0.
    refresh({{"k_0", "Kept", ""}});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    std::vector<TNode> nodes{{"k_0", "Kept", ""}};
    // Fifty rows in descending order n_50..n_1, with two-digit captions "Row 50".."Row 01", so
    // that text sorting matches numeric order.
    for (int i = 50; i > 0; --i)
        nodes.push_back({QStringLiteral("n_%1").arg(i),
                         QStringLiteral("Row %1").arg(i, 2, 10, QChar('0')), ""});
    // A child of the newest row, added while that parent is still pending.
    nodes.push_back({"n_1_child", "Child", "n_1"});
    refresh(nodes);

    // One rowsInserted on the root covering rows 1..50. The child under n_1 raises no separate
    // signal because it arrives inside its parent.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_FALSE(inserted.first().at(0).value<QModelIndex>().isValid());
    EXPECT_EQ(inserted.first().at(1).toInt(), 1);
    EXPECT_EQ(inserted.first().at(2).toInt(), 50);
    ASSERT_EQ(model.rowCount(), 51);
    // Every cell of all 51 rows exists, belongs to the model and is editable only in column 0.
    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < 3; ++column) {
            QStandardItem* item = model.item(row, column);
            ASSERT_NE(item, nullptr) << row << "," << column;
            EXPECT_EQ(item->model(), &model);
            EXPECT_EQ(bool(item->flags() & Qt::ItemIsEditable), column == 0);
        }
    }
    // Source order is the order of the calls; the proxy sorted once.
    EXPECT_EQ(model.item(1)->data(TListModelHelper::UidRole).toString(), "n_50");
    EXPECT_EQ(model.item(1)->data(TListModelHelper::ObjectRole).value<void*>(),
              static_cast<void*>(object("n_50")));
    // Kept plus Row 01..Row 50, sorted, is the order the proxy should show.
    QStringList expected{"Kept"};
    for (int i = 1; i <= 50; ++i)
        expected << QStringLiteral("Row %1").arg(i, 2, 10, QChar('0'));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(topLevelTexts(proxy), expected);
    // A row added under a new row is there with its parent.
    ASSERT_NE(find("n_1_child"), nullptr);
    EXPECT_EQ(find("n_1_child")->parent(), find("n_1"));
    EXPECT_EQ(countUid("n_1"), 1);
}

// The views and the proxy hear of new rows once, when every cell holds what the
// refresh put there, and of nothing else: no change of the rows afterwards.
TEST_F(ListModelHelperTest, NewRowsAreCompleteWhenAnnouncedAndNotChangedAfterwards)
{
    refresh({{"k_0", "Kept", ""}});
    QVector<int> rowCountsBefore;
    QStringList seenAtInsertion;
    // This records rowCount and first at each announcement: {1, 1} means a single announcement,
    // when only Kept existed, starting at row 1.
    QObject::connect(
        &model, &QAbstractItemModel::rowsAboutToBeInserted,
        [&](const QModelIndex&, int first, int) { rowCountsBefore << model.rowCount() << first; });
    // Each inserted row is rendered as its three cell texts, with "*" on editable cells, followed
    // by its uid. This shows what was in place at the moment of insertion.
    QObject::connect(
        &model, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex& parent, int first, int last) {
            for (int row = first; row <= last; ++row) {
                QStringList cells;
                for (int column = 0; column < 3; ++column) {
                    const QModelIndex cell = model.index(row, column, parent);
                    cells << cell.data().toString() +
                                 (model.flags(cell) & Qt::ItemIsEditable ? "*" : "");
                }
                cells << model.index(row, 0, parent).data(TListModelHelper::UidRole).toString();
                seenAtInsertion << cells.join(',');
            }
        });
    // Edits made to pending rows must not reach the views later as dataChanged or layoutChanged.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    {
        TListModelHelper helper(model, &proxy);
        helper.addOrGetRow("k_0", "Kept", object("k_0"), nullptr);
        for (const char* uid : {"n_b", "n_a"}) {
            QList<QStandardItem*> row =
                helper.addOrGetRow(uid, QString(uid).toUpper(), object(uid), nullptr);
            // Column 2 is edited after addOrGetRow returned but before insertion, and still
            // appears in seenAtInsertion.
            row[2]->setText(QStringLiteral("third of ") + uid);
            // The children of n_b and n_a are added under rows that are still pending.
            helper.addOrGetRow(QString(uid) + "_child", "Child", object(QString(uid) + "_child"),
                               row[0]);
        }
        helper.clearRemovedItems();
    }
    EXPECT_EQ(rowCountsBefore, (QVector<int>{1, 1}));
    EXPECT_EQ(seenAtInsertion, (QStringList{"N_B*,,third of n_b,n_b", "N_A*,,third of n_a,n_a"}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    // N_B was added before N_A, but the proxy, resorted once, shows N_A first.
    EXPECT_EQ(topLevelTexts(proxy), (QStringList{"Kept", "N_A", "N_B"}));
    ASSERT_NE(find("n_a_child"), nullptr);
    EXPECT_EQ(find("n_a_child")->parent(), find("n_a"));
}

// Rows appended in one block move no index that existed before them: selections and
// persistent indexes of the rows already shown, at any depth, stay where they were.
TEST_F(ListModelHelperTest, AppendedRowsKeepIndexesAndSelectionOfShownRows)
{
    refresh(Tree);
    QItemSelectionModel selection(&proxy);
    const QModelIndex other = proxy.mapFromSource(find("b_x")->index());
    selection.select(other, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection.setCurrentIndex(other, QItemSelectionModel::NoUpdate);
    const QPersistentModelIndex book(find("b_b")->index());
    const QPersistentModelIndex three(find("b_3")->index());
    const QPersistentModelIndex otherSource(find("b_x")->index());

    // Five new top-level rows and one child of n_0 come after the unchanged Tree rows, giving 2 +
    // 5 = 7 root rows.
    std::vector<TNode> grown = Tree;
    for (int i = 0; i < 5; ++i)
        grown.push_back({QStringLiteral("n_%1").arg(i), QStringLiteral("New %1").arg(i), ""});
    grown.push_back({"n_0_child", "Child", "n_0"});
    refresh(grown);

    ASSERT_EQ(model.rowCount(), 7);
    EXPECT_EQ(book.data(TListModelHelper::UidRole).toString(), "b_b");
    EXPECT_EQ(three.data(TListModelHelper::UidRole).toString(), "b_3");
    EXPECT_EQ(otherSource.data(TListModelHelper::UidRole).toString(), "b_x");
    // b_x keeps source row 1 because every new row was appended after it.
    EXPECT_EQ(otherSource.row(), 1);
    ASSERT_EQ(selection.selectedRows(0).size(), 1);
    EXPECT_EQ(selection.selectedRows(0).first().data(TListModelHelper::UidRole).toString(), "b_x");
    EXPECT_EQ(selection.currentIndex().data(TListModelHelper::UidRole).toString(), "b_x");
}

// Texts handed in with a new row are its cells' texts; cells of neighbouring rows with
// the same text are still cells of their own.
TEST_F(ListModelHelperTest, NewRowTextsFillItsCellsAndEachCellChangesAlone)
{
    {
        TListModelHelper helper(model, &proxy);
        // The extra texts fill columns in order. The first entry is not shown, because column 0
        // takes the caption.
        helper.addOrGetRow("a", "A", object("a"), nullptr, {"ignored", "same", "one"});
        helper.addOrGetRow("b", "B", object("b"), nullptr, {"", "same", "two"});
        // An empty text leaves that cell with no DisplayRole at all.
        helper.addOrGetRow("c", "C", object("c"), nullptr, {"", "", "two"});
        // Without texts, columns 1 and 2 stay empty.
        helper.addOrGetRow("d", "D", object("d"), nullptr);
        // A row that exists keeps its cells.
        helper.addOrGetRow("a", "A", object("a"), nullptr, {"", "other", "other"});
    }
    // Rows a..d at source rows 0..3 with the texts each cell should hold.
    const struct
    {
        int row;
        QStringList texts;
    } expected[] = {{0, {"A", "same", "one"}},
                    {1, {"B", "same", "two"}},
                    {2, {"C", "", "two"}},
                    {3, {"D", "", ""}}};
    for (const auto& row : expected) {
        for (int column = 0; column < 3; ++column) {
            QStandardItem* cell = model.item(row.row, column);
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->text(), row.texts.at(column)) << row.row << "," << column;
            // An empty cell holds no text at all, as a cell nobody wrote to.
            EXPECT_EQ(cell->data(Qt::DisplayRole).isValid(), !row.texts.at(column).isEmpty());
            // Cells beyond column 0 carry exactly selectable and enabled, nothing more.
            if (column > 0) {
                EXPECT_EQ(cell->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            }
        }
    }
    // Changing one "same" cell leaves the neighbouring cell with the same text alone, so each cell
    // is its own item.
    model.item(0, 1)->setText("changed");
    EXPECT_EQ(model.item(1, 1)->text(), "same");
    model.item(2, 2)->setText("changed too");
    EXPECT_EQ(model.item(1, 2)->text(), "two");
}

TEST_F(ListModelHelperTest, NewRowIsFoundAgainBeforeItJoinsTheModel)
{
    TListModelHelper helper(model, &proxy);
    QList<QStandardItem*> first = helper.addOrGetRow("a", "A", object("a"), nullptr);
    // The second call with the same uid returns the same pending items. It takes the new caption,
    // and the null object keeps the first pointer.
    QList<QStandardItem*> again = helper.addOrGetRow("a", "A2", nullptr, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(again.first()->text(), "A2");
    // A look-up sees every row added so far.
    EXPECT_EQ(helper.getRowByUid(*model.invisibleRootItem(), "a"), 0);
    // The row counts once, before clearRemovedItems as after it.
    EXPECT_EQ(model.rowCount(), 1);
    helper.clearRemovedItems();
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(ListModelHelperTest, HelperEndingWithoutClearStillAddsItsRows)
{
    {
        // No clearRemovedItems: the destructor still brings the pending rows into the model and
        // the proxy.
        TListModelHelper helper(model, &proxy);
        helper.addOrGetRow("a", "A", object("a"), nullptr);
        helper.addOrGetRow("b", "B", object("b"), nullptr);
    }
    EXPECT_EQ(topLevelTexts(proxy), (QStringList{"A", "B"}));
}

// Row by row, the proxy walks all its rows once per removed row; neighbouring rows
// go together, still with their pointers cleared before any of them goes.
TEST_F(ListModelHelperTest, NeighbouringRemovedRowsGoInOneRemoval)
{
    std::vector<TNode> all;
    // Twenty root rows r_0..r_19. Keeping 0..4 and 15..19 leaves the run 5..14 to remove.
    for (int i = 0; i < 20; ++i)
        all.push_back({QStringLiteral("r_%1").arg(i), QStringLiteral("R%1").arg(i), ""});
    refresh(all);
    std::vector<TNode> kept;
    for (int i = 0; i < 20; ++i) {
        if (i < 5 || i >= 15)
            kept.push_back(all[size_t(i)]);
    }
    QVector<QPair<int, int>> removedRanges;
    QObject::connect(
        &model, &QAbstractItemModel::rowsAboutToBeRemoved,
        [&](const QModelIndex& parent, int first, int last) {
            // Every removal range is recorded; a single pair (5, 14) means the ten rows went in
            // one removal.
            removedRanges.append({first, last});
            for (int row = first; row <= last; ++row)
                EXPECT_FALSE(
                    model.index(row, 0, parent).data(TListModelHelper::ObjectRole).isValid());
        });
    refresh(kept);
    ASSERT_EQ(removedRanges.size(), 1);
    EXPECT_EQ(removedRanges.first(), qMakePair(5, 14));
    EXPECT_EQ(model.rowCount(), 10);
    // After removal, r_15 moves up from row 15 to row 5.
    EXPECT_EQ(find("r_4")->row(), 4);
    EXPECT_EQ(find("r_15")->row(), 5);
}

TEST_F(ListModelHelperTest, AllColumnZeroItemsListsWhatFindItemsLists)
{
    refresh(Tree);
    // A row without a uid and a cell outside column 0 with children of its own.
    model.appendRow({new QStandardItem("loose"), new QStandardItem(), new QStandardItem()});
    // Column 1 of row 0 gets a child. findItems on column 0 does not reach it, so the expected
    // list has Tree's five rows plus the loose row.
    model.item(0, 1)->appendRow(new QStandardItem("not in column 0's tree"));
    const QList<QStandardItem*> expected =
        model.findItems("*", Qt::MatchWildcard | Qt::MatchRecursive, 0);
    EXPECT_EQ(TListModelHelper::allColumnZeroItems(model), expected);
    EXPECT_EQ(expected.size(), 6);
}

TEST_F(ListModelHelperTest, FreedObjectsAreDroppedWithOneChangePerRunOfRows)
{
    std::vector<TNode> all;
    for (int i = 0; i < 10; ++i)
        all.push_back({QStringLiteral("r_%1").arg(i), QStringLiteral("R%1").arg(i), ""});
    refresh(all);
    QSet<const void*> alive;
    // With rows 0, 1, 5 and 9 alive, the dead runs are 2..4 and 6..8, one dataChanged each.
    for (int i : {0, 1, 5, 9})
        alive.insert(static_cast<TMyXmlBase*>(object(QStringLiteral("r_%1").arg(i))));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    TListModelHelper helper(model, &proxy);
    helper.dropObjectsNotIn(alive);
    ASSERT_EQ(changed.count(), 2);
    QVector<QPair<int, int>> ranges;
    for (const QList<QVariant>& signal : changed) {
        ranges.append(
            {signal.at(0).value<QModelIndex>().row(), signal.at(1).value<QModelIndex>().row()});
        // Each change names ObjectRole only, so views need not redraw other roles.
        EXPECT_EQ(signal.at(2).value<QVector<int>>(), QVector<int>{TListModelHelper::ObjectRole});
    }
    // The ranges are sorted because the test does not fix the order of the two signals.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (QVector<QPair<int, int>>{{2, 4}, {6, 8}}));
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(model.item(row)->data(TListModelHelper::ObjectRole).isValid(),
                  row == 0 || row == 1 || row == 5 || row == 9)
            << row;
}

// Rows handed in with more items than the model has columns lose the extra ones;
// rows with fewer leave the rest of their cells empty, as QStandardItem::insertRow.
TEST(BatchItemModelTest, RowsTakeTheModelsColumns)
{
    TBatchItemModel model;
    // Two columns. Items beyond column 1 are dropped, and short rows keep null cells.
    model.setColumnCount(2);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // An empty batch emits nothing.
    model.appendFilledRows({});
    EXPECT_EQ(inserted.count(), 0);
    // The extra item is deleted (the sanitiser's leak check would name it otherwise).
    model.appendFilledRows(
        {{new QStandardItem("a0"), new QStandardItem("a1"), new QStandardItem("extra")},
         {new QStandardItem("b0")},
         {}});
    // The three rows arrive in one insertion spanning 0..2.
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.first().at(1).toInt(), 0);
    EXPECT_EQ(inserted.first().at(2).toInt(), 2);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.item(0, 1)->text(), "a1");
    EXPECT_EQ(model.item(1, 0)->text(), "b0");
    EXPECT_EQ(model.item(1, 1), nullptr);
    // The row passed as empty exists, but it has no items.
    EXPECT_EQ(model.item(2, 0), nullptr);
    EXPECT_EQ(model.item(0, 0)->model(), &model);
}

} // namespace
