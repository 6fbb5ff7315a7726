#include "ui/ab_standard_item_model.h"

#include <QDebug>
#include <QMetaEnum>
#include <QMimeData>
#include <QMutexLocker>
#include <QTimer>

#include "catalogue/ab_fragment.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "foundations/log_categories.h"
#include "ui/address_book_ui_controller.h"

namespace {

// The object of the row of index (column 0), or null.
void* rowObject(const QModelIndex& index)
{
    const QVariant value = index.sibling(index.row(), 0).data(TAddressBookUiController::ObjectRole);
    return value.isValid() ? value.value<void*>() : nullptr;
}

} // namespace

TAbStandardItemModel::TAbStandardItemModel(TAddressBookUiController& aController,
                                           bool aFoldersModel, QObject* parent)
    : TBatchItemModel(parent), controller(aController), foldersModel(aFoldersModel)
{
}

bool TAbStandardItemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole)
        return QStandardItemModel::setData(index, value, role);
    if (index.column() != 0)
        return false;
    const QString name = value.toString().trimmed();
    if (name.isEmpty())
        return false;
    void* object = rowObject(index);
    // A row whose object has left the catalogue is no longer read.
    if (object && !controller.isLiveObject(object))
        return false;
    TConnection* connection = TConnection::toConnection(object);
    TGroup* group = connection ? nullptr : TGroup::toGroup(object);
    // Book roots are named after their books and the up row is the catalogue's own
    // marker: neither is ever renamed here.
    if (group && group->kind != TGroup::KindNormal)
        return false;
    // The record takes the name before the item does: the item's change makes the
    // sort proxy place the row again, and its comparison reads the record.
    if (connection) {
        QMutexLocker locker(connection->recordLock);
        connection->Caption = name;
    } else if (group) {
        group->caption = name;
    }
    const bool result = QStandardItemModel::setData(index, value, Qt::EditRole);
    if (connection || group)
        emit itemRenamed(index);
    return result;
}

QStringList TAbStandardItemModel::mimeTypes() const
{
    return {TAddressBookUiController::MimeType};
}

QMimeData* TAbStandardItemModel::mimeData(const QModelIndexList& indexes) const
{
    TAbFragment fragment;
    controller.fillFragment(indexes, fragment);
    if (fragment.connections.isEmpty() && fragment.groups.isEmpty())
        return nullptr;
    fragment.identitiesOnly = true;
    QByteArray payload;
    if (!fragment.serialize(payload))
        return nullptr;
    qCDebug(lcUi) << "mimeData";
    auto* data = new QMimeData();
    data->setData(TAddressBookUiController::MimeType, payload);
    return data;
}

bool TAbStandardItemModel::getDropTargetIds(const QModelIndex& target, QString& aBookId,
                                            QString& aFolderId) const
{
    aBookId.clear();
    aFolderId.clear();
    if (!target.isValid()) {
        // The empty area: the connections view shows the current folder there.
        if (foldersModel)
            return false;
        aBookId = controller.currentAddressBookId();
        aFolderId = controller.currentGroupId();
        return !aBookId.isEmpty() && !aFolderId.isEmpty();
    }
    void* object = rowObject(target);
    if (!object || !controller.isLiveObject(object))
        return false;
    if (TConnection::toConnection(object))
        return false;
    TGroup* group = TGroup::toGroup(object);
    if (!group || (group->kind != TGroup::KindNormal && group->kind != TGroup::KindRoot))
        return false;
    aBookId = group->ab_id;
    aFolderId = group->runtimeId;
    return !aBookId.isEmpty();
}

bool TAbStandardItemModel::acceptDrop(const QMimeData* data, Qt::DropAction action,
                                      const QModelIndex& parent, QString& aFolderId,
                                      TAbFragment& live, const char* debugPrefix) const
{
    if (!data || !data->hasFormat(TAddressBookUiController::MimeType))
        return false;
    QString bookId;
    if (!getDropTargetIds(parent, bookId, aFolderId))
        return false;
    // The payload only names objects; what is dropped are the live ones it names.
    TAbFragment request;
    request.ownsObjects = true;
    request.unSerialize(data->data(TAddressBookUiController::MimeType));
    TConnectionManager& manager = controller.connectionManager();
    if (!manager.liveFragmentOf(request, live))
        return false;
    for (TGroup* folder : live.getRootGroups()) {
        if (folder->ab_id != bookId)
            continue;
        if (folder->runtimeId == aFolderId)
            return false;
        if (action == Qt::MoveAction && manager.isChildGroupOfParent(aFolderId, folder->runtimeId))
            return false;
        qCDebug(lcUi).noquote() << QLatin1String(debugPrefix) + folder->caption;
    }
    return true;
}

bool TAbStandardItemModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                           const QModelIndex& parent) const
{
    QString folderId;
    TAbFragment live;
    return acceptDrop(data, action, parent, folderId, live, "canDropMimeData ");
}

bool TAbStandardItemModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int,
                                        int column, const QModelIndex& parent)
{
    if (column > 0)
        return false;
    QString folderId;
    TAbFragment live;
    if (!acceptDrop(data, action, parent, folderId, live, "dropMimeData "))
        return false;
    qCDebug(lcUi) << "dropMimeData";
    qCDebug(lcUi) << QMetaEnum::fromType<Qt::DropAction>().valueToKey(action);
    TConnectionManager& manager = controller.connectionManager();
    bool result = false;
    if (action == Qt::CopyAction)
        result = manager.copyObjectsEx(live, folderId);
    else if (action == Qt::MoveAction)
        result = manager.moveObjectsEx(live, folderId);
    else
        return false;
    // Both views are rebuilt from the catalogue once the toolkit has finished the
    // drag (it removes moved rows from the source view afterwards). The timer goes
    // with the controller, so a drop just before the window closes refreshes nothing.
    TAddressBookUiController* owner = &controller;
    QTimer::singleShot(DropRefreshDelayMs, Qt::PreciseTimer, owner, [owner]() {
        owner->syncItemsTree();
        owner->syncGroupsTree();
    });
    // A copy or move the catalogue refused (a read-only target, a synchronised book
    // whose server is offline) is reported as refused, so that the toolkit does not
    // take the dragged rows out of their view.
    return result;
}

bool TAbStandardItemModel::removeRows(int row, int count, const QModelIndex& parent)
{
    qCDebug(lcUi) << "TAbStandardItemModel::removeRows";
    qCDebug(lcUi) << parent.data(Qt::DisplayRole);
    return QStandardItemModel::removeRows(row, count, parent);
}
