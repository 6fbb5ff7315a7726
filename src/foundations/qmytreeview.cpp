#include "foundations/qmytreeview.h"

QMyTreeView::QMyTreeView(QWidget* parent) : QTreeView(parent) {}

bool QMyTreeView::edit(const QModelIndex& index, QAbstractItemView::EditTrigger trigger,
                       QEvent* event)
{
    // A double-click is never an edit here, but the base must still see it: it is what
    // cancels the rename that the click before it on a selected row has scheduled. Left
    // pending, that rename would be asked for, once the double-click has opened a folder,
    // on whichever row is current then, and refused with "edit: editing failed". The
    // base refuses the double-click itself, since the triggers do not hold it; the
    // filter is not asked, so no refusal message appears for it.
    if (trigger == QAbstractItemView::DoubleClicked && !editTriggers().testFlag(trigger))
        return QTreeView::edit(index, trigger, event);
    // testFlag counts the trigger 0 as contained only when the triggers are 0.
    if (!editTriggers().testFlag(trigger) && trigger != QAbstractItemView::AllEditTriggers)
        return false;
    if (editFilter && !editFilter(index, trigger))
        return false;
    return QTreeView::edit(index, trigger, event);
}
