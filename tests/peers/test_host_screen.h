#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWaitCondition>

#include <functional>

class QTcpSocket;
class TTestHost;

// One step of a scripted screen stream.
struct TScreenStep
{
    QByteArray bytes;         // sent as they are (whole commands, see the builders)
    int waitEchoAnswers = -1; // before sending: wait until this many echo answers came
    int pauseMs = 0;          // before sending
    bool close = false;       // close the connection after sending
};

struct TTestHostScreenOptions
{
    qint32 firstValue = 1;
    qint32 status = 0;
    int screenWidth = 1920;
    int screenHeight = 1080;
    // The configuration record; empty: one built from the fields below.
    QByteArray configBytes;
    qint64 announcedConfigLength = -1; // -1: the size of configBytes
    QList<TScreenStep> script;
    // After the script: stream the moving test pattern (true) or just listen.
    bool movingPattern = false;
    int patternIntervalMs = 40;
    // After the script, when not null and no moving pattern: this picture is sent once
    // (it should be screenWidth x screenHeight) and the host then only listens, so a
    // screenshot of the viewer can be compared with it pixel for pixel.
    QImage stillPicture;
    bool answerProbe = true;
    int probeEchoBytes = 200000; // data bytes in the answer to a bandwidth probe
    int probeEchoDelayMs = 0;    // wait before answering it
};

// What the host saw on one screen session.
struct TTestHostScreenRecord
{
    bool configSent = false;
    bool answerReceived = false;
    QByteArray answer;             // the viewer's configuration record
    QList<int> commands;           // every viewer command number, in order
    QList<qint64> commandNs;       // steady clock (std::chrono) in ns, per command
    int echoAnswers = 0;           // commands 12
    QList<QByteArray> inputBlocks; // commands 4, decrypted and inflated
    QList<QByteArray> messages13;  // decrypted and inflated message records
    QList<QByteArray> messages14;
    int probeAnswers = 0;
    int patternFrames = 0;
    QString error;
    bool finished = false;

    // Every input-event record of the blocks, 20 bytes each, in the order received.
    QList<QByteArray> inputRecords() const;
    // "input TYPE CODE X Y VALUE" for one record, as the peer programs print it.
    static QString inputLine(const QByteArray& record);
};

// The screen side (session kind 1) of the test host: after the security check it
// sends the status and the screen configuration, reads the viewer's answer, runs a
// script of prepared commands and/or streams a moving test pattern, answers the
// bandwidth probe and records every command the viewer sends.
//
// Threads: serve() runs on a test host session thread; tests read the record and
// change the options from their own thread. lock guards options and sessions. A
// screen attached to a host must outlive that host's sessions (declare it before
// the host, or stop the host first).
class TTestHostScreen
{
public:
    explicit TTestHostScreen(const TTestHostScreenOptions& options = TTestHostScreenOptions());
    ~TTestHostScreen();
    TTestHostScreen(const TTestHostScreen&) = delete;
    TTestHostScreen& operator=(const TTestHostScreen&) = delete;

    // Screen sessions of this host are served by this object from now on; a host
    // without an attached screen serves the moving test pattern.
    void attach(TTestHost& host);
    void detach();

    void setOptions(const TTestHostScreenOptions& options);
    // The record of the latest session (empty before the first one).
    TTestHostScreenRecord record() const;
    int sessionCount() const;
    bool waitFor(const std::function<bool(const TTestHostScreenRecord&)>& condition,
                 int timeoutMs = 20000) const;

    // The entry of the test host's session thread for kind 1, after the security check.
    static void serve(TTestHost& host, QTcpSocket& socket, const QByteArray& key, int hostVersion,
                      int readTimeoutMs, const std::function<bool()>& stopping);

    // --- builders of host commands (written from the wire format alone) ---
    static QByteArray configXml(int width, int height);
    // The 36-byte little-endian item header.
    static QByteArray itemHeader(quint8 kind, qint32 payloadLength, qint32 left, qint32 top,
                                 qint32 right, qint32 bottom, quint16 screenWidth,
                                 quint16 screenHeight, qint32 cursorSize = 0);
    // An uncompressed bottom-up 32-bit BMP file of the image.
    static QByteArray bmp32(const QImage& image);
    // An image item (kind 0): the tile as a zlib-compressed BMP at (x, y).
    static QByteArray imageItem(const QImage& tile, int x, int y, int screenWidth, int screenHeight,
                                quint8 kind = 0);
    static QByteArray jpegItem(const QImage& tile, int x, int y, int screenWidth, int screenHeight);
    static QByteArray copyRectItem(const QRect& target, const QPoint& source);
    // A cursor item with a 32-bit BMP shape at position (x, y) with hot spot (hx, hy).
    static QByteArray cursorItem(const QImage& shape, int x, int y, int hx, int hy);
    static QByteArray cursorPositionItem(int x, int y, int side);
    // Command 2 with the items encrypted under key (a raw block: already encrypted).
    static QByteArray screenBlock(const QByteArray& key, const QByteArray& items);
    static QByteArray rawScreenBlock(const QByteArray& encrypted, qint32 announcedLength = -1);
    // Command 13 or 14 carrying the record text; encrypted when key is not empty.
    static QByteArray messageCommand(int command, const QByteArray& key, const QByteArray& xml);
    static QByteArray messageXml(int code, qint64 intParam, const QByteArray& data);
    static QByteArray int32BE(qint32 value);
    // The picture of the moving test pattern at the given phase.
    static QImage testPattern(int width, int height, int phase);
    // Tiles of an image as image items, tile x tile pixels each.
    static QByteArray tiledItems(const QImage& image, int tile, int screenWidth, int screenHeight);

private:
    void run(QTcpSocket& socket, const QByteArray& key, int hostVersion, int readTimeoutMs,
             const std::function<bool()>& stopping);
    template <class F>
    void update(F change)
    {
        QMutexLocker locker(&lock);
        if (!sessions.isEmpty())
            change(sessions.last());
        changed.wakeAll();
    }

    TTestHost* attachedHost = nullptr;
    mutable QMutex lock;
    mutable QWaitCondition changed;
    TTestHostScreenOptions options;
    QList<TTestHostScreenRecord> sessions;
};
