#pragma once

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <memory>

class TConnection;
class TMyMessage;
class TMyViewerAuthCredentials;
class TTCPSocket;

// The viewer's side of the authentication dialogue inside the TLS stage of an
// authentication connection: message records go through the TLS batch transport,
// the object keeps the dialogue's state code, answers the host's version questions,
// sends the request and takes the session key.
//
// Silent mode answers the host's opening itself (host-key check, stored
// credentials). Interactive mode hands the opening and most other host messages to
// the authentication window through windowQueue; the window checks the host key,
// then calls beginAuth or queues its own messages with sendMsgUI.
//
// Threads: process, processPeerMessage and the handlers run on the authentication
// thread. The window (GUI thread) reads state, busy, authKind, credentials and the
// host certificate (hostCertificate), writes state, busy and abortRequested, and
// calls beginAuth, markHostKeyChecked, sendMsgUI and readMsgUI. The fields both
// threads touch are atomics; the queues have their own locks.
// Locks: dispatchLock is held while one host message is dispatched; a handler may
// take a connection's recordLock under it (never the reverse). windowQueueLock,
// hostQueueLock and certificateLock are leaves. The host certificate has a lock of
// its own so that the window's copy never waits for a dispatch in progress, and no
// comparison of host keys runs under a lock the authentication thread needs.
class TMyViewerAuth
{
public:
    using TConnectionRef = std::shared_ptr<TConnection>;

    // Methods of the host's mask and the request kinds.
    static constexpr int AuthKindPassword = 1;
    static constexpr int AuthKindUserPassword = 2;
    // The length of every session key.
    static constexpr int SessionKeyLength = 32;

    // State codes of the dialogue.
    static constexpr int StateCreated = 0;
    static constexpr int StateConnecting = 1;
    static constexpr int StatePreamble = 10;
    static constexpr int StateAccessGranted = 30;
    static constexpr int StateWaitingForUser = 90;
    static constexpr int StateRequestSent = 600;
    static constexpr int StateHostKeyDiffers = 10030;
    static constexpr int StateUnknownError = 10150;
    static constexpr int StateNoUsableMethod = 10160;

    // Message codes.
    static constexpr int MsgInit = 2;
    static constexpr int MsgRequest = 3;
    static constexpr int MsgError = 4;
    static constexpr int MsgWaitForUser = 5;
    static constexpr int MsgNeedVersion = 6;
    static constexpr int MsgKeyAck = 7;
    static constexpr int MsgVersion = 8;
    static constexpr int MsgVersionAck = 9;
    static constexpr int MsgSessionKey = 10;
    static constexpr int MsgNeedOtp = 11;
    static constexpr int MsgOtp = 12;
    static constexpr int MsgNtlmData = 14;
    static constexpr int MsgCustomCode = 15;

    TMyViewerAuth(QString connectionId, bool interactive);
    virtual ~TMyViewerAuth();
    TMyViewerAuth(const TMyViewerAuth&) = delete;
    TMyViewerAuth& operator=(const TMyViewerAuth&) = delete;

    void setAuthCredentials(TMyViewerAuthCredentials& creds);

    // Runs the TLS stage and the dialogue on an open socket until the dialogue ends.
    void process(TTCPSocket& socket);
    // Dispatches one host message; false ends the dialogue.
    bool processPeerMessage(TMyMessage& msg);

    bool beginAuth(TMyViewerAuthCredentials& creds, int kind);
    bool beginAuthNoUI(int kind);

    void sendMsgUI(TMyMessage& msg);
    bool readMsgUI(TMyMessage& msg);
    void clearInputMessages();
    void clearOutputMessages();

    // The host's certificate of this connection (PEM), empty before the TLS stage.
    QByteArray hostCertificate();
    // The window calls this once the operator or the stored copy accepted the host's
    // certificate; the silent opening does it itself. Without it no session key is
    // taken.
    void markHostKeyChecked() { hostKeyChecked = true; }

    // The host error code of message 4 as a state code.
    static int errorToState(int hostError, long long intParam);

    virtual bool msgAuthInitHandler(TMyMessage& msg);
    virtual bool msgAuthNeedVersionHandler(TMyMessage& msg);
    virtual bool msgAuthVersionHandler(TMyMessage& msg);
    virtual bool msgAuthSessionKeyHandler(TMyMessage& msg);
    virtual bool msgAuthErrorHandler(TMyMessage& msg);
    virtual bool msgAuthNeedOTPHandler(TMyMessage& msg);
    virtual bool msgAuthNTLMDataHandler(TMyMessage& msg);
    virtual bool msgAuthCustomCodeHandler(TMyMessage& msg);
    // Shared ownership, so that a connection deleted from the catalogue during the
    // login stays valid while a handler uses it.
    virtual TConnectionRef getConnectionById(QString id);
    virtual int calcAuthKind(const int& mask);

    std::atomic<bool> keyReceived{false};
    std::atomic<int> authKind{0};
    std::atomic<bool> busy{false};
    const bool interactive;
    std::atomic<bool> abortRequested{false};
    const QString connectionId;
    TMyViewerAuthCredentials* credentials; // owned
    std::atomic<int> state{StateCreated};
    // Set once the host's certificate matched (or became) the stored one.
    std::atomic<bool> hostKeyChecked{false};
    // Set once a request (message 3) was handed to the transport. A key that comes
    // in the same batch as the opening can therefore never be taken.
    std::atomic<bool> requestSent{false};

    QRecursiveMutex dispatchLock;
    QRecursiveMutex windowQueueLock;
    QRecursiveMutex hostQueueLock;
    QRecursiveMutex certificateLock;
    QList<TMyMessage*> windowQueue;
    QList<TMyMessage*> hostQueue;

protected:
    QByteArray peerCertificate; // guarded by certificateLock
};
