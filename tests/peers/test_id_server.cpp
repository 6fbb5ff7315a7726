/*
 * Plays the ID-server side of two viewer exchanges on loopback and records everything it sees.
 * newSession gives each accepted connection its own TTestIdServerSession thread. That thread reads
 * one request framed by a little-endian length and holding XML, classifies it, and runs either the
 * rendezvous dialogue or the framed state-query loop. The behaviours are copied from the server
 * under its mutex at the moment a dialogue needs them, so a test's later changes do not reach a
 * session already past that point. Every byte read, every outcome and the first failure reason go
 * into this connection's record through records.update.
 */
#include "peers/test_id_server.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include "peers/peer_codec.h"

namespace {

// Largest message, id or frame the server reads from a viewer.
constexpr qint64 MaxMessage = 1024 * 1024;
// Bound on one compressed state-query frame; a larger announced length fails the session as a bad
// frame before anything is read.
constexpr qint64 MaxFrame = 16 * 1024 * 1024;
// serveStateQuery sends a zero-length frame at this interval, counted from the previous
// keep-alive, whether or not the viewer has sent anything.
constexpr int KeepAliveIntervalMs = 2000;

} // namespace

// ---------------------------------------------------------------------------

// One accepted connection, handled with blocking reads on its own thread.
class TTestIdServerSession : public QThread
{
public:
    TTestIdServerSession(TTestIdServer& server, qintptr descriptor, int recordIndex)
        : server(server), descriptor(descriptor), recordIndex(recordIndex)
    {
    }

protected:
    // finished is set on both paths, including a refused descriptor, so waitForFinishedSessions
    // also counts connections that never got a socket.
    void run() override
    {
        QTcpSocket device;
        socket = &device;
        clock.start();
        if (!device.setSocketDescriptor(descriptor)) {
            fail(QStringLiteral("descriptor refused"));
        } else {
            const QString local = device.localAddress().toString();
            const quint16 localPort = device.localPort();
            update([&](TTestIdServerRecord& r) {
                r.localAddress = local;
                r.localPort = localPort;
            });
            serve();
            device.close();
        }
        // socket points at the stack object device, so it is cleared before device goes out of
        // scope.
        socket = nullptr;
        update([](TTestIdServerRecord& r) { r.finished = true; });
    }

private:
    template <class F>
    void update(F change)
    {
        // Every record change goes through records.update with this session's index; the records
        // object guards itself, so this is called freely from the session thread.
        server.records.update(recordIndex, change);
    }

    void serve()
    {
        QByteArray head;
        // Request framing: an 8-byte little-endian length followed by that many bytes of XML; a
        // header announcing 300 reads 300 more bytes.
        if (!readExact(8, head)) {
            fail(QStringLiteral("no request"));
            return;
        }
        const qint64 length = qFromLittleEndian<qint64>(head.constData());
        QByteArray xml;
        // A length of zero, a negative length or one over MaxMessage fails without reading the
        // body.
        if (length <= 0 || length > MaxMessage || !readExact(length, xml)) {
            fail(QStringLiteral("request missing"));
            return;
        }
        int code = -1;
        QString stringParam, stringParam2;
        qint64 intParam = 0;
        QByteArray data;
        // The parse result is ignored; on unreadable XML or another root element, code stays -1,
        // so the request ends as "unknown request" while its kind is recorded as Rendezvous.
        TTestIdServer::parseMessage(xml, code, stringParam, stringParam2, intParam, data);
        // Only code 1 with int_param 2 is a state query; any other code-1 request takes the
        // rendezvous path.
        const bool stateQuery = code == 1 && intParam == 2;
        update([&](TTestIdServerRecord& r) {
            r.kind = stateQuery ? TTestIdServerRecord::StateQuery : TTestIdServerRecord::Rendezvous;
            r.firstMessage = xml;
            r.code = code;
            r.stringParam = stringParam;
            r.stringParam2 = stringParam2;
            r.intParam = intParam;
            r.data = data;
        });
        if (stateQuery)
            serveStateQuery();
        else if (code == 1)
            serveRendezvous();
        else
            fail(QStringLiteral("unknown request"));
    }

    // --- rendezvous ----------------------------------------------------------

    void serveRendezvous()
    {
        // One copy for the whole dialogue, taken under the server's lock.
        const TTestIdRendezvousBehaviour b = server.rendezvous();
        const QByteArray first = TTestIdServer::messageXml(0, QStringLiteral("peer found"),
                                                           QString(), 0, QByteArray("first reply"));
        // With this override only the announced int64 is sent, no XML follows, and what arrives
        // afterwards is recorded in received but not in trailing.
        if (b.overrideFirstReplyLength) {
            writeBytes(TPeerCodec::int64LE(b.firstReplyLength));
            drainUntilClosed(false);
            return;
        }
        const QByteArray second =
            b.redirectReply ? TTestIdServer::messageXml(7, b.redirectTo, b.extraProbeAddress)
                            : TTestIdServer::messageXml(0);
        // Both replies go out in one write, each as an int64 little-endian length followed by its
        // XML.
        if (!writeBytes(TPeerCodec::int64LE(first.size()) + first +
                        TPeerCodec::int64LE(second.size()) + second))
            return;

        qint32 idLength = 0;
        QByteArray idBytes;
        // From here on counts are big-endian int32, unlike the little-endian int64 lengths of the
        // replies.
        if (!readInt32BE(idLength)) {
            // A viewer that follows a redirect goes away here.
            return;
        }
        if (idLength <= 0 || idLength > MaxMessage || !readExact(idLength, idBytes)) {
            fail(QStringLiteral("viewer id missing"));
            return;
        }
        update([&](TTestIdServerRecord& r) { r.viewerIdBytes = idBytes; });

        // The viewer refuses a count of 0, so an empty list is sent as its byte-order
        // mark alone.
        QByteArray list = TPeerCodec::utf16LineList(b.addresses);
        if (list.isEmpty())
            list = QByteArray("\xFF\xFE", 2);
        if (b.overrideAddressListLength) {
            writeBytes(TPeerCodec::int32BE(b.addressListLength));
            drainUntilClosed(false);
            return;
        }
        // The list goes out as a big-endian int32 byte count followed by the UTF-16 bytes.
        if (!writeBytes(TPeerCodec::int32BE(list.size()) + list))
            return;

        qint32 zero = -1;
        if (!readInt32BE(zero)) {
            fail(QStringLiteral("no int32 after the probes"));
            return;
        }
        // Milliseconds since run started the clock for this connection.
        const qint64 at = clock.elapsed();
        update([&](TTestIdServerRecord& r) {
            r.afterProbesReceived = true;
            r.afterProbes = zero;
            r.afterProbesAtMs = at;
        });

        const QByteArray address = TPeerCodec::utf16le(b.returnedAddress);
        // The choice between relay and drain below looks at address, which is built from
        // returnedAddress, not at the overriding bytes.
        const QByteArray returned = b.overrideReturnedLength
                                        ? TPeerCodec::int32BE(b.returnedLength) + b.returnedBytes
                                        : TPeerCodec::int32BE(address.size()) + address;
        if (!writeBytes(returned))
            return;
        // A relay needs both an empty encoded address and a nonzero relayPort; otherwise
        // everything after this step is recorded as trailing.
        if (address.isEmpty() && b.relayPort != 0)
            relay(b.relayAddress, b.relayPort);
        else
            drainUntilClosed(true);
    }

    // Pipes bytes both ways between the viewer and the target until either side
    // closes, then closes the other.
    void relay(const QHostAddress& address, quint16 port)
    {
        QTcpSocket target;
        target.connectToHost(address, port);
        // The target gets 5 s to accept; an unreachable target ends the session with an error and
        // no relay.
        if (!target.waitForConnected(5000)) {
            fail(QStringLiteral("relay target unreachable"));
            return;
        }
        update([](TTestIdServerRecord& r) { r.relayed = true; });
        QElapsedTimer idle;
        idle.start();
        // Ends on stop, after readTimeoutMs without traffic in either direction, or once either
        // side leaves the connected state with nothing buffered.
        while (!server.stopping() && idle.elapsed() < server.options.readTimeoutMs) {
            bool moved = false;
            if (socket->bytesAvailable() > 0) {
                const QByteArray bytes = socket->readAll();
                target.write(bytes);
                target.flush();
                update([&](TTestIdServerRecord& r) {
                    r.received += bytes;
                    r.relayedToTarget += bytes;
                });
                moved = true;
            }
            if (target.bytesAvailable() > 0) {
                const QByteArray bytes = target.readAll();
                socket->write(bytes);
                socket->flush();
                update([&](TTestIdServerRecord& r) { r.relayedToViewer += bytes; });
                moved = true;
            }
            if (moved) {
                idle.restart();
                // Skipping the state check after a transfer lets buffered data keep flowing even
                // when a side has already closed.
                continue;
            }
            if (socket->state() != QAbstractSocket::ConnectedState ||
                target.state() != QAbstractSocket::ConnectedState)
                break;
            // Two 10 ms waits, so an idle pass polls both sockets within roughly 20 ms.
            socket->waitForReadyRead(10);
            target.waitForReadyRead(10);
        }
        // Hand over what is still buffered before closing both sides.
        if (socket->bytesAvailable() > 0)
            target.write(socket->readAll());
        if (target.bytesAvailable() > 0)
            socket->write(target.readAll());
        // Each side gets up to 1 s to flush; the target is closed here, while the viewer's socket
        // is closed by run.
        target.waitForBytesWritten(1000);
        socket->waitForBytesWritten(1000);
        target.close();
    }

    // --- state query ---------------------------------------------------------

    void serveStateQuery()
    {
        // The hello uses the same int64 little-endian framing as the request; the frames after it
        // carry int64 big-endian lengths.
        const QByteArray hello = TTestIdServer::messageXml(1, QStringLiteral("hello"));
        if (!writeBytes(TPeerCodec::int64LE(hello.size()) + hello))
            return;
        QElapsedTimer sinceKeepAlive;
        sinceKeepAlive.start();
        QElapsedTimer idle;
        idle.start();
        while (!server.stopping() && idle.elapsed() < server.options.readTimeoutMs) {
            if (sinceKeepAlive.elapsed() >= KeepAliveIntervalMs) {
                if (!writeBytes(TPeerCodec::int64BE(0)))
                    return;
                sinceKeepAlive.restart();
            }
            // Reading starts only once a whole 8-byte header is buffered, so the keep-alive timer
            // is not held up by readExact's longer wait.
            if (socket->bytesAvailable() < 8) {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                socket->waitForReadyRead(50);
                continue;
            }
            // Only incoming bytes restart the idle timer; the server's own keep-alives do not.
            idle.restart();
            QByteArray head;
            if (!readExact(8, head))
                return;
            const qint64 length = qFromBigEndian<qint64>(head.constData());
            // A zero or negative length is the viewer's keep-alive and carries no payload.
            if (length <= 0) {
                update([](TTestIdServerRecord& r) { ++r.keepAlivesReceived; });
                continue;
            }
            QByteArray payload, plain;
            if (length > MaxFrame || !readExact(length, payload) ||
                !TPeerCodec::zlibInflate(payload, plain)) {
                fail(QStringLiteral("bad frame"));
                return;
            }
            if (!handleRecords(plain))
                return;
        }
    }

    // The inflated frame holds back-to-back records, each an int32 little-endian code, an int64
    // little-endian length and that many payload bytes; a code-10 record of length 40 moves offset
    // by 52.
    bool handleRecords(const QByteArray& plain)
    {
        int offset = 0;
        while (offset < plain.size()) {
            if (plain.size() - offset < 12) {
                fail(QStringLiteral("partial record header"));
                return false;
            }
            const qint32 code = qFromLittleEndian<qint32>(plain.constData() + offset);
            const qint64 length = qFromLittleEndian<qint64>(plain.constData() + offset + 4);
            offset += 12;
            // The length is checked against the bytes left in this frame, so a record never
            // reaches past it.
            if (length < 0 || length > plain.size() - offset) {
                fail(QStringLiteral("record length outside its frame"));
                return false;
            }
            const QByteArray payload = plain.mid(offset, static_cast<int>(length));
            offset += static_cast<int>(length);
            update([&](TTestIdServerRecord& r) { r.recordCodes << code; });
            // Only code-10 records are answered; every other code is only listed in recordCodes.
            if (code == 10 && !answerStateRequest(payload))
                return false;
        }
        return true;
    }

    bool answerStateRequest(const QByteArray& xml)
    {
        int code = -1;
        QString p1, p2;
        qint64 intParam = 0;
        QByteArray data;
        TTestIdServer::parseMessage(xml, code, p1, p2, intParam, data);
        QStringList ids;
        const bool parsed = TPeerCodec::parseUtf16LineList(data, ids);
        bool first = false;
        update([&](TTestIdServerRecord& r) {
            // Only the first code-10 record of a session is stored, and only that one can be
            // answered; later ones just add their code.
            if (r.stateRequestCode == -1) {
                first = true;
                r.stateRequest = xml;
                r.stateRequestCode = code;
                r.requestedIds = ids;
            }
        });
        // A damaged line list is recorded as an error, but the answer still goes out built from
        // whatever ids the parse produced.
        if (!parsed)
            fail(QStringLiteral("request line list damaged"));
        const TTestIdStateBehaviour b = server.states();
        if (!first || !b.answer)
            return true;
        QStringList lines = b.answerLines;
        // Lines follow the requested order and skip unknown ids: ids A and B with a table holding
        // only B as "on" give the single line "B=on".
        if (lines.isEmpty()) {
            for (const QString& id : ids) {
                if (b.states.contains(id))
                    lines << id + QLatin1Char('=') + b.states.value(id);
            }
        }
        const QByteArray answer = TTestIdServer::messageXml(10, QString(), QString(), 0,
                                                            TPeerCodec::utf16LineList(lines));
        // The answer is wrapped as the viewer's records are: a 12-byte header with code 10 and the
        // little-endian length, then zlib-compressed and sent with an int64 big-endian frame
        // length.
        QByteArray record(12, '\0');
        qToLittleEndian<qint32>(10, record.data());
        qToLittleEndian<qint64>(answer.size(), record.data() + 4);
        record += answer;
        const QByteArray frame = TPeerCodec::zlibCompress(record);
        if (!writeBytes(TPeerCodec::int64BE(frame.size()) + frame))
            return false;
        update([](TTestIdServerRecord& r) { r.answered = true; });
        if (b.closeAfterAnswer) {
            // Returning false ends the state-query loop, and run then closes the device.
            socket->disconnectFromHost();
            return false;
        }
        return true;
    }

    // --- byte helpers --------------------------------------------------------

    void drainUntilClosed(bool trailing)
    {
        QElapsedTimer idle;
        idle.start();
        // trailing decides whether the bytes also go to the record's trailing field; they always
        // go to received.
        while (!server.stopping() && idle.elapsed() < server.options.readTimeoutMs) {
            if (socket->bytesAvailable() > 0) {
                const QByteArray more = socket->readAll();
                update([&](TTestIdServerRecord& r) {
                    r.received += more;
                    if (trailing)
                        r.trailing += more;
                });
                idle.restart();
                continue;
            }
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            socket->waitForReadyRead(50);
        }
    }

    bool readExact(qint64 count, QByteArray& data)
    {
        // Waits through waitForSessionBytes with the server and its read time-out. A short read
        // still records the bytes it got and returns false.
        if (!waitForSessionBytes(*socket, count, server, server.options.readTimeoutMs))
            return false;
        data = socket->read(count);
        update([&](TTestIdServerRecord& r) { r.received += data; });
        return data.size() == count;
    }

    bool readInt32BE(qint32& value)
    {
        QByteArray bytes;
        if (!readExact(4, bytes))
            return false;
        value = TPeerCodec::readInt32BE(bytes);
        return true;
    }

    bool writeBytes(const QByteArray& data)
    {
        // Each wait for the write buffer to drain may take up to 5 s; a short write or a socket
        // that is not connected returns false at once.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (socket->write(data) != data.size())
            return false;
        while (socket->bytesToWrite() > 0) {
            if (!socket->waitForBytesWritten(5000))
                return false;
        }
        return true;
    }

    void fail(const QString& reason)
    {
        // Only the first reason is kept, so later failures caused by it do not hide the cause.
        update([&](TTestIdServerRecord& r) {
            if (r.error.isEmpty())
                r.error = reason;
        });
    }

    TTestIdServer& server;
    qintptr descriptor;
    int recordIndex;
    QTcpSocket* socket = nullptr;
    QElapsedTimer clock;
};

// ---------------------------------------------------------------------------

TTestIdServer::TTestIdServer(const TTestIdServerOptions& options)
    : TLoopbackServer(options.listenAddress, options.port), options(options)
{
}

TTestIdServer::~TTestIdServer()
{
    // Runs stop while the sessions can still reach this server's members.
    stop();
}

bool TTestIdServer::start()
{
    return startListening();
}

void TTestIdServer::stop()
{
    stopListening();
}

QThread* TTestIdServer::newSession(qintptr descriptor)
{
    // Each accepted connection reserves its record index before its thread exists.
    return new TTestIdServerSession(*this, descriptor, records.add());
}

void TTestIdServer::setRendezvous(const TTestIdRendezvousBehaviour& behaviour)
{
    QMutexLocker locker(&lock);
    rendezvousBehaviour = behaviour;
}

TTestIdRendezvousBehaviour TTestIdServer::rendezvous() const
{
    // Returned by value, so the session works on a copy outside the lock.
    QMutexLocker locker(&lock);
    return rendezvousBehaviour;
}

void TTestIdServer::setStates(const TTestIdStateBehaviour& behaviour)
{
    QMutexLocker locker(&lock);
    stateBehaviour = behaviour;
}

TTestIdStateBehaviour TTestIdServer::states() const
{
    QMutexLocker locker(&lock);
    return stateBehaviour;
}

QList<TTestIdServerRecord> TTestIdServer::sessions() const
{
    return records.all();
}

int TTestIdServer::acceptedCount() const
{
    return records.acceptedCount();
}

bool TTestIdServer::waitForFinishedSessions(int count, int timeoutMs) const
{
    return records.waitForFinished(count, timeoutMs);
}

void TTestIdServer::clearSessions()
{
    records.clear();
}

QByteArray TTestIdServer::messageXml(int code, const QString& stringParam,
                                     const QString& stringParam2, qint64 intParam,
                                     const QByteArray& data)
{
    // The root name and version are fixed; parseMessage checks the root name but not the version.
    QString text = QStringLiteral("<?xml version='1.0'?>\n<qorm_message version=\"70250\">\n");
    text += QStringLiteral(" <code>%1</code>\n").arg(code);
    text += QStringLiteral(" <string_param>%1</string_param>\n").arg(stringParam.toHtmlEscaped());
    text +=
        QStringLiteral(" <string_param_2>%1</string_param_2>\n").arg(stringParam2.toHtmlEscaped());
    // Fields the server does not use are written empty or zero so every message has the same
    // layout.
    text += QStringLiteral(" <string_param_3></string_param_3>\n");
    text += QStringLiteral(" <int_param>%1</int_param>\n").arg(intParam);
    text += QStringLiteral(" <int_32_param>0</int_32_param>\n");
    // The data field is base64, so arbitrary bytes survive inside the XML text.
    text += QStringLiteral(" <data>%1</data>\n").arg(QString::fromLatin1(data.toBase64()));
    text += QStringLiteral("</qorm_message>\n");
    return text.toUtf8();
}

bool TTestIdServer::parseMessage(const QByteArray& xml, int& code, QString& stringParam,
                                 QString& stringParam2, qint64& intParam, QByteArray& data)
{
    QDomDocument document;
    // On malformed XML or another root element it returns false and leaves every output untouched.
    if (!document.setContent(xml))
        return false;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("qorm_message"))
        return false;
    // A missing element reads as empty text, which becomes 0 for the numbers and empty for the
    // strings and data.
    code = root.firstChildElement(QStringLiteral("code")).text().toInt();
    stringParam = root.firstChildElement(QStringLiteral("string_param")).text();
    stringParam2 = root.firstChildElement(QStringLiteral("string_param_2")).text();
    intParam = root.firstChildElement(QStringLiteral("int_param")).text().toLongLong();
    data = QByteArray::fromBase64(root.firstChildElement(QStringLiteral("data")).text().toLatin1());
    return true;
}
