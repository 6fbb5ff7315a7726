#include "ui/list_model_helper.h"

#include <QSortFilterProxyModel>
#include <QStandardItem>
#include <QStandardItemModel>

TListModelHelper::TListModelHelper(QStandardItemModel& aModel, QSortFilterProxyModel* aProxy)
    : fModel(aModel), fProxy(aProxy)
{
    if (fProxy) {
        fSavedDynamicSorting = fProxy->dynamicSortFilter();
        fProxy->setDynamicSortFilter(false);
    }
}

TListModelHelper::~TListModelHelper()
{
    // Restoring a true setting makes the proxy sort once, now.
    if (fProxy)
        fProxy->setDynamicSortFilter(fSavedDynamicSorting);
}

int TListModelHelper::getRowByUid(QStandardItem& parent, QString uid)
{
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

QList<QStandardItem*> TListModelHelper::addOrGetRow(QString uid, QString caption, void* object,
                                                    QStandardItem* parent)
{
    QStandardItem* owner = parent ? parent : fModel.invisibleRootItem();
    QList<QStandardItem*> items;
    const int row = findRow(*owner, uid);
    if (row < 0) {
        const int columns = fModel.columnCount();
        for (int column = 0; column < columns; ++column) {
            auto* item = new QStandardItem();
            if (column > 0) {
                item->setEditable(false);
                item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
                                                 Qt::ItemIsDropEnabled | Qt::ItemIsUserCheckable));
            }
            items.append(item);
        }
        // A new row gets its identity before it joins the model, so that the views
        // hear of it once rather than once per value.
        if (!items.isEmpty()) {
            items.first()->setData(caption, Qt::DisplayRole);
            items.first()->setData(uid, UidRole);
            if (object)
                items.first()->setData(QVariant::fromValue(object), ObjectRole);
        }
        const int newRow = owner->rowCount();
        owner->insertRow(newRow, items);
        auto it = fRowIndex.find(owner);
        if (it != fRowIndex.end() && !it->contains(uid))
            it->insert(uid, newRow);
    } else {
        for (int column = 0; column < owner->columnCount(); ++column)
            items.append(owner->child(row, column));
    }
    if (!items.isEmpty() && items.first()) {
        QStandardItem* first = items.first();
        first->setData(caption, Qt::DisplayRole);
        first->setData(uid, UidRole);
        if (object)
            first->setData(QVariant::fromValue(object), ObjectRole);
    }
    if (!fSeenUidSet.contains(uid)) {
        fSeenUidSet.insert(uid);
        fSeenUids.append(uid);
    }
    fSeenRows.insert(qMakePair(static_cast<const QStandardItem*>(owner), uid));
    return items;
}

void TListModelHelper::clearRemovedItems()
{
    const QList<QStandardItem*> all =
        fModel.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0);
    QList<QStandardItem*> removal;
    for (int i = all.size() - 1; i >= 0; --i) {
        QStandardItem* item = all.at(i);
        const QVariant uid = item->data(UidRole);
        if (!uid.isValid())
            continue;
        const QStandardItem* owner = item->parent() ? item->parent() : fModel.invisibleRootItem();
        if (fSeenRows.contains(qMakePair(owner, uid.toString())))
            continue;
        // The object may already be freed, and removing rows makes the views run
        // selection handlers that read this value: clear it before any removal.
        item->setData(QVariant(), ObjectRole);
        removal.append(item);
    }
    // Children before their parents and later rows before earlier ones, so that
    // every item is still alive and its row number still right when it goes.
    for (QStandardItem* item : qAsConst(removal)) {
        QStandardItem* owner = item->parent() ? item->parent() : fModel.invisibleRootItem();
        owner->removeRow(item->row());
    }
    fRowIndex.clear();
}

void TListModelHelper::dropObjectsNotIn(const QSet<const void*>& aliveObjects)
{
    const QList<QStandardItem*> all =
        fModel.findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive, 0);
    for (QStandardItem* item : all) {
        const QVariant value = item->data(ObjectRole);
        if (!value.isValid())
            continue;
        if (!aliveObjects.contains(value.value<void*>()))
            item->setData(QVariant(), ObjectRole);
    }
}
