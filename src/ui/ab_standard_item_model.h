#pragma once

#include <QStandardItemModel>

class TAddressBookUiController;

// The item model of both address-book views. A name edited in place becomes the
// record's new caption and is reported with itemRenamed. Drags carry only the
// program's own payload type; until fragments are moved by the catalogue no drag
// starts and no drop is taken, so that the toolkit never moves bare rows around
// behind the records' backs. GUI thread only.
class TAbStandardItemModel : public QStandardItemModel
{
    Q_OBJECT

public:
    TAbStandardItemModel(TAddressBookUiController& aController, bool aFoldersModel,
                         QObject* parent = nullptr);

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    bool isFoldersModel() const { return foldersModel; }

signals:
    void itemRenamed(const QModelIndex& aIndex);

private:
    TAddressBookUiController& controller;
    bool foldersModel;
};
