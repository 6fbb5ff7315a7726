/*
 * Runs a TCP listener on its own thread and turns each accepted descriptor into a session thread
 * that the subclass builds through newSession. startListening starts TListener and blocks on its
 * ready semaphore until the bind has succeeded or failed, so boundPort is known when it returns.
 * The listener polls in 50 ms waits and passes each descriptor to acceptConnection, which records
 * the new thread under threadLock, reaps finished ones and starts it. stopListening sets
 * stopRequested, joins the listener, then takes sessionThreads under the lock and joins and
 * deletes them outside it.
 */
#include "peers/loopback_server.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>

namespace {

// Hands accepted descriptors to the peer instead of making sockets in the listener
// thread, so each session makes its own socket on its own thread.
class TDescriptorServer : public QTcpServer
{
public:
    // Filled during waitForNewConnection and drained by the listener loop on the same thread, so
    // it needs no lock.
    QList<qintptr> accepted;

protected:
    // Overriding replaces QTcpServer's default, which would build a socket and queue it as a
    // pending connection; here the descriptor is only recorded.
    void incomingConnection(qintptr descriptor) override { accepted.append(descriptor); }
};

} // namespace

// The listener thread: binds, reports the port through ready, then accepts in
// 50 ms steps until the peer stops.
class TLoopbackServer::TListener : public QThread
{
public:
    explicit TListener(TLoopbackServer& server) : server(server) {}

    // Released once by run after listening and boundPort are written; startListening acquires it,
    // so it reads those plain fields only after they are set.
    QSemaphore ready;
    bool listening = false;
    quint16 boundPort = 0;

protected:
    void run() override
    {
        TDescriptorServer listener;
        listening = listener.listen(server.listenAddress, server.listenPort);
        // A failed bind reports port 0, which the repeat-call check in startListening reads as not
        // bound.
        boundPort = listening ? listener.serverPort() : 0;
        ready.release();
        if (!listening)
            return;
        while (!server.stopping()) {
            // The result is ignored: a timeout and a new connection both leave accepted holding
            // whatever arrived.
            listener.waitForNewConnection(50);
            for (qintptr descriptor : listener.accepted)
                server.acceptConnection(descriptor);
            // Cleared after dispatch so no descriptor is handed on twice.
            listener.accepted.clear();
        }
        listener.close();
    }

private:
    TLoopbackServer& server;
};

TLoopbackServer::TLoopbackServer(const QHostAddress& listenAddress, quint16 listenPort)
    : listenAddress(listenAddress), listenPort(listenPort)
{
}

TLoopbackServer::~TLoopbackServer()
{
    stopListening();
}

bool TLoopbackServer::startListening()
{
    if (listener)
        return boundPort != 0;
    // Reset so a stopped server can listen again; otherwise the new listener loop would end at
    // once.
    stopRequested = false;
    listener = new TListener(*this);
    listener->start();
    listener->ready.acquire();
    boundPort = listener->boundPort;
    if (!listener->listening) {
        // run has already returned after the failed bind; wait joins it before the delete.
        listener->wait();
        delete listener;
        listener = nullptr;
        return false;
    }
    return true;
}

void TLoopbackServer::stopListening()
{
    stopRequested = true;
    if (listener) {
        // Joining the listener first means no session can be added after the swap below.
        listener->wait();
        delete listener;
        listener = nullptr;
    }
    QList<QThread*> threads;
    {
        QMutexLocker locker(&threadLock);
        // Swapped out under the lock and joined outside it, so threadLock stays a leaf and
        // liveSessionCount is not held up by the waits.
        threads.swap(sessionThreads);
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
}

int TLoopbackServer::liveSessionCount() const
{
    QMutexLocker locker(&threadLock);
    int count = 0;
    for (QThread* thread : sessionThreads)
        count += thread->isFinished() ? 0 : 1;
    return count;
}

void TLoopbackServer::acceptConnection(qintptr descriptor)
{
    // Made before the lock is taken, so subclass code never runs under threadLock.
    QThread* thread = newSession(descriptor);
    QList<QThread*> ended;
    {
        QMutexLocker locker(&threadLock);
        // Release the threads of sessions that have ended.
        for (int i = sessionThreads.size() - 1; i >= 0; --i) {
            // Walking backward keeps the remaining indices valid as takeAt removes entries.
            if (sessionThreads[i]->isFinished())
                ended.append(sessionThreads.takeAt(i));
        }
        // Recorded before start, so stopListening, which swaps the list under the same lock, finds
        // and joins it.
        sessionThreads.append(thread);
    }
    for (QThread* old : ended) {
        old->wait();
        delete old;
    }
    thread->start();
}

bool waitForSessionBytes(QAbstractSocket& socket, qint64 count, const TLoopbackServer& server,
                         int idleTimeoutMs)
{
    QElapsedTimer idle;
    idle.start();
    qint64 lastAvailable = socket.bytesAvailable();
    while (socket.bytesAvailable() < count) {
        if (server.stopping() || idle.elapsed() >= idleTimeoutMs)
            return false;
        if (socket.state() != QAbstractSocket::ConnectedState)
            return socket.bytesAvailable() >= count;
        socket.waitForReadyRead(50);
        // Example: count 8 and idleTimeoutMs 1000; 4 bytes arriving at 900 ms restart the timer,
        // so the other 4 may take until about 1900 ms.
        if (socket.bytesAvailable() > lastAvailable) {
            lastAvailable = socket.bytesAvailable();
            idle.restart();
        }
    }
    return true;
}
