#pragma once

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

// The diagnostic log (GlobalViewer::Log). Its memory, debug and file outputs are
// off when it is created, and the program never switches them on, so by default a
// line is built and recorded nowhere. Callers must not pass secrets.
//
// Threads: log() and the setters may be called from any thread. The line is built
// before logLock is taken; logLock serialises the outputs and guards every field,
// so lines of concurrent callers never interleave.
class TUniversalLog
{
public:
    TUniversalLog();
    virtual ~TUniversalLog();
    TUniversalLog(const TUniversalLog&) = delete;
    TUniversalLog& operator=(const TUniversalLog&) = delete;

    virtual void log(QString message, int level);

    // log() with a given time (taken as UTC) in place of the current one.
    void logAt(const QDateTime& time, const QString& message, int level);

    // "dd-MM-yyyy_hh:mm:ss.zzz [level]: message", the time written in UTC.
    static QString formatLine(const QDateTime& time, int level, const QString& message);

    void setFileName(const QString& value);
    void setFolder(const QString& value);
    void setDatedFiles(bool value);
    void setEchoToDebug(bool value);
    void setKeepInMemory(bool value);
    QStringList getLines();

private:
    void writeToFile(const QDateTime& utcTime, const QString& line);

    QRecursiveMutex logLock;
    QString fileName;
    QString folder;
    QStringList lines;
    bool datedFiles = false;
    bool echoToDebug = false;
    bool keepInMemory = false;
};
