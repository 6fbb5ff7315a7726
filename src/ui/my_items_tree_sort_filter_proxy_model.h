#pragma once

#include <QHash>
#include <QMetaObject>
#include <QModelIndex>
#include <QSortFilterProxyModel>
#include <QVector>

#include <optional>

#include "foundations/logical_sort_key.h"

class TConnection;
class TGroup;

// The sort order of both address-book views: folders and the up row above the
// connections in both directions, the built-in book first, one rule per column
// for connections, and connections without a sort order or a known version at the
// end whatever the direction. Nothing is filtered. GUI thread only.
//
// lessThan is a strict weak ordering in each direction: equal keys and two rows
// without objects are never each less than the other.
class TMyItemsTreeSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TMyItemsTreeSortFilterProxyModel(QObject* parent = nullptr);

    // The viewer's own version and beta numbers that "Update required" compares with.
    static bool isUpdateRequired(const TConnection& connection);

    void setSourceModel(QAbstractItemModel* sourceModel) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    // What lessThan needs of a row: whether it has an object, and which record.
    struct TRowObject
    {
        bool valid = false;
        TConnection* connection = nullptr;
        TGroup* group = nullptr;
        // While sorting, the key of the text that the sort column compares in natural
        // order (made on first use, for keyColumn): the collator then works on each
        // text once per sort instead of twice per comparison.
        mutable std::optional<TLogicalSortKey> key;
        mutable int keyColumn = -1;
    };
    static TRowObject readRowObject(const QModelIndex& sourceIndex0);
    // The kept object of a row while sorting; null outside a sort.
    const TRowObject* sortedRowObject(const QModelIndex& sourceIndex0) const;
    void dropRowObjects() const;
    // strLogicalCompare of two rows' texts for column; while sorting through the
    // rows' kept keys.
    static bool naturalLess(const TRowObject* left, const QString& leftText,
                            const TRowObject* right, const QString& rightText, int column);

    // A sort compares each row with many others; reading a row's object through
    // the source model each time is most of the sort's cost. While the proxy sorts
    // (between its own layout signals) the rows' objects are read once per parent
    // and kept here. Any change of the source drops them: the slots are connected
    // before the base class's own, so they run before it reacts to the change.
    mutable bool fSorting = false;
    // From the source's notice of inserted rows until the base class has placed
    // them among the others (see lessThan).
    bool fPlacingInsertedRows = false;
    mutable QHash<QModelIndex, QVector<TRowObject>> fRowObjects;
    // The parent looked up last: a sort compares the rows of one parent at a time.
    // The hash keeps its values in place until it is cleared.
    mutable QModelIndex fLastParent;
    mutable const QVector<TRowObject>* fLastRows = nullptr;
    QVector<QMetaObject::Connection> fSourceConnections;
};
