#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The byte formats a host uses on its session connections, written here from the
// wire description alone and on purpose without the viewer's own classes: a peer
// that shared the viewer's code would agree with the viewer's mistakes.
//
// Static functions only; reentrant, callable from any thread.
class TPeerCodec
{
public:
    TPeerCodec() = delete;

    // The integer that heads every encrypted blob.
    static constexpr int BlobVersion = 70250;
    // Biggest plaintext or inflated payload the peer accepts from the viewer.
    static constexpr int MaxPayload = 16 * 1024 * 1024;

    // [int32 LE 70250][16 random IV bytes][AES-256-CBC with PKCS#7 padding].
    // An empty result means the key was not 32 bytes or the cipher failed.
    static QByteArray encryptBlob(const QByteArray& key, const QByteArray& plain);
    // The same with a given IV (16 bytes), for pinned test vectors.
    static QByteArray encryptBlobWithIv(const QByteArray& key, const QByteArray& iv,
                                        const QByteArray& plain);
    // False for a blob shorter than 4 + 16 + 1 bytes, a wrong key or bad padding.
    static bool decryptBlob(const QByteArray& key, const QByteArray& blob, QByteArray& plain);

    // A zlib stream (RFC 1950) at zlib's default level; empty input gives empty output.
    static QByteArray zlibCompress(const QByteArray& data);
    // Inflates a zlib stream; false for damaged data, trailing garbage or more than
    // maxOut bytes of output.
    static bool zlibInflate(const QByteArray& data, QByteArray& out, int maxOut = MaxPayload);

    // UTF-16LE code units without byte-order mark or terminator.
    static QByteArray utf16le(const QString& text);
    // FF FE, then every line as UTF-16LE followed by 0D 00 0A 00; no lines give no bytes.
    static QByteArray utf16LineList(const QStringList& lines);
    // Reverse of utf16LineList; false when the bytes do not start with FF FE (unless
    // empty) or hold an odd number of bytes.
    static bool parseUtf16LineList(const QByteArray& data, QStringList& lines);

    static QByteArray int32BE(qint32 value);
    static QByteArray int32LE(qint32 value);
    static QByteArray int64BE(qint64 value);
    static QByteArray int64LE(qint64 value);
    static qint32 readInt32BE(const QByteArray& data, int offset = 0);
    static qint32 readInt32LE(const QByteArray& data, int offset = 0);

    // A command body: int32 LE byte count of the line list, the line list (the reply
    // lines, then the command number), then the binary part.
    static QByteArray commandBody(const QStringList& lines, int command, const QByteArray& binary);

    // The record text of a "qor_system_information" record naming the host's user.
    static QByteArray systemInformationXml(const QString& currentUserName);
};
