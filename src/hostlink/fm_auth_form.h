#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

class QCloseEvent;
class QDialog;
class QKeyEvent;
class QTimer;
class TConnection;
class TLogonSimplePwdFrame;
class TLogonUserPwdFrame;
class TMyMessage;
class TMyViewerAuthCredentials;
class TViewerAuthThread;
class Ui_TAuthForm;

// The window of one interactive login. Created hidden together with the
// authentication thread; a 500 ms poll turns the protocol object's state code into
// text and shows the window only when the operator is needed. It takes over the
// host's opening message: checks the host key against the stored one (asking the
// operator when they differ), picks the credential frame, submits saved
// credentials by itself, asks for a one-time password when the host wants one, and
// after a failed thread starts up to five reconnects 3000 ms apart.
//
// Threads: everything here runs on the GUI thread. The protocol object is shared
// with the authentication thread: the window reads and writes its atomic state,
// busy and abortRequested, copies the host certificate through hostCertificate()
// and uses its queues. The connection's fields are read and written under its
// recordLock, never held while a dialog is open or while waiting for anything.
//
// Lifetime: the window never waits for its thread. Closing asks the dialogue to
// stop and forgets the thread, whose owner (the connection manager) releases it
// when it ends; the closed window releases itself, but never from inside one of its
// own modal dialogs.
class TAuthForm : public QMainWindow
{
    Q_OBJECT

public:
    TAuthForm(TViewerAuthThread& thread, QString connectionId, QWidget* parent);
    ~TAuthForm() override;
    TAuthForm(const TAuthForm&) = delete;
    TAuthForm& operator=(const TAuthForm&) = delete;

    // The interactive login's window (parent: the main window), already connected
    // to the connection manager's authThreadFinished.
    static TAuthForm* createLoginWindow(TViewerAuthThread& thread, const QString& connectionId);

    // One row of the state table.
    struct TStateRow
    {
        int state;
        const char* text; // translated in the context "TAuthForm"
        bool busy;
        bool error;
        bool show;
    };
    // The row of a state code; null for codes that leave the display unchanged.
    static const TStateRow* stateRow(int state);
    static QString stateText(int state);

    void lockUI(bool lock, bool force);
    void setGuiState(QString text, bool busy, bool error);
    void updateUiState();
    void processMsg(TMyMessage& msg);
    void msgAuthInitHandler();
    void msgAuthNeedOTPHandler();
    int getAuthKind();
    void displayAuthFrame();
    void hideAllFrames();
    void showFrame(QWidget* frame);
    void showSinglePasswordFrame();
    void showUsernamePasswordFrame();
    void autoStartAuth();
    void acceptSinglePasswordFrame();
    void acceptUsernamePasswordFrame();
    void doReconnect();

    static constexpr int ReconnectDelayMs = 3000;
    static constexpr int PollIntervalMs = 500;
    static constexpr int MaxReconnects = 5;

    TViewerAuthThread* thread; // not owned; null once its finish was handled
    const QString connectionId;
    int attempts = 0;
    QTimer* reconnectTimer;                // owned
    QTimer* processorTimer;                // owned
    TMyViewerAuthCredentials* credentials; // owned
    int shownState = 0;
    QWidget* currentFrame = nullptr;
    bool uiLocked = false;
    bool closing = false;
    QList<QWidget*> frames;
    QString uid;
    TLogonSimplePwdFrame* simpleFrame;
    TLogonUserPwdFrame* userFrame;
    Ui_TAuthForm* ui; // owned

    // Saved credentials go out by themselves only when the stored host key was
    // confirmed (not after "No" to a changed key) and the host has not refused them.
    bool autoSubmitAllowed = true;
    // The refusal (10010 or 10090) the host gave the credentials last submitted;
    // 0 when none. Reconnects show it again instead of resubmitting the same password.
    int refusedState = 0;

public slots:
    void authThreadFinishedHandler(TViewerAuthThread& aThread);
    void reconnectTimeoutHandler();
    void processorTimeoutHandler();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TConnection* connection();
    void retryStep(QString text);
    // Releases the closed window once no modal dialog of its own is running.
    void releaseWhenIdle();

    // The modal question of this window that is open, if any.
    QPointer<QDialog> openDialog;
    int nestedLoops = 0;
    bool releasePending = false;
};
