#include "foundations/qmytreeview.h"

QMyTreeView::QMyTreeView(QWidget* parent) : QTreeView(parent) {}

bool QMyTreeView::edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger,
                       QEvent* event)
{
    // testFlag counts the trigger 0 as contained only when the triggers are 0.
    if (!editTriggers().testFlag(trigger) && trigger != QAbstractItemView::AllEditTriggers)
        return false;
    if (editFilter && !editFilter(index, trigger))
        return false;
    return QTreeView::edit(index, trigger, event);
}
