/*
 * Runs the loopback test address-book server. The listener hands each accepted connection to a
 * TTestBookServerSession thread. That thread runs in order: a plain version exchange, a TLS
 * handshake with a transport version exchange, then cycles of one read turn and one write turn.
 * Each session copies the server's behaviour once at its start. It reads the scenario, users and
 * pending notifications through the server's lock-guarded helpers. Everything a session observes
 * goes into its own slot of the shared records, found by its index. Tests read those records or
 * wait on them from their own thread.
 */
#include "peers/test_book_server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QThread>
#include <QtEndian>

#include "bookserver/sync_server_codes.h"
#include "peers/loopback_peer.h"
#include "peers/peer_codec.h"
#include "peers/peer_transport.h"

namespace {

// The longest plain-stage message the server reads from a viewer.
constexpr qint64 MaxHelloLength = 1024 * 1024;

} // namespace

// One connection, handled with blocking reads on a thread of its own.
class TTestBookServerSession : public QThread
{
public:
    // index is the slot newSession reserved in server.records. Every record update from this
    // thread targets that slot.
    TTestBookServerSession(TTestBookServer& server, qintptr descriptor, int index)
        : server(server), descriptor(descriptor), index(index)
    {
    }

protected:
    void run() override;

private:
    bool plainStage(const TTestBookServerBehaviour& behaviour);
    bool startTls();
    void dialogue(const TTestBookServerBehaviour& behaviour);
    // Handles one received unit; queues answers in out.
    void handle(const QByteArray& unit, const TTestBookServerBehaviour& behaviour,
                QList<TBookServerMessage>& out);
    QByteArray batch(const QList<TBookServerMessage>& messages);

    bool readExact(qint64 count, QByteArray& data);
    bool readInt32LE(qint32& value);
    bool readInt64LE(qint64& value);
    bool writeBytes(const QByteArray& data);
    void drainUntilClosed();
    void closeNow();
    void fail(const QString& reason);

    TTestBookServer& server;
    const qintptr descriptor;
    const int index;
    // Points at the QSslSocket on run()'s stack. It is valid only while run() executes and null
    // before and after.
    QSslSocket* socket = nullptr;
    // Login of the last accepted sign-in. It picks which scenario books are offered in later list
    // and content answers.
    QString login;
    bool signedIn = false;
    // How many entries of the server's notification list this session has already queued or
    // skipped.
    int notificationsSeen = 0;
    // Set by handle() during a read turn. dialogue() acts on it only after writing the turn that
    // carries the sign-in answer.
    bool closeAfterTurn = false;
    bool commandCloseAfterTurn = false;
    // Copied into oversizeNext only at the end of a written turn. This makes the oversized length
    // arrive one full cycle after the sign-in answer.
    bool oversizeAfterTurn = false;
    bool oversizeNext = false;
};

// The finished flag and abort() run on every path, including a refused descriptor or a failed
// stage, so waitForFinishedSessions is always released.
void TTestBookServerSession::run()
{
    QSslSocket device;
    socket = &device;
    if (!device.setSocketDescriptor(descriptor)) {
        fail(QStringLiteral("descriptor refused"));
    } else {
        // A snapshot per connection: setBehaviour during a session affects only connections
        // accepted later.
        const TTestBookServerBehaviour behaviour = server.behaviour();
        // Short-circuit order: TLS is tried only after a completed plain stage, and the dialogue
        // only after TLS is up.
        if (plainStage(behaviour) && startTls())
            dialogue(behaviour);
    }
    device.abort();
    socket = nullptr;
    server.records.update(index, [](TTestBookServerSessionRecord& r) { r.finished = true; });
}

// Reads an int64 little-endian length, then that many bytes of the viewer's version message, and
// records both. It then answers as the behaviour scripts it. True only when the session should go
// on to TLS.
bool TTestBookServerSession::plainStage(const TTestBookServerBehaviour& behaviour)
{
    qint64 length = 0;
    if (!readInt64LE(length)) {
        fail(QStringLiteral("no version length"));
        return false;
    }
    // Recorded before validation, so tests also see a zero, negative or oversized length the
    // viewer announced.
    server.records.update(index, [&](TTestBookServerSessionRecord& r) { r.helloLength = length; });
    QByteArray text;
    // The range check runs before any read. A length of 0 or 2097152 (above the 1 MiB limit) fails
    // without consuming the body.
    if (length < 1 || length > MaxHelloLength || !readExact(length, text)) {
        fail(QStringLiteral("version message missing or too long"));
        return false;
    }
    const TBookServerMessage hello = TBookServerWire::parseMessage(text);
    QString product;
    qint32 version = 0;
    qint32 kind = -1;
    // The return value is ignored. The record gets whatever parseVersion leaves in these locals,
    // which start as empty, 0 and -1.
    TBookServerWire::parseVersion(hello.data, product, version, kind);
    server.records.update(index, [&](TTestBookServerSessionRecord& r) {
        r.hello = hello;
        r.viewerProduct = product;
        r.viewerVersion = version;
        r.viewerKind = kind;
    });

    // Silent swallows bytes until the viewer hangs up or stays idle for the read timeout, and
    // never replies.
    if (behaviour.fault == TBookServerFault::Silent) {
        drainUntilClosed();
        return false;
    }
    TBookServerMessage reply;
    reply.code = behaviour.versionReplyCode;
    if (!behaviour.emptyVersionData)
        reply.data = TBookServerWire::versionXml(behaviour.serverVersion);
    QByteArray replyText = TBookServerWire::messageXml(reply);
    QByteArray bytes;
    // Example with a 200-byte reply: -1 sends int64 200 and the text. 256 sends 256, the text and
    // 56 blanks. Both 100 (shorter than the reply) and 3 MiB (above MaxPaddedReply) send only the
    // length.
    if (behaviour.announcedReplyLength < 0) {
        bytes = TPeerCodec::int64LE(replyText.size()) + replyText;
    } else {
        bytes = TPeerCodec::int64LE(behaviour.announcedReplyLength);
        // Blanks after the root element keep the document well-formed.
        if (behaviour.announcedReplyLength >= replyText.size() &&
            behaviour.announcedReplyLength <= TTestBookServer::MaxPaddedReply)
            bytes += replyText +
                     QByteArray(static_cast<int>(behaviour.announcedReplyLength - replyText.size()),
                                ' ');
    }
    // The int32 tail follows whatever was built, even a bare length.
    if (behaviour.fault != TBookServerFault::NoTail)
        bytes += TPeerCodec::int32LE(behaviour.tail);
    if (!writeBytes(bytes)) {
        fail(QStringLiteral("version reply not written"));
        return false;
    }
    // Set only after a successful write, so a NoTail session also counts as answered before it is
    // closed.
    server.records.update(index, [](TTestBookServerSessionRecord& r) { r.versionAnswered = true; });
    if (behaviour.fault == TBookServerFault::NoTail) {
        closeNow();
        return false;
    }
    return true;
}

// Performs the TLS server handshake with the identity chosen in start(). Then runs the transport
// version exchange through this session's own read and write helpers. The viewer's int32 is
// recorded only when both succeed.
bool TTestBookServerSession::startTls()
{
    if (!TPeerTransport::encryptAsServer(*socket, server.identityCertificate, server.identityKey)) {
        // A viewer that gave up on the plain stage never starts TLS.
        drainUntilClosed();
        // This comes after draining, and fail() keeps only the first reason. drainUntilClosed has
        // already set viewerClosed.
        fail(QStringLiteral("TLS not established"));
        return false;
    }
    qint32 version = 0;
    if (!TPeerTransport::exchangeVersions(
            [this](qint64 count, QByteArray& data) { return readExact(count, data); },
            [this](const QByteArray& data) { return writeBytes(data); }, version)) {
        fail(QStringLiteral("transport version exchange failed"));
        return false;
    }
    server.records.update(index, [&](TTestBookServerSessionRecord& r) {
        r.tlsUp = true;
        r.transportVersion = version;
    });
    return true;
}

// Codes are appended to codesSent before the bytes are written, so they appear even when the
// following write fails. An empty list still goes through turn() but adds nothing to codesSent.
QByteArray TTestBookServerSession::batch(const QList<TBookServerMessage>& messages)
{
    QList<QByteArray> texts;
    QList<int> codes;
    for (const TBookServerMessage& message : messages) {
        texts << TBookServerWire::messageXml(message);
        codes << message.code;
    }
    if (!codes.isEmpty())
        server.records.update(index,
                              [&](TTestBookServerSessionRecord& r) { r.codesSent << codes; });
    return TPeerTransport::turn(texts);
}

// Each cycle reads one viewer turn, with handle() queuing answers into out, then writes everything
// queued as one turn. out starts as firstTurn, so those messages ride in the first write turn. The
// loop ends on stop, on any read result other than a normal turn, on a failed write, or after a
// scripted close or oversize.
void TTestBookServerSession::dialogue(const TTestBookServerBehaviour& behaviour)
{
    QList<TBookServerMessage> out = behaviour.firstTurn;
    while (!server.stopping()) {
        // Read turn: the server reads first in every cycle.
        const TPeerTransport::TTurn read = TPeerTransport::readTurn(
            [this](qint64 count, QByteArray& data) { return readExact(count, data); },
            TTestBookServer::MaxMessageLength,
            [&](const QByteArray& unit) { handle(unit, behaviour, out); });
        // NoCommand marks the viewer closed and returns at once. Close below also marks it but
        // first drains until the link drops.
        if (read == TPeerTransport::TTurn::NoCommand) {
            server.records.update(index,
                                  [](TTestBookServerSessionRecord& r) { r.viewerClosed = true; });
            return;
        }
        // Only this read result records an error.
        if (read == TPeerTransport::TTurn::Refused) {
            fail(QStringLiteral("message too long or incomplete"));
            return;
        }
        // Cut ends the session with neither an error nor viewerClosed set.
        if (read == TPeerTransport::TTurn::Cut)
            return;
        if (read == TPeerTransport::TTurn::Close) {
            server.records.update(index,
                                  [](TTestBookServerSessionRecord& r) { r.viewerClosed = true; });
            drainUntilClosed();
            return;
        }

        // Write turn.
        if (signedIn) {
            // notificationsSince advances notificationsSeen, so each notifyChange is queued once
            // per signed-in session, after this turn's answers.
            for (const QString& bookId : server.notificationsSince(notificationsSeen)) {
                TBookServerMessage notify;
                notify.code = SyncServerCode::ChangeNotify;
                notify.stringParam = bookId;
                out << notify;
            }
        }
        QByteArray turn;
        // Anything queued in out this cycle is never sent. Only a batch header with the scripted
        // length goes out before the server falls silent.
        if (oversizeNext) {
            // A length no viewer may accept, then silence.
            turn = TPeerCodec::int32LE(TPeerTransport::CommandBatch) +
                   TPeerCodec::int64LE(behaviour.oversizeLength);
            writeBytes(turn);
            drainUntilClosed();
            return;
        }
        turn = batch(out);
        // Cleared after framing so each queued message is written exactly once.
        out.clear();
        // The close turn shares one write with the batch, so the viewer gets the answer and the
        // close command together.
        if (commandCloseAfterTurn)
            turn += TPeerTransport::closeTurn();
        // A failed write ends the session without recording an error.
        if (!writeBytes(turn))
            return;
        if (commandCloseAfterTurn) {
            drainUntilClosed();
            return;
        }
        // Drops the link right after the answer turn, without any close command.
        if (closeAfterTurn) {
            closeNow();
            return;
        }
        oversizeNext = oversizeAfterTurn;
    }
}

// Decodes one unit, records it in received, and queues answers by code and scripted fault. Codes
// not listed in the switch are only recorded.
void TTestBookServerSession::handle(const QByteArray& unit,
                                    const TTestBookServerBehaviour& behaviour,
                                    QList<TBookServerMessage>& out)
{
    TBookServerMessage message = TBookServerWire::parseMessage(unit);
    const int code = message.code;
    if (code == SyncServerCode::ContentRequest || code == SyncServerCode::DeleteConnections ||
        code == SyncServerCode::DeleteFolders)
        TPeerCodec::parseUtf16LineList(message.data, message.lines);
    server.records.update(index, [&](TTestBookServerSessionRecord& r) { r.received << message; });

    switch (code) {
    case SyncServerCode::AccessRequest: {
        // With this fault nothing is queued, not even the before and after extras.
        if (behaviour.fault == TBookServerFault::NoAccessAnswer)
            return;
        out << behaviour.beforeAccessAnswer;
        // The answer is a bare message carrying the request's own code, bracketed by the scripted
        // extras.
        TBookServerMessage answer;
        answer.code = SyncServerCode::AccessRequest;
        out << answer;
        out << behaviour.afterAccessAnswer;
        return;
    }
    case SyncServerCode::SignIn: {
        if (behaviour.fault == TBookServerFault::NoSignInAnswer)
            return;
        QString password;
        // Accepted only for a scenario login with an equal password. RefuseThenClose refuses even
        // correct credentials.
        const bool known = server.userPassword(message.stringParam, password);
        const bool accepted = known && password == message.stringParam2 &&
                              behaviour.fault != TBookServerFault::RefuseThenClose;
        server.records.update(index, [&](TTestBookServerSessionRecord& r) {
            r.signInLogin = message.stringParam;
            r.signInPassword = message.stringParam2;
            r.signedIn = accepted;
        });
        TBookServerMessage answer;
        answer.code = SyncServerCode::SignIn;
        answer.intParam = accepted ? SyncServerCode::SignInAccepted : 0;
        if (accepted) {
            // The session id follows the record index, for example index 2 gives "sid-2".
            answer.stringParam = QStringLiteral("sid-%1").arg(index);
            login = message.stringParam;
            // Only the first accepted sign-in moves the counter to the current count, skipping
            // older notifications. A repeat sign-in keeps the position, so pending ones are still
            // delivered.
            if (!signedIn)
                notificationsSeen = server.notificationCount();
            signedIn = true;
        }
        out << answer;
        if (accepted)
            out << behaviour.afterSignIn;
        // The switches run for every sign-in reply, accepted or refused, and take effect after
        // this turn is written.
        switch (behaviour.fault) {
        case TBookServerFault::CloseAfterReply:
            closeAfterTurn = true;
            break;
        case TBookServerFault::RefuseThenClose:
        case TBookServerFault::CloseCommandAfterSignIn:
            commandCloseAfterTurn = true;
            break;
        case TBookServerFault::OversizeBatch:
            // This turn carries the answer; the next one the oversized length.
            oversizeAfterTurn = true;
            break;
        // Queued after the answer on every sign-in, even a refused one. notXml sets only text,
        // while badList sets a code and bad data.
        case TBookServerFault::MalformedRecords: {
            TBookServerMessage notXml;
            notXml.text = QByteArray("this is not <xml");
            out << notXml;
            TBookServerMessage badList;
            badList.code = SyncServerCode::BookList;
            badList.data = QByteArray("<ab_list><unclosed>");
            out << badList;
            break;
        }
        default:
            break;
        }
        return;
    }
    case SyncServerCode::BookList: {
        // List and content requests before a successful sign-in are recorded but unanswered.
        if (!signedIn)
            return;
        TBookServerMessage answer;
        answer.code = SyncServerCode::BookList;
        // nullptr means no id filter, so every book offered to login is listed. The content answer
        // below passes true instead of false.
        answer.data = TBookServerWire::bookListXml(server.booksFor(login, nullptr), false);
        out << answer;
        return;
    }
    case SyncServerCode::ContentRequest: {
        if (!signedIn)
            return;
        TBookServerMessage answer;
        answer.code = SyncServerCode::BookContent;
        // Only the requested ids among login's books are sent. An empty id list yields no books.
        answer.data = TBookServerWire::bookListXml(server.booksFor(login, &message.lines), true);
        out << answer;
        return;
    }
    case SyncServerCode::AddEdit:
    case SyncServerCode::DeleteConnections:
    case SyncServerCode::DeleteFolders:
    case SyncServerCode::Move: {
        // The delete codes keep stringParam as the book id. AddEdit and Move override it from
        // their XML when the marker is found.
        if (!signedIn || !behaviour.notifyOnEdit)
            return;
        QString bookId = message.stringParam;
        if (code == SyncServerCode::AddEdit || code == SyncServerCode::Move) {
            // The book is the "ab_entity" id, or the move's source book.
            const QByteArray xml = message.data;
            // Example: AddEdit data `<ab_entity id="b7">` finds `id="`, start lands after its
            // quote and end at the next quote, giving "b7". Move with
            // `<source_address_book_id>b3<` gives "b3". The first marker in the text is the one
            // taken.
            const int at =
                xml.indexOf(code == SyncServerCode::AddEdit ? "id=\"" : "<source_address_book_id>");
            if (at >= 0) {
                const int start = xml.indexOf(code == SyncServerCode::AddEdit ? '"' : '>', at) + 1;
                const int end = xml.indexOf(code == SyncServerCode::AddEdit ? '"' : '<', start);
                bookId = QString::fromUtf8(xml.mid(start, end - start));
            }
        }
        TBookServerMessage notify;
        notify.code = SyncServerCode::ChangeNotify;
        notify.stringParam = bookId;
        out << notify;
        return;
    }
    default:
        return;
    }
}

bool TTestBookServerSession::readExact(qint64 count, QByteArray& data)
{
    // Waits up to the read timeout for count bytes. On false nothing is read from the socket.
    if (!waitForSessionBytes(*socket, count, server, server.options.readTimeoutMs))
        return false;
    data = socket->read(count);
    // Only bytes read before encryption go into plainReceived, so the TLS handshake's own traffic
    // and later turns are absent from it.
    if (!socket->isEncrypted())
        server.records.update(index,
                              [&](TTestBookServerSessionRecord& r) { r.plainReceived += data; });
    // A short read fails, though data keeps the bytes that did arrive.
    return data.size() == count;
}

bool TTestBookServerSession::readInt32LE(qint32& value)
{
    QByteArray bytes;
    if (!readExact(4, bytes))
        return false;
    value = TPeerCodec::readInt32LE(bytes);
    return true;
}

bool TTestBookServerSession::readInt64LE(qint64& value)
{
    QByteArray bytes;
    if (!readExact(8, bytes))
        return false;
    // Safe to decode eight bytes here because readExact returned true only for a full read.
    value = qFromLittleEndian<qint64>(bytes.constData());
    return true;
}

// Hands all bytes to the socket, then waits in 50 ms steps until its buffer is empty. It gives up
// when the server stops, the read timeout elapses or the link drops.
bool TTestBookServerSession::writeBytes(const QByteArray& data)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket->write(data) != data.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (socket->bytesToWrite() > 0) {
        if (server.stopping() || timer.elapsed() > server.options.readTimeoutMs ||
            socket->state() != QAbstractSocket::ConnectedState)
            return false;
        socket->waitForBytesWritten(50);
    }
    return true;
}

// Discards incoming bytes until the viewer disconnects, the server stops, or nothing arrives for
// readTimeoutMs. Each chunk restarts the idle timer, so a viewer that keeps sending keeps the
// thread here. viewerClosed is set whatever ended the wait.
void TTestBookServerSession::drainUntilClosed()
{
    QElapsedTimer idle;
    idle.start();
    while (!server.stopping() && idle.elapsed() < server.options.readTimeoutMs) {
        if (socket->bytesAvailable() > 0) {
            socket->readAll();
            idle.restart();
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        socket->waitForReadyRead(50);
    }
    server.records.update(index, [](TTestBookServerSessionRecord& r) { r.viewerClosed = true; });
}

// Flushes and requests an orderly disconnect, waiting at most 2 s. run() aborts the socket
// afterwards in any case.
void TTestBookServerSession::closeNow()
{
    socket->flush();
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(2000);
}

// Keeps only the first reason, so a later failure cannot hide the original cause.
void TTestBookServerSession::fail(const QString& reason)
{
    server.records.update(index, [&](TTestBookServerSessionRecord& r) {
        if (r.error.isEmpty())
            r.error = reason;
    });
}

// ---------------------------------------------------------------------------

TTestBookServer::TTestBookServer(const TTestBookServerOptions& options)
    : TLoopbackServer(options.listenAddress, options.port), options(options)
{
    // Started before any session thread exists, so every acceptedAtMs counts from the server's
    // construction.
    clock.start();
}

TTestBookServer::~TTestBookServer()
{
    // Joins every thread while the members they use still exist.
    stop();
}

bool TTestBookServer::start()
{
    // A second start keeps the running listener and its identity.
    if (listening())
        return true;
    identityCertificate = options.certificatePem;
    identityKey = options.keyPem;
    // If either PEM is empty, both are replaced by a freshly made pair, so certificate and key
    // always come from the same source.
    if (identityCertificate.isEmpty() || identityKey.isEmpty()) {
        TTestTlsIdentity identity;
        if (!makeTestTlsIdentity(false, identity))
            return false;
        identityCertificate = identity.certificatePem;
        identityKey = identity.keyPem;
    }
    return startListening();
}

void TTestBookServer::stop()
{
    stopListening();
}

QThread* TTestBookServer::newSession(qintptr descriptor)
{
    // The record and its accept time are created on the listener thread at accept, before the
    // session thread starts.
    const int index =
        records.add([this](TTestBookServerSessionRecord& r) { r.acceptedAtMs = clock.elapsed(); });
    return new TTestBookServerSession(*this, descriptor, index);
}

bool TTestBookServer::setScenario(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Parse errors and non-object roots such as arrays leave the previous scenario in place.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    QMutexLocker locker(&lock);
    scenario = document.object();
    return true;
}

void TTestBookServer::setBehaviour(const TTestBookServerBehaviour& behaviour)
{
    QMutexLocker locker(&lock);
    switches = behaviour;
}

TTestBookServerBehaviour TTestBookServer::behaviour() const
{
    QMutexLocker locker(&lock);
    return switches;
}

void TTestBookServer::notifyChange(const QString& bookId)
{
    QMutexLocker locker(&lock);
    notifications << bookId;
}

// Example: with 5 notifications and seen 3, returns the last two and sets seen to 5. A seen at or
// beyond the size yields an empty list.
QStringList TTestBookServer::notificationsSince(int& seen) const
{
    QMutexLocker locker(&lock);
    const QStringList fresh = notifications.mid(seen);
    seen = notifications.size();
    return fresh;
}

int TTestBookServer::notificationCount() const
{
    QMutexLocker locker(&lock);
    return notifications.size();
}

bool TTestBookServer::userPassword(const QString& login, QString& password) const
{
    QMutexLocker locker(&lock);
    // The first user with a matching login wins. A missing users array means no login is known, so
    // every sign-in is refused.
    for (const QJsonValue& value : scenario.value(QStringLiteral("users")).toArray()) {
        const QJsonObject user = value.toObject();
        if (user.value(QStringLiteral("login")).toString() == login) {
            password = user.value(QStringLiteral("password")).toString();
            return true;
        }
    }
    return false;
}

QList<QJsonObject> TTestBookServer::booksFor(const QString& login, const QStringList* ids) const
{
    QMutexLocker locker(&lock);
    QList<QJsonObject> books;
    for (const QJsonValue& value : scenario.value(QStringLiteral("books")).toArray()) {
        const QJsonObject book = value.toObject();
        const QJsonValue users = book.value(QStringLiteral("users"));
        // A book without a users array is offered to every login. With one, login must be listed,
        // and ids, when given, filter further by the book's id.
        if (users.isArray() && !users.toArray().contains(QJsonValue(login)))
            continue;
        if (ids && !ids->contains(book.value(QStringLiteral("id")).toString()))
            continue;
        books << book;
    }
    return books;
}

QList<TTestBookServerSessionRecord> TTestBookServer::sessions() const
{
    return records.all();
}

int TTestBookServer::acceptedCount() const
{
    return records.acceptedCount();
}

bool TTestBookServer::waitForSessions(int count, int timeoutMs) const
{
    return records.waitUntil(
        [count](const QList<TTestBookServerSessionRecord>& all) { return all.size() >= count; },
        timeoutMs);
}

bool TTestBookServer::waitForFinishedSessions(int count, int timeoutMs) const
{
    return records.waitForFinished(count, timeoutMs);
}

// Scans every session's received list, so a matching message from any connection, finished or not,
// ends the wait.
bool TTestBookServer::waitForReceived(int code, int timeoutMs) const
{
    return records.waitUntil(
        [code](const QList<TTestBookServerSessionRecord>& all) {
            for (const TTestBookServerSessionRecord& record : all) {
                for (const TBookServerMessage& message : record.received) {
                    if (message.code == code)
                        return true;
                }
            }
            return false;
        },
        timeoutMs);
}

void TTestBookServer::clearSessions()
{
    records.clear();
}
