/*
 * Tests the connections view's sort proxy over a TBatchItemModel of 13 columns. Each row's
 * column-0 item carries a pointer to a connection or folder under ObjectRole. Helpers build rows,
 * the proxy is sorted by a column and direction, and the order is read back from column 0's text
 * or object pointer. The fixture owns every record through shared pointers, so the raw pointers in
 * the model stay valid. The tests cover each column's rule, where folders and the up row go, rows
 * inserted while sorted, the strict weak ordering lessThan must keep, and odd indexes;
 * TExposedProxy lets them call lessThan directly.
 */
#include <gtest/gtest.h>

#include <QStandardItemModel>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "foundations/common_utils.h"
#include "ui/batch_item_model.h"
#include "ui/list_model_helper.h"
#include "ui/my_items_tree_sort_filter_proxy_model.h"

namespace {

// Makes the proxy's protected lessThan public, so tests can call it with source-model indexes.
class TExposedProxy : public TMyItemsTreeSortFilterProxyModel
{
public:
    using TMyItemsTreeSortFilterProxyModel::lessThan;
};

// A flat model of 13 columns whose rows point at records, as the connections view's.
class SortProxyTest : public ::testing::Test
{
protected:
    // The model gets its 13 columns before the proxy is attached.
    void SetUp() override
    {
        model.setColumnCount(13);
        proxy.setSourceModel(&model);
    }

    // The connection is owned by the connections vector through a shared pointer, so the returned
    // reference and the row's pointer stay valid as rows are added. fill runs before the row is
    // made, and the row's text is always the caption given here.
    TConnection& addConnection(const QString& caption,
                               const std::function<void(TConnection&)>& fill = {})
    {
        auto c = std::make_shared<TConnection>();
        c->Caption = caption;
        if (fill)
            fill(*c);
        connections.push_back(c);
        addRow(caption, c.get());
        return *c;
    }

    // Builds a folder row the same way addConnection does; bookId and rootIndex are set for root
    // folders in BuiltInBookFirstInBothDirections.
    TGroup& addGroup(const QString& caption, int kind, const QString& bookId = QString(),
                     int rootIndex = 0)
    {
        auto g = std::make_shared<TGroup>();
        g->caption = caption;
        g->kind = kind;
        g->ab_id = bookId;
        g->rootIndex = rootIndex;
        groups.push_back(g);
        addRow(caption, g.get());
        return *g;
    }

    // Only column 0 has text and the other twelve items are empty, so any order seen in them comes
    // from the object. The pointer is stored as a void* of TMyXmlBase*, the form toConnection and
    // shownObjects read; a null object leaves the role unset.
    static QList<QStandardItem*> makeRow(const QString& caption, TMyXmlBase* object)
    {
        QList<QStandardItem*> row;
        for (int column = 0; column < 13; ++column)
            row << new QStandardItem(column == 0 ? caption : QString());
        if (object)
            row[0]->setData(QVariant::fromValue(static_cast<void*>(object)),
                            TListModelHelper::ObjectRole);
        return row;
    }

    // appendRow inserts a single row, as the toolkit does for one item row.
    void addRow(const QString& caption, TMyXmlBase* object)
    {
        model.appendRow(makeRow(caption, object));
    }

    // Complete rows for the given captions, inserted into the model at once.
    void appendConnections(const QStringList& captions)
    {
        QList<QList<QStandardItem*>> rows;
        for (const QString& caption : captions) {
            auto c = std::make_shared<TConnection>();
            c->Caption = caption;
            connections.push_back(c);
            rows << makeRow(caption, c.get());
        }
        // appendFilledRows puts all rows in as one block.
        model.appendFilledRows(rows);
    }

    // Reads the proxy's column-0 texts top to bottom without sorting again; sorted calls sort
    // first.
    QStringList shown() const
    {
        QStringList texts;
        for (int row = 0; row < proxy.rowCount(); ++row)
            texts << proxy.index(row, 0).data().toString();
        return texts;
    }

    QStringList sorted(int column, Qt::SortOrder order)
    {
        proxy.sort(column, order);
        QStringList texts;
        for (int row = 0; row < proxy.rowCount(); ++row)
            texts << proxy.index(row, 0).data().toString();
        return texts;
    }

    // model is declared before proxy, so the proxy is destroyed first. The vectors keep every
    // record alive, including those whose rows were removed.
    TBatchItemModel model;
    TExposedProxy proxy;
    std::vector<std::shared_ptr<TConnection>> connections;
    std::vector<std::shared_ptr<TGroup>> groups;
};

// Column 0 ascending puts the up marker first, then folders, then connections, each in natural
// order ignoring case, so "Host 2" precedes "host 10". Descending reverses the folders and the
// connections but keeps the up row on top.
TEST_F(SortProxyTest, TitleKeepsUpRowThenFoldersThenConnectionsInBothDirections)
{
    addConnection("host 10");
    addGroup("F10", TGroup::KindNormal);
    addGroup("", TGroup::KindUpMarker);
    addConnection("Host 2");
    addGroup("F2", TGroup::KindNormal);
    EXPECT_EQ(sorted(0, Qt::AscendingOrder), (QStringList{"", "F2", "F10", "Host 2", "host 10"}));
    EXPECT_EQ(sorted(0, Qt::DescendingOrder), (QStringList{"", "F10", "F2", "host 10", "Host 2"}));
}

// A block of complete rows is placed in order as it arrives, except while sorting
// waits for the end of a refresh: then the rows keep the source's order until the
// sort that ends it.
TEST_F(SortProxyTest, InsertedRowsArePlacedInOrderUnlessSortingWaits)
{
    // With no order given, sort uses ascending.
    proxy.sort(0);
    appendConnections({"PC3", "PC10", "PC1"});
    // The block arrives out of order and is placed at once: PC3, PC10, PC1 shows as PC1, PC3,
    // PC10.
    EXPECT_EQ(shown(), (QStringList{"PC1", "PC3", "PC10"}));

    // With dynamic sorting off, the new block stays at the end in source order; switching it on
    // re-sorts all rows.
    proxy.setDynamicSortFilter(false);
    appendConnections({"PC20", "PC2"});
    EXPECT_EQ(shown(), (QStringList{"PC1", "PC3", "PC10", "PC20", "PC2"}));
    proxy.setDynamicSortFilter(true);
    EXPECT_EQ(shown(), (QStringList{"PC1", "PC2", "PC3", "PC10", "PC20"}));

    appendConnections({"PC4", "PC0"});
    EXPECT_EQ(shown(), (QStringList{"PC0", "PC1", "PC2", "PC3", "PC4", "PC10", "PC20"}));
    // A single row as the toolkit inserts it is placed too.
    addConnection("PC5");
    EXPECT_EQ(shown(), (QStringList{"PC0", "PC1", "PC2", "PC3", "PC4", "PC5", "PC10", "PC20"}));
}

// Column 4 keeps folders by ascending caption under the up row in both directions, and only the
// connections turn. Ascending gives logged on, then available, then neither; descending gives the
// reverse.
TEST_F(SortProxyTest, OtherColumnsKeepFoldersAscendingAboveConnections)
{
    addConnection("off");
    addGroup("Zed", TGroup::KindNormal);
    addConnection("on", [](TConnection& c) { c.loggedOn = true; });
    addGroup("", TGroup::KindUpMarker);
    addGroup("Abc", TGroup::KindNormal);
    addConnection("avail", [](TConnection& c) { c.available = true; });
    EXPECT_EQ(sorted(4, Qt::AscendingOrder), (QStringList{"", "Abc", "Zed", "on", "avail", "off"}));
    EXPECT_EQ(sorted(4, Qt::DescendingOrder),
              (QStringList{"", "Abc", "Zed", "off", "avail", "on"}));
}

// Column 6 sorts by sort_order with unset values last: ascending gives c (1), a (3), then b and d;
// descending gives a, c, then b and d.
TEST_F(SortProxyTest, SortOrderZeroStaysLastInBothDirections)
{
    addConnection("a", [](TConnection& c) { c.sort_order = 3; });
    addConnection("b");
    addConnection("c", [](TConnection& c) { c.sort_order = 1; });
    addConnection("d");
    EXPECT_EQ(sorted(6, Qt::AscendingOrder), (QStringList{"c", "a", "b", "d"}));
    EXPECT_EQ(sorted(6, Qt::DescendingOrder), (QStringList{"a", "c", "b", "d"}));
}

// Ascending follows last_version, then last_beta_version. Descending is not its reverse: it puts
// current and newer before needs-old and needs-beta. The connection with no version is last in
// both directions.
TEST_F(SortProxyTest, UpdateRequiredKeepsUnknownVersionsLast)
{
    addConnection("needs-old", [](TConnection& c) { c.last_version = 70249; });
    addConnection("unknown");
    addConnection("current", [](TConnection& c) {
        c.last_version = 70250;
        c.last_beta_version = 17;
    });
    addConnection("needs-beta", [](TConnection& c) {
        c.last_version = 70250;
        c.last_beta_version = 16;
    });
    addConnection("newer", [](TConnection& c) { c.last_version = 70251; });
    EXPECT_EQ(sorted(11, Qt::AscendingOrder),
              (QStringList{"needs-old", "needs-beta", "current", "newer", "unknown"}));
    EXPECT_EQ(sorted(11, Qt::DescendingOrder),
              (QStringList{"current", "newer", "needs-old", "needs-beta", "unknown"}));
}

// The General book's root is first in both directions; the other roots follow by caption and turn
// with the direction.
TEST_F(SortProxyTest, BuiltInBookFirstInBothDirections)
{
    addGroup("Lab", TGroup::KindRoot, "lab", 1);
    addGroup("Zeta", TGroup::KindRoot, "zeta", 2);
    addGroup("General", TGroup::KindRoot, TAddressBook::GeneralAddressBookId, 3);
    EXPECT_EQ(sorted(0, Qt::AscendingOrder), (QStringList{"General", "Lab", "Zeta"}));
    EXPECT_EQ(sorted(0, Qt::DescendingOrder), (QStringList{"General", "Zeta", "Lab"}));
}

// Each column's own rule, ascending, over three connections that differ everywhere.
struct TColumnCase
{
    int column;
    QStringList ascending;
    bool reversesWhenDescending;
};

// Three connections that differ in every field the columns read; each parameter gives one column's
// expected ascending order.
class SortProxyColumnTest : public SortProxyTest, public ::testing::WithParamInterface<TColumnCase>
{
protected:
    void SetUp() override
    {
        SortProxyTest::SetUp();
        addConnection("Alpha", [](TConnection& c) {
            c.PeerHost = "h10";
            c.peer_id = "b";
            c.AutoLogin = true;
            c.PeerIP = "10.0.0.9";
            c.systemInformation.current_user_name = "zed";
            c.last_version = 5;
            c.last_beta_version = 1;
            c.comment = "x";
        });
        addConnection("beta", [](TConnection& c) {
            c.PeerHost = "h9";
            c.peer_id = "A";
            c.use_internet_id = true;
            c.available = true;
            c.PeerIP = "10.0.0.10";
            c.systemInformation.current_user_name = "Amy";
            c.last_version = 5;
            c.last_beta_version = 2;
            c.comment = "Y";
        });
        addConnection("Gamma", [](TConnection& c) {
            c.PeerHost = "h1";
            c.peer_id = "c";
            c.use_internet_id = true;
            c.use_custom_inet_server = true;
            c.loggedOn = true;
            c.PeerIP = "10.0.0.1";
            c.systemInformation.current_user_name = "bob";
            c.last_version = 3;
            c.comment = "a";
        });
    }
};

TEST_P(SortProxyColumnTest, OrdersConnectionsByTheColumnsRule)
{
    const TColumnCase& c = GetParam();
    EXPECT_EQ(sorted(c.column, Qt::AscendingOrder), c.ascending);
    // Columns 5 and 7 are not checked descending.
    if (c.reversesWhenDescending) {
        QStringList reversed(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(sorted(c.column, Qt::DescendingOrder), reversed);
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, SortProxyColumnTest,
                         ::testing::Values(TColumnCase{0, {"Alpha", "beta", "Gamma"}, true},
                                           TColumnCase{1, {"Gamma", "beta", "Alpha"}, true},
                                           TColumnCase{2, {"beta", "Alpha", "Gamma"}, true},
                                           TColumnCase{3, {"Alpha", "beta", "Gamma"}, true},
                                           TColumnCase{4, {"Gamma", "beta", "Alpha"}, true},
                                           TColumnCase{5, {"Alpha", "beta", "Gamma"}, false},
                                           TColumnCase{7, {"Alpha", "beta", "Gamma"}, false},
                                           TColumnCase{8, {"Gamma", "Alpha", "beta"}, true},
                                           TColumnCase{9, {"beta", "Gamma", "Alpha"}, true},
                                           TColumnCase{10, {"Gamma", "Alpha", "beta"}, true},
                                           TColumnCase{12, {"Gamma", "Alpha", "beta"}, true}),
                         [](const ::testing::TestParamInfo<TColumnCase>& info) {
                             return "Column" + std::to_string(info.param.column);
                         });

// While sorting, the proxy keeps each row's object; a change of a row's object or
// of the rows between two sorts must be seen by the next one.
TEST_F(SortProxyTest, SortsSeeObjectsAndRowsChangedSinceTheLastSort)
{
    TConnection& b = addConnection("b");
    addConnection("c");
    addConnection("d");
    auto z = std::make_shared<TConnection>();
    z->Caption = "z";
    connections.push_back(z);
    auto captions = [this]() {
        QStringList result;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            TConnection* c =
                TConnection::toConnection(proxy.index(row, 0).data(TListModelHelper::ObjectRole));
            result << (c ? c->Caption : QStringLiteral("-"));
        }
        return result;
    };
    // The first sort leaves b, c and d in the proxy's order.
    proxy.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(captions(), (QStringList{"b", "c", "d"}));

    // The row of b now shows z: a dynamic re-sort and an explicit one both see it.
    model.item(0)->setData(QVariant::fromValue(static_cast<void*>(z.get())),
                           TListModelHelper::ObjectRole);
    // Source row 0 now points at z while its text stays "b"; with dynamic sorting on, the proxy
    // moves it last, so the order follows the object.
    EXPECT_EQ(captions(), (QStringList{"c", "d", "z"}));
    proxy.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(captions(), (QStringList{"z", "d", "c"}));

    // Rows added and removed between sorts, with dynamic sorting off meanwhile.
    proxy.setDynamicSortFilter(false);
    // Source rows are then z, c, d. Removing row 1 drops c, a row for b is appended and row 0
    // loses its object, leaving no-object, d, b. The ascending sort gives b, d, then the row
    // without an object, shown as "-".
    model.removeRow(1);
    addRow("b", &b);
    model.item(0)->setData(QVariant(), TListModelHelper::ObjectRole);
    proxy.setDynamicSortFilter(true);
    proxy.sort(0, Qt::AscendingOrder);
    EXPECT_EQ(captions(), (QStringList{"b", "d", "-"}));
}

// The toolkit's stable sort needs a strict weak ordering: never a < a, never both
// a < b and b < a, and "neither is less" must be transitive. Checked over a mixed set
// of rows (rows without objects, folders of every kind, connections with equal keys).
TEST_F(SortProxyTest, ComparisonIsAStrictWeakOrderingForEveryColumnAndDirection)
{
    // Eleven rows of every kind: two without objects, an up marker, folders differing only in
    // case, two roots, two connections with equal captions and two sharing sort_order 2.
    addRow("no object 1", nullptr);
    addRow("no object 2", nullptr);
    addGroup("", TGroup::KindUpMarker);
    addGroup("F", TGroup::KindNormal);
    addGroup("f", TGroup::KindNormal);
    addGroup("General", TGroup::KindRoot, TAddressBook::GeneralAddressBookId, 1);
    addGroup("Lab", TGroup::KindRoot, "lab", 2);
    addConnection("same");
    addConnection("same");
    addConnection("v", [](TConnection& c) {
        c.last_version = 70250;
        c.sort_order = 2;
        c.AutoLogin = true;
    });
    addConnection("w", [](TConnection& c) { c.sort_order = 2; });
    const int n = model.rowCount();
    for (int column = 0; column < 13; ++column) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // The proxy is sorted first, so lessThan compares by this column and order. With 11
            // rows, each column and direction checks 1331 triples.
            proxy.sort(column, order);
            auto less = [&](int a, int b) {
                return proxy.lessThan(model.index(a, column), model.index(b, column));
            };
            for (int a = 0; a < n; ++a) {
                EXPECT_FALSE(less(a, a)) << "column " << column << " row " << a;
                for (int b = 0; b < n; ++b) {
                    EXPECT_FALSE(less(a, b) && less(b, a))
                        << "column " << column << " rows " << a << "," << b;
                    for (int c = 0; c < n; ++c) {
                        // Equivalence, meaning neither is less, must carry from a,b and b,c over
                        // to a,c, and so must less itself.
                        const bool abEqual = !less(a, b) && !less(b, a);
                        const bool bcEqual = !less(b, c) && !less(c, b);
                        if (abEqual && bcEqual) {
                            EXPECT_TRUE(!less(a, c) && !less(c, a))
                                << "column " << column << " rows " << a << "," << b << "," << c;
                        }
                        if (less(a, b) && less(b, c)) {
                            EXPECT_TRUE(less(a, c))
                                << "column " << column << " rows " << a << "," << b << "," << c;
                        }
                    }
                }
            }
        }
    }
}

// A sort compares collation keys kept per row instead of the texts: the order must
// be the one the comparison of the texts themselves gives, stable for equal texts,
// in every column that compares in natural order, in both directions, for
// connections and for folders.
TEST_F(SortProxyTest, SortByKeptKeysGivesTheOrderOfTheTextComparison)
{
    // The texts mix case, accents, ß against ss, leading zeros, numbers inside words, separators,
    // dotted addresses and an empty string. "Item2" appears twice, so equal texts test stability.
    const QStringList texts{"item10",   "Item2",  "item02", "item 2", "",       "Éclair",
                            "eclair",   "ECLAIR", "zebra",  "Zürich", "zurich", "PC009",
                            "pc9",      "PC10",   "a-b",    "ab",     "a b",    "10.0.0.10",
                            "10.0.0.9", "Item2",  "ß",      "ss",     "Ä",      "a"};
    const struct
    {
        int column;
        // field is a member pointer, so one loop fills Caption, PeerHost or PeerIP.
        QString TConnection::*field;
    } columns[] = {
        {0, &TConnection::Caption}, {1, &TConnection::PeerHost}, {8, &TConnection::PeerIP}};
    // Every row's text is "row", so the order is read as object pointers.
    auto shownObjects = [this]() {
        std::vector<void*> result;
        for (int row = 0; row < proxy.rowCount(); ++row)
            result.push_back(proxy.index(row, 0).data(TListModelHelper::ObjectRole).value<void*>());
        return result;
    };
    // stable_sort with strLogicalCompare gives the expected order. Descending swaps the arguments
    // instead of reversing the result, so equal texts keep insertion order in both directions.
    auto expected = [](std::vector<std::pair<QString, void*>> rows, bool ascending) {
        std::stable_sort(rows.begin(), rows.end(), [ascending](const auto& a, const auto& b) {
            return ascending ? TCommonUtils::strLogicalCompare(a.first, b.first) < 0
                             : TCommonUtils::strLogicalCompare(b.first, a.first) < 0;
        });
        std::vector<void*> result;
        for (const auto& row : rows)
            result.push_back(row.second);
        return result;
    };
    for (const auto& column : columns) {
        // The model is emptied for each column, while the vectors still own the old records.
        model.removeRows(0, model.rowCount());
        std::vector<std::pair<QString, void*>> rows;
        for (const QString& text : texts) {
            TConnection& c = addConnection(QStringLiteral("row"));
            // The field is set after the row exists, so the sort must read it from the object.
            c.*column.field = text;
            rows.emplace_back(text, static_cast<void*>(static_cast<TMyXmlBase*>(&c)));
        }
        for (const bool ascending : {true, false}) {
            proxy.sort(column.column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            EXPECT_EQ(shownObjects(), expected(rows, ascending))
                << "column " << column.column << (ascending ? " ascending" : " descending");
        }
    }

    // Folders compare their captions in every column; in column 0 descending reverses them,
    // in the other columns they stay ascending.
    model.removeRows(0, model.rowCount());
    std::vector<std::pair<QString, void*>> folders;
    for (const QString& text : texts) {
        TGroup& g = addGroup(text, TGroup::KindNormal);
        folders.emplace_back(text, static_cast<void*>(static_cast<TMyXmlBase*>(&g)));
    }
    // Columns 0, 1 and 4: expected is ascending except for column 0 descending.
    for (const int column : {0, 1, 4}) {
        for (const bool ascending : {true, false}) {
            proxy.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            EXPECT_EQ(shownObjects(), expected(folders, ascending || column != 0))
                << "folders, column " << column << (ascending ? " ascending" : " descending");
        }
    }
}

// lessThan across different columns is false both ways, for any order of the two.
TEST_F(SortProxyTest, IndexesOfDifferentColumnsAreNeverLess)
{
    addConnection("a");
    addConnection("b");
    proxy.sort(0, Qt::AscendingOrder);
    EXPECT_FALSE(proxy.lessThan(model.index(0, 0), model.index(1, 1)));
    EXPECT_FALSE(proxy.lessThan(model.index(0, 1), model.index(1, 0)));
}

// Two invalid indexes are not less than each other in either direction, so an invalid index is
// equivalent to itself.
TEST_F(SortProxyTest, TwoInvalidIndexesAreNotEachLessThanTheOther)
{
    addConnection("a");
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        proxy.sort(0, order);
        EXPECT_FALSE(proxy.lessThan(QModelIndex(), QModelIndex()));
    }
}

} // namespace
