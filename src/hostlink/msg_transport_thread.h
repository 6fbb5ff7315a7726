#pragma once

#include <QByteArray>
#include <QRecursiveMutex>
#include <QSemaphore>
#include <QThread>

#include <atomic>

class TMySocketBase;
class TIOSynchronizer;

// Carries numbered records both ways over one connected socket. The owner queues
// records with send and takes received ones with read; an output thread batches
// everything queued into one zlib frame (encrypted when keyHandle is not 0) and
// sends keep-alives when idle, an input thread reads, decrypts and inflates frames.
//
// Wire form of each direction: int64 big-endian frame length L (L <= 0 is a
// keep-alive and nothing follows), then L payload bytes. The inflated payload holds
// whole records: int32 little-endian code, int64 little-endian data length, data.
//
// Threads:
// - The owner's thread constructs, starts, calls waitForInit, send and read, and
//   destroys the transport (destroying it requests interruption and waits).
// - run() is the supervising thread: it starts the input and the output thread, hands
//   a changed keyHandle to both, and stops both when either ends.
// - `lock` guards inputThread / outputThread and leftOver, so send and read never
//   reach a worker that is being torn down. Each worker's own `lock` guards its buffer. Lock order:
//   the transport's lock, then a worker's lock; never the reverse.
// - keyHandle, errorCode and ready are atomic; errorCode is final once the thread ended.
class TMsgTransportThread : public QThread
{
    Q_OBJECT
public:
    // Frames that announce more are refused (errorCode 20).
    static constexpr qint64 MaxFrameLength = 104857600;
    // No frame or keep-alive for longer than this ends the transport (errorCode 30);
    // it counts from the end of the last one.
    static constexpr int SilenceTimeoutMs = 30000;
    // The limit the input threads use, read when each starts; tests shorten it.
    static inline std::atomic<int> fSilenceTimeoutMs{SilenceTimeoutMs};
    // Bytes of a record header: int32 code, int64 length.
    static constexpr int RecordHeaderLength = 12;

    enum TError { NoError = 0, CryptError = 10, FrameTooLong = 20, Silence = 30 };

    class TInputDataThread : public QThread
    {
    public:
        TInputDataThread(TMySocketBase& socket, TIOSynchronizer& synchronizer, unsigned keyHandle);
        ~TInputDataThread() override;

        // Takes the next whole received record; false when none is complete yet.
        bool read(int& code, QByteArray& data);

        TMySocketBase& socket;
        TIOSynchronizer& synchronizer;
        std::atomic<unsigned> keyHandle;
        std::atomic<int> errorCode{0};
        QRecursiveMutex lock; // guards received
        QByteArray received;

    protected:
        void run() override;
    };

    class TOutputDataThread : public QThread
    {
    public:
        TOutputDataThread(TMySocketBase& socket, TIOSynchronizer& synchronizer, unsigned keyHandle);
        ~TOutputDataThread() override;

        // Queues one record for the next frame.
        void send(int code, QByteArray& data);

        TMySocketBase& socket;
        TIOSynchronizer& synchronizer;
        std::atomic<unsigned> keyHandle;
        std::atomic<int> errorCode{0};
        QRecursiveMutex lock; // guards pending
        // Wakes the thread when a record is queued; holds at most one permit.
        QSemaphore dataQueued{1};
        QByteArray pending;

    protected:
        void run() override;
    };

    TMsgTransportThread(TMySocketBase& socket, unsigned keyHandle);
    ~TMsgTransportThread() override;

    // Waits in 10 ms steps until both workers run; false when the transport was
    // asked to stop or ended first. Call only after start().
    bool waitForInit();
    void send(int code, QByteArray& data);
    // Takes the next whole received record; false when none is complete. Records
    // that arrived before the transport ended (a peer that answers and closes at
    // once) are still handed out after it ended, until the owner stops it.
    bool read(int& code, QByteArray& data);

    static void writeMessage(int code, QByteArray* data, QByteArray& out);
    // Takes one whole record from the front of buffer; false (buffer unchanged) when
    // the buffer does not hold one yet. A negative length counts as 0.
    static bool readMessage(int& code, QByteArray& data, QByteArray& buffer);

    TMySocketBase& socket;
    std::atomic<unsigned> keyHandle;
    std::atomic<int> errorCode{0};
    std::atomic<bool> ready{false};
    TInputDataThread* inputThread = nullptr;
    TOutputDataThread* outputThread = nullptr;
    // What the input thread had received but nobody read when the transport ended.
    QByteArray leftOver;
    QRecursiveMutex lock;

protected:
    void run() override;
};
