#include "hostlink/my_socket_base.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>

quint32 swapUInt32(quint32 value)
{
    return qbswap(value);
}

qint32 swapInt32(qint32 value)
{
    return qbswap(value);
}

quint64 swapUInt64(quint64 value)
{
    return qbswap(value);
}

qint64 swapInt64(qint64 value)
{
    return qbswap(value);
}

// ---------------------------------------------------------------------------

TInvokeHelperSocketBase::TInvokeHelperSocketBase(TMySocketBase* aSocket) : socket(aSocket) {}

void TInvokeHelperSocketBase::writeData(QByteArray aData)
{
    if (socket != nullptr && !socket->terminated)
        socket->internalWriteData(aData);
}

void TInvokeHelperSocketBase::doHandshake()
{
    if (socket != nullptr && !socket->terminated)
        socket->internalDoHandshake();
}

void TInvokeHelperSocketBase::flush()
{
    if (socket != nullptr && !socket->terminated)
        socket->internalFlush();
}

// ---------------------------------------------------------------------------

TMySocketBase::TMySocketBase()
{
    clock.start();
}

TMySocketBase::~TMySocketBase()
{
    stopThread();
}

void TMySocketBase::stopThread()
{
    if (!isRunning())
        return;
    requestInterruption();
    exit(0);
    wait();
}

void TMySocketBase::run() {}

void TMySocketBase::publishInvokeHelper(TInvokeHelperSocketBase* helper)
{
    QMutexLocker locker(&helperLock);
    invokeHelper = helper;
}

void TMySocketBase::signalData()
{
    if (dataSignal.available() == 0)
        dataSignal.release();
}

bool TMySocketBase::readData(qint64 count, QByteArray& data)
{
    // After a peer closed the connection, what it sent before is still served.
    if (terminated || (!connected && !peerDisconnected))
        return false;
    data.clear();
    if (count <= 0)
        return true;

    qint64 lastProgressTime;
    qint64 lastProgressLength;
    {
        QMutexLocker locker(&inputLock);
        lastProgressTime = clock.elapsed();
        lastProgressLength = inputBuffer.size() - inputOffset;
    }
    for (;;) {
        qint64 now;
        {
            QMutexLocker locker(&inputLock);
            now = clock.elapsed();
            const qint64 length = inputBuffer.size() - inputOffset;
            if (length >= count) {
                data = inputBuffer.mid(inputOffset, static_cast<int>(count));
                inputOffset += static_cast<int>(count);
                // Taken bytes are dropped in large steps, not on every small read,
                // so that reading a long buffer a little at a time stays linear.
                if (inputOffset == inputBuffer.size()) {
                    inputBuffer.clear();
                    inputOffset = 0;
                } else if (inputOffset >= 65536 && inputOffset * 2 >= inputBuffer.size()) {
                    inputBuffer.remove(0, inputOffset);
                    inputOffset = 0;
                }
                return true;
            }
            if (length > lastProgressLength) {
                lastProgressLength = length;
                lastProgressTime = now;
            }
        }
        if (terminated)
            return false;
        if (!connected) {
            // The peer is gone or the socket thread ended: no more bytes will come.
            myTerminate();
            return false;
        }
        // The caller's own thread is being stopped: give up without ending the socket.
        if (QThread::currentThread()->isInterruptionRequested())
            return false;
        const qint64 remaining = readTimeout - (now - lastProgressTime);
        if (remaining <= 0) {
            myTerminate();
            requestInterruption();
            return false;
        }
        dataSignal.tryAcquire(1, static_cast<int>(std::min<qint64>(500, remaining)));
    }
}

bool TMySocketBase::readInt32(int& value, bool bigEndian)
{
    QByteArray bytes;
    if (!readData(4, bytes) || bytes.size() != 4)
        return false;
    value = bigEndian ? qFromBigEndian<qint32>(bytes.constData())
                      : qFromLittleEndian<qint32>(bytes.constData());
    return true;
}

bool TMySocketBase::readInt64(qint64& value, bool bigEndian)
{
    QByteArray bytes;
    if (!readData(8, bytes) || bytes.size() != 8)
        return false;
    value = bigEndian ? qFromBigEndian<qint64>(bytes.constData())
                      : qFromLittleEndian<qint64>(bytes.constData());
    return true;
}

bool TMySocketBase::writeData(QByteArray data)
{
    if (terminated || !connected)
        return false;
    return postToHelper([data](TInvokeHelperSocketBase* helper) { helper->writeData(data); });
}

bool TMySocketBase::writeInt32(int value, bool bigEndian)
{
    QByteArray bytes(4, '\0');
    if (bigEndian)
        qToBigEndian<qint32>(value, bytes.data());
    else
        qToLittleEndian<qint32>(value, bytes.data());
    return writeData(bytes);
}

bool TMySocketBase::writeInt32(unsigned value, bool bigEndian)
{
    return writeInt32(static_cast<int>(value), bigEndian);
}

bool TMySocketBase::writeInt64(qint64 value, bool bigEndian)
{
    QByteArray bytes(8, '\0');
    if (bigEndian)
        qToBigEndian<qint64>(value, bytes.data());
    else
        qToLittleEndian<qint64>(value, bytes.data());
    return writeData(bytes);
}

void TMySocketBase::doHandshake()
{
    if (terminated || !connected)
        return;
    postToHelper([](TInvokeHelperSocketBase* helper) { helper->doHandshake(); });
}

void TMySocketBase::flush()
{
    if (terminated || !connected)
        return;
    postToHelper([](TInvokeHelperSocketBase* helper) { helper->flush(); });
}

namespace {

// Polls `done` every `stepMs` until it holds, the socket thread is gone, the socket
// was terminated, `ms` (> 0) passed or the calling thread is asked to stop.
template <typename Done>
bool pollSocket(TMySocketBase& socket, int ms, int stepMs, Done done)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (done())
            return true;
        if (!socket.isRunning() || socket.isFinished() || socket.terminated)
            return false;
        if (QThread::currentThread()->isInterruptionRequested())
            return false;
        qint64 sleepMs = stepMs;
        if (ms > 0) {
            const qint64 left = ms - timer.elapsed();
            if (left <= 0)
                return false;
            sleepMs = std::min<qint64>(sleepMs, left);
        }
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    }
}

} // namespace

bool TMySocketBase::waitConnected(int ms)
{
    if (!isRunning() || isFinished() || terminated)
        return false;
    return pollSocket(*this, ms, 100, [this]() { return connected.load(); });
}

bool TMySocketBase::waitForEncrypted(int ms)
{
    if (!isRunning() || isFinished() || terminated)
        return false;
    return pollSocket(*this, ms, 50, [this]() { return encrypted.load(); });
}

bool TMySocketBase::checkForDataOnSource(int ms)
{
    auto hasData = [this]() {
        QMutexLocker locker(&inputLock);
        return inputBuffer.size() > inputOffset;
    };
    if (hasData())
        return true;
    if (!isRunning())
        return false;
    return pollSocket(*this, ms, 10, hasData);
}

void TMySocketBase::myTerminate()
{
    bool expected = false;
    if (!terminated.compare_exchange_strong(expected, true))
        return;
    exit(0);
    signalData();
}

void TMySocketBase::setCertificate(QByteArray& pem)
{
    QMutexLocker locker(&certificateLock);
    certificate = pem;
}

void TMySocketBase::setPrivateKey(QByteArray& pem)
{
    QMutexLocker locker(&certificateLock);
    privateKey = pem;
}

QByteArray TMySocketBase::realCertificate()
{
    QMutexLocker locker(&certificateLock);
    return peerCertificate;
}

qint64 TMySocketBase::bufferedBytes()
{
    QMutexLocker locker(&inputLock);
    return inputBuffer.size() - inputOffset;
}

bool TMySocketBase::internalWriteData(QByteArray& data)
{
    if (isInterruptionRequested() || !connected || terminated || data.isEmpty() ||
        device == nullptr)
        return false;
    return device->write(data) > 0;
}

void TMySocketBase::internalDoHandshake() {}

void TMySocketBase::internalFlush() {}

void TMySocketBase::readyReadHandler()
{
    if (device == nullptr)
        return;
    const int quota = readQuota;
    QByteArray taken;
    if (quota < 0) {
        taken = device->readAll();
    } else if (quota > 0) {
        taken = device->read(quota);
        readQuota.fetch_sub(taken.size());
    }
    if (!taken.isEmpty()) {
        QMutexLocker locker(&inputLock);
        inputBuffer.append(taken);
    }
    signalData();
}

void TMySocketBase::disconnectedHandler()
{
    // Runs in the socket thread, so the close is noticed at once. Whatever the device
    // still holds is collected first, then readers are woken: they take what is
    // buffered and fail as soon as they need more.
    readyReadHandler();
    peerDisconnected = true;
    connected = false;
    signalData();
    exit(0);
}

void TMySocketBase::encryptedHandler() {}

void TMySocketBase::bytesWrittenHandler(qint64 bytes)
{
    Q_UNUSED(bytes);
}
