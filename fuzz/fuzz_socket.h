#pragma once

// For the socket targets: our socket connected over loopback to a scripted peer that
// plays the other side, and the helpers that build wire data. Each input costs a
// connection, a socket thread and the threads under test, which is why these
// targets run thousands, not millions, of inputs a minute.

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <memory>

#include "hostlink/tcp_socket.h"
#include "peers/loopback_peer.h"

// A TTCPSocket connected to peer; null when the loopback connection failed.
std::unique_ptr<TTCPSocket> connectToPeer(TLoopbackPeer& peer);

// The certificate and key the TLS targets' peer presents, made once per process.
const TTestTlsIdentity& fuzzTlsIdentity();

QByteArray int32BE(qint32 value);
QByteArray int32LE(qint32 value);
QByteArray int64BE(qint64 value);
QByteArray int64LE(qint64 value);

// Polls cond in 1 ms steps for at most ms.
template <typename Cond>
bool waitUntil(Cond cond, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(1);
    }
    return true;
}
