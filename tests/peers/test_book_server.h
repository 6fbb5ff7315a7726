#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

#include "peers/book_server_wire.h"
#include "peers/loopback_server.h"
#include "peers/session_records.h"

class TTestBookServerSession;

// Scripted misbehaviour of the test address-book server.
enum class TBookServerFault {
    None,
    Silent,                  // reads the viewer's version and never answers, keeping the link
    NoTail,                  // the version reply, then the connection closes without the tail
    NoAccessAnswer,          // inside TLS keeps turning but never answers the access request 45
    NoSignInAnswer,          // answers 45 but never the sign-in request 50
    CloseAfterReply,         // closes the connection right after the turn with the sign-in answer
    RefuseThenClose,         // refuses every sign-in and sends the close command at once after it
    CloseCommandAfterSignIn, // accepts the sign-in and sends the close command (30) at
                             // once after the turn with the answer, an orderly close
    OversizeBatch,           // after the sign-in answer announces a message of oversizeLength
    MalformedRecords,        // after the sign-in answer a unit that is not XML and a 100 whose
                             // book list is not XML
};

struct TTestBookServerBehaviour
{
    TBookServerFault fault = TBookServerFault::None;
    // Plain stage.
    qint32 serverVersion = 70250;
    int versionReplyCode = 1;
    bool emptyVersionData = false;
    // -1: the real length. Otherwise this length is announced; when it is longer than
    // the reply and at most MaxPaddedReply the reply is padded with blanks to it,
    // otherwise nothing follows the length.
    qint64 announcedReplyLength = -1;
    qint32 tail = 0;
    // Inside TLS: messages sent unprompted in the server's first write turn, right
    // before and right after the answer to 45, and right after an accepted sign-in
    // answer.
    QList<TBookServerMessage> firstTurn;
    QList<TBookServerMessage> beforeAccessAnswer;
    QList<TBookServerMessage> afterAccessAnswer;
    QList<TBookServerMessage> afterSignIn;
    // Edits (530 to 560) are answered with a change notification (110) for the book.
    bool notifyOnEdit = true;
    qint64 oversizeLength = 104857601;
};

struct TTestBookServerOptions
{
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;          // 0: any free port
    int readTimeoutMs = 20000; // a session ends when the viewer sends nothing this long
    // The server's TLS identity (PEM); made with the openssl command when empty.
    QByteArray certificatePem;
    QByteArray keyPem;
};

// What the server saw on one accepted connection.
struct TTestBookServerSessionRecord
{
    // When the server accepted the connection, in ms on the server's monotonic clock
    // (started with the server object), so that tests can measure reconnection timing
    // where the viewer's attempts arrive.
    qint64 acceptedAtMs = -1;
    QByteArray plainReceived; // every byte before TLS
    qint64 helloLength = -1;  // the viewer's announced version message length
    TBookServerMessage hello; // the viewer's version message
    QString viewerProduct;    // from its version record
    qint32 viewerVersion = 0;
    qint32 viewerKind = -1;
    bool versionAnswered = false;
    bool tlsUp = false;
    qint32 transportVersion = 0;        // the viewer's int32 after the handshake
    QList<TBookServerMessage> received; // every message inside TLS, decoded, in order
    QList<int> codesSent;
    QString signInLogin;
    QString signInPassword;
    bool signedIn = false;
    bool viewerClosed = false; // the viewer sent the close command or closed the link
    QString error;             // why the session stopped early
    bool finished = false;
};

// A stand-in for an address-book server on loopback: the plain version exchange, TLS
// as server with a certificate made at test time, the batch transport in the server
// role (reads, then writes, every cycle), sign-in against a user table, book lists
// and book contents from a scenario, change notifications, scripted faults, and a
// record of every message it receives.
//
// Scenario (JSON): {"users": [{"login": "op", "password": "pw"}],
//   "books": [{"id", "caption", "description", "read_only", "flags", "users": [logins
//   offered the book; every user when missing], "groups": [{"id", "parent_id",
//   "caption", "read_only", "flags"}], "connections": [{"id", "parent_id", and any
//   element of a connection record by name; "enc_pwd" and "my_user_password" in
//   plain text}]}]}.
//
// The transport and the record texts are written from their description, without the
// viewer's transport, message or book classes.
//
// Threads: a listener thread and one thread per connection (blocking reads in 50 ms
// steps). lock guards the behaviour, the scenario and the pending notifications, and
// records guards itself; tests call the public functions from their own thread. stop()
// (also run by the destructor) ends every thread and waits for it.
class TTestBookServer : public TLoopbackServer
{
public:
    static constexpr qint64 MaxPaddedReply = 2 * 1024 * 1024;
    // Longest message the server reads from a viewer.
    static constexpr qint64 MaxMessageLength = 16 * 1024 * 1024;

    explicit TTestBookServer(const TTestBookServerOptions& options = TTestBookServerOptions());
    ~TTestBookServer();
    TTestBookServer(const TTestBookServer&) = delete;
    TTestBookServer& operator=(const TTestBookServer&) = delete;

    // False when the address cannot be bound or no TLS identity could be made.
    bool start();
    void stop();
    QByteArray certificatePem() const { return identityCertificate; }

    // Replaces the scenario; false (and nothing changed) for text that is not a JSON object.
    bool setScenario(const QByteArray& json);
    void setBehaviour(const TTestBookServerBehaviour& behaviour);
    TTestBookServerBehaviour behaviour() const;
    // Sends a change notification (110 with bookId) to every signed-in session at its
    // next write turn.
    void notifyChange(const QString& bookId);

    QList<TTestBookServerSessionRecord> sessions() const;
    int acceptedCount() const;
    // Waits until at least count sessions exist / have finished; false at the time-out.
    bool waitForSessions(int count, int timeoutMs = 20000) const;
    bool waitForFinishedSessions(int count, int timeoutMs = 20000) const;
    // Waits until some session received a message with this code.
    bool waitForReceived(int code, int timeoutMs = 20000) const;
    void clearSessions();

private:
    friend class TTestBookServerSession;

    QThread* newSession(qintptr descriptor) override;
    // The password of login, and whether the user exists.
    bool userPassword(const QString& login, QString& password) const;
    // The scenario's books offered to login, all or those with the given ids.
    QList<QJsonObject> booksFor(const QString& login, const QStringList* ids) const;
    // Notifications made since the session had seen `seen` of them; advances seen.
    QStringList notificationsSince(int& seen) const;
    int notificationCount() const;

    const TTestBookServerOptions options;
    QElapsedTimer clock; // started by the constructor, before any thread reads it
    QByteArray identityCertificate;
    QByteArray identityKey;

    TSessionRecords<TTestBookServerSessionRecord> records;

    mutable QMutex lock; // guards everything below
    TTestBookServerBehaviour switches;
    QJsonObject scenario;
    QStringList notifications; // every notifyChange, in order
};
