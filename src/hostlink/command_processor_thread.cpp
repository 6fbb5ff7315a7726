/*
 * Builds a command request on the GUI thread, carries it to the connection's host on a thread of
 * its own, and applies the host's reply back on the GUI thread. sendMessage packs the lines and
 * the command number into a length-prefixed UTF-16 string list, starts the thread and ties its
 * finished signal to finishedHandler. run() sends the request gzip-compressed and encrypted over a
 * new command session, waits while the host sends zero marks, and keeps the decrypted, inflated
 * reply. finishedHandler unpacks that reply in the same layout and hands its command number, lines
 * and binary tail to processor. pending and hasBody carry run()'s outcome to finishedHandler.
 */
#include "hostlink/command_processor_thread.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QtEndian>

#include <memory>

#include "catalogue/connection.h"
#include "catalogue/connection_manager.h"
#include "foundations/common_utils.h"
#include "foundations/global_viewer.h"
#include "hostlink/host_preamble.h"
#include "hostlink/my_encryption.h"
#include "hostlink/my_zlib_compressor.h"
#include "hostlink/tcp_socket.h"
#include "hostlink/transport_context.h"
#include "hostlink/transport_context_manager.h"

namespace {

// Hosts above this version read a final 0 after the answer.
constexpr int LastVersionWithoutFinalMark = 70179;
// Pause between reads of a further mark while the host keeps sending 0.
constexpr int WaitMarkPauseMs = 100;

// Four bytes, least significant first: 300 gives 2C 01 00 00.
QByteArray int32LittleEndian(qint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(value, bytes.data());
    return bytes;
}

} // namespace

// A connection the catalogue does not know gets no request and no thread.
void TCommandProcessorThread::sendMessage(QString connectionId, int command, QString a, QString b,
                                          QString c, QString d, QList<QString>* extraLines,
                                          QByteArray* payload)
{
    if (!GlobalViewer::ConnectionManager ||
        !GlobalViewer::ConnectionManager->getConnectionById(connectionId))
        return;
    // Only trailing blanks go: with a = "x", b = "", c = "y", d = "" the list is x, "", y. Extra
    // lines follow, and the command number always ends the list.
    QStringList lines{a, b, c, d};
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (extraLines)
        lines.append(*extraLines);
    lines.append(QString::number(command));
    const QByteArray list = TCommonUtils::saveTextAsStringListUtf16(lines);
    // Layout: the list's byte length as four little-endian bytes, the list, then the payload with
    // no length of its own. finishedHandler reads a reply in the same layout.
    QByteArray request = int32LittleEndian(list.size()) + list;
    if (payload)
        request.append(*payload);

    auto* thread = new TCommandProcessorThread(connectionId, request);
    // The thread object lives on the GUI thread, so the slot runs there, queued.
    QObject::connect(thread, &QThread::finished, thread, [thread]() {
        finishedHandler(*thread);
        thread->deleteLater();
    });
    thread->start();
}

TCommandProcessorThread::TCommandProcessorThread(QString connectionId, QByteArray& request)
    : connectionId(connectionId), request(request)
{
}

// The timer starts before connecting, so fWaitLimitMs covers connecting, sending and every waiting
// mark together.
void TCommandProcessorThread::run()
{
    QElapsedTimer roundTrip;
    roundTrip.start();
    if (!GlobalViewer::ContextManager)
        return;
    // Declared first so it outlives the context that points at the connection.
    TConnectionManager::TConnectionRef connection;
    std::shared_ptr<TTransportContext> context =
        GlobalViewer::ContextManager->createSharedContext();
    if (GlobalViewer::ConnectionManager)
        connection = GlobalViewer::ConnectionManager->getConnectionRef(connectionId);
    if (!connection)
        return;
    context->connection = connection.get();
    context->sessionKind = SessionKind::Command;
    if (!TTransportContext::makeConnection(*context, true))
        return;
    TTCPSocket& socket = *context->socket;

    // One key handle, read under the record's lock, both encrypts the request and decrypts the
    // reply.
    unsigned keyHandle = 0;
    {
        QMutexLocker locker(connection->recordLock);
        keyHandle = connection->keyHandle;
    }
    QByteArray packed;
    if (!TMyZLibCompressor::gzipCompress(request, packed, -1))
        return;
    if (!TMyEncryption::encryptData(keyHandle, packed))
        return;
    if (!socket.writeInt32(static_cast<unsigned>(packed.size()), true) || !socket.writeData(packed))
        return;

    // The loop treats 0 as "still working"; any other value ends the waiting.
    int mark = 0;
    if (!socket.readInt32(mark, true))
        return;
    while (mark == 0) {
        // Leaving here keeps pending true, so finishedHandler applies nothing.
        if (isInterruptionRequested() || roundTrip.elapsed() >= fWaitLimitMs)
            return;
        msleep(WaitMarkPauseMs);
        if (!socket.readInt32(mark, true))
            return;
    }

    int reply = 0;
    if (!socket.readInt32(reply, true))
        return;
    // -1 ends the round trip with no body: pending becomes false but hasBody stays false, so
    // finishedHandler still applies nothing.
    if (reply == -1) {
        pending = false;
    } else {
        int length = 0;
        if (!socket.readInt32(length, true))
            return;
        // The announced length is the host's; bound it before it sizes a buffer.
        if (length <= 0 || length > MaxReplyLength)
            return;
        QByteArray body;
        if (!socket.readData(length, body))
            return;
        if (!TMyEncryption::decryptData(keyHandle, body))
            return;
        QByteArray inflated;
        if (!TMyZLibCompressor::gzipDecompressBounded(body, inflated, MaxReplyLength))
            return;
        response = inflated;
        hasBody = true;
        pending = false;
    }
    // Sent only after a complete answer: a host at version 70180 gets the final 0, one at 70179
    // does not.
    if (context->peerVersion > LastVersionWithoutFinalMark)
        socket.writeInt32(0, true);
}

// Runs on the GUI thread once run() has ended.
void TCommandProcessorThread::finishedHandler(TCommandProcessorThread& thread)
{
    if (thread.pending || !thread.hasBody)
        return;
    const QByteArray& body = thread.response;
    // A body too short for its own length field, a negative length or one that runs
    // past the end is the host's mistake; it changes nothing.
    if (body.size() < 4)
        return;
    const qint32 listLength = qFromLittleEndian<qint32>(body.constData());
    // A 20-byte body that announces 16 passes (16 <= 20 - 4) and leaves an empty binary tail; one
    // that announces 17 is dropped.
    if (listLength <= 0 || listLength > body.size() - 4)
        return;
    QStringList lines = TCommonUtils::parseStringListUtf16(body.mid(4, listLength));
    QByteArray binary = body.mid(4 + listLength);
    if (lines.isEmpty())
        return;
    // toInt gives 0 for text that is not a number, so such a last line ends here just as command 0
    // does.
    const int command = lines.last().toInt();
    if (command == 0)
        return;
    lines.removeLast();
    if (!GlobalViewer::ConnectionManager)
        return;
    // Looked up again by id, because the connection may have left the catalogue while the thread
    // ran.
    TConnection* connection =
        GlobalViewer::ConnectionManager->getConnectionById(thread.connectionId);
    if (connection)
        processor(*connection, command, lines, binary);
}

// Neither handled command reads lines; any other command number changes nothing.
void TCommandProcessorThread::processor(TConnection& connection, int command, QList<QString>& lines,
                                        QByteArray& binary)
{
    Q_UNUSED(lines);
    switch (command) {
    case 5:
        connection.missedKeepAlives = 0;
        break;
    case 26:
        // The binary tail is unpacked into the connection's system information, and the manager is
        // then asked to refresh that connection's view.
        connection.systemInformation.unSerialize(binary);
        if (GlobalViewer::ConnectionManager)
            GlobalViewer::ConnectionManager->doConnectionViewUpdate(connection.runtimeId);
        break;
    default:
        break;
    }
}
