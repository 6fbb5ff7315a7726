#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStandardItem>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class QSortFilterProxyModel;
class QStandardItemModel;
class TBatchItemModel;

// Refreshes an item model in place: the caller hands every object that must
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

    TListModelHelper(TBatchItemModel& aModel, QSortFilterProxyModel* aProxy);
    virtual ~TListModelHelper();

    TListModelHelper(const TListModelHelper&) = delete;
    TListModelHelper& operator=(const TListModelHelper&) = delete;

    // Row number under parent whose uid equals uid exactly, or -1.
    int getRowByUid(QStandardItem& parent, QString uid);
    // The items of the row for uid under parent (null: the invisible root item),
    // column 0 first; the row is appended when missing. A new row's cells of
    // columns 1 and up start with aNewRowTexts (index = column; index 0 is unused,
    // the caption is column 0's text); a row that exists keeps its cells as they are.
    QList<QStandardItem*> addOrGetRow(QString uid, QString caption, void* object,
                                      QStandardItem* parent,
                                      const QStringList& aNewRowTexts = QStringList());
    // Removes every row, at any depth, whose (parent, uid) pair was not seen.
    void clearRemovedItems();

    // Clears the object pointer of every row whose object is not in aliveObjects.
    // Run first in a refresh that follows a reload of the catalogue: the objects of
    // such rows are already freed, and nothing (sorting, selection handlers) may
    // read them again. Rows whose uid comes again get the new object.
    void dropObjectsNotIn(const QSet<const void*>& aliveObjects);

    // The uids seen so far, each once, in order of first use.
    QStringList seenUids() const { return fSeenUids; }

    // Every column-0 item of the model at any depth, a parent before its children,
    // rows in order: what findItems("*", MatchWildcard | MatchRecursive, 0) lists,
    // without matching a pattern against every row.
    static QList<QStandardItem*> allColumnZeroItems(QStandardItemModel& aModel);

private:
    int findRow(QStandardItem& parent, const QString& uid);
    // Puts the top-level rows that addOrGetRow built into the model, all at once.
    void insertPendingRows();
    // Sets the object pointer of many rows, telling the views once per parent and
    // run of rows instead of once per row.
    void setObjects(const QList<QStandardItem*>& aItems, const QVariant& aValue);

    TBatchItemModel& fModel;
    QSortFilterProxyModel* fProxy;
    bool fSavedDynamicSorting = false;
    QStringList fSeenUids;
    // Uid -> every parent it was seen under. A row is kept by the parent it was seen
    // under, not by its uid alone: a folder that moved to another parent must not
    // stay under its old one as well.
    QMultiHash<QString, const QStandardItem*> fSeenRows;
    // Uid -> row per parent, built on first use so that a refresh of a large folder
    // stays linear. Rows are only appended while the helper adds rows, so the
    // numbers stay valid until clearRemovedItems.
    QHash<const QStandardItem*, QHash<QString, int>> fRowIndex;
    // New top-level rows, built outside the model so that filling them tells
    // nobody anything, and inserted together before anything reads the model. A
    // row per insertion would cost the proxy a pass over all its rows each time.
    QList<QList<QStandardItem*>> fPendingRows;
    // A new cell of column for a new row, showing text.
    QStandardItem* newCell(int column, const QString& text);

    // Columns 1 and up of a new row start as copies of this item, which shares its
    // flags instead of building them again for every cell.
    QStandardItem fCellPrototype;
    // Per column, the last text a new cell showed and a cell showing it: rows next to
    // each other often show the same word in a column (the connection type, the
    // status), and copies of one cell share its values until one of them changes.
    struct TTextCell
    {
        std::unique_ptr<QStandardItem> item;
        QString text;
    };
    std::vector<TTextCell> fTextCells;
};
