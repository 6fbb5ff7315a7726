#pragma once

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QThread>

#include <atomic>

class TTCPSocket;

// Carries whole messages over TLS on a connected socket in strict turns: after one
// exchange of version numbers the two sides alternately send a batch of messages
// or a marker that they have nothing to send.
//
// Wire (inside TLS, integers little-endian): version int32 70250, client first;
// then per turn a command int32 (10 batch, 20 nothing, 30 closing); a batch is
// per message an int64 length (>= 1) and the bytes, ended by an int64 0.
//
// Threads: the transport thread (run) does all socket I/O. The owner's thread
// calls sendMsg, readMsg and realCertificate and reads ready, errorCode and
// peerVersion; it may set closeRequested. Destroying the object stops the thread:
// interruption is requested, and the transport leaves any wait or blocking read
// within about 500 ms (it never waits for the socket's read time-out to stop).
// Locks: inLock guards inList and peerCertificate, outLock guards outList; neither
// is held during socket I/O and they are never held together.
class TOpenSSLMsgTransportThread : public QThread
{
    Q_OBJECT
public:
    // The number both sides send in the version exchange.
    static constexpr int ProtocolVersion = 70250;
    // Longest message a peer may announce; a longer one ends the transport with a
    // read error before anything is allocated for it.
    static constexpr qint64 MaxMessageLength = 104857600;

    static constexpr int ErrorNone = 0;
    static constexpr int ErrorSocket = 10;
    static constexpr int ErrorTls = 20;

    TOpenSSLMsgTransportThread(TTCPSocket& socket, bool serverRole, QByteArray& certificate,
                               QByteArray& privateKey);
    ~TOpenSSLMsgTransportThread() override;

    void sendMsg(QByteArray& message);
    bool readMsg(QByteArray& message);
    QByteArray realCertificate();

    TTCPSocket& socket;
    const bool serverRole;
    std::atomic<bool> ready{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<int> peerVersion{0};
    // How the transport ended, for owners that must tell an orderly close from a lost
    // link: 0 when the peer sent its close command or the owner stopped it; 10 when a
    // read or write failed or the peer hung up without its close command; 20 when TLS
    // did not come up. Read it, not the finished thread's interruption flag.
    std::atomic<int> errorCode{ErrorNone};

protected:
    void run() override;

private:
    // Ends the run: errorCode 10 unless the owner asked us to stop.
    void failSocket();
    // One read turn; false when the transport must end.
    bool readTurn();
    // One write turn; false when the transport must end.
    bool writeTurn();
    bool closeTurn();

    QByteArray certificate;
    QByteArray privateKey;
    QByteArray peerCertificate;
    QRecursiveMutex inLock;
    QRecursiveMutex outLock;
    QList<QByteArray> inList;
    QList<QByteArray> outList;
    qint64 lastBatchTick = 0;
};
