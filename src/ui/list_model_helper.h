#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;

// Refreshes a QStandardItemModel in place: the caller hands every object that must
// be shown to addOrGetRow with its row uid, then clearRemovedItems deletes every row
// that was not handed in. Surviving rows keep their selection, expansion and place,
// so a refresh that changes nothing is invisible.
//
// One helper serves one refresh and lives on the stack of the refreshing code; while
// it lives, the proxy in front of the model does not re-sort after each change.
// GUI thread only.
class TListModelHelper
{
public:
    // Roles of the column-0 item shared by every view of the address books.
    static constexpr int UidRole = Qt::UserRole + 10;
    static constexpr int ObjectRole = Qt::UserRole + 20;

    TListModelHelper(QStandardItemModel& aModel, QSortFilterProxyModel* aProxy);
    virtual ~TListModelHelper();

    TListModelHelper(const TListModelHelper&) = delete;
    TListModelHelper& operator=(const TListModelHelper&) = delete;

    // Row number under parent whose uid equals uid exactly, or -1.
    int getRowByUid(QStandardItem& parent, QString uid);
    // The items of the row for uid under parent (null: the invisible root item),
    // column 0 first; the row is appended when missing.
    QList<QStandardItem*> addOrGetRow(QString uid, QString caption, void* object,
                                      QStandardItem* parent);
    // Removes every row, at any depth, whose (parent, uid) pair was not seen.
    void clearRemovedItems();

    // Clears the object pointer of every row whose object is not in aliveObjects.
    // Run first in a refresh that follows a reload of the catalogue: the objects of
    // such rows are already freed, and nothing (sorting, selection handlers) may
    // read them again. Rows whose uid comes again get the new object.
    void dropObjectsNotIn(const QSet<const void*>& aliveObjects);

    // The uids seen so far, each once, in order of first use.
    QStringList seenUids() const { return fSeenUids; }

private:
    int findRow(QStandardItem& parent, const QString& uid);

    QStandardItemModel& fModel;
    QSortFilterProxyModel* fProxy;
    bool fSavedDynamicSorting = false;
    QStringList fSeenUids;
    QSet<QString> fSeenUidSet;
    // A row is kept by the parent it was seen under, not by its uid alone: a folder
    // that moved to another parent must not stay under its old one as well.
    QSet<QPair<const QStandardItem*, QString>> fSeenRows;
    // Uid -> row per parent, built on first use so that a refresh of a large folder
    // stays linear. Rows are only appended while the helper adds rows, so the
    // numbers stay valid until clearRemovedItems.
    QHash<const QStandardItem*, QHash<QString, int>> fRowIndex;
};
