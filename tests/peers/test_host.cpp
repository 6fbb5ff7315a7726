#include "peers/test_host.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>

#include "peers/test_host_session.h"

namespace {

// Hands accepted descriptors to the host instead of making sockets in the listener
// thread, so each session makes its own socket on its own thread.
class TDescriptorServer : public QTcpServer
{
public:
    QList<qintptr> accepted;

protected:
    void incomingConnection(qintptr descriptor) override { accepted.append(descriptor); }
};

} // namespace

// The listener thread: binds, reports the port through ready, then accepts in
// 50 ms steps until the host stops.
class TTestHostListener : public QThread
{
public:
    explicit TTestHostListener(TTestHost& host) : host(host) {}

    QSemaphore ready;
    bool listening = false;
    quint16 boundPort = 0;

protected:
    void run() override
    {
        TDescriptorServer server;
        listening = server.listen(host.options.listenAddress, host.options.port);
        boundPort = listening ? server.serverPort() : 0;
        ready.release();
        if (!listening)
            return;
        while (!host.stopping()) {
            server.waitForNewConnection(50);
            for (qintptr descriptor : server.accepted)
                host.acceptConnection(descriptor);
            server.accepted.clear();
        }
        server.close();
    }

private:
    TTestHost& host;
};

TTestHost::TTestHost(const TTestHostOptions& options) : options(options) {}

TTestHost::~TTestHost()
{
    stop();
}

bool TTestHost::start()
{
    if (listener)
        return boundPort != 0;
    stopRequested = false;
    listener = new TTestHostListener(*this);
    listener->start();
    listener->ready.acquire();
    boundPort = listener->boundPort;
    if (!listener->listening) {
        listener->wait();
        delete listener;
        listener = nullptr;
        return false;
    }
    return true;
}

void TTestHost::stop()
{
    stopRequested = true;
    if (listener) {
        listener->wait();
        delete listener;
        listener = nullptr;
    }
    QList<TTestHostSession*> threads;
    {
        QMutexLocker locker(&lock);
        threads.swap(sessionThreads);
    }
    for (TTestHostSession* thread : threads) {
        thread->wait();
        delete thread;
    }
}

void TTestHost::acceptConnection(qintptr descriptor)
{
    const int index = addRecord();
    auto* thread = new TTestHostSession(*this, descriptor, index);
    QList<TTestHostSession*> ended;
    {
        QMutexLocker locker(&lock);
        // Release the threads of sessions that have ended, so a long-running host
        // keeps only its live sessions.
        for (int i = sessionThreads.size() - 1; i >= 0; --i) {
            if (sessionThreads[i]->isFinished())
                ended.append(sessionThreads.takeAt(i));
        }
        sessionThreads.append(thread);
    }
    for (TTestHostSession* old : ended) {
        old->wait();
        delete old;
    }
    thread->start();
}

int TTestHost::addRecord()
{
    QMutexLocker locker(&lock);
    records.append(TTestHostSessionRecord());
    return recordBase + records.size() - 1;
}

void TTestHost::setSessionKey(const QString& connectionId, const QByteArray& key)
{
    QMutexLocker locker(&lock);
    sessionKeys.insert(connectionId, key);
}

QByteArray TTestHost::sessionKey(const QString& connectionId) const
{
    QMutexLocker locker(&lock);
    return sessionKeys.value(connectionId);
}

void TTestHost::setSecurityAnswer(TSecurityAnswer newAnswer, qint32 oversizedLength)
{
    QMutexLocker locker(&lock);
    answer = newAnswer;
    oversizedAnswerLength = oversizedLength;
}

TSecurityAnswer TTestHost::securityAnswer(qint32& oversizedLength) const
{
    QMutexLocker locker(&lock);
    oversizedLength = oversizedAnswerLength;
    return answer;
}

void TTestHost::setCommandBehaviour(const TCommandBehaviour& newBehaviour)
{
    QMutexLocker locker(&lock);
    behaviour = newBehaviour;
}

TCommandBehaviour TTestHost::commandBehaviour() const
{
    QMutexLocker locker(&lock);
    return behaviour;
}

QList<TTestHostSessionRecord> TTestHost::sessions() const
{
    QMutexLocker locker(&lock);
    return records;
}

int TTestHost::finishedSessionCount() const
{
    QMutexLocker locker(&lock);
    int count = 0;
    for (const TTestHostSessionRecord& record : records)
        count += record.finished ? 1 : 0;
    return count;
}

int TTestHost::liveSessionCount() const
{
    QMutexLocker locker(&lock);
    int count = 0;
    for (TTestHostSession* thread : sessionThreads)
        count += thread->isFinished() ? 0 : 1;
    return count;
}

bool TTestHost::waitForFinishedSessions(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&lock);
    for (;;) {
        int finished = 0;
        for (const TTestHostSessionRecord& record : records)
            finished += record.finished ? 1 : 0;
        if (finished >= count)
            return true;
        if (!changed.wait(&lock, deadline))
            return false;
    }
}

void TTestHost::clearSessions()
{
    QMutexLocker locker(&lock);
    recordBase += records.size();
    records.clear();
}
