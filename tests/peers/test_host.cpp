/*
 * Connects TTestHost's tests and session threads. Each accepted connection gets a TTestHostSession
 * thread tied to a fresh record slot. Tests set session keys, the security answer and command
 * behaviour from their own thread. Session threads read those settings back through the
 * lock-guarded getters while they run. Records synchronise themselves, so sessions(), counts and
 * waits need no extra lock.
 */
#include "peers/test_host.h"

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
    // records.add() reserves the slot on the listener thread, so its index exists before the
    // session thread runs.
    return new TTestHostSession(*this, descriptor, records.add());
}

void TTestHost::setSessionKey(const QString& connectionId, const QByteArray& key)
{
    QMutexLocker locker(&lock);
    // A repeated connection id replaces the earlier key.
    sessionKeys.insert(connectionId, key);
}

QByteArray TTestHost::sessionKey(const QString& connectionId) const
{
    QMutexLocker locker(&lock);
    // An id that was never given a key yields an empty array.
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
    // Both values are read under one lock, so a session never pairs an answer with a length from
    // another setSecurityAnswer call.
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
    return records.all();
}

int TTestHost::finishedSessionCount() const
{
    return records.finishedCount();
}

bool TTestHost::waitForFinishedSessions(int count, int timeoutMs) const
{
    return records.waitForFinished(count, timeoutMs);
}

void TTestHost::clearSessions()
{
    records.clear();
}
