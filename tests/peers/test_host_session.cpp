/*
 * Serves one accepted connection of the test host and records each step in the session's entry of
 * host.records, so tests can follow it from their own thread. It reads a preamble of three
 * big-endian 32-bit values (mark, route, kind), then dispatches: kind 22 is a bandwidth probe, and
 * kinds 1 to 3 first read a connection line that selects the session key. Screen and command
 * sessions run the security check before TTestHostScreen::serve or the single request reply, and
 * authentication goes to TTestHostAuth. All reads and writes are bounded by the host's read
 * timeout and its stopping flag, and most endings drain the socket until it closes or falls
 * silent.
 */
#include "peers/test_host_session.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include "foundations/global_const.h"
#include "peers/peer_codec.h"
#include "peers/test_host.h"
#include "peers/test_host_screen.h"
#include "peers/test_host_auth.h"

namespace {

// The longest connection line the host reads; a braced UUID and CR LF need 40.
constexpr int MaxConnectionLine = 1024;
// The longest viewer blob in the security check and probe message the host reads.
constexpr int MaxCheckBlob = 4096;
// A probe message announced as longer than 1 MiB is treated as missing, so it is never read or
// allocated.
constexpr int MaxProbeMessage = 1024 * 1024;

} // namespace

TTestHostSession::TTestHostSession(TTestHost& host, qintptr descriptor, int recordIndex)
    : host(host), descriptor(descriptor), recordIndex(recordIndex)
{
}

void TTestHostSession::run()
{
    // The socket lives on this stack frame; the member pointer lets the helpers reach it and is
    // cleared on every return so it never outlives the frame.
    QTcpSocket device;
    socket = &device;
    if (!device.setSocketDescriptor(descriptor)) {
        fail(QStringLiteral("descriptor refused"));
        socket = nullptr;
        return;
    }
    // The local address is recorded before the preamble, so even sessions that fail at once show
    // it.
    const QString local = device.localAddress().toString();
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.localAddress = local; });

    qint32 mark = 0, route = 0, kind = 0;
    if (!readInt32BE(mark) || !readInt32BE(route) || !readInt32BE(kind)) {
        fail(QStringLiteral("preamble incomplete"));
    } else {
        host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
            r.mark = mark;
            r.route = route;
            r.kind = kind;
        });
        // The checks run in order: mark first, then the probe kind, which has no connection line.
        // For example, mark 7 with kind 4 fails as an unknown kind before any line is read.
        if (mark != 7)
            fail(QStringLiteral("bad preamble mark"));
        else if (kind == 22)
            handleProbe();
        else if (kind < 1 || kind > 3)
            fail(QStringLiteral("unknown session kind"));
        else if (readConnectionLine()) {
            // Kinds 1 to 3 are accepted here, so the last branch serves kind 3.
            if (kind == 1)
                handleScreen();
            else if (kind == 2)
                handleCommand();
            else
                handleAuthentication();
        }
    }
    device.close();
    socket = nullptr;
    host.records.update(recordIndex, [](TTestHostSessionRecord& r) { r.finished = true; });
}

bool TTestHostSession::readConnectionLine()
{
    QByteArray line;
    // The line is read one byte at a time so nothing after CR LF is consumed. The size check runs
    // before each read, so 1024 bytes without CR LF fail.
    while (!line.endsWith("\r\n")) {
        if (line.size() >= MaxConnectionLine) {
            fail(QStringLiteral("connection line too long"));
            return false;
        }
        QByteArray one;
        if (!readExact(1, one)) {
            fail(QStringLiteral("connection line incomplete"));
            return false;
        }
        line += one;
    }
    // The key comes from the host's lookup by the line; an empty key makes the security check
    // refuse the session.
    line.chop(2);
    connectionId = QString::fromLatin1(line);
    key = host.sessionKey(connectionId);
    host.records.update(recordIndex,
                        [&](TTestHostSessionRecord& r) { r.connectionLine = connectionId; });
    return true;
}

void TTestHostSession::handleProbe()
{
    qint32 length = 0;
    QByteArray message;
    // A length of zero or below is rejected before any read.
    if (!readInt32BE(length) || length <= 0 || length > MaxProbeMessage ||
        !readExact(length, message)) {
        fail(QStringLiteral("probe message missing"));
        return;
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.probeMessage = message; });
    // After the probe message the host sends nothing and only records trailing bytes.
    drainUntilClosed();
}

void TTestHostSession::handleAuthentication()
{
    TTestHostAuth(host, *socket, connectionId, recordIndex).run();
}

void TTestHostSession::handleScreen()
{
    if (!runSecurityCheck())
        return;
    // The stopping callback captures this session, which outlives the call because serve runs
    // inside it.
    TTestHostScreen::serve(host, *socket, key, host.hostOptions().hostVersion,
                           host.hostOptions().readTimeoutMs, [this]() { return host.stopping(); });
}

bool TTestHostSession::runSecurityCheck()
{
    qint32 length = 0;
    QByteArray blob;
    if (!readInt32BE(length) || length <= 0 || length > MaxCheckBlob || !readExact(length, blob)) {
        fail(QStringLiteral("security check blob missing"));
        return false;
    }
    QByteArray plain;
    // The phrase stays empty when there is no key or the blob does not decrypt.
    const bool decrypted = !key.isEmpty() && TPeerCodec::decryptBlob(key, blob, plain);
    QString phrase;
    // Byte pairs form little-endian UTF-16 units and an odd last byte is dropped; bytes 41 00 42
    // 00 give "AB".
    for (int i = 0; decrypted && i + 1 < plain.size(); i += 2)
        phrase.append(QChar(static_cast<ushort>(static_cast<uchar>(plain[i]) |
                                                (static_cast<uchar>(plain[i + 1]) << 8))));
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        r.viewerBlob = blob;
        r.viewerBlobDecrypted = decrypted;
        r.viewerPhrase = phrase;
    });

    qint32 oversizedLength = 0;
    // oversizedLength is used only by the Oversized answer.
    TSecurityAnswer answer = host.securityAnswer(oversizedLength);
    if (key.isEmpty())
        answer = TSecurityAnswer::Refuse; // a session nobody gave a key to
    const QString testPhrase = QString::fromLatin1(GlobalConst::R_AUTH_TEST_PHRASE);
    QByteArray reply;
    switch (answer) {
    case TSecurityAnswer::Good:
        reply = TPeerCodec::encryptBlob(key, TPeerCodec::utf16le(testPhrase));
        break;
    case TSecurityAnswer::OtherText:
        reply = TPeerCodec::encryptBlob(key, TPeerCodec::utf16le(QStringLiteral("NotThePhrase!")));
        break;
    case TSecurityAnswer::Garbage: {
        // Random bytes pass the padding check now and then; keep only bytes that
        // really do not decrypt, so the viewer's path is always the same.
        QByteArray ignored;
        do {
            // The garbage blob is encrypted under a fixed key of 32 'g' bytes.
            reply = TPeerCodec::encryptBlob(QByteArray(32, 'g'), QByteArray(20, 'x'));
        } while (TPeerCodec::decryptBlob(key, reply, ignored));
        break;
    }
    case TSecurityAnswer::Refuse:
    case TSecurityAnswer::Oversized:
        break;
    }
    // Refuse announces a length of zero and Oversized announces the configured length; neither
    // sends a blob.
    if (answer == TSecurityAnswer::Refuse) {
        writeInt32BE(0);
        drainUntilClosed();
        return false;
    }
    if (answer == TSecurityAnswer::Oversized) {
        writeInt32BE(oversizedLength);
        drainUntilClosed();
        return false;
    }
    // Good, OtherText and Garbage send the blob's length, then the blob.
    if (!writeInt32BE(reply.size()) || !writeBytes(reply)) {
        fail(QStringLiteral("security check reply not written"));
        return false;
    }
    // Only a verdict of 1 lets the session go on; a failed read leaves -1 and ends it.
    qint32 verdict = -1;
    if (answer == TSecurityAnswer::Garbage || !readInt32BE(verdict)) {
        // A viewer that cannot decrypt the host's blob sends nothing more.
        drainUntilClosed();
        return false;
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        r.checkAnswered = true;
        r.checkAnswer = verdict;
    });
    if (verdict != 1) {
        drainUntilClosed();
        return false;
    }
    return true;
}

void TTestHostSession::handleCommand()
{
    if (!runSecurityCheck())
        return;
    qint32 length = 0;
    QByteArray blob;
    // The request length is capped by TPeerCodec::MaxPayload, like the probe and check blobs by
    // their limits.
    if (!readInt32BE(length) || length <= 0 || length > TPeerCodec::MaxPayload ||
        !readExact(length, blob)) {
        fail(QStringLiteral("request missing"));
        return;
    }
    QByteArray compressed;
    QByteArray request;
    if (!TPeerCodec::decryptBlob(key, blob, compressed) ||
        !TPeerCodec::zlibInflate(compressed, request)) {
        fail(QStringLiteral("request does not decode"));
        drainUntilClosed();
        return;
    }
    // The request starts with a little-endian list size followed by a UTF-16 line list, and the
    // command is the last line as a number. The command stays 0 when the sizes do not fit or the
    // list is empty.
    const qint32 listSize = TPeerCodec::readInt32LE(request);
    QStringList lines;
    int command = 0;
    if (request.size() >= 4 && listSize >= 0 && listSize <= request.size() - 4 &&
        TPeerCodec::parseUtf16LineList(request.mid(4, listSize), lines) && !lines.isEmpty())
        command = lines.last().toInt();
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        r.requestReceived = true;
        r.request = request;
        r.requestLines = lines;
        r.command = command;
    });

    const TCommandBehaviour behaviour = host.commandBehaviour();
    int marks = 0;
    // Each wait mark is a big-endian 0; the count sent so far is recorded after each one.
    auto sendMark = [&]() {
        if (!writeInt32BE(0))
            return false;
        ++marks;
        host.records.update(recordIndex,
                            [&](TTestHostSessionRecord& r) { r.waitMarksSent = marks; });
        return true;
    };
    for (int i = 0; i < behaviour.waitMarks; ++i) {
        if (!sendMark() ||
            (behaviour.waitMarkIntervalMs > 0 && !pause(behaviour.waitMarkIntervalMs))) {
            drainUntilClosed();
            return;
        }
    }
    // keepWaiting sends a mark every 100 ms until a write fails, the connection drops or the host
    // stops.
    if (behaviour.keepWaiting) {
        while (sendMark() && pause(100)) {
        }
        drainUntilClosed();
        return;
    }

    // The reply starts with 1. With noBody it is followed by -1; otherwise by 0, the announced
    // length and the blob. For example, a 48-byte blob with announcedLength -1 sends 1, 0, 48 and
    // then the 48 bytes.
    bool written = writeInt32BE(1);
    if (behaviour.noBody) {
        written = written && writeInt32BE(-1);
    } else {
        QByteArray body = behaviour.body;
        if (!behaviour.overrideBody) {
            // Only command 26 gets a binary part, the system information record for the configured
            // user name.
            const QByteArray binary =
                command == 26 ? TPeerCodec::systemInformationXml(behaviour.currentUserName)
                              : QByteArray();
            body = TPeerCodec::commandBody(QStringList(), command, binary);
        }
        QByteArray replyBlob =
            behaviour.overrideBlob
                ? behaviour.blob
                : TPeerCodec::encryptBlob(
                      key, behaviour.compressBody ? TPeerCodec::zlibCompress(body) : body);
        const qint64 announced =
            behaviour.announcedLength >= 0 ? behaviour.announcedLength : replyBlob.size();
        // The && chain skips later writes once one fails, so replySent is false after any failed
        // write.
        written = written && writeInt32BE(0) && writeInt32BE(static_cast<qint32>(announced));
        if (behaviour.sendAfterLength)
            written = written && writeBytes(replyBlob);
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.replySent = written; });
    drainUntilClosed();
}

void TTestHostSession::drainUntilClosed()
{
    // The timer restarts on each chunk, so the timeout measures silence and not the total time.
    QElapsedTimer idle;
    idle.start();
    while (!host.stopping() && idle.elapsed() < host.hostOptions().readTimeoutMs) {
        if (socket->bytesAvailable() > 0) {
            const QByteArray more = socket->readAll();
            host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
                r.received += more;
                r.trailing += more;
            });
            idle.restart();
            continue;
        }
        // A closed socket ends the loop only once nothing is left buffered, so the last bytes are
        // still recorded.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->waitForReadyRead(50);
    }
}

bool TTestHostSession::readExact(qint64 count, QByteArray& data)
{
    if (!waitForSessionBytes(*socket, count, host, host.hostOptions().readTimeoutMs))
        return false;
    // read may return fewer bytes than asked, which the size comparison reports as a failure.
    data = socket->read(count);
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.received += data; });
    return data.size() == count;
}

bool TTestHostSession::readInt32BE(qint32& value)
{
    QByteArray bytes;
    if (!readExact(4, bytes))
        return false;
    value = TPeerCodec::readInt32BE(bytes);
    return true;
}

bool TTestHostSession::writeBytes(const QByteArray& data)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    // Empty data counts as written without touching the socket.
    if (data.isEmpty())
        return true;
    if (socket->write(data) != data.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    // The write waits until the data is flushed, giving up after the read timeout, on stop or on
    // disconnect.
    while (socket->bytesToWrite() > 0) {
        if (host.stopping() || timer.elapsed() > host.hostOptions().readTimeoutMs ||
            socket->state() != QAbstractSocket::ConnectedState)
            return false;
        socket->waitForBytesWritten(50);
    }
    return true;
}

bool TTestHostSession::writeInt32BE(qint32 value)
{
    return writeBytes(TPeerCodec::int32BE(value));
}

bool TTestHostSession::pause(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (host.stopping() || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        // Bytes the viewer sends meanwhile stay buffered for the next read.
        socket->waitForReadyRead(qMin<qint64>(50, ms - timer.elapsed()));
    }
    // Returns false when the connection dropped during the last wait.
    return socket->state() == QAbstractSocket::ConnectedState;
}

void TTestHostSession::fail(const QString& reason)
{
    // The first reason is kept; later failures do not overwrite it.
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        if (r.error.isEmpty())
            r.error = reason;
    });
}
