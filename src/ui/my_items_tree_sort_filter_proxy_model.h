#pragma once

#include <QSortFilterProxyModel>

class TConnection;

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

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};
