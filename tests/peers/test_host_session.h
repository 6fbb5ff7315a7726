#pragma once

#include <QByteArray>
#include <QThread>

class QTcpSocket;
class TTestHost;

// One accepted connection of the test host, handled with blocking reads on a
// thread of its own. The session reads the preamble and hands over to the handler
// of its session kind; each handler reads and writes through the helpers below,
// which record every received byte and give up when the host stops, the viewer
// goes away or the viewer stays silent for the host's read time-out.
//
// Threads: run() and everything it calls belong to this thread; the host's records
// guard the shared record (updated through TTestHost::records).
class TTestHostSession : public QThread
{
public:
    TTestHostSession(TTestHost& host, qintptr descriptor, int recordIndex);

protected:
    void run() override;

private:
    // Session kinds. Later kinds of work (authentication dialogue, screen stream)
    // grow inside their own handler.
    void handleScreen();
    void handleCommand();
    void handleAuthentication();
    void handleProbe();

    bool runSecurityCheck();
    bool readConnectionLine();
    // Records what the viewer still sends until it closes the connection.
    void drainUntilClosed();

    bool readExact(qint64 count, QByteArray& data);
    bool readInt32BE(qint32& value);
    bool writeBytes(const QByteArray& data);
    bool writeInt32BE(qint32 value);
    // Sleeps up to ms while watching for the viewer's disconnection; false when gone.
    bool pause(int ms);
    void fail(const QString& reason);

    TTestHost& host;
    qintptr descriptor;
    int recordIndex;
    QTcpSocket* socket = nullptr;
    QString connectionId;
    QByteArray key;
};
