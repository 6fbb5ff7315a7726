#include "hostlink/msg_transport_thread.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include "foundations/io_synchronizer.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_socket_base.h"
#include "hostlink/my_zlib_compressor.h"

namespace {

// How long the input thread waits for bytes before it looks at its stop conditions
// again, and how long the output thread sleeps when nothing is queued.
constexpr int InputPollMs = 100;
constexpr int OutputWaitMs = 200;
// Idle output cycles (of OutputWaitMs) after which a keep-alive goes out: about 2.2 s.
constexpr int KeepAliveCycles = 10;
constexpr int SupervisorStepMs = 100;
constexpr int InitStepMs = 10;

bool socketUsable(TMySocketBase& socket)
{
    return socket.connected && !socket.isInterruptionRequested();
}

// True when payload is a sequence of whole records. Each record's announced length
// must fit in what is left of the inflated frame: a sender always puts whole records
// in a frame, so anything else is damage, and a negative or oversized length would
// otherwise stall the reader for ever.
bool holdsWholeRecords(const QByteArray& payload)
{
    qint64 offset = 0;
    const qint64 size = payload.size();
    while (offset < size) {
        if (size - offset < TMsgTransportThread::RecordHeaderLength)
            return false;
        const qint64 length = qFromLittleEndian<qint64>(payload.constData() + offset + 4);
        offset += TMsgTransportThread::RecordHeaderLength;
        if (length < 0 || length > size - offset)
            return false;
        offset += length;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

void TMsgTransportThread::writeMessage(int code, QByteArray* data, QByteArray& out)
{
    const qint64 length = data ? data->size() : 0;
    char header[RecordHeaderLength];
    qToLittleEndian<qint32>(code, header);
    qToLittleEndian<qint64>(length, header + 4);
    out.append(header, RecordHeaderLength);
    if (length > 0)
        out.append(*data);
}

bool TMsgTransportThread::readMessage(int& code, QByteArray& data, QByteArray& buffer)
{
    if (buffer.size() < RecordHeaderLength)
        return false;
    data.clear();
    const qint32 readCode = qFromLittleEndian<qint32>(buffer.constData());
    const qint64 length = qFromLittleEndian<qint64>(buffer.constData() + 4);
    // A negative length is damage, not an empty record; the input thread never lets
    // one into its buffer, and here it is refused rather than guessed at.
    if (length < 0 || length > buffer.size() - RecordHeaderLength)
        return false;
    code = readCode;
    data = buffer.mid(RecordHeaderLength, static_cast<int>(length));
    buffer.remove(0, RecordHeaderLength + static_cast<int>(length));
    return true;
}

// ---------------------------------------------------------------------------
// Input thread

TMsgTransportThread::TInputDataThread::TInputDataThread(TMySocketBase& socket,
                                                        TIOSynchronizer& synchronizer,
                                                        unsigned keyHandle)
    : socket(socket), synchronizer(synchronizer), keyHandle(keyHandle)
{
}

TMsgTransportThread::TInputDataThread::~TInputDataThread()
{
    requestInterruption();
    wait();
}

bool TMsgTransportThread::TInputDataThread::read(int& code, QByteArray& data)
{
    QMutexLocker locker(&lock);
    return readMessage(code, data, received);
}

void TMsgTransportThread::TInputDataThread::run()
{
    const int silenceLimitMs = fSilenceTimeoutMs;
    QElapsedTimer sinceLastFrame;
    sinceLastFrame.start();
    for (;;) {
        if (isInterruptionRequested())
            return;
        // Frames a peer sent before it closed are still read; the read that needs
        // more than it sent fails at once.
        if (!socketUsable(socket) && !(socket.peerDisconnected && socket.bufferedBytes() > 0))
            return;
        if (sinceLastFrame.elapsed() > silenceLimitMs) {
            requestInterruption();
            errorCode = Silence;
            return;
        }

        QByteArray payload;
        {
            QMutexLocker readLocker(&synchronizer.readLock);
            if (!socket.checkForDataOnSource(InputPollMs))
                continue;
            qint64 length = 0;
            if (!socket.readInt64(length, true)) {
                requestInterruption();
                return;
            }
            sinceLastFrame.restart();
            if (length <= 0)
                continue; // keep-alive
            if (length > MaxFrameLength) {
                errorCode = FrameTooLong;
                return;
            }
            if (!socket.readData(length, payload))
                return;
            // A large frame on a slow link may take longer than the limit to come in,
            // while its bytes keep the read alive: silence counts from its last byte.
            sinceLastFrame.restart();
        }

        const unsigned key = keyHandle;
        if (key != 0 && !TMyEncryption::decryptData(key, payload)) {
            errorCode = CryptError;
            return;
        }
        QByteArray records;
        if (!TMyZLibCompressor::gzipDecompress(payload, records) || !holdsWholeRecords(records))
            return;
        QMutexLocker locker(&lock);
        received.append(records);
    }
}

// ---------------------------------------------------------------------------
// Output thread

TMsgTransportThread::TOutputDataThread::TOutputDataThread(TMySocketBase& socket,
                                                          TIOSynchronizer& synchronizer,
                                                          unsigned keyHandle)
    : socket(socket), synchronizer(synchronizer), keyHandle(keyHandle)
{
}

TMsgTransportThread::TOutputDataThread::~TOutputDataThread()
{
    requestInterruption();
    wait();
}

void TMsgTransportThread::TOutputDataThread::send(int code, QByteArray& data)
{
    if (isInterruptionRequested() || isFinished())
        return;
    QMutexLocker locker(&lock);
    writeMessage(code, &data, pending);
    if (dataQueued.available() == 0)
        dataQueued.release();
}

void TMsgTransportThread::TOutputDataThread::run()
{
    int idleCycles = 0;
    for (;;) {
        if (isInterruptionRequested() || !socketUsable(socket))
            return;
        ++idleCycles;
        dataQueued.tryAcquire(1, OutputWaitMs);

        if (idleCycles > KeepAliveCycles) {
            QMutexLocker writeLocker(&synchronizer.writeLock);
            if (!socket.writeInt64(0, true))
                return;
            idleCycles = 0;
        }

        QByteArray records;
        {
            QMutexLocker locker(&lock);
            if (pending.isEmpty())
                continue;
            records.swap(pending);
        }

        QByteArray payload;
        if (!TMyZLibCompressor::gzipCompress(records, payload, -1))
            return;
        const unsigned key = keyHandle;
        if (key != 0 && !TMyEncryption::encryptData(key, payload)) {
            errorCode = CryptError;
            return;
        }
        {
            QMutexLocker writeLocker(&synchronizer.writeLock);
            if (!socket.writeInt64(payload.size(), true) || !socket.writeData(payload))
                return;
        }
        idleCycles = 0;
    }
}

// ---------------------------------------------------------------------------
// Supervising thread

TMsgTransportThread::TMsgTransportThread(TMySocketBase& socket, unsigned keyHandle)
    : socket(socket), keyHandle(keyHandle)
{
}

TMsgTransportThread::~TMsgTransportThread()
{
    requestInterruption();
    wait();
}

bool TMsgTransportThread::waitForInit()
{
    while (!ready) {
        if (isInterruptionRequested() || isFinished())
            return ready;
        QThread::msleep(InitStepMs);
    }
    return true;
}

void TMsgTransportThread::send(int code, QByteArray& data)
{
    if (isInterruptionRequested() || !isRunning())
        return;
    QMutexLocker locker(&lock);
    if (outputThread)
        outputThread->send(code, data);
}

bool TMsgTransportThread::read(int& code, QByteArray& data)
{
    if (isInterruptionRequested())
        return false;
    QMutexLocker locker(&lock);
    return inputThread ? inputThread->read(code, data) : readMessage(code, data, leftOver);
}

void TMsgTransportThread::run()
{
    unsigned handedOut = keyHandle;
    TIOSynchronizer synchronizer;
    TInputDataThread input(socket, synchronizer, handedOut);
    TOutputDataThread output(socket, synchronizer, handedOut);
    {
        QMutexLocker locker(&lock);
        inputThread = &input;
        outputThread = &output;
    }
    input.start();
    output.start();
    ready = true;

    for (;;) {
        if (isInterruptionRequested() || !input.isRunning() || input.isInterruptionRequested())
            break;
        // After a peer's close the input thread reads what the peer sent before it and
        // ends by itself; otherwise either worker ending ends the transport.
        if (!socket.peerDisconnected &&
            (!socket.connected || !output.isRunning() || output.isInterruptionRequested()))
            break;
        // Returns as soon as the input thread ends (a peer's close), else after a step.
        input.wait(SupervisorStepMs);
        const unsigned current = keyHandle;
        if (current != handedOut) {
            handedOut = current;
            input.keyHandle = current;
            output.keyHandle = current;
        }
    }

    input.requestInterruption();
    output.requestInterruption();
    // The output thread may be waiting for a record: woken, it sees the stop at once.
    if (output.dataQueued.available() == 0)
        output.dataQueued.release();
    input.wait();
    output.wait();
    if (input.errorCode != NoError)
        errorCode = input.errorCode.load();
    if (output.errorCode != NoError)
        errorCode = output.errorCode.load();

    QMutexLocker locker(&lock);
    {
        QMutexLocker inputLocker(&input.lock);
        leftOver = input.received;
    }
    inputThread = nullptr;
    outputThread = nullptr;
}
