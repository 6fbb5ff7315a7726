/*
 * Shows one remote session in its own top-level window. A TRenderFrame inside a scroll area draws
 * the host screen, and a TRenderThread, created while the connection is logged on, carries the
 * session. When that thread finishes, renderThreadFinishedHandler uses its result to choose a
 * relogin with reconnect, a reconnect, or a delayed close, all through single-shot timers that
 * closeEvent stops. A thin handle at the top edge unfolds a toolbar on hover, and a one-second
 * timer folds it once the pointer leaves. Every window is kept in a static list so that
 * aboutToQuit can close and delete them.
 */
#include "session/fm_remote_screen_form.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QMutexLocker>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <cmath>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "session/fr_render_frame.h"
#include "session/input_event.h"
#include "session/render_thread.h"
#include "session/screen_stream_codes.h"
#include "ui_fm_remote_screen_form.h"

namespace {

// Every session window alive, so that the end of the program can close them.
QList<TRemoteScreenForm*>& liveWindows()
{
    static QList<TRemoteScreenForm*> windows;
    return windows;
}

bool quitHookInstalled = false;

} // namespace

// The parent argument is ignored: the window is top-level and deletes itself when closed.
TRemoteScreenForm::TRemoteScreenForm(bool fullControl, QString connectionId, QWidget* /*parent*/)
    : QMainWindow(nullptr), connectionId(std::move(connectionId)), ui(new Ui_TRemoteScreenForm)
{
    ui->setupUi(this);
    createActionGroups();
    setAttribute(Qt::WA_DeleteOnClose);
    liveWindows().append(this);
    // The quit hook is connected only once per process and serves every window.
    if (!quitHookInstalled && QCoreApplication::instance()) {
        // Session threads decrypt into and signal the GUI: they must be joined
        // while the application object still exists.
        quitHookInstalled = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                QCoreApplication::instance(), &TRemoteScreenForm::closeAllSessionWindows);
    }

    // Runs only while the toolbar is unfolded, checking once a second whether the pointer has left
    // it.
    checkToolbarStateTimer = new QTimer(this);
    checkToolbarStateTimer->setInterval(1000);
    connect(checkToolbarStateTimer, &QTimer::timeout, this,
            &TRemoteScreenForm::checkToolbarStateTimerHandler);
    connect(&advMouseScrollTimer, &QTimer::timeout, this,
            &TRemoteScreenForm::advMouseScrollTimerHandler);

    renderFrame = new TRenderFrame(this);
    renderFrame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* contentsLayout = new QHBoxLayout(ui->scrollAreaWidgetContents);
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    contentsLayout->addWidget(renderFrame);
    ui->scrollArea->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    toolbarHandle = new QFrame(this);
    toolbarHandle->setFrameShape(QFrame::Panel);
    toolbarHandle->setFrameShadow(QFrame::Raised);
    toolbarHandle->setAutoFillBackground(true);
    toolbarHandle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A 100 by 7 strip centred on the top edge; showToolbar later sets its width from the
    // toolbar's.
    toolbarHandle->setGeometry(width() / 2 - 50, 0, 100, 7);
    toolbarHandle->show();
    toolbarHandle->raise();
    // Filters on the handle (hover), the window and the frame (keys, mouse moves) and the viewport
    // (wheel) all go through eventFilter.
    toolbarHandle->installEventFilter(this);
    installEventFilter(this);
    renderFrame->installEventFilter(this);
    ui->scrollArea->viewport()->installEventFilter(this);

    // Queued, so a resize request from the frame is handled after the event that caused it.
    connect(renderFrame, &TRenderFrame::doResizeHostScreen, this,
            &TRemoteScreenForm::resizeHostScreenHandler, Qt::QueuedConnection);

    restoreSizePolicyTimer.setSingleShot(true);
    restoreSizePolicyTimer.setInterval(500);
    connect(&restoreSizePolicyTimer, &QTimer::timeout, this,
            &TRemoteScreenForm::restoreSizePolicyTimerHandler);
    closeTimer.setSingleShot(true);
    closeTimer.setInterval(CloseDelayMs);
    connect(&closeTimer, &QTimer::timeout, this, &QWidget::close);
    reConnectTimer.setSingleShot(true);
    reConnectTimer.setInterval(ReconnectDelayMs);
    connect(&reConnectTimer, &QTimer::timeout, this, &TRemoteScreenForm::reConnectTimerHandler);

    // The properties are read before the toolbar is built and synced, so the mode menu starts on
    // the connection's mode.
    applyConnectionProperties();
    createToolbar();
    syncToolbar();
    renderFrame->show();
    // Keys typed into the window go to the remote screen without a click first.
    setFocusProxy(renderFrame);
    renderFrame->setFocus();
    updateRenderMode();

    ui->actFullControl->setChecked(fullControl);
    // setChecked(false) on an unchecked action emits nothing; the frame starts
    // without full control, so both states agree either way.
    renderFrame->fullControl = fullControl;

    updateCaption();
    // The session starts from the constructor; a connection that is not logged on leaves the
    // window without a thread.
    makeConnectionToHost();
}

TRemoteScreenForm::~TRemoteScreenForm()
{
    liveWindows().removeAll(this);
    if (renderThread) {
        // The thread ends its own reader and writer and breaks their pending reads
        // on its way out, so this wait is short. Deleting the object also discards
        // an end reaction still queued for it.
        renderThread->requestStop();
        renderThread->wait();
        delete renderThread;
        renderThread = nullptr;
    }
    delete ui;
}

void TRemoteScreenForm::closeAllSessionWindows()
{
    // Iterates a copy, because closing and deleting a window removes it from the list.
    const QList<TRemoteScreenForm*> windows = liveWindows();
    for (TRemoteScreenForm* window : windows) {
        QPointer<TRemoteScreenForm> guard(window);
        window->close();
        // The event loop that would run the deferred delete has ended: delete now.
        if (guard)
            delete window;
    }
}

int TRemoteScreenForm::openWindowCount()
{
    return liveWindows().size();
}

TConnection* TRemoteScreenForm::connection() const
{
    if (!GlobalViewer::ConnectionManager)
        return nullptr;
    return GlobalViewer::ConnectionManager->getConnectionById(connectionId);
}

void TRemoteScreenForm::makeConnectionToHost()
{
    TConnection* c = connection();
    // At most one render thread per window, and none unless the connection is logged on.
    if (!c || !c->loggedOn || renderThread)
        return;
    // When renderThreadFactory is set it supplies the thread; a null result leaves the window
    // without a session.
    TRenderThread* thread = renderThreadFactory ? renderThreadFactory(connectionId, renderFrame)
                                                : new TRenderThread(connectionId, renderFrame);
    if (!thread)
        return;
    renderThread = thread;
    // The thread object is the context, so the lambda runs on the GUI thread and is dropped if the
    // destructor deletes the thread first.
    connect(thread, &QThread::finished, thread, [this, thread]() {
        // The field is cleared only while it still names this thread.
        if (renderThread == thread)
            renderThread = nullptr;
        renderThreadFinishedHandler(*thread);
        thread->deleteLater();
    });
    thread->start();
}

void TRemoteScreenForm::renderThreadFinishedHandler(TRenderThread& thread)
{
    // An established session re-arms the single relogin allowed for a later authentication
    // failure.
    if (thread.established)
        reloginDone = false;
    // A window that is closing ignores the result; its destructor joins the thread.
    if (closing)
        return;
    TConnection* c = connection();
    if (!c) {
        closeTimer.start();
        return;
    }
    if (c->loggedOffOnRequest) {
        // The session ended because the connection was logged off on request: any
        // login from here would undo what was asked for.
        closeTimer.start();
        return;
    }
    // A host status of 1 stays the result even when the link broke after it: the host
    // chose to announce it, so it leads, like every code but 2 and 6, to one silent
    // login and closing, never to retries.
    switch (thread.resultCode) {
    case SessionResult::AuthenticationNeeded:
        // Only the first AuthenticationNeeded after an established session logs in again; later
        // ones only show the banner and retry.
        if (!reloginDone) {
            reloginDone = true;
            GlobalViewer::ConnectionManager->tryLogin(*c, -1, true, true, nullptr);
        }
        renderFrame->showReconnectBanner();
        reConnectTimer.start();
        break;
    case SessionResult::LinkFailed:
        // A broken link is retried only while the connection is still logged on; otherwise the
        // window closes.
        if (c->loggedOn) {
            renderFrame->showReconnectBanner();
            reConnectTimer.start();
        } else {
            closeTimer.start();
        }
        break;
    default:
        GlobalViewer::ConnectionManager->tryLogin(*c, 0, false, false, nullptr);
        closeTimer.start();
        break;
    }
}

void TRemoteScreenForm::reConnectTimerHandler()
{
    if (closing)
        return;
    TConnection* c = connection();
    // The reconnect also needs the connection to be logged on still, otherwise the window closes.
    if (c && c->loggedOn)
        makeConnectionToHost();
    else
        closeTimer.start();
}

void TRemoteScreenForm::updateCaption()
{
    TConnection* c = connection();
    if (!c)
        return;
    QString caption;
    {
        QMutexLocker locker(c->recordLock);
        caption = c->Caption;
    }
    const QString mode = ui->actFullControl->isChecked() ? tr("[Control]") : tr("[View]");
    setWindowTitle(tr("%1 %2").arg(caption, mode));
}

void TRemoteScreenForm::closeEvent(QCloseEvent* event)
{
    // With closing set, a finished thread or a timer still queued changes nothing.
    closing = true;
    reConnectTimer.stop();
    closeTimer.stop();
    // Start winding the session down now; the destructor joins it.
    if (renderThread)
        renderThread->requestStop();
    if (TConnection* c = connection()) {
        // The connection is logged off only when it asks for that on disconnect.
        if (c->logoff_on_disconnect)
            GlobalViewer::ConnectionManager->logoffConnection(*c);
    }
    event->accept();
    QMainWindow::closeEvent(event);
}

// --- view ---------------------------------------------------------------------------

void TRemoteScreenForm::createActionGroups()
{
    auto* group = new QActionGroup(this);
    // Exclusive: checking one view mode unchecks the other.
    group->setExclusive(true);
    group->addAction(ui->actRmNormal);
    group->addAction(ui->actRmStretch);
}

bool TRemoteScreenForm::applyConnectionProperties()
{
    TConnection* c = connection();
    if (!c)
        return false;
    renderMode = c->RenderMode;
    constProportions = c->ConstProportions;
    advMouseScroll = c->AdvMouseSroll;
    updateRenderMode();
    updateCursorMode();
    return true;
}

void TRemoteScreenForm::setRenderMode(int mode)
{
    renderMode = mode;
}

void TRemoteScreenForm::updateRenderMode()
{
    if (!renderFrame)
        return;
    int mode = renderMode;
    if (TConnection* c = connection()) {
        // An invalid mode stored on the connection is reset on the connection itself, so later
        // reads agree.
        if (c->RenderMode != TRenderFrame::ModeNormal && c->RenderMode != TRenderFrame::ModeStretch)
            c->RenderMode = TRenderFrame::ModeNormal;
        mode = c->RenderMode;
    }
    if (mode != TRenderFrame::ModeNormal && mode != TRenderFrame::ModeStretch)
        mode = TRenderFrame::ModeNormal;
    setRenderMode(mode);
    const Qt::ScrollBarPolicy policy =
        mode == TRenderFrame::ModeNormal ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    ui->scrollArea->setHorizontalScrollBarPolicy(policy);
    ui->scrollArea->setVerticalScrollBarPolicy(policy);
    renderFrame->setRenderMode(mode);
    updateView();
}

void TRemoteScreenForm::updateView()
{
    if (!renderFrame || !renderFrame->isVisible())
        return;
    renderFrame->adjustSize();
    const int hostWidth = renderFrame->hostScreenWidth;
    const int hostHeight = renderFrame->hostScreenHeight;
    if (renderMode == TRenderFrame::ModeNormal) {
        // In normal mode the frame takes the host's pixel size and the scroll area scrolls over
        // it.
        renderFrame->setFixedSize(hostWidth, hostHeight);
        renderFrame->adjustSize();
    } else if (renderMode == TRenderFrame::ModeStretch) {
        int w = ui->scrollArea->width();
        int h = ui->scrollArea->height();
        // Before the first configuration there is no ratio: the frame fills the area.
        if (constProportions && hostWidth > 0 && hostHeight > 0 && w > 0 && h > 0) {
            // For example, a 1920x1080 host in a 1600x800 area has r of about 1.78 and an area
            // ratio of 2.0, so w becomes 1422 and the frame is 1422x800.
            const float r = float(hostWidth) / float(hostHeight);
            if (float(w) / float(h) > r)
                w = int(std::lround(r * float(h)));
            else
                h = int(std::lround(float(w) / r));
        }
        renderFrame->setFixedSize(w, h);
    }
}

void TRemoteScreenForm::updateCursorMode()
{
    if (!renderFrame)
        return;
    if (TConnection* c = connection())
        renderFrame->applyCursorMode(c->LocalCursorMode, c->RemoteCursorMode);
}

TRemoteScreenForm::TLiveSettings TRemoteScreenForm::TLiveSettings::of(const TConnection& connection)
{
    TLiveSettings settings;
    // Only flags and colour depth are compared after the settings dialog.
    settings.flags = connection.Flags;
    settings.colorDepth = connection.ColorDepth;
    return settings;
}

void TRemoteScreenForm::applyConnectionFlags()
{
    TConnection* c = connection();
    if (!renderFrame || !c)
        return;
    renderFrame->addEvent(
        *new TMyInputEvent(TMyInputEvent::SessionOptions, 0, 0, 0, qint32(c->Flags)));
}

void TRemoteScreenForm::applyConnectionColorDepth()
{
    TConnection* c = connection();
    if (!renderFrame || !c)
        return;
    renderFrame->addEvent(*new TMyInputEvent(TMyInputEvent::ColorDepth, 0, 0, 0,
                                             TCommonUtils::pixelFormatToInt(c->ColorDepth)));
    // The guard skips the delayed refresh if the frame is gone when the timer fires.
    QPointer<TRenderFrame> frameGuard(renderFrame);
    QTimer::singleShot(RefreshAfterColorDepthMs, this, [frameGuard]() {
        if (frameGuard)
            frameGuard->updateRemoteScreen();
    });
}

void TRemoteScreenForm::processAdvancedMouseScroll(QPoint p)
{
    bool scrolled = false;
    if (renderFrame && advMouseScroll && renderMode == TRenderFrame::ModeNormal &&
        renderFrame->rect().contains(p)) {
        const QPoint q = renderFrame->mapTo(ui->scrollArea, p);
        const auto step = [&scrolled](QScrollBar* bar, int pos, int extent) {
            // A bar whose minimum is not 0, or whose maximum is 0 (nothing to scroll), is left
            // alone.
            if (bar->minimum() != 0 || bar->maximum() == 0)
                return;
            // The edge band is one fifth of the extent. For a 1000-pixel width the band is 200, so
            // a pointer beyond 800 scrolls right by 7 and one below 200 scrolls left by 7.
            const int band = extent / 5;
            if (pos > extent - band && bar->value() < bar->maximum()) {
                bar->setValue(bar->value() + 7);
                scrolled = true;
            }
            if (pos < band && bar->value() > 0) {
                bar->setValue(bar->value() - 7);
                scrolled = true;
            }
        };
        step(ui->scrollArea->horizontalScrollBar(), q.x(), ui->scrollArea->width());
        step(ui->scrollArea->verticalScrollBar(), q.y(), ui->scrollArea->height());
    }
    // While the pointer stays in a band, the timer repeats the step every 10 ms from the cursor
    // position, so scrolling goes on without mouse moves; it stops once nothing scrolls.
    if (scrolled && !advMouseScrollTimer.isActive()) {
        advMouseScrollTimer.setInterval(10);
        advMouseScrollTimer.start();
    } else if (!scrolled) {
        advMouseScrollTimer.stop();
    }
}

void TRemoteScreenForm::advMouseScrollTimerHandler()
{
    if (renderFrame)
        processAdvancedMouseScroll(renderFrame->mapFromGlobal(QCursor::pos()));
    else
        advMouseScrollTimer.stop();
}

void TRemoteScreenForm::resizeHostScreenHandler()
{
    if (!renderFrame)
        return;
    updateView();
    if (renderMode == TRenderFrame::ModeNormal) {
        // The scroll area is briefly pinned to the frame size so that adjustSize grows the window
        // to show the whole host screen; restoreSizePolicyTimer releases it 500 ms later.
        ui->scrollArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        ui->scrollArea->setMinimumSize(renderFrame->size());
        adjustSize();
        restoreSizePolicyTimer.start();
    }
}

void TRemoteScreenForm::restoreSizePolicyTimerHandler()
{
    ui->scrollArea->setMinimumSize(0, 0);
    ui->scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // fitToDesktop runs another 500 ms later and shrinks the grown window to the screen.
    QTimer::singleShot(500, this, &TRemoteScreenForm::fitToDesktop);
}

void TRemoteScreenForm::fitToDesktop()
{
    if (!renderFrame || !renderFrame->isVisible() || renderMode != TRenderFrame::ModeNormal)
        return;
    QScreen* screen = this->screen();
    if (!screen)
        return;
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const QRect available = screen->availableGeometry();
    if (width() > available.width()) {
        move(available.left(), y());
        resize(available.width(), height());
    }
    if (height() > available.height()) {
        move(x(), available.top());
        // The title bar height is taken off, so the framed window fits the available height.
        resize(width(), available.height() - titleBar);
    }
}

QSize TRemoteScreenForm::sizeHint() const
{
    if (renderMode != TRenderFrame::ModeNormal || !renderFrame || !renderFrame->isVisible())
        return QSize(-1, -1);
    QSize hint = renderFrame->size();
    const QScreen* screen = this->screen();
    if (!screen)
        return QSize(-1, -1);
    const QSize available = screen->availableSize();
    bool larger = false;
    if (hint.width() > available.width()) {
        hint.setWidth(available.width());
        larger = true;
    }
    if (hint.height() > available.height()) {
        hint.setHeight(available.height());
        larger = true;
    }
    // For example, a 2560x1440 frame on a 1920x1040 available area gives a 1920x1040 hint.
    return larger ? hint : QSize(-1, -1);
}

void TRemoteScreenForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // The handle and the toolbar are re-centred on the new width.
    alignToolbar();
    updateView();
}

// --- toolbar ------------------------------------------------------------------------

void TRemoteScreenForm::createToolbar()
{
    if (toolbar)
        return;
    toolbar = new QFrame(this);
    toolbar->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(toolbar);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* fullControlButton = new QToolButton(toolbar);
    fullControlButton->setDefaultAction(ui->actFullControl);
    layout->addWidget(fullControlButton);
    auto* settingsButton = new QToolButton(toolbar);
    settingsButton->setDefaultAction(ui->actSettings);
    layout->addWidget(settingsButton);
    auto* menuButton = new QToolButton(toolbar);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setToolTip(tr("Menu"));
    menuButton->setIcon(QIcon(QStringLiteral(":/images/menu-vertical-filled-24.svg")));
    auto* menu = new QMenu(this);
    menu->addSection(tr("View mode"));
    menu->addAction(ui->actRmNormal);
    menu->addAction(ui->actRmStretch);
    menu->addSeparator();
    menu->addAction(ui->actSendAltCtrlDel);
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);

    // The action is added to the frame, so its shortcut works while the frame has focus.
    useActionHotkey(ui->actSendAltCtrlDel);
    toolbar->adjustSize();
    // The toolbar starts folded, with only the handle visible.
    showToolbar(false);
}

void TRemoteScreenForm::showToolbar(bool show)
{
    if (!toolbar || !toolbarHandle)
        return;
    // A toolbar up to 201 pixels wide gets a 100-pixel handle; a 300-pixel toolbar gets a
    // 150-pixel one.
    toolbarHandle->setFixedWidth(toolbar->width() <= 201 ? 100 : toolbar->width() / 2);
    alignToolbar();
    toolbarHandle->setVisible(!show);
    toolbar->setVisible(show);
    if (show)
        toolbar->raise();
    else
        toolbarHandle->raise();
    toolbar->adjustSize();
}

void TRemoteScreenForm::alignToolbar()
{
    if (toolbarHandle)
        toolbarHandle->move(width() / 2 - toolbarHandle->width() / 2, 0);
    if (toolbar)
        toolbar->move(width() / 2 - toolbar->width() / 2, 0);
}

bool TRemoteScreenForm::isToolbarShown() const
{
    return toolbar && !toolbar->isHidden();
}

bool TRemoteScreenForm::isMouseAtToolbar()
{
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    // The toolbar's buttons are its direct children, so hovering over a button counts as hovering
    // over the toolbar.
    return under && toolbar && (under == toolbar || under->parentWidget() == toolbar);
}

void TRemoteScreenForm::checkToolbarStateTimerHandler()
{
    if (isMouseAtToolbar())
        return;
    checkToolbarStateTimer->stop();
    showToolbar(false);
}

void TRemoteScreenForm::useActionHotkey(QAction* action)
{
    if (renderFrame && action)
        renderFrame->addAction(action);
}

void TRemoteScreenForm::syncToolbar()
{
    TConnection* c = connection();
    if (!c)
        return;
    if (c->RenderMode == TRenderFrame::ModeNormal)
        ui->actRmNormal->setChecked(true);
    else if (c->RenderMode == TRenderFrame::ModeStretch)
        ui->actRmStretch->setChecked(true);
}

bool TRemoteScreenForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == toolbarHandle && event->type() == QEvent::Enter) {
        showToolbar(true);
        checkToolbarStateTimer->start();
    }
    // Key events from any filtered object land here, whether they come from the window or the
    // frame.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (takeConsoleSwitchKey(*keyEvent))
            return true;
        if (keyEvent->key() == Qt::Key_Tab) {
            // Tab goes to the remote computer instead of moving the focus.
            keyEvent->accept();
            if (renderFrame) {
                if (event->type() == QEvent::KeyPress)
                    renderFrame->keyPressEvent(keyEvent);
                else
                    renderFrame->keyReleaseEvent(keyEvent);
            }
            return true;
        }
    }
    if (watched == renderFrame && event->type() == QEvent::MouseMove) {
        auto* mouseEvent = static_cast<QMouseEvent*>(event);
        processAdvancedMouseScroll(mouseEvent->localPos().toPoint());
    }
    // A wheel event on the viewport is consumed, so the scroll area never scrolls by wheel.
    if (watched == ui->scrollArea->viewport() && event->type() == QEvent::Wheel)
        return true;
    return QMainWindow::eventFilter(watched, event);
}

bool TRemoteScreenForm::takeConsoleSwitchKey(QKeyEvent& event)
{
    const bool press = event.type() == QEvent::KeyPress;
    // Other keys pass on unchanged, but an F12 release still clears the down flag.
    if (event.nativeVirtualKey() != ConsoleSwitchKey12) {
        // F12 let go after Ctrl or Alt comes as plain F12: the press has ended.
        if (!press && event.key() == Qt::Key_F12)
            consoleSwitchKeyDown = false;
        return false;
    }
    // Most X servers keep Ctrl+Alt+F12 for themselves: a desktop switches consoles,
    // Xvfb swallows the press and hands on only the release, as this key. Pressed or
    // released, it counts once as the shortcut.
    const Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::AltModifier;
    const bool wasDown = consoleSwitchKeyDown;
    consoleSwitchKeyDown = press;
    event.accept();
    // Without both Ctrl and Alt held, or on auto-repeat, the key is still swallowed but triggers
    // nothing.
    if ((event.modifiers() & held) != held || event.isAutoRepeat())
        return true;
    // A press with Ctrl+Alt triggers once and its matching release does not (wasDown is true); a
    // release with no press seen before (wasDown false) triggers once.
    if (press || !wasDown)
        ui->actSendAltCtrlDel->trigger();
    return true;
}

// --- actions ------------------------------------------------------------------------

void TRemoteScreenForm::on_actRmNormal_triggered(bool checked)
{
    // Only the newly checked action of the exclusive group acts.
    if (!checked)
        return;
    if (TConnection* c = connection()) {
        c->RenderMode = TRenderFrame::ModeNormal;
        updateRenderMode();
    }
}

void TRemoteScreenForm::on_actRmStretch_triggered(bool checked)
{
    if (!checked)
        return;
    if (TConnection* c = connection()) {
        c->RenderMode = TRenderFrame::ModeStretch;
        updateRenderMode();
    }
}

void TRemoteScreenForm::on_actSettings_triggered()
{
    TConnection* c = connection();
    if (!c || !settingsDialogHook)
        return;
    const TLiveSettings before = TLiveSettings::of(*c);
    // A false return means the dialog was cancelled, so nothing is applied.
    if (!settingsDialogHook(*c, this))
        return;
    // The dialog ran its own event loop: the connection may be gone meanwhile.
    c = connection();
    if (!c)
        return;
    applyEditedSettings(before, TLiveSettings::of(*c));
}

void TRemoteScreenForm::applyEditedSettings(const TLiveSettings& before, const TLiveSettings& after)
{
    // Flags and colour depth are sent to the host only when they changed; the view properties are
    // always applied again.
    if (after.flags != before.flags)
        applyConnectionFlags();
    if (after.colorDepth != before.colorDepth)
        applyConnectionColorDepth();
    applyConnectionProperties();
    // The dialog can change the view mode too; the menu shows the one in use.
    syncToolbar();
    updateCaption();
}

void TRemoteScreenForm::on_actFullControl_toggled(bool arg1)
{
    // The frame's fullControl follows the action, and the caption shows the mode.
    if (renderFrame)
        renderFrame->fullControl = arg1;
    updateCaption();
}

void TRemoteScreenForm::on_actSendAltCtrlDel_triggered()
{
    if (renderFrame)
        renderFrame->sendSasSequence();
}
