#include "ui/list_model_helper.h"

#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QSignalBlocker>
#include <QVector>

#include <algorithm>

#include "ui/batch_item_model.h"

TListModelHelper::TListModelHelper(TBatchItemModel& aModel, QSortFilterProxyModel* aProxy)
    : fModel(aModel), fProxy(aProxy)
{
    if (fProxy) {
        fSavedDynamicSorting = fProxy->dynamicSortFilter();
        fProxy->setDynamicSortFilter(false);
    }
    fCellPrototype.setEditable(false);
    fCellPrototype.setFlags(fCellPrototype.flags() &
                            ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
                              Qt::ItemIsUserCheckable));
}

TListModelHelper::~TListModelHelper()
{
    insertPendingRows();
    // Restoring a true setting makes the proxy sort once, now.
    if (fProxy)
        fProxy->setDynamicSortFilter(fSavedDynamicSorting);
}

QList<QStandardItem*> TListModelHelper::allColumnZeroItems(QStandardItemModel& aModel)
{
    QList<QStandardItem*> result;
    // Explicit stack rather than recursion: a damaged book may nest folders deeply.
    QVector<QPair<QStandardItem*, int>> stack;
    stack.append(qMakePair(aModel.invisibleRootItem(), 0));
    while (!stack.isEmpty()) {
        QPair<QStandardItem*, int>& top = stack.last();
        QStandardItem* parent = top.first;
        if (top.second >= parent->rowCount() || parent->columnCount() == 0) {
            stack.removeLast();
            continue;
        }
        QStandardItem* child = parent->child(top.second++, 0);
        if (!child)
            continue;
        result.append(child);
        if (child->rowCount() > 0)
            stack.append(qMakePair(child, 0));
    }
    return result;
}

int TListModelHelper::getRowByUid(QStandardItem& parent, QString uid)
{
    insertPendingRows();
    if (parent.columnCount() == 0)
        return -1;
    for (int i = 0; i < parent.rowCount(); ++i) {
        QStandardItem* child = parent.child(i, 0);
        if (!child)
            continue;
        const QVariant value = child->data(UidRole);
        if (value.isValid() && value.toString() == uid)
            return i;
    }
    return -1;
}

int TListModelHelper::findRow(QStandardItem& parent, const QString& uid)
{
    if (parent.columnCount() == 0)
        return -1;
    auto it = fRowIndex.find(&parent);
    if (it == fRowIndex.end()) {
        QHash<QString, int> index;
        index.reserve(parent.rowCount());
        for (int i = 0; i < parent.rowCount(); ++i) {
            QStandardItem* child = parent.child(i, 0);
            if (!child)
                continue;
            const QVariant value = child->data(UidRole);
            // The first row with a uid wins, as a scan from the top would find it.
            if (value.isValid() && !index.contains(value.toString()))
                index.insert(value.toString(), i);
        }
        it = fRowIndex.insert(&parent, index);
    }
    return it->value(uid, -1);
}

QStandardItem* TListModelHelper::newCell(int column, const QString& text)
{
    if (text.isEmpty())
        return fCellPrototype.clone();
    if (fTextCells.size() <= size_t(column))
        fTextCells.resize(size_t(column) + 1);
    TTextCell& last = fTextCells[size_t(column)];
    if (!last.item) {
        last.item.reset(fCellPrototype.clone());
        last.item->setData(text, Qt::DisplayRole);
        last.text = text;
    } else if (last.text != text) {
        last.item->setData(text, Qt::DisplayRole);
        last.text = text;
    }
    return last.item->clone();
}

QList<QStandardItem*> TListModelHelper::addOrGetRow(QString uid, QString caption, void* object,
                                                    QStandardItem* parent,
                                                    const QStringList& aNewRowTexts)
{
    QStandardItem* owner = parent ? parent : fModel.invisibleRootItem();
    QList<QStandardItem*> items;
    const int row = findRow(*owner, uid);
    if (row < 0) {
        const int columns = fModel.columnCount();
        items.reserve(columns);
        for (int column = 0; column < columns; ++column)
            items.append(column == 0 ? new QStandardItem()
                                     : newCell(column, aNewRowTexts.value(column)));
        // A new row gets its identity before it joins the model, so that the views
        // hear of it once rather than once per value.
        if (!items.isEmpty()) {
            items.first()->setData(caption, Qt::DisplayRole);
            items.first()->setData(uid, UidRole);
            if (object)
                items.first()->setData(QVariant::fromValue(object), ObjectRole);
        }
        int newRow = owner->rowCount();
        if (owner == fModel.invisibleRootItem() && columns > 0 && owner->columnCount() == columns) {
            // Top-level rows wait outside the model: the caller fills them without
            // a signal, and they go in together (the row numbers follow on).
            newRow += fPendingRows.size();
            fPendingRows.append(items);
        } else {
            owner->insertRow(newRow, items);
        }
        auto it = fRowIndex.find(owner);
        if (it != fRowIndex.end() && !it->contains(uid))
            it->insert(uid, newRow);
    } else if (owner == fModel.invisibleRootItem() && row >= owner->rowCount()) {
        items = fPendingRows.value(row - owner->rowCount());
    } else {
        for (int column = 0; column < owner->columnCount(); ++column)
            items.append(owner->child(row, column));
    }
    if (row >= 0 && !items.isEmpty() && items.first()) {
        // Only what differs is written: every write costs the model a notification.
        QStandardItem* first = items.first();
        const QVariant shownCaption = first->data(Qt::DisplayRole);
        if (!shownCaption.isValid() || shownCaption.toString() != caption)
            first->setData(caption, Qt::DisplayRole);
        const QVariant shownUid = first->data(UidRole);
        if (!shownUid.isValid() || shownUid.toString() != uid)
            first->setData(uid, UidRole);
        if (object) {
            const QVariant shownObject = first->data(ObjectRole);
            if (!shownObject.isValid() || shownObject.value<void*>() != object)
                first->setData(QVariant::fromValue(object), ObjectRole);
        }
    }
    auto seen = fSeenRows.constFind(uid);
    if (seen == fSeenRows.constEnd()) {
        fSeenUids.append(uid);
        fSeenRows.insert(uid, owner);
    } else if (!fSeenRows.contains(uid, owner)) {
        fSeenRows.insert(uid, owner);
    }
    return items;
}

void TListModelHelper::insertPendingRows()
{
    if (fPendingRows.isEmpty())
        return;
    QList<QList<QStandardItem*>> rows;
    rows.swap(fPendingRows);
    // One insertion of complete rows, so the proxy and the views take the new rows
    // in one pass and never see them empty.
    fModel.appendFilledRows(rows);
}

void TListModelHelper::setObjects(const QList<QStandardItem*>& aItems, const QVariant& aValue)
{
    if (aItems.isEmpty())
        return;
    QHash<QStandardItem*, QVector<int>> rowsByParent;
    {
        const QSignalBlocker blocker(&fModel);
        for (QStandardItem* item : aItems) {
            item->setData(aValue, ObjectRole);
            QStandardItem* owner = item->parent() ? item->parent() : fModel.invisibleRootItem();
            rowsByParent[owner].append(item->row());
        }
    }
    const QVector<int> roles{ObjectRole};
    for (auto it = rowsByParent.begin(); it != rowsByParent.end(); ++it) {
        QVector<int>& rows = it.value();
        std::sort(rows.begin(), rows.end());
        const QModelIndex parentIndex =
            it.key() == fModel.invisibleRootItem() ? QModelIndex() : it.key()->index();
        int start = 0;
        for (int i = 1; i <= rows.size(); ++i) {
            if (i < rows.size() && rows.at(i) <= rows.at(i - 1) + 1)
                continue;
            emit fModel.dataChanged(fModel.index(rows.at(start), 0, parentIndex),
                                    fModel.index(rows.at(i - 1), 0, parentIndex), roles);
            start = i;
        }
    }
}

void TListModelHelper::clearRemovedItems()
{
    insertPendingRows();
    const QList<QStandardItem*> all = allColumnZeroItems(fModel);
    QList<QStandardItem*> removal;
    for (int i = all.size() - 1; i >= 0; --i) {
        QStandardItem* item = all.at(i);
        const QVariant uid = item->data(UidRole);
        if (!uid.isValid())
            continue;
        const QStandardItem* owner = item->parent() ? item->parent() : fModel.invisibleRootItem();
        if (fSeenRows.contains(uid.toString(), owner))
            continue;
        removal.append(item);
    }
    // The objects may already be freed, and removing rows makes the views run
    // selection handlers that read this value: clear it before any removal.
    setObjects(removal, QVariant());

    // Children before their parents and later rows before earlier ones, so that
    // every row number taken here is still right when its row goes. Neighbouring
    // rows of one parent go in one removal: row by row, the proxy would walk all
    // its rows once per removed row.
    struct TRun
    {
        QStandardItem* owner;
        int first;
        int count;
    };
    QVector<TRun> runs;
    for (QStandardItem* item : qAsConst(removal)) {
        QStandardItem* owner = item->parent() ? item->parent() : fModel.invisibleRootItem();
        const int row = item->row();
        if (!runs.isEmpty() && runs.last().owner == owner && runs.last().first == row + 1) {
            runs.last().first = row;
            ++runs.last().count;
        } else {
            runs.append({owner, row, 1});
        }
    }
    for (const TRun& run : qAsConst(runs))
        run.owner->removeRows(run.first, run.count);
    fRowIndex.clear();
}

void TListModelHelper::dropObjectsNotIn(const QSet<const void*>& aliveObjects)
{
    insertPendingRows();
    QList<QStandardItem*> dead;
    for (QStandardItem* item : allColumnZeroItems(fModel)) {
        const QVariant value = item->data(ObjectRole);
        if (!value.isValid())
            continue;
        if (!aliveObjects.contains(value.value<void*>()))
            dead.append(item);
    }
    setObjects(dead, QVariant());
}
