/*
 * Builds each log line in UTC and sends it to whichever outputs are switched on: the in-memory
 * list, the debug stream and a file it appends to. The setters and getLines take the same logLock
 * as logAt, so a changed setting applies whole to the next line logged on any thread.
 */
#include "foundations/universal_log.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

#include "foundations/common_utils.h"

TUniversalLog::TUniversalLog() = default;
TUniversalLog::~TUniversalLog() = default;

void TUniversalLog::log(QString message, int level)
{
    logAt(QDateTime::currentDateTimeUtc(), message, level);
}

void TUniversalLog::logAt(const QDateTime& time, const QString& message, int level)
{
    // Converting once here lets the line and a dated file name agree on the day; formatLine
    // converts again, which leaves a UTC time unchanged.
    const QDateTime utcTime = time.toUTC();
    const QString line = formatLine(utcTime, level, message);
    QMutexLocker locker(&logLock);
    if (keepInMemory)
        lines.append(line);
    // The debug echo gets the bare message, without the time and level prefix.
    if (echoToDebug)
        qDebug() << message;
    // The file output needs both a name and a folder; with either empty it is off.
    if (!fileName.isEmpty() && !folder.isEmpty())
        writeToFile(utcTime, line);
}

QString TUniversalLog::formatLine(const QDateTime& time, int level, const QString& message)
{
    return QStringLiteral("%1 [%2]: %3")
        .arg(time.toUTC().toString(QStringLiteral("dd-MM-yyyy_HH:mm:ss.zzz")))
        .arg(level)
        .arg(message);
}

void TUniversalLog::setFileName(const QString& value)
{
    QMutexLocker locker(&logLock);
    fileName = value;
}

void TUniversalLog::setFolder(const QString& value)
{
    QMutexLocker locker(&logLock);
    folder = value;
}

void TUniversalLog::setDatedFiles(bool value)
{
    QMutexLocker locker(&logLock);
    datedFiles = value;
}

void TUniversalLog::setEchoToDebug(bool value)
{
    QMutexLocker locker(&logLock);
    echoToDebug = value;
}

void TUniversalLog::setKeepInMemory(bool value)
{
    QMutexLocker locker(&logLock);
    keepInMemory = value;
}

QStringList TUniversalLog::getLines()
{
    QMutexLocker locker(&logLock);
    return lines;
}

// Called with logLock held. Any failure drops the line for the file only.
void TUniversalLog::writeToFile(const QDateTime& utcTime, const QString& line)
{
    QString path = TCommonUtils::includeTrailingPathDelimiter(folder);
    QString name = fileName;
    // Dated files go into a month folder under the folder and carry the day in their name, so the
    // line's UTC date, not the local one, picks its file.
    if (datedFiles) {
        const QDate date = utcTime.date();
        path += date.toString(QStringLiteral("yyyy-MM")) + QLatin1Char('/');
        name +=
            QLatin1Char('_') + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".log");
    }
    if (!QDir().mkpath(path))
        return;
    QFile file(path + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write((line + QLatin1Char('\n')).toUtf8());
}
