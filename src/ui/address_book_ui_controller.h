#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QSet>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QVector>

class QAbstractItemModel;
class QItemSelection;
class QListView;
class QStandardItem;
class QTimer;
class QTreeView;
class QWidget;
class QMyTreeView;
class TAbFragment;
class TAbStandardItemModel;
class TAddressBook;
class TConnection;
class TConnectionManager;
class TGroup;
class TListModelHelper;
class TMyItemsTreeSortFilterProxyModel;
class TMyXmlBase;

// Shows the connection catalogue in the main window: the folders tree (one root row
// per address book with its folders below) and the connections view (the content of
// the current folder in 13 columns). Owns their item models and sort proxies, keeps
// the current folder and refreshes both views in place from the connection manager.
//
// Threads: GUI thread only. The manager's look-ups take the manager's lock; the
// options' record lock is held while the current folder is restored and stored.
// TCheckIDStateThread results arrive through queued finished signals.
class TAddressBookUiController : public QObject
{
    Q_OBJECT

public:
    static inline const QString MimeType = QStringLiteral("application/qor.text.list");

    // Row uid and object pointer of every column-0 item.
    static constexpr int UidRole = Qt::UserRole + 10;
    static constexpr int ObjectRole = Qt::UserRole + 20;
    static constexpr int ItemsColumnCount = 13;

    // Connection action codes: the next action of a login and the commands of the
    // main window. -1 and 0 mean no follow-up action.
    static constexpr int ActionFullControl = 1;
    static constexpr int ActionViewOnly = 2;
    static constexpr int ActionLogon = 100;
    static constexpr int ActionLogoff = 110;

    // Both tree views must be QMyTreeView objects.
    TAddressBookUiController(TConnectionManager& aManager, QListView& aListView,
                             QTreeView& aItemsView, QTreeView& aGroupsView);
    ~TAddressBookUiController() override;

    void initItemsTreeHeader();

    // The translated words of the connection columns. A refresh translates them
    // once rather than once per row.
    struct TColumnWords
    {
        QString direct;
        QString publicInternetId;
        QString customInternetId; // "%1": the ID server
        QString loggedOn;
        QString online;
        QString offline;
        QString yes;
        QString no;
    };
    static TColumnWords columnWords();

    // --- refresh ---------------------------------------------------------------
    void syncGroupsTree();
    void syncItemsTree();
    void fillGroupTree(TListModelHelper& aHelper, QString aBookId, QString aParentId,
                       QStandardItem* aParentItem);
    void updateConnectionItems(QList<TConnection*>& aConnections);
    void updateConnectionItem(TConnection& aConnection);
    void updateTreeItemData(QList<QStandardItem*>& aItems, TConnection& aConnection);
    // aTexts: connectionColumnTexts of aConnection.
    void updateTreeItemData(QList<QStandardItem*>& aItems, TConnection& aConnection,
                            const QStringList& aTexts);
    void updateTreeItemIcon(QStandardItem& aItem, TConnection& aConnection);
    void updateGroupTreeIcons();

    // The texts of the 13 columns of a connection row.
    static QStringList connectionColumnTexts(TConnection& aConnection);
    static QStringList connectionColumnTexts(TConnection& aConnection, const TColumnWords& aWords);

    // --- queries ---------------------------------------------------------------
    QString currentGroupId() const { return fCurrentGroupId; }
    // Writes the current folder's ids into the options (marked for saving); run when the
    // controller goes and before a restart.
    void storeCurrentGroup();
    TGroup* currentGroup();
    QString currentAddressBookId();
    TAddressBook* currentAddressBook();
    QList<TConnection*> getConnections();
    QList<TConnection*> getSelectedConnections();
    QList<TGroup*> getSelectedGroups();
    QList<TGroup*> getSelectedGroupGroups();
    QModelIndex getModelIndexByData(QAbstractItemModel& aModel, void* aObject);
    TConnectionManager& connectionManager() { return fManager; }

    TAbStandardItemModel* itemsModel() { return fItemsModel; }
    TAbStandardItemModel* groupsModel() { return fGroupsModel; }
    TMyItemsTreeSortFilterProxyModel* itemsProxy() { return fItemsProxy; }
    TMyItemsTreeSortFilterProxyModel* groupsProxy() { return fGroupsProxy; }

    // --- selection ---------------------------------------------------------------
    void selectGroupsObject(TMyXmlBase* aObject);
    void selectItemsObjects(QList<TMyXmlBase*>& aObjects);

    // --- navigation and actions ----------------------------------------------------
    bool gotoGroup(QString aId);
    void doMainAction(int aAction);
    void startAction(QString aConnectionId, int aAction);
    void startAction(QList<TConnection*>& aConnections, int aAction);

    // --- editing and drag and drop ---------------------------------------------------
    // The edit gates of the folders tree and the connections view: whether an editor
    // may open on index (a view index); a refusal the operator must hear of shows a
    // warning box that does not block.
    bool groupsEditingHandler(const QModelIndex& index, QAbstractItemView::EditTrigger trigger);
    bool itemsEditingHandler(const QModelIndex& index, QAbstractItemView::EditTrigger trigger);
    // The drag payload of the rows of aIndexes (column 0 only): their connections and
    // ordinary folders with everything inside the folders; the fragment refers to
    // the catalogue's own objects.
    void fillFragment(const QModelIndexList& aIndexes, TAbFragment& aFragment);
    // Whether a row's object is still one of the catalogue's objects (book roots and
    // the up marker included); compared by address, the object is not read.
    bool isLiveObject(const void* aObject);
    // Open the editor on the current row of the connections view / folders tree when the
    // row is a connection or an ordinary folder; book roots and the up row never.
    void editSelectedItem();
    void editSelectedGroup();
    // The warning of the address-book commands and edit gates: window-modal over the
    // main window, opened rather than executed, so that no caller waits for the operator.
    static void showAddressBookWarning(const QString& aText);

public slots:
    void itemTreeActivated(const QModelIndex& aIndex);
    void itemsTreeSelectionChangedHandler(const QItemSelection& aSelected,
                                          const QItemSelection& aDeselected);
    void groupsTreeCurrentRowChangedHandler(const QModelIndex& aCurrent,
                                            const QModelIndex& aPrevious);
    void closeItemsEditorHandler(QWidget* aEditor, int aHint);
    void itemsRenamedHandler(const QModelIndex& aIndex);
    void groupsRenamedHandler(const QModelIndex& aIndex);
    void checkIdStateThreadFinishedHandler();

private:
    // Every object a row may point at that the catalogue holds right now.
    QSet<const void*> aliveObjects();
    // The objects behind the given rows that are still in the catalogue, in row order.
    QList<void*> liveObjectsOf(const QModelIndexList& aIndexes);
    QList<QStandardItem*> rowItems(QStandardItem& aFirst);
    // The live object of a row whose name an edit at aIndex would change; null for
    // another column or a row whose object is gone.
    void* editedObject(const QModelIndex& aIndex);
    // After a rename: the change goes to the book's server (synchronised books only)
    // and into the book file at once.
    void storeRename(void* aObject);

    QListView* fListView;
    QMyTreeView* fItemsView;
    QMyTreeView* fGroupsView;
    TAbStandardItemModel* fItemsModel = nullptr;
    TAbStandardItemModel* fGroupsModel = nullptr;
    TMyItemsTreeSortFilterProxyModel* fItemsProxy = nullptr;
    TMyItemsTreeSortFilterProxyModel* fGroupsProxy = nullptr;
    TConnectionManager& fManager;
    QString fCurrentGroupId;
    QTimer* fIconTimer = nullptr;
    // Children per run-time parent id of the book being filled, built once per
    // refresh of the folders tree so that filling stays linear in the folders.
    QHash<QString, QVector<TGroup*>> fGroupChildren;
};
