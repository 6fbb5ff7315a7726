#pragma once

#include <QString>
#include <QThread>

#include "hostlink/host_preamble.h"

// One direct-address probe: connects to a host address the ID server listed and
// announces the viewer there (preamble 7, 2, kind 22 and a message naming the viewer
// and the probed address), so that the host learns which of its addresses the viewer
// can reach. Nothing is read back and no result is kept.
//
// Threads: constructed, started, awaited and deleted by the thread that runs the
// rendezvous; run() uses only its own fields and a socket of its own. A probe ends
// within about 1.5 s (connect) + the writes + 0.5 s.
class TCheckDirectIpThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int ProbeConnectTimeoutMs = 1500;
    static constexpr int ProbeReadTimeoutMs = 2000;
    static constexpr int ProbeLingerMs = 500;
    static constexpr int ProbeSessionKind = SessionKind::DirectProbe;

    TCheckDirectIpThread(QString address, QString viewerId, int port);

    // The probe message text (code 0, the viewer id, the probed address).
    static QByteArray probeMessage(const QString& viewerId, const QString& address);

    QString address;
    QString viewerId;
    int port = 0;

protected:
    void run() override;
};
