#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The record texts an address-book server writes and reads, built here from the wire
// description alone and on purpose without the viewer's record classes, so that the
// test server does not share the viewer's mistakes.
//
// Static functions only; reentrant, callable from any thread.

// One message record ("qorm_message"), as the server sends or received it.
struct TBookServerMessage
{
    int code = 0;
    QString stringParam;
    QString stringParam2;
    QString stringParam3;
    qint64 intParam = 0;
    qint32 int32Param = 0;
    QByteArray data;

    // Received messages: false when the unit was not a "qorm_message" document.
    bool wellFormed = true;
    // Received messages: the unit as it came. Sent messages: when not empty, sent as
    // is instead of the fields (for malformed units).
    QByteArray text;
    // Received 510, 540 and 550: the UTF-16 line list of data, decoded.
    QStringList lines;
};

class TBookServerWire
{
public:
    TBookServerWire() = delete;

    static constexpr int RecordVersion = 70250;

    static QByteArray messageXml(const TBookServerMessage& message);
    // Never fails: a unit that is not a message record gives wellFormed false and
    // every field at its default.
    static TBookServerMessage parseMessage(const QByteArray& unit);

    // The server's "r_version" record.
    static QByteArray versionXml(qint32 version);
    // Fields of a received "r_version" record; false when the text is not one.
    static bool parseVersion(const QByteArray& xml, QString& product, qint32& version,
                             qint32& kind);

    // An "ab_list" record of the given books (scenario objects, see TTestBookServer);
    // with withContents their folders and connections are written too.
    static QByteArray bookListXml(const QList<QJsonObject>& books, bool withContents);
};
