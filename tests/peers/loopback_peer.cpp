/*
 * Blocking loopback helpers for protocol tests, all driven from the calling thread through waitFor
 * calls and system calls instead of an event loop. A TLoopbackPeer owns at most one QSslSocket at
 * a time: accept() wraps a raw descriptor that its TServer collected, or connectTo() creates the
 * socket directly, and either side can then run a TLS handshake through finishTls. The calls only
 * make sense in order: listen then accept, or connectTo, then optional TLS, then reads and writes;
 * without a connection they return false, empty or -1. THangingListener uses plain POSIX sockets
 * to build a port whose connects hang, and makeTestTlsIdentity runs the openssl command in a
 * temporary directory.
 */
#include "peers/loopback_peer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Keeps the descriptor of the accepted connection so that it can become a QSslSocket.
class TLoopbackPeer::TServer : public QTcpServer
{
public:
    // Descriptors the kernel accepted that accept() has not yet wrapped, oldest first; until taken
    // they belong to no socket object.
    QList<qintptr> pending;

protected:
    // Runs inside waitForNewConnection(), so after that call returns true a handle is normally
    // waiting here.
    void incomingConnection(qintptr handle) override { pending.append(handle); }
};

TLoopbackPeer::TLoopbackPeer() = default;

// abort() drops the connection without sending what is still buffered. Descriptors left in pending
// were never wrapped in a socket, so nothing else would close them.
TLoopbackPeer::~TLoopbackPeer()
{
    if (connection)
        connection->abort();
    if (server) {
        for (qintptr handle : server->pending)
            ::close(static_cast<int>(handle));
    }
}

// Port 0 lets the system pick a free port; port() reads it back. A second call replaces the
// earlier server object.
bool TLoopbackPeer::listen()
{
    server = std::make_unique<TServer>();
    return server->listen(QHostAddress::LocalHost, 0);
}

quint16 TLoopbackPeer::port() const
{
    return server ? server->serverPort() : 0;
}

// A handle already pending is used without waiting. The second emptiness check covers a wait that
// returned without a handle being queued. Any earlier connection is replaced by the new socket.
bool TLoopbackPeer::accept(int ms)
{
    if (!server)
        return false;
    if (server->pending.isEmpty() && !server->waitForNewConnection(ms))
        return false;
    if (server->pending.isEmpty())
        return false;
    connection = std::make_unique<QSslSocket>();
    return connection->setSocketDescriptor(server->pending.takeFirst());
}

// Replaces any earlier connection; false when the connect does not complete within ms.
bool TLoopbackPeer::connectTo(quint16 port, int ms)
{
    connection = std::make_unique<QSslSocket>();
    connection->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return connection->waitForConnected(ms);
}

// The key is parsed as an RSA private key in PEM form, the kind makeTestTlsIdentity produces.
// VerifyNone keeps the server from asking the client for a certificate.
bool TLoopbackPeer::startServerTls(const QByteArray& certificatePem, const QByteArray& keyPem,
                                   int ms)
{
    if (!connection)
        return false;
    connection->setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    connection->setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
    connection->setPeerVerifyMode(QSslSocket::VerifyNone);
    connection->startServerEncryption();
    return finishTls(ms);
}

bool TLoopbackPeer::startClientTls(int ms)
{
    if (!connection)
        return false;
    // VerifyNone lets the client accept the self-signed and expired test certificates.
    connection->setPeerVerifyMode(QSslSocket::VerifyNone);
    connection->startClientEncryption();
    return finishTls(ms);
}

bool TLoopbackPeer::finishTls(int ms)
{
    if (!connection->waitForEncrypted(ms))
        return false;
    // The last handshake flight may still sit in the write buffer, and without an
    // event loop nothing else would send it.
    connection->flush();
    // Each wait may take up to ms. The handshake already succeeded, so the result stays true even
    // if this drain times out.
    while (connection->bytesToWrite() > 0 && connection->waitForBytesWritten(ms)) {
    }
    return true;
}

// write() copies all bytes into the socket buffer or reports a short count, which counts as
// failure. The elapsed time is checked between waits, and each wait may itself last up to ms.
bool TLoopbackPeer::write(const QByteArray& bytes, int ms)
{
    if (!connection || connection->write(bytes) != bytes.size())
        return false;
    QElapsedTimer timer;
    timer.start();
    while (connection->bytesToWrite() > 0) {
        if (timer.elapsed() >= ms || !connection->waitForBytesWritten(ms))
            return false;
    }
    return true;
}

// Asks only for the bytes still missing, so anything beyond count stays buffered for the next
// read. Buffered data is taken before the timeout and the connection state are checked, so bytes
// that arrived before a close are still returned: with count 10 and 4 bytes followed by a close,
// the result has 4 bytes.
QByteArray TLoopbackPeer::read(int count, int ms)
{
    QByteArray result;
    if (!connection)
        return result;
    QElapsedTimer timer;
    timer.start();
    while (result.size() < count) {
        if (connection->bytesAvailable() > 0) {
            result.append(connection->read(count - result.size()));
            continue;
        }
        const qint64 left = ms - timer.elapsed();
        if (left <= 0 || connection->state() != QAbstractSocket::ConnectedState)
            break;
        connection->waitForReadyRead(static_cast<int>(left));
    }
    return result;
}

// Waits in slices of at most 100 ms, so ms 250 gives waits of 100, 100 and 50. Incoming data is
// read and discarded so that the socket keeps seeing new input, including the close.
bool TLoopbackPeer::waitClosedByOther(int ms)
{
    if (!connection)
        return false;
    QElapsedTimer timer;
    timer.start();
    while (connection->state() == QAbstractSocket::ConnectedState) {
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return false;
        connection->waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
        connection->readAll();
    }
    return true;
}

// disconnectFromHost() sends the FIN once pending bytes are written. The wait is capped at 2000
// ms; the socket object is kept, so descriptor() and socket() remain usable.
void TLoopbackPeer::close()
{
    if (!connection)
        return;
    connection->flush();
    connection->disconnectFromHost();
    if (connection->state() != QAbstractSocket::UnconnectedState)
        connection->waitForDisconnected(2000);
}

qintptr TLoopbackPeer::descriptor() const
{
    return connection ? connection->socketDescriptor() : -1;
}

// ---------------------------------------------------------------------------

namespace {

// A non-blocking connect to 127.0.0.1:port; true when it completed within ms.
bool connectCompletes(int fd, quint16 port, int ms)
{
    // The descriptor is made non-blocking so that connect() returns EINPROGRESS instead of
    // blocking; poll() waits up to ms for it to become writable, and SO_ERROR then tells a
    // finished connect from a refused one. A poll timeout returns false.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, ms) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof(error);
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0;
}

} // namespace

// Any failed step returns with working still false, so ok() reports false. Backlog 0 asks for the
// smallest accept queue; getsockname() reads back the port the system chose for port 0.
THangingListener::THangingListener()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd, 0) != 0 ||
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    listenPort = ntohs(address.sin_port);
    // Fill the accept queue until a connect no longer completes: from then on the
    // kernel drops every SYN and connects hang.
    for (int i = 0; i < 8; ++i) {
        // Every filler descriptor stays open, including the one whose connect hung, so the queue
        // stays full for the listener's lifetime. Each try waits 300 ms, and if all eight connects
        // complete, working stays false.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        fillers.append(fd);
        if (!connectCompletes(fd, listenPort, 300)) {
            working = true;
            return;
        }
    }
}

// The fillers are closed before the listening descriptor.
THangingListener::~THangingListener()
{
    for (int fd : fillers)
        ::close(fd);
    if (listenFd >= 0)
        ::close(listenFd);
}

// ---------------------------------------------------------------------------

bool makeTestTlsIdentity(bool expired, TTestTlsIdentity& identity)
{
    // The temporary directory and every file in it are removed on return; only the PEM bytes
    // copied into identity survive.
    QTemporaryDir dir;
    if (!dir.isValid())
        return false;
    // True only when openssl finished within 60 s by a normal exit with code 0; if the command
    // cannot be started, the wait fails and so does the call.
    auto run = [&dir](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("openssl"), arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    };
    if (!expired) {
        if (!run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                  "/CN=qor-test", "-keyout", "key.pem", "-out", "cert.pem"}))
            return false;
    } else {
        // `openssl req` of OpenSSL 3.0 cannot back-date a certificate; `openssl ca`
        // can, given a minimal database.
        QFile config(dir.filePath("ca.cnf"));
        // The CA section points at files that must exist before openssl ca runs: an empty
        // index.txt and a serial file holding "01\n", whose three bytes are checked.
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[ ca ]\ndefault_ca = testca\n"
                     "[ testca ]\ndir = .\ndatabase = ./index.txt\nnew_certs_dir = .\n"
                     "serial = ./serial\ndefault_md = sha256\npolicy = anything\n"
                     "unique_subject = no\n"
                     "[ anything ]\ncommonName = supplied\n"
                     "[ req ]\ndistinguished_name = dn\nprompt = no\n[ dn ]\nCN = qor-test\n");
        config.close();
        QFile index(dir.filePath("index.txt"));
        QFile serial(dir.filePath("serial"));
        if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly) ||
            serial.write("01\n") != 3)
            return false;
        index.close();
        serial.close();
        // First a request with a new unencrypted key, then openssl ca signs it with that same key
        // and an explicit start and end date.
        if (!run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-config", "ca.cnf", "-subj",
                  "/CN=qor-test", "-keyout", "key.pem", "-out", "req.pem"}) ||
            !run({"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "key.pem", "-in",
                  "req.pem", "-out", "cert.pem", "-notext", "-startdate", "20200101000000Z",
                  "-enddate", "20200102000000Z"}))
            return false;
    }
    QFile certificateFile(dir.filePath("cert.pem"));
    QFile keyFile(dir.filePath("key.pem"));
    // On failure identity may already hold a certificate while the key is empty; the final check
    // then returns false.
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    identity.certificatePem = certificateFile.readAll();
    identity.keyPem = keyFile.readAll();
    return !identity.certificatePem.isEmpty() && !identity.keyPem.isEmpty();
}
