#pragma once

#include <QTreeView>

#include <functional>

// A tree view whose in-place editing first asks an edit filter, so that the
// owner can refuse editing per item (read-only books, marker rows) without
// subclassing the view again. GUI thread only.
class QMyTreeView : public QTreeView
{
    Q_OBJECT

public:
    using EditFilter = std::function<bool(const QModelIndex&, QAbstractItemView::EditTrigger)>;

    explicit QMyTreeView(QWidget* parent = nullptr);

    // The base's plain edit(index) slot; it asks with AllEditTriggers and so
    // passes through the filter below.
    using QTreeView::edit;

    // Assigned directly by the view's owner; empty allows every edit that the
    // edit triggers allow.
    EditFilter editFilter;

protected:
    bool edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger,
              QEvent* event) override;
};
