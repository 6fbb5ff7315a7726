#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>

class TConnection;

// One command round trip with the host of a logged-on connection, over a command
// session (kind 2) of its own: the request goes out compressed and encrypted with
// the session key, the host answers with waiting marks, a reply mark and (unless
// the mark is -1) a reply body, which the GUI thread applies to the connection.
//
// Threads: sendMessage, finishedHandler and processor run on the GUI thread; run()
// on the thread's own thread, which touches the connection only through its
// transport context and the key handle (read under the record's lock) and keeps the
// connection alive with a catalogue reference. response, hasBody and pending are
// written by run() and read by finishedHandler after the thread has finished.
class TCommandProcessorThread : public QThread
{
public:
    // The longest reply body the host may announce; a longer one ends the round
    // trip before anything is allocated.
    static constexpr int MaxReplyLength = 16 * 1024 * 1024;
    // How long a round trip may go on while the host keeps answering "wait"; beyond
    // it the thread ends, so a host cannot hold a command thread forever. Tests
    // shorten it.
    static inline std::atomic<int> fWaitLimitMs{60000};

    static void sendMessage(QString connectionId, int command, QString a, QString b, QString c,
                            QString d, QList<QString>* extraLines, QByteArray* payload);

    TCommandProcessorThread(QString connectionId, QByteArray& request);

    static void finishedHandler(TCommandProcessorThread& thread);
    static void processor(TConnection& connection, int command, QList<QString>& lines,
                          QByteArray& binary);

    QString connectionId;
    QByteArray request;
    QByteArray response;
    bool hasBody = false;
    bool pending = true;

protected:
    void run() override;
};
