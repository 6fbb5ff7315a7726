/*
 * Plays the host's side of an authentication connection for tests. run takes over the session
 * socket's descriptor on a TLS-capable socket, then runs the plain preamble, starts TLS as server
 * and loops the dialogue in read-then-write turns. Every step writes what it saw into the host's
 * session record at recordIndex through host.records.update, and fail keeps only the first reason.
 * Each stage reads the behaviour switches afresh through authBehaviour, so a test that changes
 * them mid-connection affects the later stages. issuedKey and keyInLastBatch carry state from
 * queueKey to the acknowledgement check in handle and to the dialogue's write turn.
 */
#include "peers/test_host_auth.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <unistd.h>

#include "foundations/version.h"
#include "hostlink/my_message.h"
#include "hostlink/viewer_auth_base.h"
#include "peers/loopback_peer.h"
#include "peers/peer_codec.h"
#include "peers/peer_transport.h"
#include "peers/test_host.h"

namespace {

// The dialogue's message codes and request kinds.
using Auth = TMyViewerAuth;

// The value the viewer must send after X; runPreamble compares the echo it writes against this,
// and any other echo ends the preamble.
constexpr int Hello = 777;
// The longest phrase blob and dialogue message the host reads from a viewer.
constexpr int MaxPhraseBlob = 4096;
// Passed to readTurn as the upper bound for one dialogue message: 1024 * 1024 bytes.
constexpr qint64 MaxMessage = 1024 * 1024;

// Host error codes the test host uses for wrong credentials.
constexpr int ErrorWrongPassword = 1002;
constexpr int ErrorWrongOtp = 1004;
constexpr int ErrorAccessDenied = 1006;
// Sent for a rejected user-and-password request; ErrorAccessDenied answers a request of any kind
// other than the two known ones.
constexpr int ErrorWrongUser = 1007;

} // namespace

// Copies under the host's lock, so a test thread can switch behaviour while session threads read
// it through authBehaviour.
void TTestHost::setAuthBehaviour(const TTestHostAuthBehaviour& behaviour)
{
    QMutexLocker locker(&lock);
    authSwitches = behaviour;
}

// Returns a copy, so each caller keeps a consistent snapshot even if the test changes the switches
// right after.
TTestHostAuthBehaviour TTestHost::authBehaviour() const
{
    QMutexLocker locker(&lock);
    return authSwitches;
}

// The identity is made on the first call and cached in function statics, and identityLock makes
// concurrent sessions wait so that only one makes it. If making fails, made stays false and the
// next call tries again.
bool TTestHostAuth::hostIdentity(QByteArray& certificatePem, QByteArray& keyPem)
{
    static QMutex identityLock;
    static bool made = false;
    static TTestTlsIdentity identity;
    QMutexLocker locker(&identityLock);
    if (!made)
        made = makeTestTlsIdentity(false, identity);
    certificatePem = identity.certificatePem;
    keyPem = identity.keyPem;
    return made;
}

// socket is bound to *tls, so tls must be initialised first; the class declares tls before socket,
// which fixes that order.
TTestHostAuth::TTestHostAuth(TTestHost& host, QTcpSocket& plain, const QString& connectionId,
                             int recordIndex)
    : host(host), plain(plain), tls(new QSslSocket()), socket(*tls), connectionId(connectionId),
      recordIndex(recordIndex)
{
}

// This object owns tls only; the plain socket belongs to the session.
TTestHostAuth::~TTestHostAuth()
{
    delete tls;
}

void TTestHostAuth::run()
{
    const TTestHostAuthBehaviour behaviour = host.authBehaviour();
    if (plain.bytesAvailable() > 0) {
        // The viewer speaks only after X, so nothing may wait here.
        fail(QStringLiteral("bytes before X"));
        return;
    }
    // The TLS socket gets its own dup'ed descriptor, so deleting tls closes only the duplicate and
    // leaves plain's descriptor open. If setSocketDescriptor refuses the duplicate, it is closed
    // here because nothing else owns it.
    const int duplicate = ::dup(static_cast<int>(plain.socketDescriptor()));
    if (duplicate < 0 || !socket.setSocketDescriptor(duplicate)) {
        if (duplicate >= 0)
            ::close(duplicate);
        fail(QStringLiteral("descriptor not taken over"));
        return;
    }
    if (!runPreamble())
        return;
    // For example, a=5 goes to the drain, while a=6 with c=0 goes on to TLS.
    if (behaviour.a <= 5 || behaviour.c == 1) {
        // The viewer does not start TLS; record what it still sends.
        drainUntilClosed();
        return;
    }
    // startTls and runPreamble record their own failures, so run only has to return.
    if (!startTls())
        return;
    runDialogue();
}

// Wire order: host writes X; with X of 1, the viewer's length-prefixed blob; the viewer's hello;
// the host's echo; the host's A, B and C in one write; the viewer's zero; the host's D; the
// viewer's version. Every read is marked plain, so its bytes are appended to the record. A false
// return tells run to stop; a wrong echo returns false after draining, without calling fail.
bool TTestHostAuth::runPreamble()
{
    const TTestHostAuthBehaviour behaviour = host.authBehaviour();
    if (!writeBytes(TPeerCodec::int32BE(behaviour.x))) {
        fail(QStringLiteral("X not written"));
        return false;
    }
    if (behaviour.x == 1) {
        qint32 length = 0;
        QByteArray blob;
        // A negative length or one above MaxPhraseBlob is refused before any payload is read; for
        // example, a length of 5000 fails with nothing more read.
        if (!readInt32(length, true, true) || length < 0 || length > MaxPhraseBlob ||
            !readExact(length, blob, true)) {
            fail(QStringLiteral("phrase blob missing"));
            return false;
        }
        host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
            r.auth.blobLength = length;
            r.auth.blob = blob;
        });
    }
    qint32 hello = 0;
    if (!readInt32(hello, true, true)) {
        fail(QStringLiteral("777 missing"));
        return false;
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.auth.hello = hello; });
    // An echo of -1 mirrors the viewer's hello. Any other value is sent as it is, so a test can
    // send something other than Hello to make the viewer stop.
    const qint32 echo = behaviour.echo == -1 ? hello : behaviour.echo;
    if (!writeBytes(TPeerCodec::int32BE(echo))) {
        fail(QStringLiteral("echo not written"));
        return false;
    }
    if (echo != Hello) {
        // A viewer that got a wrong echo sends nothing more.
        drainUntilClosed();
        return false;
    }
    qint32 zero = -1;
    qint32 version = 0;
    // The chain stops at the first failing step, so a viewer that stops after A, B and C leaves
    // zero and version unrecorded, and the preamble is reported incomplete.
    if (!writeBytes(TPeerCodec::int32BE(behaviour.a) + TPeerCodec::int32BE(behaviour.b) +
                    TPeerCodec::int32BE(behaviour.c)) ||
        !readInt32(zero, true, true) || !writeBytes(TPeerCodec::int32BE(behaviour.d)) ||
        !readInt32(version, true, true)) {
        fail(QStringLiteral("preamble incomplete"));
        return false;
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        r.auth.zero = zero;
        r.auth.version = version;
        r.auth.preambleDone = true;
    });
    return true;
}

// The identity is shared by every session in the process. encryptAsServer handshakes on socket,
// then exchangeVersions runs over the encrypted read and write lambdas; their reads are not marked
// plain, so those bytes stay out of the record.
bool TTestHostAuth::startTls()
{
    QByteArray certificatePem;
    QByteArray keyPem;
    if (!hostIdentity(certificatePem, keyPem)) {
        fail(QStringLiteral("no TLS identity"));
        return false;
    }
    if (!TPeerTransport::encryptAsServer(socket, certificatePem, keyPem)) {
        fail(QStringLiteral("TLS not established"));
        return false;
    }
    qint32 version = 0;
    if (!TPeerTransport::exchangeVersions(encryptedRead(), encryptedWrite(), version)) {
        fail(QStringLiteral("transport version exchange failed"));
        return false;
    }
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        r.auth.tlsUp = true;
        r.auth.transportVersion = version;
    });
    return true;
}

// The lambda captures this, so it must not outlive this object.
TPeerTransport::TReadExact TTestHostAuth::encryptedRead()
{
    return [this](qint64 count, QByteArray& data) { return readExact(count, data, false); };
}

TPeerTransport::TWriteBytes TTestHostAuth::encryptedWrite()
{
    return [this](const QByteArray& data) { return writeBytes(data); };
}

// Logs the code in codesSent when the message is queued, not when it is written, so codesSent also
// lists messages in a batch whose write later failed.
QByteArray TTestHostAuth::message(TMyMessage& msg)
{
    QByteArray bytes;
    msg.serialize(bytes);
    const int code = msg.code;
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.auth.codesSent << code; });
    return bytes;
}

// The opening batch holds MsgInit with methodsMask, an optional extra message and, with keyFirst,
// the session key; it is written only after the viewer's first read turn. Each cycle reads one
// turn and passes every message to handle, which appends answers to out and may set closeNext. The
// write turn then sends either a close turn or all queued answers as one turn.
void TTestHostAuth::runDialogue()
{
    const TTestHostAuthBehaviour behaviour = host.authBehaviour();
    QList<QByteArray> out;
    {
        TMyMessage init;
        init.code = Auth::MsgInit;
        init.int_32_param = behaviour.methodsMask;
        out << message(init);
    }
    if (behaviour.extraCode != 0) {
        TMyMessage extra;
        extra.code = behaviour.extraCode;
        out << message(extra);
    }
    if (behaviour.keyFirst)
        queueKey(out);

    bool closeNext = false;
    while (!host.stopping()) {
        // Read turn: the server reads first in every cycle.
        const TPeerTransport::TTurn read =
            TPeerTransport::readTurn(encryptedRead(), MaxMessage, [&](const QByteArray& bytes) {
                handle(bytes, out, closeNext);
            });
        // Refused records a failure and Close drains what the viewer still sends; any result other
        // than Messages ends the dialogue.
        if (read == TPeerTransport::TTurn::Refused)
            fail(QStringLiteral("message too long or incomplete"));
        if (read == TPeerTransport::TTurn::Close)
            drainUntilClosed();
        if (read != TPeerTransport::TTurn::Messages)
            return;

        // Write turn.
        if (closeNext) {
            if (writeBytes(TPeerTransport::closeTurn()))
                host.records.update(recordIndex,
                                    [](TTestHostSessionRecord& r) { r.auth.closeSent = true; });
            drainUntilClosed();
            return;
        }
        const QByteArray turn = TPeerTransport::turn(out);
        // Cleared after each write, so every answer goes out exactly once.
        out.clear();
        if (!writeBytes(turn))
            return;
        // queueKey sets keyInLastBatch during this cycle's handling, or before the loop with
        // keyFirst, so the close happens right after the batch that carried the key.
        if (keyInLastBatch && behaviour.closeAfterKey) {
            // The host goes away right after handing out the key.
            socket.flush();
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(2000);
            return;
        }
        // Reset so that a key sent in an earlier batch does not trigger the close in a later
        // cycle.
        keyInLastBatch = false;
    }
}

// A keyLength below zero gives an empty key. The random key is kept in issuedKey for checking the
// acknowledgement and is recorded. With closeAfterKey it is also handed to the host at once,
// because the connection closes before any acknowledgement can arrive.
void TTestHostAuth::queueKey(QList<QByteArray>& out)
{
    const TTestHostAuthBehaviour behaviour = host.authBehaviour();
    QByteArray key(qMax(0, behaviour.keyLength), '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    TMyMessage msg;
    msg.code = Auth::MsgSessionKey;
    msg.data = key;
    out << message(msg);
    keyInLastBatch = true;
    issuedKey = key;
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) { r.auth.issuedKey = key; });
    if (behaviour.closeAfterKey)
        host.setSessionKey(connectionId, key);
}

// A message with an unknown code is still logged in codesReceived and otherwise ignored.
void TTestHostAuth::handle(const QByteArray& bytes, QList<QByteArray>& out, bool& closeNext)
{
    const TTestHostAuthBehaviour behaviour = host.authBehaviour();
    TMyMessage msg;
    msg.unSerialize(bytes);
    const int code = msg.code;
    host.records.update(recordIndex,
                        [&](TTestHostSessionRecord& r) { r.auth.codesReceived << code; });
    auto sendError = [&](int error, qint64 intParam) {
        TMyMessage answer;
        answer.code = Auth::MsgError;
        answer.int_32_param = error;
        answer.int_param = intParam;
        out << message(answer);
    };
    auto sendCode = [&](int answerCode) {
        TMyMessage answer;
        answer.code = answerCode;
        out << message(answer);
    };

    switch (code) {
    case Auth::MsgRequest: {
        const int kind = msg.int_32_param;
        const QString password = msg.string_param;
        const QString user = msg.string_param_2;
        const TTestHostOptions& options = host.hostOptions();
        bool accepted = false;
        // Bit 0 of methodsMask enables the password kind and bit 1 the user-and-password kind; for
        // example, a mask of 1 rejects even correct user-and-password credentials.
        if (kind == Auth::AuthKindPassword)
            accepted = (behaviour.methodsMask & 1) && password == options.password;
        else if (kind == Auth::AuthKindUserPassword)
            accepted = (behaviour.methodsMask & 2) && user == options.userName &&
                       password == options.password;
        host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
            ++r.auth.requestCount;
            r.auth.requestKind = kind;
            r.auth.requestPassword = password;
            r.auth.requestUser = user;
            r.auth.credentialsAccepted = accepted;
        });
        // errorCode overrides the check: the request is still recorded, including whether the
        // credentials matched, but it is answered only with that error and no key.
        if (behaviour.errorCode != 0) {
            sendError(behaviour.errorCode, behaviour.errorIntParam);
            return;
        }
        if (!accepted) {
            sendError(kind == Auth::AuthKindPassword       ? ErrorWrongPassword
                      : kind == Auth::AuthKindUserPassword ? ErrorWrongUser
                                                           : ErrorAccessDenied,
                      0);
            return;
        }
        // One accepted request may queue several answers, in this order: wait-for-user,
        // need-version, the host's version, then either the OTP request or the key.
        if (behaviour.waitForUser)
            sendCode(Auth::MsgWaitForUser);
        if (behaviour.askVersion)
            sendCode(Auth::MsgNeedVersion);
        if (behaviour.sendVersion) {
            TVersion version;
            version.product = QStringLiteral("QOR Host");
            version.version = host.hostOptions().hostVersion;
            version.beta_version = 3;
            version.text_version = QStringLiteral("host-test-1");
            version.kind = 1;
            TMyMessage answer;
            answer.code = Auth::MsgVersion;
            answer.string_param = QStringLiteral("00:11:22:33:44:55");
            version.serialize(answer.data);
            out << message(answer);
        }
        if (behaviour.askOtp)
            sendCode(Auth::MsgNeedOtp);
        else
            queueKey(out);
        return;
    }
    // The OTP is checked against behaviour.otp whether or not askOtp was set, so a viewer that
    // sends a matching one unasked still gets the key.
    case Auth::MsgOtp: {
        const QString otp = msg.string_param;
        host.records.update(recordIndex,
                            [&](TTestHostSessionRecord& r) { r.auth.otpReceived = otp; });
        if (otp == behaviour.otp)
            queueKey(out);
        else
            sendError(ErrorWrongOtp, 0);
        return;
    }
    // Verification needs a 32-byte issued key, data that decrypts under it to the UTF-16LE form of
    // string_param, and a string_param that starts with '{' and is all lower case. An ack that
    // arrives before any key leaves issuedKey empty and fails. Only a verified ack hands the key
    // to the host and closes on the next write turn; a failed one is only recorded.
    case Auth::MsgKeyAck: {
        const QByteArray key = issuedKey;
        QByteArray plain;
        const bool verified = key.size() == 32 && TPeerCodec::decryptBlob(key, msg.data, plain) &&
                              plain == TPeerCodec::utf16le(msg.string_param) &&
                              msg.string_param.startsWith(QLatin1Char('{')) &&
                              msg.string_param == msg.string_param.toLower();
        host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
            r.auth.ackReceived = true;
            r.auth.ackVerified = verified;
        });
        if (verified) {
            host.setSessionKey(connectionId, key);
            closeNext = true;
        }
        return;
    }
    case Auth::MsgVersion: {
        const QByteArray record = msg.data;
        host.records.update(
            recordIndex, [&](TTestHostSessionRecord& r) { r.auth.viewerVersionRecord = record; });
        return;
    }
    default:
        return;
    }
}

// Waits through waitForSessionBytes with the host's read timeout, then reads count bytes and
// returns false on a short read. plain decides whether the bytes are appended to received and
// plainReceived; encrypted reads pass false.
bool TTestHostAuth::readExact(qint64 count, QByteArray& data, bool plain)
{
    if (!waitForSessionBytes(socket, count, host, host.hostOptions().readTimeoutMs))
        return false;
    data = socket.read(count);
    if (plain)
        host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
            r.received += data;
            r.auth.plainReceived += data;
        });
    return data.size() == count;
}

bool TTestHostAuth::readInt32(qint32& value, bool bigEndian, bool plain)
{
    QByteArray bytes;
    if (!readExact(4, bytes, plain))
        return false;
    value = bigEndian ? TPeerCodec::readInt32BE(bytes) : TPeerCodec::readInt32LE(bytes);
    return true;
}

// Writes, then waits in 50 ms steps until the socket has flushed. It gives up when the host stops,
// readTimeoutMs passes or the connection drops. Empty data succeeds without writing, as long as
// the socket is connected.
bool TTestHostAuth::writeBytes(const QByteArray& data)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (data.isEmpty())
        return true;
    if (socket.write(data) != data.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (socket.bytesToWrite() > 0) {
        if (host.stopping() || timer.elapsed() > host.hostOptions().readTimeoutMs ||
            socket.state() != QAbstractSocket::ConnectedState)
            return false;
        socket.waitForBytesWritten(50);
    }
    return true;
}

// Reads until the viewer disconnects, the host stops or readTimeoutMs passes with no new bytes;
// each arriving chunk restarts the idle timer. Bytes go to received and trailing, and to
// plainReceived only while the socket is not encrypted.
void TTestHostAuth::drainUntilClosed()
{
    QElapsedTimer idle;
    idle.start();
    while (!host.stopping() && idle.elapsed() < host.hostOptions().readTimeoutMs) {
        if (socket.bytesAvailable() > 0) {
            const QByteArray more = socket.readAll();
            const bool plain = !socket.isEncrypted();
            host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
                r.received += more;
                r.trailing += more;
                if (plain)
                    r.auth.plainReceived += more;
            });
            idle.restart();
            continue;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        socket.waitForReadyRead(50);
    }
}

// Keeps only the first reason, so failures that follow from it do not hide the cause.
void TTestHostAuth::fail(const QString& reason)
{
    host.records.update(recordIndex, [&](TTestHostSessionRecord& r) {
        if (r.error.isEmpty())
            r.error = reason;
    });
}
