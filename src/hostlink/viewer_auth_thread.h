#pragma once

#include <QString>
#include <QThread>

#include <atomic>

class TMyViewerAuthCredentials;
class TMyViewerAuthQt;

// One login of one connection: opens an authentication connection (session kind 3),
// runs the plain preamble and, unless the host admits the viewer without a
// dialogue, the authentication dialogue inside TLS.
//
// Plain preamble after the connection line (int32 big-endian): host X; viewer, only
// for X = 1, a phrase blob length and blob; viewer 777; host echo (must be 777);
// host A (must be > 5), B, C (1: admitted without dialogue); viewer 0; host D;
// viewer 70250.
//
// Threads: run() and the protocol object's dialogue run on this thread. The GUI
// thread reads authOk and dialogueRan after finished, and the authentication window
// watches `auth` while the thread runs. The results are atomics. The destructor
// asks the dialogue to stop and waits for the thread; the thread leaves a pending
// socket read within one 500 ms step of the socket once it is asked to stop.
class TViewerAuthThread : public QThread
{
    Q_OBJECT
public:
    // Sent as the phrase blob when the host asks for it (X = 1). It is encrypted
    // under handle 0, which never holds a key, so what goes out is one byte.
    static constexpr char PhraseText[] = "QOR-Viewer-Auth-Blob1";
    static constexpr char PhraseFallbackByte = 0;
    static constexpr int PreambleHello = 777;
    static constexpr int ProgramVersion = 70250;
    // Pause after the plain preamble before TLS starts.
    static constexpr int PreamblePauseMs = 500;

    TViewerAuthThread(QString connectionId, TMyViewerAuthCredentials* creds);
    ~TViewerAuthThread() override;

    const QString connectionId;
    std::atomic<bool> authOk{false};
    std::atomic<bool> dialogueRan{false};
    TMyViewerAuthQt* auth; // owned

protected:
    void run() override;
};
