#pragma once

#include <QHostAddress>
#include <QList>
#include <QMutex>

#include <atomic>

class QAbstractSocket;
class QThread;

// The listening half that every test peer shares (test host, test ID server, test
// address-book server): a listener thread that binds, reports the port and accepts in
// 50 ms steps, and one thread per accepted connection, which the peer makes
// (newSession) and this base starts, joins and deletes. Threads of ended sessions are
// released at the next accept, so a long-running peer keeps only its live ones.
//
// Threads: the test's thread calls startListening and stopListening (the peer's start
// and stop); newSession runs on the listener thread; stopping() may be read anywhere.
// threadLock guards sessionThreads and is a leaf lock: newSession runs outside it.
// A peer calls stopListening in its own destructor, before its members go, because
// its session threads use them.
class TLoopbackServer
{
public:
    virtual ~TLoopbackServer();
    TLoopbackServer(const TLoopbackServer&) = delete;
    TLoopbackServer& operator=(const TLoopbackServer&) = delete;

    // The bound port (the asked one, or the one the system chose for 0); 0 before start.
    quint16 port() const { return boundPort; }
    // Set by stopListening; sessions end their loops when they see it.
    bool stopping() const { return stopRequested.load(); }
    // Sessions whose thread still runs.
    int liveSessionCount() const;

protected:
    TLoopbackServer(const QHostAddress& listenAddress, quint16 listenPort);

    // Starts listening; false when the address or port cannot be bound. A second call
    // while listening says whether the first bound.
    bool startListening();
    bool listening() const { return listener != nullptr; }
    // Ends the listener and every session thread and waits for them.
    void stopListening();
    // The thread (not started) that serves one accepted connection.
    virtual QThread* newSession(qintptr descriptor) = 0;

private:
    class TListener;
    friend class TListener;

    void acceptConnection(qintptr descriptor);

    const QHostAddress listenAddress;
    const quint16 listenPort;
    quint16 boundPort = 0;
    std::atomic<bool> stopRequested{false};
    TListener* listener = nullptr;

    mutable QMutex threadLock; // guards sessionThreads; a leaf
    QList<QThread*> sessionThreads;
};

// Waits in 50 ms steps until count bytes are buffered on a session's socket. False when
// the server stops, the other side closes first, or it sends nothing for idleTimeoutMs
// (every byte that arrives starts that time again).
bool waitForSessionBytes(QAbstractSocket& socket, qint64 count, const TLoopbackServer& server,
                         int idleTimeoutMs);
