#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "peers/peer_transport.h"

class QSslSocket;
class QTcpSocket;
class TTestHost;
class TMyMessage;

// How the test host behaves on an authentication connection (session kind 3).
struct TTestHostAuthBehaviour
{
    // Plain preamble.
    qint32 x = 0;     // 1 asks for the viewer's phrase blob
    qint32 echo = -1; // -1: echo what the viewer sent
    qint32 a = 6;     // the viewer goes on only when A > 5
    qint32 b = 0;
    qint32 c = 0; // 1 admits the viewer without a dialogue
    qint32 d = 0;

    // Dialogue.
    int methodsMask = 1;      // int_32_param of message 2
    int extraCode = 0;        // a message with this code right after 2 (0: none)
    bool keyFirst = false;    // send the session key together with 2, before any request
    bool waitForUser = false; // 5 after a request
    bool askVersion = false;  // 6 after a request; the viewer's 8 is recorded
    bool sendVersion = false; // the host's 8 after a request; the viewer's 9 is recorded
    bool askOtp = false;      // 11 after an accepted request; 12 must carry otp
    QString otp;
    int errorCode = 0; // answer every request with error 4 and this code
    qint64 errorIntParam = 0;
    int keyLength = 32;         // bytes of the session key in 10
    bool closeAfterKey = false; // close the connection right after the batch with 10
};

// What the host saw on an authentication connection.
struct TTestHostAuthRecord
{
    QByteArray plainReceived; // bytes of the plain preamble after the connection line
    qint32 blobLength = -1;   // -1: the viewer sent no phrase blob
    QByteArray blob;
    qint32 hello = 0; // 777 expected
    qint32 zero = -1;
    qint32 version = 0; // 70250 expected
    bool preambleDone = false;
    bool tlsUp = false;
    qint32 transportVersion = 0;
    QList<int> codesReceived;
    QList<int> codesSent;
    int requestCount = 0;
    int requestKind = 0;
    QString requestPassword;
    QString requestUser;
    bool credentialsAccepted = false;
    QByteArray viewerVersionRecord;
    QString otpReceived;
    QByteArray issuedKey;
    bool ackReceived = false;
    bool ackVerified = false;
    bool closeSent = false;
};

// The host's side of an authentication connection, after the connection line: the
// plain preamble, TLS as server with a self-signed certificate made at test time,
// the TLS batch transport in the server role (reads, then writes, every cycle) and
// the dialogue. The key it issues is given to the host for the connection line once
// the viewer's acknowledgement decrypted under it, so the later screen and command
// sessions of the same connection use it.
//
// Threads: runs on the session's thread; the record is updated under the host's lock.
class TTestHostAuth
{
public:
    // plain is the session's socket after the connection line. The dialogue runs on
    // a TLS-capable socket over a duplicate of its descriptor, so that the host's
    // other session kinds never load the TLS library.
    TTestHostAuth(TTestHost& host, QTcpSocket& plain, const QString& connectionId, int recordIndex);
    ~TTestHostAuth();
    void run();

    // The host's certificate and key (PEM), made once per process with the openssl
    // command; false when that failed.
    static bool hostIdentity(QByteArray& certificatePem, QByteArray& keyPem);

private:
    bool runPreamble();
    bool startTls();
    void runDialogue();
    // Handles one message from the viewer; queues answers in out.
    void handle(const QByteArray& bytes, QList<QByteArray>& out, bool& closeNext);
    void queueKey(QList<QByteArray>& out);
    QByteArray message(TMyMessage& msg);

    // The reads and writes inside TLS, for the shared transport turns.
    TPeerTransport::TReadExact encryptedRead();
    TPeerTransport::TWriteBytes encryptedWrite();
    bool readExact(qint64 count, QByteArray& data, bool plain);
    bool readInt32(qint32& value, bool bigEndian, bool plain);
    bool writeBytes(const QByteArray& data);
    void drainUntilClosed();
    void fail(const QString& reason);

    TTestHost& host;
    QTcpSocket& plain;
    QSslSocket* tls;
    QSslSocket& socket;
    const QString connectionId;
    const int recordIndex;
    bool keyInLastBatch = false;
    QByteArray issuedKey;
};
