#include "ui/batch_item_model.h"

#include <QSignalBlocker>

TBatchItemModel::TBatchItemModel(QObject* parent) : QStandardItemModel(parent) {}

void TBatchItemModel::appendFilledRows(const QList<QList<QStandardItem*>>& aRows)
{
    QStandardItem* root = invisibleRootItem();
    const int columns = root->columnCount();
    if (aRows.isEmpty())
        return;
    if (columns == 0) {
        for (const QList<QStandardItem*>& row : aRows)
            qDeleteAll(row);
        return;
    }
    const int first = root->rowCount();
    // The toolkit's own insertion, row by row, runs inside this one with its signals
    // held back. Its bookkeeping of persistent indexes nests (the model keeps a stack
    // of pending changes), and as the rows go after the last one, no index existing
    // before them moves, so the outer notice has nothing left to move either.
    beginInsertRows(QModelIndex(), first, first + aRows.size() - 1);
    {
        const QSignalBlocker blocker(this);
        int row = first;
        for (const QList<QStandardItem*>& items : aRows) {
            if (items.size() > columns) {
                root->insertRow(row++, items.mid(0, columns));
                qDeleteAll(items.mid(columns));
            } else {
                root->insertRow(row++, items);
            }
        }
    }
    endInsertRows();
}
