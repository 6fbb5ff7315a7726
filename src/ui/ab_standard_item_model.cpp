#include "ui/ab_standard_item_model.h"

#include <QMutexLocker>

#include "catalogue/connection.h"
#include "catalogue/group.h"
#include "ui/address_book_ui_controller.h"
#include "ui/list_model_helper.h"

TAbStandardItemModel::TAbStandardItemModel(TAddressBookUiController& aController,
                                           bool aFoldersModel, QObject* parent)
    : QStandardItemModel(parent), controller(aController), foldersModel(aFoldersModel)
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
    const QVariant object = index.data(TListModelHelper::ObjectRole);
    const bool result = QStandardItemModel::setData(index, value, Qt::EditRole);
    if (TConnection* connection = TConnection::toConnection(object)) {
        {
            QMutexLocker locker(connection->recordLock);
            connection->Caption = name;
        }
        emit itemRenamed(index);
    } else if (TGroup* group = TGroup::toGroup(object)) {
        group->caption = name;
        emit itemRenamed(index);
    }
    return result;
}

QStringList TAbStandardItemModel::mimeTypes() const
{
    return {TAddressBookUiController::MimeType};
}

QMimeData* TAbStandardItemModel::mimeData(const QModelIndexList&) const
{
    return nullptr;
}

bool TAbStandardItemModel::canDropMimeData(const QMimeData*, Qt::DropAction, int, int,
                                           const QModelIndex&) const
{
    return false;
}

bool TAbStandardItemModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int,
                                        const QModelIndex&)
{
    return false;
}
