#include "hostlink/my_socket_base.h"

#include <QMutexLocker>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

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

namespace {

// Buffers larger than this are not kept once their bytes are taken: one huge block
// should not pin its memory for the rest of the connection.
constexpr int MaxKeptInputBytes = 16 * 1024 * 1024;

// Makes data hold count bytes, reusing its buffer when nobody else shares it and it
// is large enough: a reader that reads block after block into one QByteArray then
// faults in no fresh pages per block. The old contents are not kept.
char* prepareTarget(QByteArray& data, int count)
{
    if (data.isDetached() && data.capacity() >= count)
        data.resize(count);
    else
        data = QByteArray(count, Qt::Uninitialized);
    return data.data();
}

} // namespace

void TMySocketBase::dropTakenInput()
{
    if (inputOffset == inputBuffer.size()) {
        inputOffset = 0;
        if (inputBuffer.capacity() > MaxKeptInputBytes) {
            inputBuffer = QByteArray();
        } else {
            // The reservation keeps the buffer's memory when it is emptied.
            inputBuffer.reserve(inputBuffer.capacity());
            inputBuffer.resize(0);
        }
    } else if (inputOffset >= 65536 && inputOffset * 2 >= inputBuffer.size()) {
        // Taken bytes are dropped in large steps, not on every small read, so that
        // reading a long buffer a little at a time stays linear.
        inputBuffer.remove(0, inputOffset);
        inputOffset = 0;
    }
}

bool TMySocketBase::readData(qint64 count, QByteArray& data)
{
    // After a peer closed the connection, what it sent before is still served.
    if (terminated || (!connected && !peerDisconnected))
        return false;
    if (count <= 0 || count > std::numeric_limits<int>::max()) {
        data.clear();
        return count <= 0;
    }

    const qint64 start = clock.elapsed();
    for (;;) {
        qint64 now;
        // The last sign of life: the read's start or the last byte that arrived since.
        qint64 lastProgressTime;
        {
            QMutexLocker locker(&inputLock);
            now = clock.elapsed();
            const qint64 length = inputBuffer.size() - inputOffset;
            if (length >= count) {
                memcpy(prepareTarget(data, int(count)), inputBuffer.constData() + inputOffset,
                       size_t(count));
                inputOffset += static_cast<int>(count);
                dropTakenInput();
                return true;
            }
            lastProgressTime = std::max(start, lastInputAt);
        }
        if (terminated) {
            data.clear();
            return false;
        }
        if (!connected) {
            // The peer is gone or the socket thread ended: no more bytes will come.
            myTerminate();
            data.clear();
            return false;
        }
        // The caller's own thread is being stopped: give up without ending the socket.
        if (QThread::currentThread()->isInterruptionRequested()) {
            data.clear();
            return false;
        }
        const qint64 remaining = readTimeout - (now - lastProgressTime);
        if (remaining <= 0) {
            myTerminate();
            requestInterruption();
            data.clear();
            return false;
        }
        // The socket thread wakes this reader once count bytes are buffered (or the
        // link ends), not for every piece that arrives. Bytes that come meanwhile
        // without completing the read move the time-out on: the reader then sleeps
        // again until the new end.
        {
            QMutexLocker locker(&inputLock);
            ++waitingReaders;
            readerNeeds = count;
        }
        const qint64 sleep =
            stopWakesReaders ? remaining : std::min<qint64>(ReaderStepMs, remaining);
        dataSignal.tryAcquire(1, static_cast<int>(sleep));
        {
            QMutexLocker locker(&inputLock);
            --waitingReaders;
        }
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
    return pollSocket(*this, ms, 10, [this]() { return connected.load(); });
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
    qint64 taken = 0;
    bool wakeReader = false;
    {
        // The bytes go from the device straight into inputBuffer, whose memory is kept
        // between blocks: no piece is copied twice or lands in fresh pages.
        QMutexLocker locker(&inputLock);
        for (;;) {
            qint64 wanted = device->bytesAvailable();
            if (quota >= 0)
                wanted = std::min<qint64>(wanted, quota - taken);
            wanted =
                std::min<qint64>(wanted, std::numeric_limits<int>::max() / 2 - inputBuffer.size());
            if (wanted <= 0)
                break;
            if (inputOffset > 0 && inputBuffer.size() + wanted > inputBuffer.capacity()) {
                // Room by moving the untaken bytes to the front before growing.
                inputBuffer.remove(0, inputOffset);
                inputOffset = 0;
            }
            const int oldSize = inputBuffer.size();
            inputBuffer.resize(oldSize + int(wanted));
            const qint64 got = device->read(inputBuffer.data() + oldSize, wanted);
            inputBuffer.resize(oldSize + int(std::max<qint64>(got, 0)));
            if (got <= 0)
                break;
            taken += got;
        }
        if (taken > 0)
            lastInputAt = clock.elapsed();
        // One reader waits for a known count: wake it only once that many bytes are
        // here. Several readers (or none registered yet) are woken as before.
        wakeReader = waitingReaders != 1 || inputBuffer.size() - inputOffset >= readerNeeds;
    }
    if (quota >= 0 && taken > 0)
        readQuota.fetch_sub(int(taken));
    if (wakeReader)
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
