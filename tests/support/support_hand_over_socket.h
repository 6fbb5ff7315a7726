#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <functional>

#include "hostlink/tcp_socket.h"

// A socket that notes when it is handed each write, on a clock the test starts, and
// passes the bytes on (or, without a connection, drops them). The spacing of the
// hand-overs is the writing thread's own doing; what a peer's clock shows of the same
// writes adds whatever a loaded machine holds up in the socket thread, on the
// loopback and in the peer.
//
// Threads: the writing thread calls writeData; the test reads with handOvers or
// waitFor. lock is a leaf.
class THandOverSocket : public TTCPSocket
{
public:
    struct THandOver
    {
        QByteArray data;
        qint64 ms; // on clock
    };

    // passOn: send the bytes on through the connection (started as any socket);
    // otherwise every write succeeds and nothing is sent.
    explicit THandOverSocket(bool passOn) : passOn(passOn) {}

    bool writeData(QByteArray data) override;

    QList<THandOver> handOvers();
    // Waits until done holds for the hand-overs and gives them in seen; false when it
    // still does not after timeoutMs.
    bool waitFor(const std::function<bool(const QList<THandOver>&)>& done, int timeoutMs,
                 QList<THandOver>& seen);

    QElapsedTimer clock; // started by the test before the writer

private:
    const bool passOn;
    QMutex lock; // guards fHandOvers
    QWaitCondition changed;
    QList<THandOver> fHandOvers;
};
