// The main window's sign-in area (tool bar and status bar), its server commands, the
// automatic sign-in at start and the reset of the panel layout.

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "bookserver/sync_server_connect.h"
#include "bookserver/sync_server_connect_context_of_viewer.h"
#include "bookserver/sync_server_list_form.h"
#include "bookserver/sync_server_sign_in.h"
#include "catalogue/opts.h"
#include "foundations/global_viewer.h"
#include "foundations/instance_lock.h"
#include "foundations/universal_log.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

void MainWindow::initStatusBar()
{
    if (statusBarReady)
        return;
    signInStatusWidget = new QWidget(this);
    signInStatusWidget->setObjectName(QStringLiteral("signInStatusWidget"));
    auto* layout = new QHBoxLayout(signInStatusWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    signInLabel = new QLabel(signInStatusWidget);
    signInLabel->setObjectName(QStringLiteral("signInLabel"));
    // The label names a server by its caption, which is never read as markup.
    signInLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(signInLabel);
    signInBusyBar = new QProgressBar(signInStatusWidget);
    signInBusyBar->setObjectName(QStringLiteral("signInBusyBar"));
    signInBusyBar->setRange(0, 0);
    signInBusyBar->setMinimumWidth(200);
    signInBusyBar->setFocusPolicy(Qt::NoFocus);
    signInBusyBar->setStyleSheet(QStringLiteral("QProgressBar::chunk { margin: 0px; }"));
    layout->addWidget(signInBusyBar, 0, Qt::AlignRight);
    ui->statusBar->addPermanentWidget(signInStatusWidget, 0);
    signInStatusWidget->show();
    signInStatusWidget->installEventFilter(this);
    statusBarReady = true;
}

void MainWindow::initSignInInfo()
{
    if (userButton)
        return;
    auto* spacer = new QWidget(ui->mainToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui->mainToolBar->addWidget(spacer);
    ui->mainToolBar->addAction(ui->actSrvSignIn);
    ui->actSrvSignIn->setVisible(false);

    userButton = new QToolButton(ui->mainToolBar);
    userButton->setObjectName(QStringLiteral("userButton"));
    auto* menu = new QMenu();
    menu->addAction(ui->actSrvSignOut);
    // The menu has no parent; the button's lifetime ends it.
    connect(userButton, &QObject::destroyed, menu, [menu]() { delete menu; });
    userButton->setMenu(menu);
    userButton->setPopupMode(QToolButton::InstantPopup);
    userButton->setText(QStringLiteral("Username"));
    userButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    userButtonAction = ui->mainToolBar->addWidget(userButton);
    userButtonAction->setObjectName(QStringLiteral("userButtonAction"));
    userButtonAction->setVisible(false);

    ui->mainToolBar->addAction(ui->actSrvSignInProcess);
    ui->actSrvSignInProcess->setVisible(false);
}

TSyncServerConnect* MainWindow::signedInServer()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return nullptr;
    QMutexLocker locker(context->recordLock);
    for (TSyncServerConnect* server : qAsConst(context->servers)) {
        if (server->loggedOn && !server->disconnectRequested())
            return server;
    }
    return nullptr;
}

TSyncServerConnect* MainWindow::signingInServer()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return nullptr;
    if (!pendingSignInId.isEmpty()) {
        if (TSyncServerConnect* pending = context->getServerConnectById(pendingSignInId))
            return pending;
        // The server left the list while its sign-in waited.
        pendingSignInId.clear();
    }
    QMutexLocker locker(context->recordLock);
    for (TSyncServerConnect* server : qAsConst(context->servers)) {
        if (server->getConnected() && !server->disconnectRequested())
            return server;
    }
    return nullptr;
}

void MainWindow::updateSignInInfo()
{
    if (!userButton || !statusBarReady)
        return;
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (TSyncServerConnect* server = signedInServer()) {
        QString text = server->login;
        if (context->servers.size() > 1)
            text += QStringLiteral(" [") + server->caption + QLatin1Char(']');
        // A button would take "&" for a mnemonic; a user name or caption is shown as is.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        userButton->setText(text);
        userButtonAction->setText(text);
        ui->actSrvSignInProcess->setVisible(false);
        ui->actSrvSignIn->setVisible(false);
        userButtonAction->setVisible(true);
        signInLabel->hide();
        signInBusyBar->hide();
        return;
    }
    if (TSyncServerConnect* server = signingInServer()) {
        userButtonAction->setVisible(false);
        ui->actSrvSignInProcess->setVisible(true);
        ui->actSrvSignIn->setVisible(false);
        signInLabel->setText(tr("Signing in on %1").arg(server->caption));
        signInLabel->show();
        signInBusyBar->show();
        return;
    }
    userButtonAction->setVisible(false);
    ui->actSrvSignInProcess->setVisible(false);
    ui->actSrvSignIn->setVisible(true);
    signInLabel->hide();
    signInBusyBar->hide();
}

void MainWindow::disconnectServerHandler(TSyncServerConnect& aServer)
{
    if (!pendingSignInId.isEmpty() && aServer.id == pendingSignInId) {
        // Started once the server context has finished with the ended connection.
        const QString id = aServer.id;
        QTimer::singleShot(0, this, [this, id]() { startPendingSignIn(id); });
    }
    updateSignInInfo();
}

void MainWindow::startPendingSignIn(const QString& aServerId)
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context || pendingSignInId != aServerId)
        return;
    TSyncServerConnect* server = context->getServerConnectById(aServerId);
    // Still ending (a later end will come) or gone: nothing to start now.
    if (server && server->getConnected())
        return;
    pendingSignInId.clear();
    if (server)
        context->connectServer(server, context->logonUserName, context->sessionPassword);
    updateSignInInfo();
}

void MainWindow::autoSignIn()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context || !context->autoSignIn || context->logonPassword.isEmpty())
        return;
    TSyncServerConnect* server = context->getServerConnectById(context->selectedConnectId);
    if (!server)
        return;
    context->sessionPassword = context->logonPassword;
    context->connectServer(server, context->logonUserName, context->logonPassword);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A click on the sign-in status (or on its label or busy bar, which pass the click
    // on) stops the automatic reconnection; every other event goes its normal way.
    if (watched == signInStatusWidget && event->type() == QEvent::MouseButtonPress) {
        if (GlobalViewer::ServerConnectContext)
            GlobalViewer::ServerConnectContext->stopReConnection();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::on_actSrvSignIn_triggered()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return;
    context->stopReConnection();
    TSyncServerSignIn dialog(this, *context, context->selectedConnectId);
    if (execSignIn(dialog) != QDialog::Accepted || !dialog.selectedServer) {
        updateSignInInfo();
        return;
    }
    TSyncServerConnect* server = dialog.selectedServer;
    const QString password = dialog.password();
    context->selectedConnectId = server->id;
    context->logonUserName = dialog.userName();
    context->logonPassword = dialog.savePasswordChecked() ? password : QString();
    context->autoSignIn = dialog.autoSignInChecked();
    context->sessionPassword = password;
    pendingSignInId.clear();
    if (server->getConnected()) {
        // The server's previous connection has not ended yet (a sign-out a moment ago,
        // or the automatic sign-in meanwhile): this sign-in starts once it has, with
        // what the operator entered now.
        pendingSignInId = server->id;
        server->disconnectAsync();
    } else {
        context->connectServer(server, context->logonUserName, password);
    }
    updateSignInInfo();
}

void MainWindow::on_actSrvSignOut_triggered()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (context) {
        if (TSyncServerConnect* server = context->getLoggedOnServer()) {
            server->disconnectAsync();
            context->stopReConnection();
        }
    }
    updateSignInInfo();
}

void MainWindow::on_actSrvSignInProcess_triggered()
{
    if (GlobalViewer::ServerConnectContext)
        GlobalViewer::ServerConnectContext->stopReConnection();
}

void MainWindow::on_actAbServerManager_triggered()
{
    TSyncServerConnectContextOfViewer* context = GlobalViewer::ServerConnectContext;
    if (!context)
        return;
    TSyncServerListForm form(*context, this);
    showServerManager(form);
    if (form.dialogResult == 1) {
        // A connected server that the list lost is disconnected by the merge and freed
        // once its connection has ended.
        context->assignServers(form.editedContext);
        TOpts* options = GlobalViewer::Opt;
        QMutexLocker locker(options->recordLock);
        if (options->server_connect_context)
            options->server_connect_context->assign(*context);
        options->save(false);
    }
    updateSignInInfo();
}

void MainWindow::on_actResetViewSettings_triggered()
{
    QMessageBox box(QMessageBox::Question, tr("Confirm restart"),
                    tr("Restart application to reset panel layout. Continue?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::Yes);
    if (execBox(box) != QMessageBox::Yes)
        return;
    resetLayoutPending = true;
    // Everything is written before the new instance starts, so that it reads the
    // emptied layout and the two never write the same files at once.
    saveForExit();
    // The new instance takes the data folder's lock at its start; this one writes
    // nothing more from here on, so it lets the lock go first.
    TInstanceLock* lock = GlobalViewer::InstanceLock;
    if (lock)
        lock->release();
    if (!startProgram(QCoreApplication::applicationFilePath(), QStringList())) {
        // No new instance: this one goes on, and its exit writes the emptied layout.
        if (GlobalViewer::Log)
            GlobalViewer::Log->log(
                QStringLiteral("Restart failed: the program could not be started"), 0);
        // Unless another viewer took the folder meanwhile: then that one owns the
        // files, and this one ends having written everything already.
        if (!lock || lock->take() != TInstanceLock::HeldElsewhere)
            return;
    }
    savedForRestart = true;
    QCoreApplication::exit(0);
}
