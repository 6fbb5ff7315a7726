#pragma once

#include <QHash>
#include <QMetaObject>
#include <QModelIndex>
#include <QSortFilterProxyModel>
#include <QVector>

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
    };
    TRowObject rowObject(const QModelIndex& sourceIndex0) const;
    void dropRowObjects() const;

    // A sort compares each row with many others; reading a row's object through
    // the source model each time is most of the sort's cost. While the proxy sorts
    // (between its own layout signals) the rows' objects are read once per parent
    // and kept here. Any change of the source drops them: the slots are connected
    // before the base class's own, so they run before it reacts to the change.
    mutable bool fSorting = false;
    mutable QHash<QModelIndex, QVector<TRowObject>> fRowObjects;
    QVector<QMetaObject::Connection> fSourceConnections;
};
