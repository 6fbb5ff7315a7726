#pragma once

#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

#include <functional>

class QCloseEvent;
class QLabel;
class QMessageBox;
class QProgressBar;
class QToolButton;
class QAction;
class TAddressBookUiController;
class TConnection;
class TGroup;
class TSyncServerConnect;
class TSyncServerListForm;
class TSyncServerSignIn;
class Ui_MainWindow;

// The program's main window and the composition root of the process: its
// constructor creates the singletons, loads the options and the address books and
// builds the views; its destructor is the one place where everything is saved.
// GUI thread only. Nothing inside the constructor may use GlobalViewer::AppMainForm,
// which main publishes only once the constructor has returned.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The data of the checked tool-bar mode action: 1 full control, 2 view only,
    // 0 when none is checked.
    int getCheckedModeAction();
    void updateSignInInfo();
    void checkIdConnectionsState();
    void disconnectServerHandler(TSyncServerConnect& aServer);
    // Asks, then deletes the given connections and ordinary folders (book roots and
    // the up row are never deleted), saves the books and tells the servers of
    // synchronised books (mainwindow_item_commands.cpp).
    void doDeleteItems(QList<TConnection*>& connections, QList<TGroup*>& folders);
    // The session window's settings: the properties of its one connection over aParent;
    // an accepted edit is saved to the book at once. True when accepted.
    bool editSessionConnection(TConnection& aConnection, QWidget* aParent);

    // The generated widgets; for the tree controller's owner and for tests.
    Ui_MainWindow* form() { return ui; }
    TAddressBookUiController* controller() { return addressBookUiController; }
    QMenu* contextMenu(const QString& aName);
    QActionGroup* modeActions() { return &modeActionGroup; }
    // Which context menu a right click on the connections view / folders tree shows
    // for the current selection (null: none); the handlers run exactly this menu.
    QMenu* itemsContextMenuForSelection();
    QMenu* groupsContextMenuForSelection();
    // Fills the header menu once and sets its check marks from the header's state.
    void initContextMenuItemsHeader();
    // The clock of the keep-alive and system-information rounds, in milliseconds;
    // TTickCount::getTickCount unless a test sets another so that a round comes in
    // seconds rather than minutes.
    void setTickSource(std::function<qint64()> aSource) { tickSource = std::move(aSource); }

    // How the operator is asked and how the program restarts itself. Tests replace these
    // to answer without clicking; the defaults run the sign-in dialog and the restart
    // question with exec(), the server manager with showModal() and start the program
    // with QProcess::startDetached.
    std::function<int(TSyncServerSignIn&)> execSignIn;
    std::function<void(TSyncServerListForm&)> showServerManager;
    std::function<int(QMessageBox&)> execBox;
    std::function<bool(const QString&, const QStringList&)> startProgram;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

    void closeEvent(QCloseEvent* event) override;

public slots:
    void timerSaveOptionsHandler();
    void timerProcessorHandler();

private slots:
    void on_actAddConnection_triggered();
    void on_actAddFolder_triggered();
    void on_actDeleteItem_triggered();
    void on_actRenameItem_triggered();
    void on_actConnectionProperties_triggered();
    void on_actLogon_triggered();
    void on_actLogoff_triggered();
    void on_actModeFullControl_triggered();
    void on_actModeViewOnly_triggered();
    void on_actExit_triggered();
    void on_actDefConnectionProperties_triggered();
    void on_actAddressBookList_triggered();
    void on_actAbServerManager_triggered();
    void on_actShowNavigation_triggered();
    void on_actResetViewSettings_triggered();
    void on_actOnlineHelp_triggered();
    void on_actLicAgreement_triggered();
    void on_actAbout_triggered();
    void on_actSrvSignIn_triggered();
    void on_actSrvSignOut_triggered();
    void on_actSrvSignInProcess_triggered();
    void on_tvConnections_customContextMenuRequested(const QPoint& pos);
    void on_tvGroups_customContextMenuRequested(const QPoint& pos);

private:
    void loadMyState();
    void saveMyState();
    void acceptLanguage();
    void initContextMenu();
    void initModeActions();
    void initShortcuts();
    void initStatusBar();
    void initSignInInfo();
    void autoSignIn();
    // The server the area shows as signed in / signing in: a server whose connection
    // is being ended counts as neither.
    TSyncServerConnect* signedInServer();
    TSyncServerConnect* signingInServer();
    // Starts the sign-in that waited for the end of the server's previous connection.
    void startPendingSignIn(const QString& aServerId);
    // What the destructor writes: the books, the book list, the window state, the
    // current folder, the server list and the options file.
    void saveForExit();
    void doKeepAlive();
    void doSystemInfoUpdate();
    void resetItemsHeader();

    TAddressBookUiController* addressBookUiController = nullptr;
    QTimer optionsTimer;
    QTimer processorTimer;
    QActionGroup modeActionGroup;
    bool resetLayoutPending = false;
    // Everything was written before a restart: the new instance owns the files now.
    bool savedForRestart = false;
    // A sign-in waiting for the previous connection of this server to end.
    QString pendingSignInId;
    bool statusBarReady = false;
    QLabel* signInLabel = nullptr;
    QProgressBar* signInBusyBar = nullptr;
    QWidget* signInStatusWidget = nullptr;
    QToolButton* userButton = nullptr;
    QAction* userButtonAction = nullptr;
    std::function<qint64()> tickSource;
    qint64 lastKeepAlive = 0;
    qint64 lastSysInfo = 0;
    QMenu itemsMenu;
    QMenu emptyItemsMenu;
    QMenu itemFoldersMenu;
    QMenu groupsMenu;
    QMenu bookRootMenu;
    QMenu headerMenu;
    Ui_MainWindow* ui = nullptr;
};
