#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <memory>
#include <vector>

#include "catalogue/group.h"
#include "ui/list_model_helper.h"

namespace {

struct TNode
{
    QString uid;
    QString caption;
    QString parentUid; // empty: top level
};

class ListModelHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        model.setColumnCount(3);
        proxy.setSourceModel(&model);
        proxy.setDynamicSortFilter(true);
        proxy.sort(0);
    }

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
        TListModelHelper helper(model, withProxy ? &proxy : nullptr);
        QHash<QString, QStandardItem*> items;
        for (const TNode& node : nodes) {
            QStandardItem* parent =
                node.parentUid.isEmpty() ? nullptr : items.value(node.parentUid);
            QList<QStandardItem*> row =
                helper.addOrGetRow(node.uid, node.caption, object(node.uid), parent);
            items.insert(node.uid, row.value(0));
        }
        helper.clearRemovedItems();
    }

    QStandardItem* find(const QString& uid)
    {
        for (QStandardItem* item :
             model.findItems("*", Qt::MatchWildcard | Qt::MatchRecursive, 0)) {
            if (item->data(TListModelHelper::UidRole).toString() == uid)
                return item;
        }
        return nullptr;
    }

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
    static QStringList topLevelTexts(const QAbstractItemModel& m)
    {
        QStringList texts;
        for (int row = 0; row < m.rowCount(); ++row)
            texts << m.index(row, 0).data().toString();
        return texts;
    }

    QStandardItemModel model;
    QSortFilterProxyModel proxy;
    QHash<QString, std::shared_ptr<TGroup>> objects;
};

const std::vector<TNode> Tree = {{"b_b", "Book", ""},
                                 {"b_1", "One", "b_b"},
                                 {"b_2", "Two", "b_b"},
                                 {"b_3", "Three", "b_1"},
                                 {"b_x", "Other", ""}};

TEST_F(ListModelHelperTest, UnchangedRefreshKeepsRowsAndSelection)
{
    refresh(Tree);
    QItemSelectionModel selection(&proxy);
    const QModelIndex two = proxy.mapFromSource(find("b_2")->index());
    selection.select(two, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection.setCurrentIndex(two, QItemSelectionModel::NoUpdate);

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
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved,
                     [&](const QModelIndex& parent, int first, int last) {
                         for (int row = first; row <= last; ++row) {
                             const QModelIndex index = model.index(row, 0, parent);
                             seenWhileRemoving << index.data(TListModelHelper::UidRole).toString();
                             EXPECT_FALSE(index.data(TListModelHelper::ObjectRole).isValid());
                         }
                     });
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
    ASSERT_EQ(find("b_3")->parent()->data(TListModelHelper::UidRole).toString(), "b_1");
    refresh({{"b_b", "Book", ""},
             {"b_1", "One", "b_b"},
             {"b_2", "Two", "b_b"},
             {"b_3", "Three", "b_2"},
             {"b_x", "Other", ""}});
    EXPECT_EQ(countUid("b_3"), 1);
    ASSERT_NE(find("b_3"), nullptr);
    EXPECT_EQ(find("b_3")->parent()->data(TListModelHelper::UidRole).toString(), "b_2");
}

TEST_F(ListModelHelperTest, RowWithoutUidIsNeverFoundNorRemoved)
{
    model.appendRow({new QStandardItem("loose"), new QStandardItem(), new QStandardItem()});
    TListModelHelper helper(model, nullptr);
    EXPECT_EQ(helper.getRowByUid(*model.invisibleRootItem(), ""), -1);
    helper.addOrGetRow("a", "A", object("a"), nullptr);
    helper.clearRemovedItems();
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.item(0)->text(), "loose");
}

TEST_F(ListModelHelperTest, LookUpIsExactAndCaseSensitive)
{
    refresh(Tree);
    TListModelHelper helper(model, nullptr);
    QStandardItem* root = model.invisibleRootItem();
    EXPECT_EQ(helper.getRowByUid(*root, "b_x"), 1);
    EXPECT_EQ(helper.getRowByUid(*root, "B_X"), -1);
    EXPECT_EQ(helper.getRowByUid(*root, "b_"), -1);
    EXPECT_EQ(helper.getRowByUid(*find("b_2"), "b_3"), -1); // no children: no columns
    EXPECT_EQ(helper.getRowByUid(*find("b_1"), "b_3"), 0);
}

TEST_F(ListModelHelperTest, NewRowHasModelColumnsAndOnlyColumnZeroIsEditableOrDraggable)
{
    TListModelHelper helper(model, nullptr);
    QList<QStandardItem*> parentRow = helper.addOrGetRow("p", "P", object("p"), nullptr);
    QList<QStandardItem*> row = helper.addOrGetRow("c", "C", object("c"), parentRow.first());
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
    EXPECT_EQ(row[0]->data(TListModelHelper::ObjectRole).value<void*>(),
              static_cast<void*>(object("c")));
    EXPECT_EQ(helper.seenUids(), (QStringList{"p", "c"}));
}

TEST_F(ListModelHelperTest, AddWithoutObjectKeepsThePointerAndUpdatesTheCaption)
{
    refresh(Tree);
    {
        TListModelHelper helper(model, nullptr);
        helper.addOrGetRow("b_x", "Renamed", nullptr, nullptr);
    }
    EXPECT_EQ(find("b_x")->text(), "Renamed");
    EXPECT_EQ(find("b_x")->data(TListModelHelper::ObjectRole).value<void*>(),
              static_cast<void*>(object("b_x")));
}

TEST_F(ListModelHelperTest, DynamicSortingIsOffWhileTheHelperLivesAndRestoredAfter)
{
    {
        TListModelHelper helper(model, &proxy);
        EXPECT_FALSE(proxy.dynamicSortFilter());
    }
    EXPECT_TRUE(proxy.dynamicSortFilter());
    proxy.setDynamicSortFilter(false);
    {
        TListModelHelper helper(model, &proxy);
    }
    EXPECT_FALSE(proxy.dynamicSortFilter());
    // Sorted once when the refresh ends.
    proxy.setDynamicSortFilter(true);
    refresh({{"b_z", "Zulu", ""}, {"b_a", "Alpha", ""}, {"b_m", "Mike", ""}});
    EXPECT_EQ(topLevelTexts(proxy), (QStringList{"Alpha", "Mike", "Zulu"}));
}

TEST_F(ListModelHelperTest, RowsOfFreedObjectsLoseTheirPointerBeforeAnythingElse)
{
    refresh(Tree);
    QSet<const void*> alive;
    for (const char* uid : {"b_b", "b_1", "b_2"})
        alive.insert(static_cast<TMyXmlBase*>(object(uid)));
    TListModelHelper helper(model, &proxy);
    helper.dropObjectsNotIn(alive);
    EXPECT_TRUE(find("b_1")->data(TListModelHelper::ObjectRole).isValid());
    EXPECT_FALSE(find("b_3")->data(TListModelHelper::ObjectRole).isValid());
    EXPECT_FALSE(find("b_x")->data(TListModelHelper::ObjectRole).isValid());
}

} // namespace
