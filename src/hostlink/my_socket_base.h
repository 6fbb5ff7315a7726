#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

class QSslSocket;
class TMySocketBase;

quint32 swapUInt32(quint32 value);
qint32 swapInt32(qint32 value);
quint64 swapUInt64(quint64 value);
qint64 swapInt64(qint64 value);

// Lives in the socket thread for one run of it and receives the calls that other
// threads post there (writes, the start of TLS, flushes), so that only the socket
// thread ever touches the network device.
class TInvokeHelperSocketBase : public QObject
{
    Q_OBJECT
public:
    explicit TInvokeHelperSocketBase(TMySocketBase* aSocket);

    TMySocketBase* socket;

public slots:
    void writeData(QByteArray aData);
    void doHandshake();
    void flush();
};

// A TCP connection with a thread of its own, the socket thread, which owns the
// network device, runs an event loop and collects every arriving byte into
// inputBuffer. Readers block in readData until enough bytes are buffered.
//
// Threads:
// - The socket thread (run, the device's signals, the internal* operations and the
//   handlers) alone touches `device` and `invokeHelper`'s object.
// - Any other thread calls readData and the integer readers, writeData and the
//   integer writers, doHandshake, flush, the wait* operations, myTerminate and the
//   certificate accessors. Writes, the TLS start and flushes are posted to the
//   socket thread and run there in posting order.
// - The owner sets host, port, the time-outs and descriptor before start() and
//   destroys the object; destroying it stops the thread (interruption requested,
//   loop told to exit, thread awaited; a pending connect gives up within 50 ms).
// Locks (each is a leaf: no other lock is taken while one is held):
// - inputLock guards inputBuffer, inputOffset, waitingReaders, readerNeeds and
//   lastInputAt; certificateLock guards certificate, privateKey and
//   peerCertificate; helperLock guards the invokeHelper pointer, so a call is never
//   posted to a helper the socket thread has already destroyed.
// connected, encrypted, terminated, peerDisconnected and readQuota are atomic.
//
// A waiting reader is woken once the bytes it asked for are buffered, the link ends
// or its 500 ms step passes, not for every piece that arrives. readData reuses the
// caller's QByteArray when nobody else shares it, and arriving bytes are read from
// the device straight into inputBuffer, whose memory is kept between blocks. The
// read time-out counts from the last byte that arrived (or the start of the read),
// as the socket thread records it, not from when a reader happened to look.
//
// A peer that closes the connection is noticed by the socket thread at once: bytes
// it sent before are still served to readers, the next read that needs more fails
// at once, and writes fail from then on. A reader whose own thread is asked to
// stop gives up within one 500 ms step, so no owner waits for the read time-out.
// An owner that ends every such stop with myTerminate, which wakes the readers,
// sets stopWakesReaders: its idle readers then sleep until bytes come, the link
// ends or the time-out is due, instead of waking every 500 ms.
class TMySocketBase : public QThread
{
    Q_OBJECT
public:
    TMySocketBase();
    ~TMySocketBase() override;

    bool readData(qint64 count, QByteArray& data);
    bool readInt32(int& value, bool bigEndian);
    bool readInt64(qint64& value, bool bigEndian);

    virtual bool writeData(QByteArray data);
    bool writeInt32(int value, bool bigEndian);
    bool writeInt32(unsigned value, bool bigEndian);
    bool writeInt64(qint64 value, bool bigEndian);

    void doHandshake();
    virtual void flush();

    bool waitConnected(int ms);
    bool waitForEncrypted(int ms);
    bool checkForDataOnSource(int ms);

    void myTerminate();

    void setCertificate(QByteArray& pem);
    void setPrivateKey(QByteArray& pem);
    QByteArray realCertificate();

    // Received bytes not yet taken by a reader.
    qint64 bufferedBytes();

    // Run in the socket thread only.
    virtual bool internalWriteData(QByteArray& data);
    virtual void internalDoHandshake();
    virtual void internalFlush();

    QString host;
    quint16 port = 0;
    int readTimeout = 15000;
    int connectTimeout = 10000;
    int descriptor = 0;
    // How long a waiting reader sleeps at most before it looks whether its own
    // thread was asked to stop.
    static constexpr int ReaderStepMs = 500;
    // Set by an owner that calls myTerminate whenever it asks a reading thread to
    // stop: waiting readers then take no ReaderStepMs steps.
    std::atomic<bool> stopWakesReaders{false};

    std::atomic<bool> connected{false};
    std::atomic<bool> encrypted{false};
    std::atomic<bool> terminated{false};
    // Set by the socket thread when the peer closed the connection.
    std::atomic<bool> peerDisconnected{false};
    std::atomic<int> readQuota{-1};
    bool adoptedDescriptor = false;

public slots:
    virtual void readyReadHandler();
    virtual void disconnectedHandler();
    virtual void encryptedHandler();
    virtual void bytesWrittenHandler(qint64 bytes);

protected:
    void run() override;

    // Stops a running socket thread and waits for it. The most derived destructor
    // calls it, so that the thread never runs code of a destroyed subclass.
    void stopThread();
    // Wakes readers that sleep on dataSignal; it never holds more than one permit.
    void signalData();
    // Runs fn(helper) on the socket thread; false when the thread has no helper.
    template <typename F>
    bool postToHelper(F fn);
    void publishInvokeHelper(TInvokeHelperSocketBase* helper);
    // Forgets bytes readers took, keeping the buffer's memory; under inputLock.
    void dropTakenInput();

    QSslSocket* device = nullptr;
    QRecursiveMutex certificateLock;
    QRecursiveMutex inputLock;
    QMutex helperLock;
    QSemaphore dataSignal{0};
    QElapsedTimer clock;
    QByteArray inputBuffer;
    // Bytes at the front of inputBuffer that readers already took.
    int inputOffset = 0;
    // Readers sleeping in readData, and how many untaken bytes the last of them waits for.
    int waitingReaders = 0;
    qint64 readerNeeds = 0;
    // When the socket thread last put bytes into inputBuffer, on clock; -1 before any.
    qint64 lastInputAt = -1;
    QByteArray certificate;
    QByteArray privateKey;
    QByteArray peerCertificate;
    TInvokeHelperSocketBase* invokeHelper = nullptr;
};

template <typename F>
bool TMySocketBase::postToHelper(F fn)
{
    QMutexLocker locker(&helperLock);
    TInvokeHelperSocketBase* helper = invokeHelper;
    if (helper == nullptr)
        return false;
    // The helper is the context object: if the socket thread destroys it first, Qt
    // drops the pending call together with it.
    QMetaObject::invokeMethod(
        helper, [helper, fn]() { fn(helper); }, Qt::QueuedConnection);
    return true;
}
