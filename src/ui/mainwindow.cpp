/*
 * Builds the viewer's main window and ties it to process-wide state in GlobalViewer. The
 * constructor loads the options and address books and creates the address book UI controller. It
 * starts a 5-second options-save timer and a 1-second processor timer, which runs keep-alives and
 * ID state checks after more than a minute and system info requests after more than five. It also
 * installs callbacks that the server context and session windows use to call back into this
 * window. Window, dock, header and mode state are read from and written to the options record
 * under its recordLock. The destructor removes the callbacks and saves everything unless
 * savedForRestart is set.
 */
#include "ui/mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QStandardItemModel>
#include <QUrl>

#include <openssl/ssl.h>

#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "bookserver/sync_server_list_form.h"
#include "bookserver/sync_server_sign_in.h"
#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/group.h"
#include "catalogue/opts.h"
#include "foundations/common_utils.h"
#include "foundations/global_const.h"
#include "foundations/global_viewer.h"
#include "foundations/tick_count.h"
#include "foundations/version.h"
#include "hostlink/check_id_state_thread.h"
#include "hostlink/command_processor_thread.h"
#include "session/fm_remote_screen_form.h"
#include "ui/ab_standard_item_model.h"
#include "ui/address_book_ui_controller.h"
#include "ui/fm_about_form.h"
#include "ui/fm_address_book_list_form.h"
#include "ui/fm_lic_agreement_form.h"
#include "ui/my_items_tree_sort_filter_proxy_model.h"
#include "ui_mainwindow.h"

// Returns whatever GlobalViewer::AppMainForm holds. The destructor resets it to null, so callers
// may get null once the window is gone.
QWidget* GlobalViewer::appMainWidget()
{
    return AppMainForm;
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), modeActionGroup(nullptr)
{
    ui = new Ui_MainWindow();
    ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/main-green-256.svg")));
    ui->lwConnections->hide();
    // The dialogs and the detached process start run through these members. By default they make
    // the plain calls, and they can be replaced.
    execSignIn = [](TSyncServerSignIn& dialog) { return dialog.exec(); };
    showServerManager = [](TSyncServerListForm& form) { form.showModal(); };
    execBox = [](QMessageBox& box) { return box.exec(); };
    startProgram = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };

    // Initialises the library with default settings before any code below can open a connection.
    OPENSSL_init_ssl(0, nullptr);
    // Made once per process; a second window in the same process (tests) reuses them.
    if (!GlobalViewer::Log)
        GlobalViewer::initGlobalViewer();
    // The shared version record is written only while its recordLock is held.
    if (TVersion* version = TVersion::current()) {
        QMutexLocker locker(version->recordLock);
        version->kind = 2;
        version->module = 1;
    }
    // ConfigPath ends with a delimiter, so the options file name can be appended directly. It must
    // be set before the TOpts below is created and loaded.
    GlobalViewer::ConfigPath = TCommonUtils::includeTrailingPathDelimiter(
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    TOptBase::fDefaultFileName = GlobalViewer::ConfigPath + TOpts::OptionsFileName;

    // A previous options object, if any, is replaced by a freshly loaded one.
    delete GlobalViewer::Opt;
    GlobalViewer::Opt = new TOpts(QString());
    GlobalViewer::Opt->load();

    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    {
        // The book list is copied out under the options lock; the books are then loaded outside
        // it.
        QMutexLocker locker(GlobalViewer::Opt->recordLock);
        manager->setAddressBookList(GlobalViewer::Opt->address_book_list);
    }
    manager->loadAddressBooks();

    addressBookUiController = new TAddressBookUiController(*manager, *ui->lwConnections,
                                                           *ui->tvConnections, *ui->tvGroups);
    GlobalViewer::AddressBookUiController = addressBookUiController;
    // The header must exist before sorting, and before initContextMenu reads the model's columns.
    addressBookUiController->initItemsTreeHeader();
    ui->tvConnections->sortByColumn(0, Qt::AscendingOrder);

    // The options are only written from this timer while a save is both deferred and pending.
    optionsTimer.setInterval(5000);
    connect(&optionsTimer, &QTimer::timeout, this, &MainWindow::timerSaveOptionsHandler);
    optionsTimer.start();
    processorTimer.setInterval(1000);
    connect(&processorTimer, &QTimer::timeout, this, &MainWindow::timerProcessorHandler);
    processorTimer.start();

    // headerMenu is filled only while it is empty. If the model had no columns here, it would keep
    // just the separator and the reset entry.
    initContextMenu();
    initStatusBar();
    initSignInInfo();

    addressBookUiController->syncGroupsTree();
    addressBookUiController->gotoGroup(addressBookUiController->currentGroupId());

    // Mode actions must be in the group before loadMyState looks there for the saved mode. If no
    // action matches, full control stays checked.
    initModeActions();
    loadMyState();
    ui->dwLog->hide();
    initShortcuts();
    // The first ID state check runs now rather than after the first minute of processor ticks.
    checkIdConnectionsState();

    if (GlobalViewer::ServerConnectContext && GlobalViewer::Opt->server_connect_context)
        GlobalViewer::ServerConnectContext->assign(*GlobalViewer::Opt->server_connect_context);
    if (GlobalViewer::ServerConnectContext)
        GlobalViewer::ServerConnectContext->disconnectCallback =
            [this](TSyncServerConnect& aServer) { disconnectServerHandler(aServer); };
    updateSignInInfo();
    // The timer uses this window as its context, so Qt drops the call if the window is destroyed
    // first.
    QTimer::singleShot(1000, this, [this]() { autoSignIn(); });
    TRemoteScreenForm::settingsDialogHook = [this](TConnection& aConnection, QWidget* aParent) {
        return editSessionConnection(aConnection, aParent);
    };

    acceptLanguage();
}

MainWindow::~MainWindow()
{
    // Stopped first so that no timed save runs while the window is being torn down.
    optionsTimer.stop();
    // Session windows, destroyed after this window, must not call back into it.
    TRemoteScreenForm::settingsDialogHook = nullptr;
    // The live server context outlives this window; it must not call back into it.
    if (GlobalViewer::ServerConnectContext)
        GlobalViewer::ServerConnectContext->disconnectCallback = nullptr;
    // After a restart the new instance owns the files: this one writes nothing more.
    if (!savedForRestart)
        saveForExit();
    {
        QMutexLocker locker(GlobalViewer::Opt->recordLock);
        delete addressBookUiController;
        addressBookUiController = nullptr;
        GlobalViewer::AddressBookUiController = nullptr;
    }
    GlobalViewer::AppMainForm = nullptr;
    delete ui;
    ui = nullptr;
}

// Everything is gathered into the options record first and the record is written last, so the file
// holds the books list, window state, current group and server context together.
void MainWindow::saveForExit()
{
    QMutexLocker locker(GlobalViewer::Opt->recordLock);
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    manager->saveAddressBooks();
    manager->getAddressBookList(GlobalViewer::Opt->address_book_list);
    saveMyState();
    if (addressBookUiController)
        addressBookUiController->storeCurrentGroup();
    if (GlobalViewer::ServerConnectContext && GlobalViewer::Opt->server_connect_context)
        GlobalViewer::Opt->server_connect_context->assign(*GlobalViewer::ServerConnectContext);
    GlobalViewer::Opt->save(true);
}

// --- window state -------------------------------------------------------------

void MainWindow::acceptLanguage()
{
    setWindowTitle(QString::fromLatin1(GlobalConst::AppNameViewer) + " [" +
                   QString::fromLatin1(GlobalConst::VersionText) + " beta " + QString::number(17) +
                   "]");
}

void MainWindow::loadMyState()
{
    TOpts* options = GlobalViewer::Opt;
    QMutexLocker locker(options->recordLock);
    // Empty saved states are skipped, so a first start keeps the designer layout. Version 0
    // matches the one saveState is given.
    if (!options->geometry_main_window.isEmpty())
        restoreGeometry(options->geometry_main_window);
    if (!options->state_main_window.isEmpty())
        restoreState(options->state_main_window, 0);
    if (!options->state_items_header.isEmpty())
        ui->tvConnections->header()->restoreState(options->state_items_header);
    for (QAction* action : modeActionGroup.actions()) {
        if (action->data().toInt() == options->checked_mode)
            action->setChecked(true);
    }
}

void MainWindow::saveMyState()
{
    TOpts* options = GlobalViewer::Opt;
    QMutexLocker locker(options->recordLock);
    // After a layout reset only geometry and dock state are cleared. The header state and checked
    // mode keep their last saved values, because the early return skips them.
    if (resetLayoutPending) {
        options->state_main_window.clear();
        options->geometry_main_window.clear();
        return;
    }
    options->state_main_window = saveState(0);
    options->geometry_main_window = saveGeometry();
    options->state_items_header = ui->tvConnections->header()->saveState();
    options->checked_mode = getCheckedModeAction();
}

void MainWindow::timerSaveOptionsHandler()
{
    TOpts* options = GlobalViewer::Opt;
    // Opt is checked for null because the timer may fire while the options are being replaced.
    if (options && options->deferredSave && options->savePending)
        options->save(true);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closing the main window ends the whole application's event loop with exit code 0.
    QCoreApplication::exit(0);
    event->accept();
}

void MainWindow::on_actExit_triggered()
{
    QCoreApplication::exit(0);
}

// --- periodic rounds ---------------------------------------------------------------

void MainWindow::timerProcessorHandler()
{
    // The tick source can be supplied from outside; otherwise the system tick count is used.
    // Example: lastKeepAlive 0 and now 60001 runs the keep-alive round.
    const qint64 now = tickSource ? tickSource() : TTickCount::getTickCount();
    if (now - lastKeepAlive > 60000) {
        lastKeepAlive = now;
        doKeepAlive();
        checkIdConnectionsState();
    }
    if (now - lastSysInfo > 300000) {
        lastSysInfo = now;
        doSystemInfoUpdate();
    }
}

void MainWindow::doKeepAlive()
{
    TConnectionManager* manager = GlobalViewer::ConnectionManager;
    if (!manager)
        return;
    // A copy: refreshing rows must not meet a list that changes under the loop.
    const QList<TConnection*> connections = manager->connections();
    for (TConnection* connection : connections) {
        // More than two keep-alives unanswered: the host is taken as gone. Only the
        // flag falls; the session key stays and the host is told nothing.
        if (connection->missedKeepAlives > 2) {
            connection->loggedOn = false;
            connection->missedKeepAlives = 0;
            if (addressBookUiController)
                addressBookUiController->updateConnectionItem(*connection);
        }
        // Trace: unanswered counts go 0→1→2→3 over three rounds, each sending a message. On the
        // fourth round 3 > 2 drops loggedOn, so no message is sent.
        if (connection->loggedOn) {
            ++connection->missedKeepAlives;
            TCommandProcessorThread::sendMessage(connection->runtimeId, 5, QString(), QString(),
                                                 QString(), QString(), nullptr, nullptr);
        }
    }
}

void MainWindow::doSystemInfoUpdate()
{
    // Only the rows the operator sees are asked; other folders wait until shown.
    if (!addressBookUiController)
        return;
    // Only the connections the controller currently lists are asked, unlike the keep-alive round,
    // which walks every connection of the manager.
    const QList<TConnection*> connections = addressBookUiController->getConnections();
    for (TConnection* connection : connections) {
        if (connection->loggedOn)
            TCommandProcessorThread::sendMessage(connection->runtimeId, 26, QString(), QString(),
                                                 QString(), QString(), nullptr, nullptr);
    }
}

void MainWindow::checkIdConnectionsState()
{
    if (addressBookUiController)
        TCheckIDStateThread::checkIdConnectionsState(*addressBookUiController, true);
}

// --- mode actions, shortcuts, menus ----------------------------------------------

void MainWindow::initModeActions()
{
    // The data values 1 and 2 are what checked_mode stores and loadMyState matches against.
    modeActionGroup.setExclusive(true);
    modeActionGroup.addAction(ui->actCheckModeFullControl);
    ui->actCheckModeFullControl->setData(1);
    modeActionGroup.addAction(ui->actCheckModeViewOnly);
    ui->actCheckModeViewOnly->setData(2);
    ui->actCheckModeFullControl->setChecked(true);
}

// Returns 0 when no action is checked or the checked one carries no data.
int MainWindow::getCheckedModeAction()
{
    QAction* action = modeActionGroup.checkedAction();
    if (!action)
        return 0;
    const QVariant data = action->data();
    if (!data.isValid() || data.isNull())
        return 0;
    return data.toInt();
}

void MainWindow::initShortcuts()
{
    // Adding the rename and delete actions to both views registers their shortcuts with those
    // widgets.
    ui->tvConnections->addAction(ui->actRenameItem);
    ui->tvConnections->addAction(ui->actDeleteItem);
    ui->tvGroups->addAction(ui->actRenameItem);
    ui->tvGroups->addAction(ui->actDeleteItem);
}

void MainWindow::initContextMenu()
{
    // Each menu is cleared before it is filled, so calling this again rebuilds the lists rather
    // than extending them.
    itemsMenu.clear();
    itemsMenu.addAction(ui->actModeFullControl);
    itemsMenu.addAction(ui->actModeViewOnly);
    itemsMenu.addSeparator();
    itemsMenu.addAction(ui->actLogon);
    itemsMenu.addAction(ui->actLogoff);
    itemsMenu.addSeparator();
    itemsMenu.addAction(ui->actDeleteItem);
    itemsMenu.addAction(ui->actRenameItem);
    itemsMenu.addSeparator();
    itemsMenu.addAction(ui->actConnectionProperties);

    emptyItemsMenu.clear();
    emptyItemsMenu.addAction(ui->actAddConnection);
    emptyItemsMenu.addAction(ui->actAddFolder);

    itemFoldersMenu.clear();
    itemFoldersMenu.addAction(ui->actDeleteItem);
    itemFoldersMenu.addAction(ui->actRenameItem);
    itemFoldersMenu.addSeparator();
    itemFoldersMenu.addAction(ui->actConnectionProperties);

    groupsMenu.clear();
    groupsMenu.addAction(ui->actAddConnection);
    groupsMenu.addAction(ui->actAddFolder);
    groupsMenu.addSeparator();
    groupsMenu.addAction(ui->actDeleteItem);
    groupsMenu.addAction(ui->actRenameItem);
    groupsMenu.addSeparator();
    groupsMenu.addAction(ui->actAddressBookList);

    bookRootMenu.clear();
    bookRootMenu.addAction(ui->actAddConnection);
    bookRootMenu.addAction(ui->actAddFolder);
    bookRootMenu.addSeparator();
    bookRootMenu.addAction(ui->actAddressBookList);

    headerMenu.clear();
    QHeaderView* header = ui->tvConnections->header();
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The checkmarks are refreshed on every opening, so they follow sections hidden or shown by
    // other means.
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& pos) {
        const QPoint global = header->mapToGlobal(pos);
        initContextMenuItemsHeader();
        headerMenu.exec(global);
    });
    initContextMenuItemsHeader();
}

void MainWindow::initContextMenuItemsHeader()
{
    QHeaderView* header = ui->tvConnections->header();
    // Column 0 gets a checked but disabled entry, so the first column cannot be hidden. The
    // separator and reset entries carry no data, so the refresh loop below skips them.
    if (headerMenu.actions().isEmpty()) {
        QAbstractItemModel* model = ui->tvConnections->model();
        const int columns = model ? model->columnCount() : 0;
        for (int i = 0; i < columns; ++i) {
            QAction* action = headerMenu.addAction(
                model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString());
            action->setData(i);
            action->setCheckable(true);
            action->setChecked(true);
            if (i == 0) {
                action->setEnabled(false);
                continue;
            }
            connect(action, &QAction::triggered, this,
                    [header, i](bool checked) { header->setSectionHidden(i, !checked); });
        }
        headerMenu.addSeparator();
        QAction* reset = headerMenu.addAction(tr("Reset settings"));
        connect(reset, &QAction::triggered, this, [this]() { resetItemsHeader(); });
    }
    for (QAction* action : headerMenu.actions()) {
        if (!action->data().isValid())
            continue;
        const int column = action->data().toInt();
        // Entries for columns the header no longer has keep their last checked state.
        if (column > 0 && column < header->count())
            action->setChecked(!header->isSectionHidden(column));
    }
}

void MainWindow::resetItemsHeader()
{
    if (!addressBookUiController)
        return;
    // Clearing the model drops every row, and with them every pointer the rows held.
    addressBookUiController->itemsModel()->clear();
    // The header is rebuilt before the rows are refilled, and the sort order is set again
    // afterwards.
    addressBookUiController->initItemsTreeHeader();
    addressBookUiController->syncItemsTree();
    ui->tvConnections->sortByColumn(0, Qt::AscendingOrder);
}

// Looks a menu up by its member's name; an unknown name gives null.
QMenu* MainWindow::contextMenu(const QString& aName)
{
    if (aName == QLatin1String("itemsMenu"))
        return &itemsMenu;
    if (aName == QLatin1String("emptyItemsMenu"))
        return &emptyItemsMenu;
    if (aName == QLatin1String("itemFoldersMenu"))
        return &itemFoldersMenu;
    if (aName == QLatin1String("groupsMenu"))
        return &groupsMenu;
    if (aName == QLatin1String("bookRootMenu"))
        return &bookRootMenu;
    if (aName == QLatin1String("headerMenu"))
        return &headerMenu;
    return nullptr;
}

// Connections take precedence: a selection holding both a connection and a folder gets itemsMenu.
// With nothing selected, emptyItemsMenu is used.
QMenu* MainWindow::itemsContextMenuForSelection()
{
    if (!addressBookUiController)
        return nullptr;
    if (!addressBookUiController->getSelectedConnections().isEmpty())
        return &itemsMenu;
    if (addressBookUiController->getSelectedGroups().isEmpty())
        return &emptyItemsMenu;
    return &itemFoldersMenu;
}

QMenu* MainWindow::groupsContextMenuForSelection()
{
    if (!addressBookUiController)
        return nullptr;
    const QList<TGroup*> groups = addressBookUiController->getSelectedGroupGroups();
    if (groups.isEmpty())
        return nullptr;
    // Only the first selected group decides: a book's root gets bookRootMenu, any other group gets
    // groupsMenu.
    return groups.first()->kind == TGroup::KindRoot ? &bookRootMenu : &groupsMenu;
}

void MainWindow::on_tvConnections_customContextMenuRequested(const QPoint& pos)
{
    QMenu* menu = itemsContextMenuForSelection();
    // The position arrives in viewport coordinates, so it is mapped from the viewport, not from
    // the view.
    if (menu)
        menu->exec(ui->tvConnections->viewport()->mapToGlobal(pos));
}

void MainWindow::on_tvGroups_customContextMenuRequested(const QPoint& pos)
{
    QMenu* menu = groupsContextMenuForSelection();
    if (menu)
        menu->exec(ui->tvGroups->viewport()->mapToGlobal(pos));
}

void MainWindow::on_actShowNavigation_triggered()
{
    ui->dwStruct->show();
}

// --- commands that the item, sign-in and help commands fill in -------------------------

void MainWindow::on_actLogon_triggered()
{
    if (addressBookUiController)
        addressBookUiController->doMainAction(100);
}

void MainWindow::on_actLogoff_triggered()
{
    if (addressBookUiController)
        addressBookUiController->doMainAction(110);
}

void MainWindow::on_actModeFullControl_triggered()
{
    // The mode commands pass the same values, 1 and 2, that initModeActions stores as the mode
    // actions' data.
    if (addressBookUiController)
        addressBookUiController->doMainAction(1);
}

void MainWindow::on_actModeViewOnly_triggered()
{
    if (addressBookUiController)
        addressBookUiController->doMainAction(2);
}

void MainWindow::on_actAddressBookList_triggered()
{
    TAddressBookListForm form(*addressBookUiController, this);
    form.showModal();
    // Roots and the groups tree are rebuilt only when the form reports a change.
    if (form.modified) {
        GlobalViewer::ConnectionManager->fillRoots();
        addressBookUiController->syncGroupsTree();
    }
}

void MainWindow::on_actOnlineHelp_triggered()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(GlobalConst::LinkOnlineHelp)));
}

void MainWindow::on_actLicAgreement_triggered()
{
    // The dialog lives on the stack and is destroyed as soon as exec returns.
    TLicAgreement agreement(this);
    agreement.exec();
}

void MainWindow::on_actAbout_triggered()
{
    TAboutForm about(this);
    about.exec();
}
