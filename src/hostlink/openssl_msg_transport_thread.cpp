#include "hostlink/openssl_msg_transport_thread.h"

#include <QDebug>
#include <QMutexLocker>
#include <QtEndian>

#include "foundations/log_categories.h"
#include "foundations/thread_sleep.h"
#include "foundations/tick_count.h"
#include "hostlink/tcp_socket.h"

namespace {

constexpr int CommandBatch = 10;
constexpr int CommandNothing = 20;
constexpr int CommandClose = 30;

constexpr int HandshakeTimeoutMs = 10000;
constexpr int CloseGraceMs = 2000;

void appendInt32LE(QByteArray& out, qint32 value)
{
    char bytes[4];
    qToLittleEndian<qint32>(value, bytes);
    out.append(bytes, 4);
}

void appendInt64LE(QByteArray& out, qint64 value)
{
    char bytes[8];
    qToLittleEndian<qint64>(value, bytes);
    out.append(bytes, 8);
}

} // namespace

TOpenSSLMsgTransportThread::TOpenSSLMsgTransportThread(TTCPSocket& aSocket, bool aServerRole,
                                                       QByteArray& aCertificate,
                                                       QByteArray& aPrivateKey)
    : socket(aSocket), serverRole(aServerRole)
{
    if (!aCertificate.isEmpty())
        certificate = aCertificate;
    if (!aPrivateKey.isEmpty())
        privateKey = aPrivateKey;
}

TOpenSSLMsgTransportThread::~TOpenSSLMsgTransportThread()
{
    if (isRunning()) {
        requestInterruption();
        exit(0);
        wait();
    }
}

void TOpenSSLMsgTransportThread::sendMsg(QByteArray& message)
{
    // An empty message would read as the end of the batch.
    if (message.isEmpty())
        return;
    QMutexLocker locker(&outLock);
    outList.append(message);
}

bool TOpenSSLMsgTransportThread::readMsg(QByteArray& message)
{
    message.clear();
    QMutexLocker locker(&inLock);
    if (inList.isEmpty())
        return false;
    message = inList.takeFirst();
    return true;
}

QByteArray TOpenSSLMsgTransportThread::realCertificate()
{
    QMutexLocker locker(&inLock);
    return peerCertificate;
}

void TOpenSSLMsgTransportThread::failSocket()
{
    // A read or write that failed because the owner stopped us is no error.
    if (!isInterruptionRequested())
        errorCode = ErrorSocket;
}

void TOpenSSLMsgTransportThread::run()
{
    socket.setCertificate(certificate);
    socket.setPrivateKey(privateKey);
    qCDebug(lcHostLink).noquote()
        << QStringLiteral("bytesAvailable1: %1").arg(socket.bufferedBytes());

    socket.doHandshake();
    if (!socket.waitForEncrypted(HandshakeTimeoutMs)) {
        if (!isInterruptionRequested())
            errorCode = ErrorTls;
        return;
    }

    // From now on every received byte goes to the socket's input buffer.
    socket.readQuota = -1;
    socket.resumeReadData();
    socket.flush();

    {
        QMutexLocker locker(&inLock);
        peerCertificate = socket.realCertificate();
    }

    int version = 0;
    bool exchanged;
    if (serverRole)
        exchanged = socket.readInt32(version, false) && socket.writeInt32(ProtocolVersion, false);
    else
        exchanged = socket.writeInt32(ProtocolVersion, false) && socket.readInt32(version, false);
    if (!exchanged) {
        failSocket();
        return;
    }
    // Any version is accepted; the dialogue on top decides what it can talk to.
    peerVersion = version;
    ready = true;
    lastBatchTick = TTickCount::getTickCount();
    bool firstCycle = true;

    for (;;) {
        if (isInterruptionRequested() || socket.isInterruptionRequested())
            return;
        if (!socket.connected) {
            // A peer that sent its last turns and hung up at once: the turns that
            // arrived before the close are still read and handed out; only our own
            // turns are left out. A turn cut short by the close fails the read.
            if (socket.bufferedBytes() == 0) {
                // Hung up without its close command: the link was lost, as a read
                // that waited for its next turn would have found. Only the close
                // command (or our owner's stop) ends the transport without an error.
                failSocket();
                return;
            }
            if (!readTurn())
                return;
            continue;
        }

        // Poll fast while batches come in and slow down when the dialogue is quiet.
        int pause = 10;
        const qint64 quiet = TTickCount::getTickCount() - lastBatchTick;
        if (quiet > 1000)
            pause += 300;
        if (quiet > 2000)
            pause += 300;
        if (!TThreadSleep::sleepInterruptibly(pause))
            return;

        if (closeRequested && !closeTurn())
            return;

        // The client writes first: it skips the read turn of its first cycle only.
        if ((serverRole || !firstCycle) && !readTurn())
            return;
        if (!writeTurn())
            return;
        firstCycle = false;
    }
}

bool TOpenSSLMsgTransportThread::closeTurn()
{
    if (!socket.writeInt32(CommandClose, false)) {
        failSocket();
        return false;
    }
    // Give the peer a moment to hang up; a peer that keeps the line is cut off.
    qint64 waited = 0;
    while (socket.connected) {
        if (waited > CloseGraceMs) {
            socket.myTerminate();
            return false;
        }
        if (!TThreadSleep::sleepInterruptibly(50))
            return false;
        waited += 50;
    }
    // Disconnected: the next turn fails and reports it.
    return true;
}

bool TOpenSSLMsgTransportThread::readTurn()
{
    int command = 0;
    if (!socket.readInt32(command, false)) {
        failSocket();
        return false;
    }
    if (command == CommandClose) {
        requestInterruption();
        return false;
    }
    if (command != CommandBatch)
        return true;

    // A turn's messages reach the reader together, once the turn has been read: the
    // reader then sees everything the host said in one turn before anything it answers
    // goes out (a session key the host sent in the same turn as its greeting was sent
    // before the host could have seen our request, whatever the timing of the reads).
    QList<QByteArray> turn;
    auto deliver = [&]() {
        QMutexLocker locker(&inLock);
        inList.append(turn);
    };
    for (;;) {
        qint64 length = 0;
        if (!socket.readInt64(length, false)) {
            deliver();
            failSocket();
            return false;
        }
        if (length <= 0)
            break;
        // The bound comes before any allocation or wait for the announced bytes.
        if (length > MaxMessageLength) {
            deliver();
            errorCode = ErrorSocket;
            return false;
        }
        QByteArray message;
        if (!socket.readData(length, message)) {
            deliver();
            failSocket();
            return false;
        }
        turn.append(message);
    }
    deliver();
    lastBatchTick = TTickCount::getTickCount();
    return true;
}

bool TOpenSSLMsgTransportThread::writeTurn()
{
    QList<QByteArray> outgoing;
    {
        QMutexLocker locker(&outLock);
        outgoing.swap(outList);
    }
    // The whole turn goes to the socket as one write, so it leaves in few TLS records.
    QByteArray turn;
    if (outgoing.isEmpty()) {
        appendInt32LE(turn, CommandNothing);
    } else {
        appendInt32LE(turn, CommandBatch);
        for (const QByteArray& message : outgoing) {
            appendInt64LE(turn, message.size());
            turn.append(message);
        }
        appendInt64LE(turn, 0);
    }
    if (!socket.writeData(turn)) {
        // The peer hung up after its last turns: the next cycle reads them.
        if (!socket.connected && socket.bufferedBytes() > 0)
            return true;
        failSocket();
        return false;
    }
    return true;
}
