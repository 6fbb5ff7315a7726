#include "peers/test_host.h"

#include <QDeadlineTimer>
#include <QThread>

#include "peers/test_host_session.h"

TTestHost::TTestHost(const TTestHostOptions& options)
    : TLoopbackServer(options.listenAddress, options.port), options(options)
{
}

TTestHost::~TTestHost()
{
    stop();
}

bool TTestHost::start()
{
    return startListening();
}

void TTestHost::stop()
{
    stopListening();
}

QThread* TTestHost::newSession(qintptr descriptor)
{
    return new TTestHostSession(*this, descriptor, addRecord());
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
