#pragma once

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include <functional>

#include "foundations/common_utils.h"

class QAction;
class QFrame;
class QKeyEvent;
class TConnection;
class TRenderFrame;
class TRenderThread;
class Ui_TRemoteScreenForm;

// The window that shows and controls the screen of one remote computer. It holds
// the screen frame, supervises at most one render thread at a time and reacts to
// the end of that thread: a re-login, the reconnect banner and a new thread 2 s
// later, or closing itself 1 s later.
//
// Threads: everything here runs on the GUI thread. The render thread's finished
// signal reaches the window queued (its context object is the thread object, which
// lives on the GUI thread); the frame's doResizeHostScreen likewise. The window
// shares only the frame with the render thread (the frame's own locks).
//
// It is always a top-level window of its own and deletes itself when closed. The
// connection is referred to only by its run-time id and looked up again each time.
class TRemoteScreenForm : public QMainWindow
{
    Q_OBJECT

public:
    // How long the window waits before a reconnect attempt, and before it closes
    // once the connection is found logged off or gone.
    static constexpr int ReconnectDelayMs = 2000;
    static constexpr int CloseDelayMs = 1000;

    // Tests replace the render thread by one that ends with a chosen result; empty:
    // a real TRenderThread. GUI thread only.
    using TRenderThreadFactory =
        std::function<TRenderThread*(const QString& connectionId, TRenderFrame* frame)>;
    static inline TRenderThreadFactory renderThreadFactory;

    // The X keysym XF86Switch_VT_12: what most X keymaps make of F12 with Ctrl and Alt
    // held, the keys of the Send Alt-Ctrl-Del shortcut.
    static constexpr quint32 ConsoleSwitchKey12 = 0x1008FE0C;

    // How long after a new colour depth the whole screen is asked for again.
    static constexpr int RefreshAfterColorDepthMs = 1000;

    // The settings of a connection that a running session takes over at once.
    struct TLiveSettings
    {
        unsigned int flags = 0;
        TCommonUtils::TVclPixelFormat colorDepth = TCommonUtils::pf16bit;
        static TLiveSettings of(const TConnection& connection);
    };

    // Opens the connection properties dialog for the one connection, with the
    // session window as parent, modally; true when the operator accepted it (the
    // connection then holds the edits). Empty: the settings action shows nothing.
    // GUI thread only.
    using TSettingsDialogHook = std::function<bool(TConnection& connection, QWidget* parent)>;
    static inline TSettingsDialogHook settingsDialogHook;

    TRemoteScreenForm(bool fullControl, QString connectionId, QWidget* parent = nullptr);
    ~TRemoteScreenForm() override;

    // Closes every session window still open and joins its render thread. Runs when
    // the event loop ends, so that no session thread outlives the application object.
    static void closeAllSessionWindows();
    static int openWindowCount();

    void makeConnectionToHost();
    void renderThreadFinishedHandler(TRenderThread& thread);
    void reConnectTimerHandler();
    void updateCaption();

    // View (see also the toolbar below).
    void createActionGroups();
    bool applyConnectionProperties();
    void setRenderMode(int mode);
    void updateRenderMode();
    void updateView();
    void updateCursorMode();
    void applyConnectionFlags();
    void applyConnectionColorDepth();
    // After an accepted edit of the connection: tells the host what changed between
    // before and after, then takes over the view settings and the caption.
    void applyEditedSettings(const TLiveSettings& before, const TLiveSettings& after);
    void processAdvancedMouseScroll(QPoint p);
    void advMouseScrollTimerHandler();
    void resizeHostScreenHandler();
    void restoreSizePolicyTimerHandler();

    // The hidden toolbar at the top centre and its handle.
    void createToolbar();
    void showToolbar(bool show);
    void alignToolbar();
    bool isMouseAtToolbar();
    void checkToolbarStateTimerHandler();
    void useActionHotkey(QAction* action);
    void syncToolbar();

    QSize sizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Read by tests and the developer tool.
    TRenderFrame* frame() const { return renderFrame; }
    TRenderThread* currentRenderThread() const { return renderThread; }
    bool isReconnectTimerActive() const { return reConnectTimer.isActive(); }
    bool isCloseTimerActive() const { return closeTimer.isActive(); }
    int currentRenderMode() const { return renderMode; }
    // The run-time id of the connection this window shows.
    const QString& sessionConnectionId() const { return connectionId; }
    bool isAdvMouseScrollActive() const { return advMouseScrollTimer.isActive(); }
    bool isToolbarShown() const;

public slots:
    void on_actRmNormal_triggered(bool checked);
    void on_actRmStretch_triggered(bool checked);
    void on_actSettings_triggered();
    void on_actFullControl_toggled(bool arg1);
    void on_actSendAltCtrlDel_triggered();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TConnection* connection() const;
    void fitToDesktop();
    // True when the key event is Ctrl+Alt+F12 as the X server hands it on, which it
    // then takes as the Send Alt-Ctrl-Del shortcut.
    bool takeConsoleSwitchKey(QKeyEvent& event);

    QString connectionId;
    TRenderFrame* renderFrame = nullptr;
    TRenderThread* renderThread = nullptr;
    QFrame* toolbarHandle = nullptr;
    QFrame* toolbar = nullptr;
    QTimer* checkToolbarStateTimer = nullptr;
    QTimer restoreSizePolicyTimer;
    QTimer advMouseScrollTimer;
    QTimer reConnectTimer;
    QTimer closeTimer;
    int renderMode = 1; // a TRenderFrame::RenderMode: ModeNormal until the record is read
    bool constProportions = true;
    bool advMouseScroll = false;
    bool closing = false;
    bool reloginDone = false;
    // The console-switch key was seen pressed: its release is not a second shortcut.
    bool consoleSwitchKeyDown = false;
    Ui_TRemoteScreenForm* ui = nullptr;
};
