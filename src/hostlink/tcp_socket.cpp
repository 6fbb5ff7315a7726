/*
 * Runs a QSslSocket in the socket thread: run creates the device and its invoke helper, connects
 * out or adopts a descriptor, wires the socket's signals directly to the handlers and spins the
 * event loop until stopped, then tears it all down. Work from other threads, such as resumed
 * reads, is posted to that helper and runs in this thread. readPaused holds arriving bytes in the
 * device until resumeReadData lets the base class collect them, and encryptedHandler stores the
 * peer's certificate as PEM under certificateLock.
 */
#include "hostlink/tcp_socket.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

TTCPSocket::TTCPSocket() = default;

TTCPSocket::~TTCPSocket()
{
    // Stop here, not only in the base: the thread runs this class's run().
    stopThread();
}

void TTCPSocket::run()
{
    // Helper and device are created here so they live in the socket thread; publishing the helper
    // lets other threads post calls to it.
    auto* helper = new TInvokeHelperSocketBase(this);
    auto* sock = new QSslSocket();
    device = sock;
    publishInvokeHelper(helper);

    // A nonzero descriptor means an already connected socket is taken over instead of connecting
    // out; it also makes tlsRole 0 pick the server side.
    adoptedDescriptor = (descriptor != 0);
    bool ok = true;
    if (adoptedDescriptor && !sock->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                                        QIODevice::ReadWrite)) {
        requestInterruption();
        ok = false;
    }
    if (ok) {
        // Every handler runs here in the socket thread; the disconnect in particular,
        // so that a peer's close is noticed while readers are still waiting.
        connect(sock, &QSslSocket::readyRead, this, &TMySocketBase::readyReadHandler,
                Qt::DirectConnection);
        connect(sock, &QSslSocket::encrypted, this, &TMySocketBase::encryptedHandler,
                Qt::DirectConnection);
        connect(sock, &QSslSocket::disconnected, this, &TMySocketBase::disconnectedHandler,
                Qt::DirectConnection);
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!adoptedDescriptor && !connectDevice()) {
            requestInterruption();
            ok = false;
        }
    }
    if (ok) {
        sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A stop or a peer close during the connect skips the event loop, and the socket goes
        // straight to teardown.
        if (!terminated && !isInterruptionRequested() && !peerDisconnected) {
            connected = true;
            // Bytes that came with the connection itself are collected before waiting.
            readyReadHandler();
            exec();
        }
        connected = false;
        sock->disconnect();
        sock->flush();
        sock->close();
    }

    publishInvokeHelper(nullptr);
    device = nullptr;
    delete sock;
    delete helper;
    signalData();
}

bool TTCPSocket::connectDevice()
{
    QSslSocket* sock = device;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    // The poll ends the wait every 50 ms once connected, refused, stopped or out of time, since no
    // signal reports a stop or a time-out.
    connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (sock->state() == QAbstractSocket::ConnectedState ||
            sock->state() == QAbstractSocket::UnconnectedState || isInterruptionRequested() ||
            terminated || (connectTimeout > 0 && timer.elapsed() >= connectTimeout))
            loop.quit();
    });
    connect(sock, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    connect(sock, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    poll.start();
    sock->connectToHost(host, port, QIODevice::ReadWrite);
    // A failed address of several is no reason to stop: only the states count.
    while (sock->state() != QAbstractSocket::ConnectedState &&
           sock->state() != QAbstractSocket::UnconnectedState && !isInterruptionRequested() &&
           !terminated && (connectTimeout <= 0 || timer.elapsed() < connectTimeout))
        loop.exec();
    poll.stop();
    disconnect(&poll, nullptr, &loop, nullptr);
    disconnect(sock, &QAbstractSocket::connected, &loop, nullptr);
    disconnect(sock, &QAbstractSocket::errorOccurred, &loop, nullptr);
    if (sock->state() == QAbstractSocket::ConnectedState && !isInterruptionRequested() &&
        !terminated)
        return true;
    sock->abort();
    return false;
}

void TTCPSocket::resumeReadData()
{
    readPaused = false;
    if (terminated || !connected)
        return;
    // Posted so that the held bytes are collected in the socket thread, where the handler must
    // run.
    postToHelper([this](TInvokeHelperSocketBase*) { readyReadHandler(); });
}

bool TTCPSocket::internalWriteData(QByteArray& data)
{
    const bool written = TMySocketBase::internalWriteData(data);
    if (written)
        device->flush();
    return written;
}

void TTCPSocket::internalDoHandshake()
{
    if (isInterruptionRequested() || !connected || terminated || device == nullptr)
        return;
    // For example, tlsRole 0 with an adopted descriptor gives server, tlsRole 0 after connecting
    // out gives client, and 1 or 2 override both.
    const bool server = tlsRole == 2 || (tlsRole == 0 && adoptedDescriptor);
    device->setProtocol(QSsl::TlsV1_2OrLater);
    if (!server) {
        // The peer's certificate is requested but not verified here: callers compare
        // realCertificate() with the copy they trust.
        device->setPeerVerifyMode(QSslSocket::QueryPeer);
        device->startClientEncryption();
        return;
    }
    QByteArray certificatePem;
    QByteArray keyPem;
    {
        // Copied under the lock so that it is not held during the TLS setup.
        QMutexLocker locker(&certificateLock);
        certificatePem = certificate;
        keyPem = privateKey;
    }
    device->setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    device->setPrivateKey(QSslKey(keyPem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray()));
    device->setPeerVerifyMode(QSslSocket::VerifyNone);
    device->startServerEncryption();
}

void TTCPSocket::internalFlush()
{
    if (isInterruptionRequested() || !connected || terminated || device == nullptr)
        return;
    device->flush();
    // Collects bytes already waiting, so they are not left until the next readyRead.
    readyReadHandler();
}

void TTCPSocket::readyReadHandler()
{
    // Returning leaves the bytes unread in the device, where the call posted by resumeReadData
    // finds them.
    if (readPaused)
        return;
    TMySocketBase::readyReadHandler();
}

void TTCPSocket::encryptedHandler()
{
    if (isInterruptionRequested() || !connected || device == nullptr)
        return;
    QMutexLocker locker(&certificateLock);
    const bool isEncrypted = device->isEncrypted();
    if (isEncrypted) {
        const QSslCertificate peer = device->peerCertificate();
        // A TLS session without a peer certificate stores an empty array.
        peerCertificate = peer.isNull() ? QByteArray() : peer.toPem();
    }
    encrypted = isEncrypted;
}
