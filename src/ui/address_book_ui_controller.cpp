/*
 * Binds the catalogue of connections, folders and books to two views: a folders tree that lists
 * every book's root and its folder hierarchy, and a connections view that lists the current
 * folder's up row, subfolders and connections. Each view shows a TAbStandardItemModel through a
 * sort/filter proxy, and each row keeps the address of its catalogue object in ObjectRole. That
 * address is checked against the live catalogue (aliveObjects, isLiveObject) before it is
 * dereferenced, because a reload can free objects between refreshes. fCurrentGroupId is the shared
 * state that picks what the connections view shows: it is restored from the options when the
 * controller is built, changed by gotoGroup and stored again when the controller is destroyed.
 * Activating rows starts logons or remote screens, edit triggers pass through gates that check
 * sync state and read-only flags, and renames are posted and saved.
 */
#include "ui/address_book_ui_controller.h"

#include <QDebug>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMessageBox>
#include <QMutexLocker>
#include <QStandardItem>
#include <QTimer>

#include "catalogue/address_book.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/icon_lib.h"
#include "foundations/log_categories.h"
#include "foundations/qmytreeview.h"
#include "foundations/version.h"
#include "hostlink/check_id_state_thread.h"
#include "session/fm_remote_screen_form.h"
#include "ui/ab_standard_item_model.h"
#include "ui/list_model_helper.h"
#include "ui/mainwindow.h"
#include "ui/my_items_tree_sort_filter_proxy_model.h"

namespace {

// Column i of the connections view has title i. connectionColumnTexts produces its texts in the
// same order, and initItemsTreeHeader passes each title through tr().
const char* const ItemColumnTitles[TAddressBookUiController::ItemsColumnCount] = {
    "Title",   "IP address/DNS",  "Internet-ID", "Connection type", "Status",
    "Ping",    "Sort order",      "Auto-logon",  "Last IP",         "User",
    "Version", "Update required", "Comment"};
// Default widths in pixels, indexed like the titles. For example, column 0 (Title) starts 180
// wide.
const int ItemColumnWidths[TAddressBookUiController::ItemsColumnCount] = {
    180, 80, 70, 90, 90, 40, 70, 70, 90, 100, 100, 100, 100};
// These are hidden when the header is set up. By the title table they are Ping, Sort order,
// Auto-logon and Last IP. The model still fills their texts.
const int HiddenItemColumns[] = {5, 6, 7, 8};

// Each resource path is also the key setPathIcon stores, so a row that already shows that path is
// not set again.
const QString OpenedFolderIcon = QStringLiteral("://images/opened-folder.svg");
const QString CloudIcon = QStringLiteral("://images/ab-cloud.svg");
const QString CloudWarningIcon = QStringLiteral("://images/ab-cloud_warning.svg");
const QString OtherBookIcon = QStringLiteral("://images/filled-circle.svg");

// Gives an empty icon when there is no icon library or it has no icon of that name, so callers
// never dereference a null icon.
QIcon libIcon(TIconLib::IconName name)
{
    if (!GlobalViewer::IconLib)
        return QIcon();
    QIcon* icon = GlobalViewer::IconLib->getIcon(name);
    return icon ? *icon : QIcon();
}

// Icons carry no comparable value, so every write would tell the views the row
// changed; the key of the icon shown is kept beside it and an unchanged one is skipped.
constexpr int IconKeyRole = Qt::UserRole + 30;

// An item that has never had an icon has no IconKeyRole value. Its toString() is then empty, which
// never equals a real key: lib keys start with "lib:" and path keys are the non-empty resource
// paths. So the first call always sets the icon.
void setIconOnce(QStandardItem& item, const QString& key, const QIcon& icon)
{
    if (item.data(IconKeyRole).toString() == key)
        return;
    item.setData(key, IconKeyRole);
    item.setIcon(icon);
}

// The key is "lib:" followed by the enum's integer value, for example "lib:7" for a name whose
// value is 7. The first lookup inserts an empty string into the hash, and that string is then
// filled in place through the reference.
QString libKey(TIconLib::IconName name)
{
    // Built once per name: the key is asked for on every row of every refresh.
    static QHash<int, QString> keys;
    QString& key = keys[static_cast<int>(name)];
    if (key.isEmpty())
        key = QStringLiteral("lib:") + QString::number(static_cast<int>(name));
    return key;
}

void setLibIcon(QStandardItem& item, TIconLib::IconName name)
{
    setIconOnce(item, libKey(name), libIcon(name));
}

void setPathIcon(QStandardItem& item, const QString& path)
{
    setIconOnce(item, path, QIcon(path));
}

// Returns the address stored in the row without checking that it is still live. Callers compare it
// with the catalogue before they read through it.
void* objectOf(const QStandardItem& item)
{
    const QVariant value = item.data(TAddressBookUiController::ObjectRole);
    return value.isValid() ? value.value<void*>() : nullptr;
}

// Reads column 0 of the index's row, so a click in any column resolves to the row's object. Gives
// null when that cell has no object.
void* objectOf(const QModelIndex& index)
{
    const QVariant value = index.sibling(index.row(), 0).data(TAddressBookUiController::ObjectRole);
    return value.isValid() ? value.value<void*>() : nullptr;
}

} // namespace

// The two tree views are used as QMyTreeView (for their editFilter hook) and are cast without a
// check, so callers must pass views of that type.
TAddressBookUiController::TAddressBookUiController(TConnectionManager& aManager,
                                                   QListView& aListView, QTreeView& aItemsView,
                                                   QTreeView& aGroupsView)
    : QObject(nullptr), fListView(&aListView), fItemsView(static_cast<QMyTreeView*>(&aItemsView)),
      fGroupsView(static_cast<QMyTreeView*>(&aGroupsView)), fManager(aManager)
{
    fItemsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Every row is one line of text beside a 16 x 16 icon. Without this the view
    // measures all columns of a row for each change and walks the rows above it
    // to place it, which makes a refresh of a large folder quadratic.
    fItemsView->setUniformRowHeights(true);

    // Each model is owned by its view. The items model is built with foldersModel false, so a drop
    // on its empty area goes into the current folder.
    fItemsModel = new TAbStandardItemModel(*this, false, fItemsView);
    fGroupsModel = new TAbStandardItemModel(*this, true, fGroupsView);

    const QAbstractItemView::EditTriggers triggers =
        QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed;
    fItemsView->setEditTriggers(triggers);
    fGroupsView->setEditTriggers(triggers);
    // Before the view opens an editor it asks these handlers. A false answer means no editor opens
    // for that row, and the handler may already have shown a warning.
    fItemsView->editFilter = [this](const QModelIndex& index,
                                    QAbstractItemView::EditTrigger trigger) {
        return itemsEditingHandler(index, trigger);
    };
    fGroupsView->editFilter = [this](const QModelIndex& index,
                                     QAbstractItemView::EditTrigger trigger) {
        return groupsEditingHandler(index, trigger);
    };

    connect(fItemsView, &QAbstractItemView::activated, this,
            &TAddressBookUiController::itemTreeActivated);

    // The views work with proxy indexes. Code that needs the model's items maps them back with
    // mapToSource (see groupsTreeCurrentRowChangedHandler), while getModelIndexByData searches the
    // proxy itself.
    fItemsProxy = new TMyItemsTreeSortFilterProxyModel(fItemsView);
    fItemsProxy->setSourceModel(fItemsModel);
    fItemsView->setModel(fItemsProxy);
    fGroupsProxy = new TMyItemsTreeSortFilterProxyModel(fGroupsView);
    fGroupsProxy->setSourceModel(fGroupsModel);
    fGroupsView->setModel(fGroupsProxy);
    fGroupsView->sortByColumn(0, Qt::AscendingOrder);

    connect(fItemsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TAddressBookUiController::itemsTreeSelectionChangedHandler);
    connect(fGroupsView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TAddressBookUiController::groupsTreeCurrentRowChangedHandler);
    connect(fItemsView->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
                closeItemsEditorHandler(editor, static_cast<int>(hint));
            });
    connect(fItemsModel, &TAbStandardItemModel::itemRenamed, this,
            &TAddressBookUiController::itemsRenamedHandler);
    connect(fGroupsModel, &TAbStandardItemModel::itemRenamed, this,
            &TAddressBookUiController::groupsRenamedHandler);
    // This runs in whichever thread emits the signal. The id is looked up again because the
    // request can name a connection that has since left the catalogue.
    connect(
        &fManager, &TConnectionManager::startActionRequired, this,
        [this](QString aConnectionId, int aModeAction) {
            if (fManager.getConnectionById(aConnectionId))
                startAction(aConnectionId, aModeAction);
        },
        Qt::DirectConnection);
    // Only the row of the named connection is refreshed, and only while that connection still
    // exists.
    connect(&fManager, &TConnectionManager::connectionViewUpdated, this,
            [this](QString aConnectionId) {
                if (TConnection* connection = fManager.getConnectionById(aConnectionId))
                    updateConnectionItem(*connection);
            });

    // The last folder shown is looked up by its stored id and book id, under the options' lock,
    // and the main root is the fallback. When neither exists, fCurrentGroupId stays empty and
    // currentGroup() returns null until gotoGroup succeeds.
    TOpts* options = GlobalViewer::Opt;
    QMutexLocker locker(options ? options->recordLock : nullptr);
    TGroup* group = nullptr;
    if (options)
        group = fManager.getXmlGroupById(options->last_xml_group_id, options->last_address_book_id,
                                         true);
    if (!group)
        group = fManager.mainRoot();
    if (group)
        fCurrentGroupId = group->runtimeId;

    // Every 3 seconds the cloud icons of synchronised book roots are re-checked. A sync server
    // that goes online or offline then shows without a full refresh of the tree.
    fIconTimer = new QTimer(this);
    fIconTimer->setInterval(3000);
    connect(
        fIconTimer, &QTimer::timeout, this, [this]() { updateGroupTreeIcons(); },
        Qt::DirectConnection);
    fIconTimer->start();
}

TAddressBookUiController::~TAddressBookUiController()
{
    storeCurrentGroup();
}

// Stores the folder's storedId (not its runtimeId) and its book id, the pair the constructor reads
// back through getXmlGroupById. When there is no current folder, nothing is written or saved.
void TAddressBookUiController::storeCurrentGroup()
{
    TOpts* options = GlobalViewer::Opt;
    if (!options)
        return;
    QMutexLocker locker(options->recordLock);
    if (TGroup* group = currentGroup()) {
        options->last_xml_group_id = group->storedId;
        options->last_address_book_id = group->ab_id;
        options->save(false);
    }
}

// Every section is unhidden first, so after repeated calls exactly HiddenItemColumns are hidden.
// The folders model gets a single Title column.
void TAddressBookUiController::initItemsTreeHeader()
{
    QHeaderView* header = fItemsView->header();
    for (int i = 0; i < header->count(); ++i)
        header->setSectionHidden(i, false);
    fItemsModel->setColumnCount(ItemsColumnCount);
    for (int i = 0; i < ItemsColumnCount; ++i)
        fItemsModel->setHeaderData(i, Qt::Horizontal, tr(ItemColumnTitles[i]), Qt::EditRole);
    for (int i = 0; i < ItemsColumnCount; ++i)
        fItemsView->setColumnWidth(i, ItemColumnWidths[i]);
    for (int column : HiddenItemColumns)
        header->setSectionHidden(column, true);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    fGroupsModel->setColumnCount(1);
    fGroupsModel->setHeaderData(0, Qt::Horizontal, tr("Title"), Qt::EditRole);
}

// --- refresh -------------------------------------------------------------------

QSet<const void*> TAddressBookUiController::aliveObjects()
{
    // Built under the manager's lock from connections, folders, book roots and the up marker. Each
    // address is cast to TMyXmlBase* so it compares equal to the ObjectRole values, which are
    // stored through that base. The extra 16 slots leave room for the roots and the marker.
    QMutexLocker locker(fManager.managerLock());
    QSet<const void*> alive;
    alive.reserve(fManager.connections().size() + fManager.groups().size() + 16);
    for (TConnection* connection : fManager.connections())
        alive.insert(static_cast<TMyXmlBase*>(connection));
    for (TGroup* group : fManager.groups())
        alive.insert(static_cast<TMyXmlBase*>(group));
    for (TGroup* root : fManager.getRoots())
        alive.insert(static_cast<TMyXmlBase*>(root));
    alive.insert(static_cast<TMyXmlBase*>(&fManager.upMarker));
    return alive;
}

// Rows of objects that are no longer live are dropped first, so the steps after this never read
// freed objects. Then the children of every folder are indexed once, under the lock, keyed
// "bookId\nparentId". Each level of fillGroupTree becomes one hash lookup instead of a walk over
// the catalogue.
void TAddressBookUiController::syncGroupsTree()
{
    TListModelHelper helper(*fGroupsModel, fGroupsProxy);
    helper.dropObjectsNotIn(aliveObjects());

    fGroupChildren.clear();
    {
        QMutexLocker locker(fManager.managerLock());
        for (TGroup* group : fManager.groups())
            fGroupChildren[group->ab_id + QLatin1Char('\n') + group->runtimeParentId].append(group);
    }
    // A root whose book record is missing gets no row. Its folders are filled with the book id as
    // parent id, because top-level folders name their book as parent. For a book "b", the lookup
    // key is "b\nb".
    for (TGroup* root : fManager.getRoots()) {
        TAddressBook* book = fManager.getAddressBookById(root->ab_id);
        if (!book)
            continue;
        // A row's key is the book id and the run-time id joined by "_", which keeps folders of
        // different books apart even when their ids repeat.
        QList<QStandardItem*> items =
            helper.addOrGetRow(root->ab_id + "_" + root->runtimeId, root->caption, root, nullptr);
        QStandardItem* item = items.value(0);
        if (!item)
            continue;
        // Synchronised books show a cloud icon, with a warning variant while their server is not
        // connected. Local books show a plain circle.
        if (book->enable_online_sync)
            setPathIcon(*item, fManager.isBookConnected(*book) ? CloudIcon : CloudWarningIcon);
        else
            setPathIcon(*item, OtherBookIcon);
        item->setEditable(false);
        fillGroupTree(helper, root->ab_id, root->ab_id, item);
    }
    // The index is cleared so that a later direct call to fillGroupTree enumerates the catalogue
    // itself instead of reading stale children.
    fGroupChildren.clear();
    helper.clearRemovedItems();
}

// Recurses depth-first. Each folder row is added under aParentItem and then filled with its own
// children, keyed by the folder's runtimeId.
void TAddressBookUiController::fillGroupTree(TListModelHelper& aHelper, QString aBookId,
                                             QString aParentId, QStandardItem* aParentItem)
{
    // Filled from the children index of syncGroupsTree when it is there; a direct
    // caller gets the catalogue's own enumeration.
    QVector<TGroup*> children;
    if (!fGroupChildren.isEmpty()) {
        children = fGroupChildren.value(aBookId + QLatin1Char('\n') + aParentId);
    } else {
        fManager.enumGroups(
            [&children](TGroup& group, int) {
                children.append(&group);
                return true;
            },
            aParentId, aBookId, false);
    }
    // The current folder shows the opened-folder icon and every other folder shows the closed one.
    // groupsTreeCurrentRowChangedHandler keeps the same rule when the current row moves.
    TGroup* current = currentGroup();
    for (TGroup* group : qAsConst(children)) {
        // A damaged book can name a folder as its own ancestor through duplicate
        // ids; a folder is shown once per refresh, so the descent always ends.
        if (aParentItem && aParentItem->data(ObjectRole).value<void*>() ==
                               static_cast<void*>(static_cast<TMyXmlBase*>(group)))
            continue;
        // Walks up the item chain. For example, if duplicate ids list folder A among its own
        // descendants, A's item is found as an ancestor, the row is skipped, and the recursion
        // cannot repeat forever.
        QStandardItem* ancestor = aParentItem;
        bool loop = false;
        while (ancestor) {
            if (objectOf(*ancestor) == static_cast<void*>(static_cast<TMyXmlBase*>(group))) {
                loop = true;
                break;
            }
            ancestor = ancestor->parent();
        }
        if (loop)
            continue;
        QList<QStandardItem*> items = aHelper.addOrGetRow(group->ab_id + "_" + group->runtimeId,
                                                          group->caption, group, aParentItem);
        QStandardItem* item = items.value(0);
        if (!item)
            continue;
        if (group == current)
            setPathIcon(*item, OpenedFolderIcon);
        else
            setLibIcon(*item, TIconLib::AbFolder);
        fillGroupTree(aHelper, aBookId, group->runtimeId, item);
    }
}

// If the current folder has gone, the main root is shown, but fCurrentGroupId keeps the old id.
// With no root either, the view is left with only its dead rows removed.
void TAddressBookUiController::syncItemsTree()
{
    TListModelHelper helper(*fItemsModel, fItemsProxy);
    helper.dropObjectsNotIn(aliveObjects());

    TGroup* shown = fManager.getGroupById(fCurrentGroupId, true);
    if (!shown) {
        shown = fManager.mainRoot();
        if (!shown)
            return;
    }
    QList<TGroup*> groups;
    fManager.enumGroups(
        [&groups](TGroup& group, int) {
            groups.append(&group);
            return true;
        },
        shown->runtimeId, shown->ab_id, false);
    QList<TConnection*> connections;
    fManager.enumConnections(
        [&connections](TConnection& connection) {
            connections.append(&connection);
            return true;
        },
        shown->runtimeId, shown->ab_id, false);

    // Only a normal folder with a run-time id gets an up row. The row's key includes that id, so
    // each folder has its own up row and a stale one is removed by clearRemovedItems.
    if (!shown->runtimeId.isEmpty() && shown->kind == TGroup::KindNormal) {
        QList<QStandardItem*> items =
            helper.addOrGetRow(QStringLiteral("arrow_up_") + shown->runtimeId, QString(),
                               static_cast<TMyXmlBase*>(&fManager.upMarker), nullptr);
        if (QStandardItem* item = items.value(0)) {
            item->setEditable(false);
            setLibIcon(*item, TIconLib::AbArrowUp);
        }
    }
    for (TGroup* group : qAsConst(groups)) {
        QList<QStandardItem*> items =
            helper.addOrGetRow(group->ab_id + "_" + group->runtimeId, group->caption,
                               static_cast<TMyXmlBase*>(group), nullptr);
        if (QStandardItem* item = items.value(0))
            setLibIcon(*item, TIconLib::AbFolder);
    }
    // The translated words are fetched once per refresh instead of once per connection row.
    const TColumnWords words = columnWords();
    for (TConnection* connection : qAsConst(connections)) {
        const QStringList texts = connectionColumnTexts(*connection, words);
        QList<QStandardItem*> items =
            helper.addOrGetRow(connection->ab_id + "_" + connection->runtimeId, connection->Caption,
                               static_cast<TMyXmlBase*>(connection), nullptr, texts);
        updateTreeItemData(items, *connection, texts);
    }
    helper.clearRemovedItems();
}

TAddressBookUiController::TColumnWords TAddressBookUiController::columnWords()
{
    TColumnWords words;
    words.direct = tr("Direct");
    words.publicInternetId = tr("Internet-ID: public");
    words.customInternetId = tr("Internet-ID: %1");
    words.loggedOn = tr("Logged on");
    words.online = tr("Online");
    words.offline = tr("Offline/Unknown");
    words.yes = tr("Yes");
    words.no = tr("No");
    return words;
}

QStringList TAddressBookUiController::connectionColumnTexts(TConnection& aConnection)
{
    return connectionColumnTexts(aConnection, columnWords());
}

// Builds exactly 13 texts in column order. Examples: a sort_order of 0 gives an empty cell and 3
// gives "3". A last_version of 1500 with text "1.5" gives "1.5 (1500)", and a last_version of 0
// gives an empty version and "-" for update required. Logged on wins over online when both are
// set.
QStringList TAddressBookUiController::connectionColumnTexts(TConnection& c,
                                                            const TColumnWords& aWords)
{
    QStringList texts;
    texts.reserve(ItemsColumnCount);
    texts << c.Caption << c.PeerHost << c.peer_id;
    if (!c.use_internet_id)
        texts << aWords.direct;
    else if (!c.use_custom_inet_server)
        texts << aWords.publicInternetId;
    else
        texts << aWords.customInternetId.arg(c.inet_server);
    if (c.loggedOn)
        texts << aWords.loggedOn;
    else if (c.available)
        texts << aWords.online;
    else
        texts << aWords.offline;
    texts << (c.use_ping ? QStringLiteral("-") : QString());
    texts << (c.sort_order != 0 ? QString::number(c.sort_order) : QString());
    texts << (c.AutoLogin ? QStringLiteral("+") : QString());
    texts << c.PeerIP;
    texts << c.systemInformation.current_user_name;
    if (c.last_version <= 0)
        texts << QString();
    else if (c.last_text_version.isEmpty())
        texts << QString::number(c.last_version);
    else
        texts << c.last_text_version + " (" + QString::number(c.last_version) + ")";
    if (c.last_version <= 0)
        texts << QStringLiteral("-");
    else
        texts << (TMyItemsTreeSortFilterProxyModel::isUpdateRequired(c) ? aWords.yes : aWords.no);
    texts << c.comment;
    return texts;
}

void TAddressBookUiController::updateTreeItemData(QList<QStandardItem*>& aItems,
                                                  TConnection& aConnection)
{
    updateTreeItemData(aItems, aConnection, connectionColumnTexts(aConnection));
}

// Nothing is written unless the row has all 13 items. The icon is set even when the texts are
// short, but then no text is written.
void TAddressBookUiController::updateTreeItemData(QList<QStandardItem*>& aItems,
                                                  TConnection& aConnection,
                                                  const QStringList& aTexts)
{
    if (aItems.size() < ItemsColumnCount)
        return;
    for (int i = 0; i < ItemsColumnCount; ++i) {
        if (!aItems.at(i))
            return;
    }
    updateTreeItemIcon(*aItems.at(0), aConnection);
    const QStringList& texts = aTexts;
    if (texts.size() < ItemsColumnCount)
        return;
    for (int i = 0; i < ItemsColumnCount; ++i) {
        // Writing an unchanged text would still tell the views the row changed; a
        // cell without text (every cell of a new row) already shows an empty one.
        const QVariant shown = aItems.at(i)->data(Qt::DisplayRole);
        // A new cell has no DisplayRole value. An empty text is then skipped, while "Online" is
        // written.
        if (shown.isValid() ? shown.toString() != texts.at(i) : !texts.at(i).isEmpty())
            aItems.at(i)->setData(texts.at(i), Qt::DisplayRole);
    }
}

// Precedence runs from logging in (sand clock) to logged on, then available, and finally offline.
void TAddressBookUiController::updateTreeItemIcon(QStandardItem& aItem, TConnection& aConnection)
{
    TIconLib::IconName name = TIconLib::AbConnectionOffline;
    if (aConnection.loggingIn)
        name = TIconLib::AbSandclock;
    else if (aConnection.loggedOn)
        name = TIconLib::AbConnectionOnline;
    else if (aConnection.available)
        name = TIconLib::AbConnectionAvailable;
    setLibIcon(aItem, name);
}

// Collects every column item of the row under its parent, or under the invisible root for a
// top-level row. Only rows of the items model are meant here.
QList<QStandardItem*> TAddressBookUiController::rowItems(QStandardItem& aFirst)
{
    QStandardItem* parent = aFirst.parent() ? aFirst.parent() : fItemsModel->invisibleRootItem();
    QList<QStandardItem*> items;
    const int row = aFirst.row();
    for (int column = 0; column < parent->columnCount(); ++column)
        items.append(parent->child(row, column));
    return items;
}

// Only addresses in the wanted set are ever converted to connections, so a row whose object has
// gone is never dereferenced unless its address is in the list the caller passed.
void TAddressBookUiController::updateConnectionItems(QList<TConnection*>& aConnections)
{
    if (aConnections.isEmpty())
        return;
    // Compared as addresses first: a row may still point at an object that is gone.
    QSet<const void*> wanted;
    for (TConnection* connection : aConnections)
        wanted.insert(static_cast<TMyXmlBase*>(connection));
    const TColumnWords words = columnWords();
    const QList<QStandardItem*> all = TListModelHelper::allColumnZeroItems(*fItemsModel);
    for (QStandardItem* item : all) {
        void* object = objectOf(*item);
        if (!object || !wanted.contains(object))
            continue;
        TConnection* connection = TConnection::toConnection(object);
        if (!connection)
            continue;
        QList<QStandardItem*> items = rowItems(*item);
        updateTreeItemData(items, *connection, connectionColumnTexts(*connection, words));
    }
}

void TAddressBookUiController::updateConnectionItem(TConnection& aConnection)
{
    QList<TConnection*> list{&aConnection};
    updateConnectionItems(list);
}

// Only top-level rows are visited, and each is matched by address against the current roots before
// it is read. Local books and rows whose root has gone keep their icon.
void TAddressBookUiController::updateGroupTreeIcons()
{
    const QList<TGroup*> roots = fManager.getRoots();
    QStandardItem* top = fGroupsModel->invisibleRootItem();
    for (int row = 0; row < top->rowCount(); ++row) {
        QStandardItem* item = top->child(row, 0);
        if (!item)
            continue;
        void* object = objectOf(*item);
        TGroup* root = nullptr;
        for (TGroup* candidate : roots) {
            if (static_cast<void*>(static_cast<TMyXmlBase*>(candidate)) == object) {
                root = candidate;
                break;
            }
        }
        if (!root || root->kind != TGroup::KindRoot)
            continue;
        TAddressBook* book = fManager.getAddressBookById(root->ab_id);
        if (!book || !book->enable_online_sync)
            continue;
        setPathIcon(*item, fManager.isBookConnected(*book) ? CloudIcon : CloudWarningIcon);
    }
}

// --- queries ---------------------------------------------------------------------

TGroup* TAddressBookUiController::currentGroup()
{
    if (fCurrentGroupId.isEmpty())
        return nullptr;
    return fManager.getGroupById(fCurrentGroupId, true);
}

// The id comes from the book record, so a folder whose book has gone gives an empty id instead of
// its stale ab_id.
QString TAddressBookUiController::currentAddressBookId()
{
    TGroup* group = currentGroup();
    if (!group)
        return QString();
    TAddressBook* book = fManager.getAddressBookById(group->ab_id);
    return book ? book->id : QString();
}

TAddressBook* TAddressBookUiController::currentAddressBook()
{
    const QString id = currentAddressBookId();
    return id.isEmpty() ? nullptr : fManager.getAddressBookById(id);
}

// Builds one live set per call. The order of the indexes is kept, and rows without a live object
// are dropped without notice.
QList<void*> TAddressBookUiController::liveObjectsOf(const QModelIndexList& aIndexes)
{
    const QSet<const void*> alive = aliveObjects();
    QList<void*> result;
    for (const QModelIndex& index : aIndexes) {
        void* object = objectOf(index);
        if (object && alive.contains(object))
            result.append(object);
    }
    return result;
}

// Lists the top-level rows in the proxy's order, so the result is what the connections view lists
// after filtering.
QList<TConnection*> TAddressBookUiController::getConnections()
{
    QModelIndexList rows;
    for (int row = 0; row < fItemsProxy->rowCount(); ++row)
        rows.append(fItemsProxy->index(row, 0));
    QList<TConnection*> result;
    for (void* object : liveObjectsOf(rows)) {
        if (TConnection* connection = TConnection::toConnection(object))
            result.append(connection);
    }
    return result;
}

QList<TConnection*> TAddressBookUiController::getSelectedConnections()
{
    QList<TConnection*> result;
    for (void* object : liveObjectsOf(fItemsView->selectionModel()->selectedRows(0))) {
        if (TConnection* connection = TConnection::toConnection(object))
            result.append(connection);
    }
    return result;
}

QList<TGroup*> TAddressBookUiController::getSelectedGroups()
{
    QList<TGroup*> result;
    for (void* object : liveObjectsOf(fItemsView->selectionModel()->selectedRows(0))) {
        if (TGroup* group = TGroup::toGroup(object))
            result.append(group);
    }
    return result;
}

QList<TGroup*> TAddressBookUiController::getSelectedGroupGroups()
{
    QList<TGroup*> result;
    for (void* object : liveObjectsOf(fGroupsView->selectionModel()->selectedRows(0))) {
        if (TGroup* group = TGroup::toGroup(object))
            result.append(group);
    }
    return result;
}

// A depth-first walk in preorder that keeps one (parent, row) frame per level. A frame's row is
// advanced before its child frame is pushed, so when that child frame is popped the walk continues
// at the next sibling. Returns the first match as an index of aModel.
QModelIndex TAddressBookUiController::getModelIndexByData(QAbstractItemModel& aModel, void* aObject)
{
    if (aModel.rowCount() == 0 || aModel.columnCount() == 0)
        return QModelIndex();
    // Every row of column 0, a parent before its children: the rows a match of "*"
    // lists, without matching a pattern against each row of a large folder.
    struct TLevel
    {
        QModelIndex parent;
        int row;
    };
    QVector<TLevel> stack{{QModelIndex(), 0}};
    while (!stack.isEmpty()) {
        TLevel& level = stack.last();
        if (level.row >= aModel.rowCount(level.parent)) {
            stack.removeLast();
            continue;
        }
        const QModelIndex index = aModel.index(level.row++, 0, level.parent);
        const QVariant value = index.data(ObjectRole);
        if (value.isValid() && value.value<void*>() == aObject)
            return index;
        if (aModel.hasChildren(index))
            stack.append({index, 0});
    }
    return QModelIndex();
}

// --- selection -------------------------------------------------------------------

void TAddressBookUiController::selectGroupsObject(TMyXmlBase* aObject)
{
    if (!aObject)
        return;
    const QModelIndex index = getModelIndexByData(*fGroupsProxy, aObject);
    if (!index.isValid())
        return;
    // Setting the selection does not move the current index, so currentRowChanged is not emitted
    // and groupsTreeCurrentRowChangedHandler does not run again from a gotoGroup.
    fGroupsView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    fGroupsView->scrollTo(index, QAbstractItemView::EnsureVisible);
    fGroupsView->expand(index);
}

void TAddressBookUiController::selectItemsObjects(QList<TMyXmlBase*>& aObjects)
{
    // The whole selection is cleared first. The first object found becomes current with NoUpdate,
    // which leaves the selection as it is, and objects with no row are skipped.
    QItemSelectionModel* selection = fItemsView->selectionModel();
    selection->select(QModelIndex(), QItemSelectionModel::Clear);
    bool first = true;
    // Without Current each row adds to the selection; with it every call would replace the
    // previous row and only the last object would stay selected.
    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    for (TMyXmlBase* object : aObjects) {
        const QModelIndex index = getModelIndexByData(*fItemsProxy, object);
        if (!index.isValid())
            continue;
        if (first) {
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
            first = false;
        }
        selection->select(index, flags);
        fItemsView->scrollTo(index, QAbstractItemView::EnsureVisible);
    }
}

// --- navigation and actions ----------------------------------------------------------

bool TAddressBookUiController::gotoGroup(QString aId)
{
    // fCurrentGroupId changes only for a folder that exists. The connections view is rebuilt
    // before the folders tree selects the folder.
    if (aId.isEmpty())
        return false;
    TGroup* group = fManager.getGroupById(aId, true);
    if (!group)
        return false;
    fCurrentGroupId = aId;
    syncItemsTree();
    selectGroupsObject(group);
    return true;
}

// The first live folder row in the selection decides on its own: it navigates and ends the call,
// and no connection is acted on.
void TAddressBookUiController::doMainAction(int aAction)
{
    const QSet<const void*> alive = aliveObjects();
    QList<TConnection*> list;
    int publicCount = 0;
    for (const QModelIndex& index : fItemsView->selectionModel()->selectedRows(0)) {
        void* object = objectOf(index);
        if (!object || !alive.contains(object))
            continue;
        if (TGroup* group = TGroup::toGroup(object)) {
            if (group->kind == TGroup::KindNormal) {
                gotoGroup(group->runtimeId);
            } else if (group->kind == TGroup::KindUpMarker) {
                if (TGroup* current = currentGroup()) {
                    // Going up from a top-level folder uses the book id as the parent id, which
                    // leads to the book's root.
                    const QString parentId = current->runtimeParentId.isEmpty()
                                                 ? current->ab_id
                                                 : current->runtimeParentId;
                    if (TGroup* parent = fManager.getGroupById(parentId, true))
                        gotoGroup(parent->runtimeId);
                }
            }
            return;
        }
        TConnection* connection = TConnection::toConnection(object);
        if (!connection)
            continue;
        // Among connections that are not logged on and use the public Internet-ID server, only the
        // first one is started. For example, a selection of three such connections plus one direct
        // connection starts two.
        if (connection->loggedOn || !connection->use_internet_id ||
            connection->use_custom_inet_server) {
            list.append(connection);
        } else if (publicCount++ == 0) {
            list.append(connection);
        }
    }
    startAction(list, aAction);
}

// Ids are taken first and each is looked up again. A connection removed while an earlier one
// starts is then skipped instead of being read through its old pointer.
void TAddressBookUiController::startAction(QList<TConnection*>& aConnections, int aAction)
{
    QStringList ids;
    for (TConnection* connection : aConnections)
        ids.append(connection->runtimeId);
    for (const QString& id : qAsConst(ids))
        startAction(id, aAction);
}

// A connection that is not logged on is logged off, then logged on with the action unless the
// action is a logoff. A logged-on connection is logged off, or gets a new screen form. Any other
// action does nothing.
void TAddressBookUiController::startAction(QString aConnectionId, int aAction)
{
    TConnection* connection = fManager.getConnectionById(aConnectionId);
    if (!connection)
        return;
    if (!connection->loggedOn) {
        // Stale session state of an earlier login goes first in every case.
        fManager.logoffConnection(*connection);
        if (aAction != ActionLogoff)
            fManager.tryLogin(*connection, aAction, true, true, nullptr);
        return;
    }
    switch (aAction) {
    case ActionLogoff:
        fManager.logoffConnection(*connection);
        break;
    case ActionFullControl:
    case ActionViewOnly: {
        // A top-level window of its own that deletes itself when closed; each
        // request opens one more.
        auto* form = new TRemoteScreenForm(aAction == ActionFullControl, aConnectionId,
                                           GlobalViewer::AppMainForm);
        form->show();
        break;
    }
    default:
        break;
    }
}

// With no main form, the action is 0.
void TAddressBookUiController::itemTreeActivated(const QModelIndex&)
{
    // The selection decides what is acted on; the checked mode decides how.
    const int action =
        GlobalViewer::AppMainForm ? GlobalViewer::AppMainForm->getCheckedModeAction() : 0;
    doMainAction(action);
}

void TAddressBookUiController::itemsTreeSelectionChangedHandler(const QItemSelection&,
                                                                const QItemSelection&)
{
}

// Both objects are checked against one live set. The previous row falls back to the closed-folder
// icon only when it is a normal folder, so book roots keep their cloud or circle icon. The new
// folder is then shown in the connections view.
void TAddressBookUiController::groupsTreeCurrentRowChangedHandler(const QModelIndex& aCurrent,
                                                                  const QModelIndex& aPrevious)
{
    const QSet<const void*> alive = aliveObjects();
    void* previous = objectOf(aPrevious);
    if (previous && alive.contains(previous)) {
        TGroup* group = TGroup::toGroup(previous);
        if (group && group->kind == TGroup::KindNormal) {
            const QModelIndex source =
                fGroupsProxy->mapToSource(aPrevious.sibling(aPrevious.row(), 0));
            if (QStandardItem* item = fGroupsModel->itemFromIndex(source))
                setLibIcon(*item, TIconLib::AbFolder);
        }
    }
    void* current = objectOf(aCurrent);
    if (!current || !alive.contains(current))
        return;
    TGroup* group = TGroup::toGroup(current);
    if (!group)
        return;
    if (group->kind == TGroup::KindNormal) {
        const QModelIndex source = fGroupsProxy->mapToSource(aCurrent.sibling(aCurrent.row(), 0));
        if (QStandardItem* item = fGroupsModel->itemFromIndex(source))
            setPathIcon(*item, OpenedFolderIcon);
    }
    gotoGroup(group->runtimeId);
}

void TAddressBookUiController::closeItemsEditorHandler(QWidget*, int) {}

// --- editing and drag and drop ------------------------------------------------------

bool TAddressBookUiController::isLiveObject(const void* aObject)
{
    // The up marker is part of the manager, so it is accepted without taking the lock. Every other
    // address is compared one by one, under the lock, with the connections, folders and roots.
    if (!aObject)
        return false;
    if (aObject == static_cast<const TMyXmlBase*>(&fManager.upMarker))
        return true;
    QMutexLocker locker(fManager.managerLock());
    for (TConnection* connection : fManager.connections()) {
        if (static_cast<const TMyXmlBase*>(connection) == aObject)
            return true;
    }
    for (TGroup* group : fManager.groups()) {
        if (static_cast<const TMyXmlBase*>(group) == aObject)
            return true;
    }
    for (TGroup* root : fManager.getRoots()) {
        if (static_cast<const TMyXmlBase*>(root) == aObject)
            return true;
    }
    return false;
}

void TAddressBookUiController::showAddressBookWarning(const QString& aText)
{
    // Window-modal and opened, not executed: the gate has answered before the
    // operator closes the box.
    auto* box = new QMessageBox(GlobalViewer::AppMainForm);
    // The box deletes itself when it closes, so this method keeps no pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowTitle(tr("Address book error."));
    box->setText(aText);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// Returns null for other columns and for rows whose object is not live, so the gates below never
// dereference a freed object.
void* TAddressBookUiController::editedObject(const QModelIndex& aIndex)
{
    // Only the name, in column 0, is edited in place.
    if (aIndex.column() != 0)
        return nullptr;
    void* object = objectOf(aIndex);
    return isLiveObject(object) ? object : nullptr;
}

bool TAddressBookUiController::groupsEditingHandler(const QModelIndex& index,
                                                    QAbstractItemView::EditTrigger)
{
    // Book roots and rows without a folder never get an editor, and no message.
    TGroup* group = TGroup::toGroup(editedObject(index));
    // No editor is opened while there is no current book, even though the decision below uses the
    // folder's own book.
    if (!group || group->kind != TGroup::KindNormal || !currentAddressBook())
        return false;
    // The folder's own book decides: the folders tree lists every book, not only the
    // one of the current folder.
    TAddressBook* book = fManager.getAddressBookById(group->ab_id);
    if (!book)
        return false;
    // A local book's folders can always be renamed. A synchronised book needs a connected server
    // and a folder that is not read-only.
    if (!book->enable_online_sync)
        return true;
    if (!fManager.isBookConnected(*book)) {
        showAddressBookWarning(
            tr("Cannot perform action. The sync server is inaccessible or offline."));
        return false;
    }
    if (group->readOnly) {
        showAddressBookWarning(tr("Access denied."));
        return false;
    }
    return true;
}

// The connections view lists the current folder, so the current book decides here. The up row, and
// any object that is neither a connection nor a folder, gets no editor.
bool TAddressBookUiController::itemsEditingHandler(const QModelIndex& index,
                                                   QAbstractItemView::EditTrigger)
{
    void* object = editedObject(index);
    if (!object)
        return false;
    TConnection* connection = TConnection::toConnection(object);
    TGroup* group = connection ? nullptr : TGroup::toGroup(object);
    // The up row is the catalogue's marker, not a folder of a book.
    if (group && group->kind != TGroup::KindNormal)
        return false;
    TAddressBook* book = currentAddressBook();
    if (!book)
        return false;
    if (book->enable_online_sync && !fManager.isBookConnected(*book)) {
        showAddressBookWarning(
            tr("Cannot perform action. The sync server is inaccessible or offline."));
        return false;
    }
    if ((connection && connection->readOnly) || (group && group->readOnly)) {
        showAddressBookWarning(tr("Access denied."));
        return false;
    }
    return connection || group;
}

// Only live connections and normal folders are stored. The change is posted through the manager,
// and then the book file is saved.
void TAddressBookUiController::storeRename(void* aObject)
{
    if (!isLiveObject(aObject))
        return;
    QString bookId;
    if (TConnection* connection = TConnection::toConnection(aObject)) {
        bookId = connection->ab_id;
        fManager.postAddEditConnection(bookId, *connection);
    } else if (TGroup* group = TGroup::toGroup(aObject)) {
        if (group->kind != TGroup::KindNormal)
            return;
        bookId = group->ab_id;
        fManager.postAddEditGroup(bookId, *group);
    } else {
        return;
    }
    // A failed post is not reported: the server's next content brings the book back
    // in step. The file keeps the new name even if the program ends abnormally.
    if (!fManager.saveAddressBook(bookId))
        qCWarning(lcUi) << "The address book" << bookId << "could not be saved after a rename.";
}

// Only connections and normal folders get an editor. The up row and rows whose object is not live
// get none.
void TAddressBookUiController::editSelectedItem()
{
    const QModelIndex current = fItemsView->currentIndex();
    if (!current.isValid())
        return;
    // Only the name, in column 0, is edited, whichever column the row was clicked in.
    const QModelIndex index = current.sibling(current.row(), 0);
    void* object = editedObject(index);
    TGroup* group = TGroup::toGroup(object);
    if (TConnection::toConnection(object) || (group && group->kind == TGroup::KindNormal))
        fItemsView->edit(index);
}

void TAddressBookUiController::editSelectedGroup()
{
    const QModelIndex current = fGroupsView->currentIndex();
    if (!current.isValid())
        return;
    const QModelIndex index = current.sibling(current.row(), 0);
    TGroup* group = TGroup::toGroup(editedObject(index));
    if (group && group->kind == TGroup::KindNormal && currentAddressBook())
        fGroupsView->edit(index);
}

void TAddressBookUiController::itemsRenamedHandler(const QModelIndex& aIndex)
{
    storeRename(objectOf(aIndex));
    // A renamed folder is listed in the folders tree as well.
    syncGroupsTree();
}

void TAddressBookUiController::groupsRenamedHandler(const QModelIndex& aIndex)
{
    storeRename(objectOf(aIndex));
    // The folder may also be listed in the connections view.
    syncItemsTree();
}

// A row dragged across all 13 columns arrives as 13 indexes, and only its column-0 index is kept,
// so each object enters the fragment once.
void TAddressBookUiController::fillFragment(const QModelIndexList& aIndexes, TAbFragment& aFragment)
{
    QList<TConnection*> connections;
    QList<TGroup*> groups;
    for (const QModelIndex& index : aIndexes) {
        if (index.column() != 0)
            continue;
        void* object = objectOf(index);
        if (!isLiveObject(object))
            continue;
        if (TConnection* connection = TConnection::toConnection(object)) {
            connections.append(connection);
        } else if (TGroup* group = TGroup::toGroup(object)) {
            // The up row and book roots are never part of a drag.
            if (group->kind == TGroup::KindNormal)
                groups.append(group);
        }
    }
    fManager.fillFragment(connections, groups, aFragment);
}

// Relies on sender(), so it must be connected to a signal of the thread itself. The thread is
// released with deleteLater whether or not a result came.
void TAddressBookUiController::checkIdStateThreadFinishedHandler()
{
    auto* thread = qobject_cast<TCheckIDStateThread*>(sender());
    if (!thread)
        return;
    if (thread->resultReceived) {
        const TCheckIDStateThread::TMyIdServer& server = thread->server;
        QList<TConnection*> changed;
        {
            QMutexLocker locker(fManager.managerLock());
            for (TConnection* connection : fManager.connections()) {
                // Connections that are logged on, or logging in, keep their own state. So do
                // connections that do not use an Internet ID.
                if (!connection->use_internet_id || connection->loggedOn || connection->loggingIn)
                    continue;
                // The same server the state query grouped the connection under: host
                // (lower case) and port, default or custom.
                const TCheckIDStateThread::TMyIdServer own =
                    TCheckIDStateThread::serverOf(*connection);
                if (own.isDefault != server.isDefault || own.host != server.host ||
                    own.port != server.port)
                    continue;
                // peer_id is read under the record's lock and normalised before the lookup. A
                // missing state leaves the connection as it is, "1" marks it available, and any
                // other non-empty state marks it unavailable.
                QString peerId;
                {
                    QMutexLocker recordLocker(connection->recordLock);
                    peerId = connection->peer_id;
                }
                const QString state =
                    thread->states.value(TCommonUtils::normalizeInternetId(peerId));
                if (state.isEmpty())
                    continue;
                const bool available = state == QLatin1String("1");
                if (connection->available != available) {
                    connection->available = available;
                    changed.append(connection);
                }
            }
        }
        // One pass over the shown rows for all of them, not one per connection.
        updateConnectionItems(changed);
    }
    thread->deleteLater();
}
