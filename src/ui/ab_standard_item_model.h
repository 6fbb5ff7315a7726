#pragma once

#include "ui/batch_item_model.h"

class TAbFragment;
class TAddressBookUiController;

// The item model of both address-book views. A name edited in place becomes the
// record's new caption and is reported with itemRenamed. Drag and drop moves or
// copies connections and folders between folders and books: the payload
// (TAddressBookUiController::MimeType) is a fragment that names its objects by
// identity only, and a drop takes effect on the live objects it names, found again
// in the catalogue when it lands; an object that has gone or moved meanwhile makes
// the drop refused. Both views are rebuilt from the catalogue 500 ms after a drop.
//
// GUI thread only. Row pointers are compared with the catalogue before they are
// read, because a reload or a merge can free an object before the next refresh.
class TAbStandardItemModel : public TBatchItemModel
{
    Q_OBJECT

public:
    // Time between a drop and the refresh of both views.
    static constexpr int DropRefreshDelayMs = 500;

    TAbStandardItemModel(TAddressBookUiController& aController, bool aFoldersModel,
                         QObject* parent = nullptr);

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // The book and the folder (run-time id) a drop on target goes to; false when
    // nothing may be dropped there (a connection, the up row, the empty area of the
    // folders tree).
    bool getDropTargetIds(const QModelIndex& target, QString& aBookId, QString& aFolderId) const;

    bool isFoldersModel() const { return foldersModel; }

signals:
    void itemRenamed(const QModelIndex& aIndex);

private:
    // The checks a drop passes before anything happens: the payload is ours, the
    // target takes drops, every object it names is still where it was, and no
    // folder lands on itself or (moved) inside itself. live receives the live
    // objects of the drop.
    bool acceptDrop(const QMimeData* data, Qt::DropAction action, const QModelIndex& parent,
                    QString& aFolderId, TAbFragment& live, const char* debugPrefix) const;

    TAddressBookUiController& controller;
    bool foldersModel;
};
