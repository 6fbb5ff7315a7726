#pragma once

#include <QList>
#include <QStandardItemModel>

// A QStandardItemModel that takes many complete top-level rows at once. The rows go
// in with every cell already filled, and the views, the proxy and every other
// listener hear of them once, as inserted rows: no notice that the rows are there
// but empty, none for each cell put in place, and none that they changed afterwards.
//
// GUI thread only.
class TBatchItemModel : public QStandardItemModel
{
    Q_OBJECT

public:
    explicit TBatchItemModel(QObject* parent = nullptr);

    // Appends aRows below the last top-level row; the model takes the items. Each
    // row holds the items of columns 0 and up; items beyond the model's columns are
    // deleted, missing ones leave their cells empty. An item that already has a
    // parent is ignored, as QStandardItem::insertRow ignores it.
    void appendFilledRows(const QList<QList<QStandardItem*>>& aRows);
};
