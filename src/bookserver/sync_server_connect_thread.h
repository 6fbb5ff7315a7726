#pragma once

#include <QString>
#include <QThread>

class TOpenSSLMsgTransportThread;
class TSyncServerConnect;
class TTCPSocket;

// Carries one connection to an address-book server: TCP connect, the plain version
// exchange, TLS through the batch transport, then a pump between the transport and
// the record's two queues until it is told to stop or the link ends. It interprets
// no message; how the connection ended is left in the record's lastError.
//
// Threads: created and started on the GUI thread by TSyncServerConnect::connectToServer,
// which also stops it (requestInterruption) and releases it after it finished. run()
// owns the socket and the transport and destroys both before it returns. It touches
// the record only through: lastError (atomic); serverVersion, presentedCertificate and
// inQueue under the record lock, taken blocking; outQueue only after a zero-time-out
// tryLock of that lock, so the GUI thread holding it costs a pump turn, never a wait.
// host and port are copied on the GUI thread when the thread object is made.
class TSyncServerConnectThread : public QThread
{
public:
    static constexpr int ConnectTimeoutMs = 10000;
    // The server's plain-stage reply is 1 to this many bytes.
    static constexpr qint64 MaxVersionReplyLength = 1048576;
    // The server must be newer than this.
    static constexpr int MinServerVersionExclusive = 69159;
    // The kind the viewer gives itself in its version record on this link.
    static constexpr int ViewerKind = 6;
    static constexpr int PumpIntervalMs = 150;
    static constexpr int ReadyPollMs = 10;

    explicit TSyncServerConnectThread(TSyncServerConnect& record);
    ~TSyncServerConnectThread() override;

    // The TLS stage on a socket whose plain stage succeeded; false when the tail
    // integer cannot be read or the transport never becomes ready.
    bool runOpenSSLProcessor(TTCPSocket& socket);

    // The port used: the record's, or the default when it is 0.
    int effectivePort() const { return port; }

protected:
    void run() override;

private:
    // The plain stage; false when the connection must end (lastError set as needed).
    bool exchangeVersions(TTCPSocket& socket);
    // Moves every received unit of the transport into the record's inQueue.
    void takeReceived(TOpenSSLMsgTransportThread& transport);
    // Hands the record's outQueue to the transport when the record lock is free.
    void sendQueued(TOpenSSLMsgTransportThread& transport);
    void log(const QString& text);

    TSyncServerConnect& record;
    const QString host;
    const int port;
};
