#pragma once

#include <QByteArray>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <QTcpServer>

#include <memory>

// A scripted peer on 127.0.0.1 for protocol tests. The test thread drives it with
// blocking calls while the code under test runs in its own threads, so the peer
// needs no event loop. One object plays one side of one connection: it either
// listens on an ephemeral port and accepts, or connects out; either side can then
// start TLS.
class TLoopbackPeer
{
public:
    TLoopbackPeer();
    ~TLoopbackPeer();
    TLoopbackPeer(const TLoopbackPeer&) = delete;
    TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

    // Listening side: listen() picks a free port on 127.0.0.1, accept() takes the
    // next connection.
    bool listen();
    quint16 port() const;
    bool accept(int ms = 5000);

    // Connecting side.
    bool connectTo(quint16 port, int ms = 5000);

    // TLS on the current connection; the server side presents certificatePem/keyPem.
    bool startServerTls(const QByteArray& certificatePem, const QByteArray& keyPem, int ms = 5000);
    bool startClientTls(int ms = 5000);

    // Writes every byte (inside TLS once started) and waits until they left.
    bool write(const QByteArray& bytes, int ms = 5000);
    // Exactly `count` bytes, or what arrived when `ms` ran out or the connection closed.
    QByteArray read(int count, int ms = 5000);
    // True when the other side closed the connection within `ms`.
    bool waitClosedByOther(int ms = 5000);
    // Closes the connection at once (FIN after pending bytes).
    void close();
    // The connected descriptor, for tests that close it from another thread.
    qintptr descriptor() const;

    QSslSocket* socket() { return connection.get(); }

private:
    bool finishTls(int ms);

    class TServer;
    std::unique_ptr<TServer> server;
    std::unique_ptr<QSslSocket> connection;
};

// A listener on 127.0.0.1 whose accept queue is full and that never accepts: the
// kernel drops further SYNs, so a connect to it hangs the way one to an
// unreachable address does, without leaving the loopback interface.
class THangingListener
{
public:
    THangingListener();
    ~THangingListener();
    THangingListener(const THangingListener&) = delete;
    THangingListener& operator=(const THangingListener&) = delete;

    // False when the listener could not be set up or does not hang connects.
    bool ok() const { return working; }
    quint16 port() const { return listenPort; }

private:
    int listenFd = -1;
    QList<int> fillers;
    quint16 listenPort = 0;
    bool working = false;
};

// A self-signed RSA certificate and its key as PEM text, made with the openssl
// command at test time; `expired` gives one valid only on 1 January 2020.
struct TTestTlsIdentity
{
    QByteArray certificatePem;
    QByteArray keyPem;
};
bool makeTestTlsIdentity(bool expired, TTestTlsIdentity& identity);
