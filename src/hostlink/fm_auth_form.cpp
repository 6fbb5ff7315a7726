/*
 * Login window for one connection's viewer authentication, driven by a poll timer that mirrors the
 * auth thread's dialogue state through a state table and reads the messages the thread queues for
 * the UI. On the init message it checks the host key, asking the operator when it does not match.
 * It then picks the password or user/password frame from the host's allowed kinds and either
 * submits saved credentials or waits for OK. A one-time-password message opens a modal dialog.
 * When the auth thread finishes, the window closes on success; otherwise it shows why and
 * reconnects with a new thread after a delay, at most MaxReconnects times. Modal dialogs run
 * nested event loops, so a close during one only sets releasePending, and the window is deleted
 * after that loop returns.
 */
#include "hostlink/fm_auth_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "catalogue/login_window_hook.h"
#include "foundations/busyindicator.h"
#include "foundations/global_viewer.h"
#include "foundations/i_logon_frame.h"
#include "hostlink/fm_otp_request_form.h"
#include "hostlink/fr_logon_simple_pwd_frame.h"
#include "hostlink/fr_logon_user_pwd_frame.h"
#include "hostlink/key_question_box.h"
#include "hostlink/my_message.h"
#include "hostlink/my_viewer_auth_credentials.h"
#include "hostlink/viewer_auth_qt.h"
#include "hostlink/viewer_auth_thread.h"
#include "ui_fm_auth_form.h"

namespace {

// State numbers the code acts on by itself; each also has a row in StateTable.
constexpr int StateNeedCredentials = 40;
constexpr int StateCheckingHostKey = 50;
constexpr int StateOtpRefused = 80;
constexpr int StateWrongPassword = 10010;
constexpr int StateNoMethods = 10040;
constexpr int StateInvalidCredentials = 10090;

// Each row gives a state, its text, marked with QT_TRANSLATE_NOOP and translated only by
// stateText, and the three flags updateUiState reads. A state missing here shows nothing new:
// stateRow returns null and the old text stays.
const TAuthForm::TStateRow StateTable[] = {
    {1, QT_TRANSLATE_NOOP("TAuthForm", "Initializing connection..."), true, false, false},
    {10, QT_TRANSLATE_NOOP("TAuthForm", "Initializing connection..."), true, false, false},
    {20, QT_TRANSLATE_NOOP("TAuthForm", "Authenticating..."), true, false, false},
    {30, QT_TRANSLATE_NOOP("TAuthForm", "Access granted"), false, false, false},
    {40, QT_TRANSLATE_NOOP("TAuthForm", "Please, enter your access credentials"), false, false,
     true},
    {50, QT_TRANSLATE_NOOP("TAuthForm", "Validating certificate..."), true, false, false},
    {70, QT_TRANSLATE_NOOP("TAuthForm", "2-step verification..."), true, false, false},
    {80, QT_TRANSLATE_NOOP("TAuthForm", "Authentication interrupted by user"), false, true, true},
    {90, QT_TRANSLATE_NOOP("TAuthForm", "Waiting for remote user to accept connection..."), true,
     false, false},
    {100, QT_TRANSLATE_NOOP("TAuthForm", "Waiting for remote host..."), true, false, false},
    {110, QT_TRANSLATE_NOOP("TAuthForm", "Custom server security authentication..."), true, false,
     false},
    {600, QT_TRANSLATE_NOOP("TAuthForm", "Authenticating..."), true, false, false},
    {10010, QT_TRANSLATE_NOOP("TAuthForm", "Wrong password"), false, true, true},
    {10020, QT_TRANSLATE_NOOP("TAuthForm", "Password not set on remote side"), false, true, true},
    {10040, QT_TRANSLATE_NOOP("TAuthForm", "Password not set on remote side"), false, true, false},
    {10050, QT_TRANSLATE_NOOP("TAuthForm", "Wrong one-time password"), false, true, true},
    {10060, QT_TRANSLATE_NOOP("TAuthForm", "Connection rejected by remote user"), false, true,
     true},
    {10070, QT_TRANSLATE_NOOP("TAuthForm", "Windows Security authentication error occurred"), false,
     true, true},
    {10080, QT_TRANSLATE_NOOP("TAuthForm", "Access denied"), false, true, true},
    {10090, QT_TRANSLATE_NOOP("TAuthForm", "Invalid user credentials"), false, true, true},
    {10100,
     QT_TRANSLATE_NOOP("TAuthForm", "Unable to access the Host using the current security context. "
                                    "Enter valid credentials, please"),
     false, true, true},
    {10110, QT_TRANSLATE_NOOP("TAuthForm", "Server sign-in required"), false, true, true},
    {10120, QT_TRANSLATE_NOOP("TAuthForm", "No response from server"), false, true, true},
    {10130, QT_TRANSLATE_NOOP("TAuthForm", "Custom server security authentication error"), false,
     true, true},
    {10140, QT_TRANSLATE_NOOP("TAuthForm", "Access denied"), false, true, true},
    {10150, QT_TRANSLATE_NOOP("TAuthForm", "An unknown error occurred!"), false, true, true},
    {10160,
     QT_TRANSLATE_NOOP("TAuthForm",
                       "This authentication method is not enabled in remote Host settings"),
     false, true, true},
    {10170, QT_TRANSLATE_NOOP("TAuthForm", "Connection rejected on timeout"), false, true, true},
};

// Only these two states are remembered in refusedState, which keeps the reason on screen and stops
// automatic submission of saved credentials until the operator presses OK.
bool isRefusal(int state)
{
    return state == StateWrongPassword || state == StateInvalidCredentials;
}

} // namespace

// Both timers and the credentials are owned here and freed by the destructor. The poll timer
// starts at once, so state updates and message reading begin even before the window is shown.
TAuthForm::TAuthForm(TViewerAuthThread& aThread, QString aConnectionId, QWidget* parent)
    : QMainWindow(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), thread(&aThread),
      connectionId(aConnectionId), reconnectTimer(new QTimer()), processorTimer(new QTimer()),
      credentials(new TMyViewerAuthCredentials()), ui(new Ui_TAuthForm())
{
    ui->setupUi(this);
    // pointSizeF is -1 for a font sized in pixels, so only a point-sized font grows by 2.
    QFont stateFont = ui->lbState->font();
    if (stateFont.pointSizeF() > 0)
        stateFont.setPointSizeF(stateFont.pointSizeF() + 2);
    ui->lbState->setFont(stateFont);
    ui->lbErrorIcon->hide();
    QSizePolicy indicatorPolicy = ui->pnIndicator->sizePolicy();
    indicatorPolicy.setHorizontalPolicy(QSizePolicy::Maximum);
    ui->pnIndicator->setSizePolicy(indicatorPolicy);
    ui->pnIndicator->hide();
    ui->pnIndicator->setColor(Qt::black);
    ui->pnIndicator->setIndicatorStyle(BusyIndicator::StyleRect);

    // This uid is what the login hook hands the connection manager; closeEvent clears it.
    uid = QUuid::createUuid().toString();

    simpleFrame = new TLogonSimplePwdFrame(this);
    simpleFrame->hide();
    frames.append(simpleFrame);
    userFrame = new TLogonUserPwdFrame(this);
    userFrame->hide();
    frames.append(userFrame);

    // force sets the button and frame state whatever uiLocked starts as.
    lockUI(true, true);
    setGuiState(tr("Preparing..."), true, false);

    reconnectTimer->setSingleShot(true);
    reconnectTimer->setInterval(ReconnectDelayMs);
    connect(reconnectTimer, &QTimer::timeout, this, &TAuthForm::reconnectTimeoutHandler);
    processorTimer->setInterval(PollIntervalMs);
    connect(processorTimer, &QTimer::timeout, this, &TAuthForm::processorTimeoutHandler);
    processorTimer->start();

    if (TConnection* found = connection()) {
        QString caption;
        {
            QMutexLocker locker(found->recordLock);
            caption = found->Caption;
        }
        setWindowTitle(tr("Authorization %1").arg(caption));
    }
}

TAuthForm::~TAuthForm()
{
    reconnectTimer->stop();
    processorTimer->stop();
    delete reconnectTimer;
    delete processorTimer;
    delete credentials;
    delete ui;
}

// The window learns that its thread has ended only through the manager's authThreadFinished
// signal, which this connects.
TAuthForm* TAuthForm::createLoginWindow(TViewerAuthThread& thread, const QString& connectionId)
{
    TAuthForm* form = new TAuthForm(thread, connectionId, GlobalViewer::appMainWidget());
    if (GlobalViewer::ConnectionManager)
        connect(GlobalViewer::ConnectionManager, &TConnectionManager::authThreadFinished, form,
                &TAuthForm::authThreadFinishedHandler);
    return form;
}

const TAuthForm::TStateRow* TAuthForm::stateRow(int state)
{
    for (const TStateRow& row : StateTable) {
        if (row.state == state)
            return &row;
    }
    return nullptr;
}

QString TAuthForm::stateText(int state)
{
    const TStateRow* row = stateRow(state);
    return row ? QCoreApplication::translate("TAuthForm", row->text) : QString();
}

TConnection* TAuthForm::connection()
{
    return GlobalViewer::ConnectionManager
               ? GlobalViewer::ConnectionManager->getConnectionById(connectionId)
               : nullptr;
}

// Does nothing when the lock state is unchanged unless force is set; unlocking also calls the
// current frame's displayIt.
void TAuthForm::lockUI(bool lock, bool force)
{
    if (lock == uiLocked && !force)
        return;
    uiLocked = lock;
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!lock);
    if (ILogonFrame* frame = dynamic_cast<ILogonFrame*>(currentFrame)) {
        frame->lockUI(lock);
        if (!lock)
            frame->displayIt();
    }
    adjustSize();
}

void TAuthForm::setGuiState(QString text, bool busy, bool error)
{
    ui->pnIndicator->setVisible(busy);
    ui->lbErrorIcon->setVisible(error);
    ui->lbState->setText(text);
    adjustSize();
}

// While a reconnect waits or there is no thread, the window stays locked. Otherwise it follows
// auth->busy, and only a state that differs from shownState changes the text; retryStep resets
// shownState so the same state after a reconnect is shown again.
void TAuthForm::updateUiState()
{
    if (reconnectTimer->isActive() || !thread) {
        lockUI(true, false);
        return;
    }
    TMyViewerAuthQt* auth = thread->auth;
    lockUI(auth->busy, false);
    const int s = auth->state;
    if (s == shownState)
        return;
    shownState = s;
    const TStateRow* row = stateRow(s);
    if (!row)
        return;
    if (isRefusal(s))
        refusedState = s;
    setGuiState(stateText(s), row->busy, row->error);
    // This state closes the window even before a show could happen; msgAuthInitHandler has already
    // left its warning box open.
    if (s == StateNoMethods) {
        close();
        return;
    }
    if (row->show)
        show();
}

// Reads queued messages until readMsgUI reports none, the thread stops or a modal dialog of this
// window is open.
void TAuthForm::processorTimeoutHandler()
{
    updateUiState();
    // While a question of this window is open, the host's further messages wait in
    // the queue, so that no second dialog opens on top of the first.
    while (nestedLoops == 0 && thread && !thread->isInterruptionRequested() &&
           thread->isRunning()) {
        TMyMessage msg;
        if (!thread->auth->readMsgUI(msg))
            break;
        processMsg(msg);
    }
}

void TAuthForm::processMsg(TMyMessage& msg)
{
    if (!thread)
        return;
    if (msg.code == TMyViewerAuth::MsgInit)
        msgAuthInitHandler();
    else if (msg.code == TMyViewerAuth::MsgNeedOtp)
        msgAuthNeedOTPHandler();
}

// authKind 0 means the host offered no method: the state becomes 10040, the warning box is left
// open without blocking, and the next poll closes this window.
void TAuthForm::msgAuthInitHandler()
{
    if (!thread)
        return;
    TMyViewerAuthQt* auth = thread->auth;
    if (auth->authKind == 0) {
        auth->state = StateNoMethods;
        QMessageBox* box =
            new QMessageBox(QMessageBox::Warning, windowTitle(),
                            tr("At least one authorization method must be enabled on remote Host."),
                            QMessageBox::Ok, parentWidget());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        return;
    }
    TConnection* found = connection();
    if (!found) {
        auth->state = TMyViewerAuth::StateUnknownError;
        return;
    }
    auth->state = StateCheckingHostKey;
    const QByteArray presented = auth->hostCertificate();
    autoSubmitAllowed = true;
    // When the catalogue does not accept the presented certificate, a modal box asks the operator.
    if (!found->pinOrMatchHostKey(presented)) {
        // Kept because the window may close, or a reconnect may replace thread, while the box's
        // loop runs.
        TViewerAuthThread* asked = thread;
        TKeyQuestionBox box(TKeyQuestionBox::Host, parentWidget());
        openDialog = &box;
        ++nestedLoops;
        const int answer = box.exec();
        --nestedLoops;
        openDialog = nullptr;
        // A close that came during the box only set releasePending; the deletion is done now,
        // after the loop has returned, but still queued.
        if (releasePending && nestedLoops == 0) {
            releasePending = false;
            deleteLater();
        }
        // A closed window or a different thread means this answer no longer belongs to a running
        // dialogue.
        if (closing || thread != asked)
            return;
        // Yes stores the presented key, No goes on with auto submission turned off, and any other
        // answer closes the window.
        if (answer == QMessageBox::Yes) {
            found = connection();
            if (!found) {
                auth->state = TMyViewerAuth::StateUnknownError;
                return;
            }
            found->replaceHostKey(presented);
        } else if (answer == QMessageBox::No) {
            // Going on with a key nobody vouched for: the operator decides what is sent.
            autoSubmitAllowed = false;
        } else {
            close();
            return;
        }
    }
    auth->markHostKeyChecked();
    displayAuthFrame();
    autoStartAuth();
}

// calcAuthKind reduces the host's mask of allowed kinds to the one kind this window uses.
int TAuthForm::getAuthKind()
{
    if (!thread)
        return 0;
    const int mask = thread->auth->authKind;
    return thread->auth->calcAuthKind(mask);
}

void TAuthForm::displayAuthFrame()
{
    if (!thread)
        return;
    const int kind = getAuthKind();
    if (kind == TMyViewerAuth::AuthKindPassword) {
        showSinglePasswordFrame();
    } else if (kind == TMyViewerAuth::AuthKindUserPassword) {
        showUsernamePasswordFrame();
    } else {
        // No usable method, or one no frame covers: the window shows why and the
        // operator can only cancel; a login never waits with nothing on screen.
        hideAllFrames();
        currentFrame = nullptr;
        // busy true keeps the window locked on the next poll, so only Cancel remains.
        thread->auth->busy = true;
        thread->auth->state = TMyViewerAuth::StateNoUsableMethod;
        lockUI(true, true);
        return;
    }
    updateUiState();
    if (thread)
        lockUI(thread->auth->busy, true);
}

void TAuthForm::hideAllFrames()
{
    for (QWidget* frame : frames)
        frame->hide();
    adjustSize();
}

// The old layout is deleted so that pnContainer accepts a new one; deleting a layout leaves its
// widgets alive, so both frames survive.
void TAuthForm::showFrame(QWidget* frame)
{
    hideAllFrames();
    if (!frame)
        return;
    currentFrame = frame;
    frame->adjustSize();
    delete ui->pnContainer->layout();
    QHBoxLayout* layout = new QHBoxLayout(ui->pnContainer);
    layout->setContentsMargins(0, 9, 0, 9);
    layout->addWidget(frame);
    frame->setContentsMargins(0, 0, 0, 0);
    if (ILogonFrame* logonFrame = dynamic_cast<ILogonFrame*>(frame))
        logonFrame->displayIt();
    frame->show();
    adjustSize();
}

void TAuthForm::showSinglePasswordFrame()
{
    // The password comes through its own accessor, outside the record's lock; the save flag is
    // read under the lock.
    if (TConnection* found = connection()) {
        simpleFrame->setPassword(found->password());
        QMutexLocker locker(found->recordLock);
        simpleFrame->setSavePassword(found->SavePass);
    }
    showFrame(simpleFrame);
}

void TAuthForm::showUsernamePasswordFrame()
{
    if (TConnection* found = connection()) {
        userFrame->setPassword(found->myUserPassword());
        QMutexLocker locker(found->recordLock);
        userFrame->setUserName(found->my_user_name);
        userFrame->setSavePassword(found->my_user_save_password);
    }
    showFrame(userFrame);
}

// Saved credentials go out without asking only when the frame's save flag is on, a saved password
// exists (for the single password the thread's credentials must hold one too), autoSubmitAllowed
// is still true and no refusal is on record. If the host refused a saved password with 10010, the
// next attempt shows "Wrong password" and waits for OK instead of sending it again.
void TAuthForm::autoStartAuth()
{
    TConnection* found = connection();
    if (!found || !thread)
        return;
    TMyViewerAuthQt* auth = thread->auth;
    bool submit = false;
    if (currentFrame == simpleFrame) {
        bool savePass = false;
        {
            QMutexLocker locker(found->recordLock);
            savePass = found->SavePass;
        }
        submit = savePass && !found->password().isEmpty() && !auth->credentials->password.isEmpty();
    } else if (currentFrame == userFrame) {
        bool savePass = false;
        QString userName;
        {
            QMutexLocker locker(found->recordLock);
            savePass = found->my_user_save_password;
            userName = found->my_user_name;
        }
        submit = savePass && !userName.isEmpty() && !found->myUserPassword().isEmpty();
    } else {
        return;
    }
    if (submit && autoSubmitAllowed && refusedState == 0) {
        if (currentFrame == simpleFrame) {
            // Showing the frame again reloads the saved values into it before the accept step
            // reads them.
            showSinglePasswordFrame();
            acceptSinglePasswordFrame();
        } else {
            showUsernamePasswordFrame();
            acceptUsernamePasswordFrame();
        }
        return;
    }
    // The operator decides. After a refusal the reason stays on screen instead of
    // the plain request for credentials.
    if (refusedState != 0) {
        auth->busy = false;
        auth->state = refusedState;
    } else {
        auth->state = StateNeedCredentials;
    }
}

// Unticking save also turns off AutoLogin for this connection.
void TAuthForm::acceptSinglePasswordFrame()
{
    if (!thread)
        return;
    TConnection* found = connection();
    if (!found)
        return;
    const bool save = simpleFrame->savePassword();
    const QString typed = simpleFrame->password();
    {
        QMutexLocker locker(found->recordLock);
        found->SavePass = save;
        if (!save)
            found->AutoLogin = false;
    }
    // A password the operator did not ask us to keep serves this login only.
    found->setPassword(save ? typed : QString());
    // The typed password always goes to this attempt, whether or not it was kept.
    TMyViewerAuthCredentials record;
    record.allow_interact = true;
    record.password = typed;
    thread->auth->beginAuth(record, TMyViewerAuth::AuthKindPassword);
}

void TAuthForm::acceptUsernamePasswordFrame()
{
    if (!thread)
        return;
    TConnection* found = connection();
    if (!found)
        return;
    const QString typed = userFrame->password();
    const bool save = userFrame->savePassword();
    {
        QMutexLocker locker(found->recordLock);
        found->my_user_save_password = save;
    }
    // With save off the stored user password is left as it is; only a ticked box overwrites it.
    if (save)
        found->setMyUserPassword(typed);
    TMyViewerAuthCredentials record;
    {
        QMutexLocker locker(found->recordLock);
        found->my_user_name = userFrame->userName();
        record.my_user_name = found->my_user_name;
    }
    record.allow_interact = true;
    record.need_my_user_name = true;
    record.my_user_password = typed;
    thread->auth->beginAuth(record, TMyViewerAuth::AuthKindUserPassword);
}

void TAuthForm::on_buttonBox_accepted()
{
    // Disabled at once so a second Enter cannot submit twice; updateUiState enables it again when
    // the dialogue is no longer busy.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // The operator sent these credentials on purpose; a refusal of the earlier ones no
    // longer holds them back.
    refusedState = 0;
    if (currentFrame == simpleFrame)
        acceptSinglePasswordFrame();
    else if (currentFrame == userFrame)
        acceptUsernamePasswordFrame();
    updateUiState();
}

void TAuthForm::on_buttonBox_rejected()
{
    close();
}

void TAuthForm::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape act only while the matching button is enabled, so a locked window ignores
    // Enter.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            on_buttonBox_accepted();
    } else if (event->key() == Qt::Key_Escape) {
        if (ui->buttonBox->button(QDialogButtonBox::Cancel)->isEnabled())
            on_buttonBox_rejected();
    }
    QMainWindow::keyPressEvent(event);
}

void TAuthForm::msgAuthNeedOTPHandler()
{
    if (!thread)
        return;
    TViewerAuthThread* asked = thread;
    // QPointer turns null if the dialog is destroyed while exec runs, so otp() is read only from a
    // live dialog.
    QPointer<TOTPRequestForm> dialog = new TOTPRequestForm(this);
    openDialog = dialog.data();
    ++nestedLoops;
    const int result = dialog->exec();
    --nestedLoops;
    openDialog = nullptr;
    QString typed;
    if (dialog) {
        typed = dialog->otp();
        delete dialog.data();
    }
    if (releasePending && nestedLoops == 0) {
        releasePending = false;
        deleteLater();
    }
    if (closing)
        return;
    // An accepted code goes to the thread that asked for it; a cancel sets state 80, whose row is
    // an error, and busy false so the window unlocks.
    if (result == QDialog::Accepted && thread == asked) {
        TMyMessage msg;
        msg.code = TMyViewerAuth::MsgOtp;
        msg.string_param = typed;
        thread->auth->sendMsgUI(msg);
        thread->auth->state = TMyViewerAuth::StateRequestSent;
    } else if (result != QDialog::Accepted && thread) {
        thread->auth->state = StateOtpRefused;
        thread->auth->busy = false;
    }
}

void TAuthForm::closeEvent(QCloseEvent* event)
{
    // closing makes the teardown run once however often close() is called; rejecting an open
    // dialog ends its nested loop, which then performs the pending release.
    if (!closing) {
        closing = true;
        reconnectTimer->stop();
        processorTimer->stop();
        // The window does not wait for its thread: the dialogue ends within one step
        // of its loop, and the connection manager releases the thread when it ends.
        if (thread) {
            thread->auth->abortRequested = true;
            thread->requestInterruption();
            thread = nullptr;
        }
        uid.clear();
        if (openDialog)
            openDialog->reject();
    }
    event->accept();
    QMainWindow::closeEvent(event);
    releaseWhenIdle();
}

// Deleting the window while a modal dialog's loop still runs inside one of its methods is put off:
// the method that ran the loop calls deleteLater once nestedLoops is back to 0.
void TAuthForm::releaseWhenIdle()
{
    if (nestedLoops > 0)
        releasePending = true;
    else
        deleteLater();
}

// The manager signals this for every auth thread, so the signal of any thread but the current one
// is ignored. The credentials are copied first, as doReconnect starts the next thread with them.
void TAuthForm::authThreadFinishedHandler(TViewerAuthThread& aThread)
{
    if (closing || &aThread != thread)
        return;
    credentials->assign(*aThread.auth->credentials);
    thread = nullptr;
    const int s = aThread.auth->state;
    // A host that admitted the viewer ends the login, whatever state the dialogue
    // had reached (it may have admitted it without any).
    if (aThread.authOk) {
        close();
        return;
    }
    if (s == StateNoMethods) {
        close();
        return;
    }
    QString text;
    if (s == TMyViewerAuth::StateConnecting) {
        text = tr("Unable to connect.");
    } else if (s == TMyViewerAuth::StatePreamble) {
        text = tr("Failed to initialize authorization process.");
    } else {
        // The host's last word (a refused password, for example) stays on screen.
        if (isRefusal(s))
            refusedState = s;
        const TStateRow* row = stateRow(s);
        if (row && row->error)
            text = stateText(s);
    }
    show();
    retryStep(text);
}

// attempts counts reconnects started by doReconnect: the first failure shows all MaxReconnects
// attempts left, and once attempts reaches MaxReconnects the window closes instead.
void TAuthForm::retryStep(QString text)
{
    if (attempts >= MaxReconnects) {
        close();
        return;
    }
    lockUI(true, true);
    text += QStringLiteral(" ") + tr("Attempts left:") + QStringLiteral(" ") +
            QString::number(MaxReconnects - attempts);
    setGuiState(text, false, true);
    reconnectTimer->start(ReconnectDelayMs);
    shownState = 0;
}

void TAuthForm::reconnectTimeoutHandler()
{
    doReconnect();
}

// The new thread's end arrives at authThreadFinishedHandler again, which closes the window or
// schedules the next retry.
void TAuthForm::doReconnect()
{
    if (closing || !connection())
        return;
    ++attempts;
    thread = GlobalViewer::ConnectionManager->createAndInitAuthThread(connectionId, credentials);
    thread->start();
}

// Interactive logins of the connection manager get this window.
TLoginWindowHook::TCreate TLoginWindowHook::create = [](TViewerAuthThread& thread,
                                                        const QString& connectionId) {
    // The manager gets only the window's uid; the window deletes itself once it closes.
    return TAuthForm::createLoginWindow(thread, connectionId)->uid;
};
