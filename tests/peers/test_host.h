#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

#include "peers/loopback_server.h"
#include "peers/session_records.h"
#include "peers/test_host_auth.h"

class TTestHostSession;

// What the host answers in the security check of screen and command sessions.
enum class TSecurityAnswer {
    Good,      // the test phrase encrypted with the session key
    OtherText, // a well-formed blob of another text under the session key
    Refuse,    // length 0
    Garbage,   // 52 bytes that do not decrypt under the session key
    Oversized, // only a length (oversizedLength) and then silence
};

// How the host answers one command round trip.
struct TCommandBehaviour
{
    int waitMarks = 0;          // A = 0 marks before the answer
    int waitMarkIntervalMs = 0; // pause between two waiting marks
    bool keepWaiting = false;   // send A = 0 every 100 ms until the viewer goes away
    bool noBody = false;        // answer R = -1 (no reply body)
    bool overrideBody = false;  // send body (plain, before zlib and AES) instead of the real reply
    QByteArray body;
    bool compressBody = true;  // false: encrypt the body without compressing it first
    bool overrideBlob = false; // send blob as the reply bytes, not compressed nor encrypted
    QByteArray blob;
    qint64 announcedLength = -1; // N to announce; -1: the size of the bytes that follow
    bool sendAfterLength = true; // false: announce N and then fall silent
    QString currentUserName = QStringLiteral("qor-user"); // the system information of command 26
};

struct TTestHostOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0; // 0: any free port (see TTestHost::port())
    QString password; // for the authentication dialogue
    QString userName; // for the user-and-password method
    int hostVersion = 70250;
    int readTimeoutMs = 20000; // a session ends when the viewer sends nothing for this long
};

// What the host saw on one accepted connection, for tests to assert.
struct TTestHostSessionRecord
{
    QString localAddress;     // the address the viewer connected to
    QByteArray received;      // every byte the viewer sent, in order
    qint32 mark = 0;          // preamble mark (7)
    qint32 route = 0;         // 2 direct, 3 after an ID-server rendezvous
    qint32 kind = 0;          // 1 screen, 2 command, 3 authentication, 22 direct probe
    QString connectionLine;   // the run-time id, without CR LF
    QByteArray probeMessage;  // kind 22: the message record text
    TTestHostAuthRecord auth; // kind 3

    // Security check (kinds 1 and 2).
    QByteArray viewerBlob;
    bool viewerBlobDecrypted = false;
    QString viewerPhrase;
    bool checkAnswered = false; // the viewer sent its final 1 or 0
    qint32 checkAnswer = -1;

    // Command round trip (kind 2).
    bool requestReceived = false;
    QByteArray request; // decrypted and inflated
    QStringList requestLines;
    int command = 0;
    int waitMarksSent = 0;
    bool replySent = false;

    // Bytes the viewer sent after the last field the host expected (the final 0 of a
    // command round trip lands here); complete once finished is set.
    QByteArray trailing;
    QString error; // why the host stopped early, "" when the session ran through
    bool finished = false;
};

// A stand-in for the host program on one machine: accepts session connections on
// a TCP port, reads the preamble, keys sessions by the connection line, runs the
// security check and answers command round trips, and records everything it saw.
//
// Threads: the listener runs on a thread of its own and every accepted connection
// on one more thread (blocking reads in 50 ms steps). lock guards the behaviour
// switches and the session keys, and records guards itself; tests call every public
// function from their own thread. stop() (also run by the destructor) ends the
// listener and every session thread and waits for them.
class TTestHost : public TLoopbackServer
{
public:
    explicit TTestHost(const TTestHostOptions& options = TTestHostOptions());
    ~TTestHost();
    TTestHost(const TTestHost&) = delete;
    TTestHost& operator=(const TTestHost&) = delete;

    // Starts listening; false when the address or port cannot be bound.
    bool start();
    void stop();
    QHostAddress address() const { return options.listenAddress; }
    const TTestHostOptions& hostOptions() const { return options; }

    // The session key the host shares with the viewer for a connection (keyed by the
    // connection line, that is the connection's run-time id). Without a key the host
    // refuses the security check with length 0.
    void setSessionKey(const QString& connectionId, const QByteArray& key);
    QByteArray sessionKey(const QString& connectionId) const;

    void setSecurityAnswer(TSecurityAnswer answer, qint32 oversizedLength = 0x7FFFFFFF);
    void setCommandBehaviour(const TCommandBehaviour& behaviour);
    // Authentication connections (test_host_auth.cpp).
    void setAuthBehaviour(const TTestHostAuthBehaviour& behaviour);
    TTestHostAuthBehaviour authBehaviour() const;

    QList<TTestHostSessionRecord> sessions() const;
    int finishedSessionCount() const;
    // Waits until at least count sessions have finished; false at the time-out.
    bool waitForFinishedSessions(int count, int timeoutMs = 20000) const;
    void clearSessions();

private:
    friend class TTestHostSession;
    friend class TTestHostAuth;

    QThread* newSession(qintptr descriptor) override;
    TSecurityAnswer securityAnswer(qint32& oversizedLength) const;
    TCommandBehaviour commandBehaviour() const;

    const TTestHostOptions options;

    TSessionRecords<TTestHostSessionRecord> records;

    mutable QMutex lock; // guards everything below
    QHash<QString, QByteArray> sessionKeys;
    TSecurityAnswer answer = TSecurityAnswer::Good;
    qint32 oversizedAnswerLength = 0x7FFFFFFF;
    TCommandBehaviour behaviour;
    TTestHostAuthBehaviour authSwitches;
};
