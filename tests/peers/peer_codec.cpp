/*
 * Implements the peers' wire encodings with OpenSSL, zlib and plain byte handling, keeping no
 * state between calls. encryptBlob draws a random IV and hands off to encryptBlobWithIv, which
 * puts the version integer and the IV ahead of AES-256-CBC output; decryptBlob reads the IV and
 * ciphertext back from those same offsets. The UTF-16 line-list functions build and parse the
 * CRLF-ended text that commandBody wraps with a little-endian length and a binary tail. The
 * integer helpers write and read fixed-width big- or little-endian values.
 */
#include "peers/peer_codec.h"

#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <memory>

namespace {

// Lets every early return in aes256Cbc free the cipher context.
struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Serves both directions: encrypt picks the mode flag for EVP_CipherInit_ex, and out stays empty
// on any failure.
bool aes256Cbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in,
               QByteArray& out)
{
    out.clear();
    // AES-256 takes a 32-byte key and CBC a 16-byte IV; other sizes are refused before OpenSSL
    // would read the buffers.
    if (key.size() != 32 || iv.size() != 16)
        return false;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        return false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keyBytes, ivBytes,
                          encrypt ? 1 : 0) != 1)
        return false;
    // The 32 spare bytes cover the padding block that encryption adds: 30 plaintext bytes give 32,
    // and 32 give 48.
    QByteArray buffer(in.size() + 32, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* bufferBytes = reinterpret_cast<unsigned char*>(buffer.data());
    if (EVP_CipherUpdate(context.get(), bufferBytes, &written,
                         reinterpret_cast<const unsigned char*>(in.constData()),
                         static_cast<int>(in.size())) != 1)
        return false;
    // Adds padding when encrypting and checks and strips it when decrypting, so a wrong key
    // usually fails here.
    if (EVP_CipherFinal_ex(context.get(), bufferBytes + written, &finalWritten) != 1)
        return false;
    out = buffer.left(written + finalWritten);
    return true;
}

} // namespace

QByteArray TPeerCodec::encryptBlob(const QByteArray& key, const QByteArray& plain)
{
    QByteArray iv(16, '\0');
    // A failed random draw gives an empty result rather than a blob with an all-zero IV.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16) != 1)
        return QByteArray();
    return encryptBlobWithIv(key, iv, plain);
}

QByteArray TPeerCodec::encryptBlobWithIv(const QByteArray& key, const QByteArray& iv,
                                         const QByteArray& plain)
{
    QByteArray cipher;
    if (!aes256Cbc(true, key, iv, plain, cipher))
        return QByteArray();
    // Layout 4 + 16 + ciphertext: a 10-byte plaintext gives 4 + 16 + 16 = 36 bytes.
    return int32LE(BlobVersion) + iv + cipher;
}

bool TPeerCodec::decryptBlob(const QByteArray& key, const QByteArray& blob, QByteArray& plain)
{
    // Header, IV and at least one ciphertext byte; the version integer at offset 0 is not
    // compared.
    if (blob.size() < 4 + 16 + 1)
        return false;
    QByteArray out;
    // The IV is bytes 4 to 19 and the ciphertext runs from byte 20 to the end.
    if (!aes256Cbc(false, key, blob.mid(4, 16), blob.mid(20), out))
        return false;
    // plain changes only on success.
    plain = out;
    return true;
}

QByteArray TPeerCodec::zlibCompress(const QByteArray& data)
{
    if (data.isEmpty())
        return QByteArray();
    // compressBound gives the worst-case size; compress2 lowers size to the bytes written, which
    // the resize keeps.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<int>(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.constData()), static_cast<uLong>(data.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return QByteArray();
    out.resize(static_cast<int>(size));
    return out;
}

bool TPeerCodec::zlibInflate(const QByteArray& data, QByteArray& out, int maxOut)
{
    out.clear();
    if (data.isEmpty())
        return false;
    // Zero-initialised so zalloc, zfree and opaque are null and zlib uses its default allocator.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray result;
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const int produced = static_cast<int>(sizeof chunk - stream.avail_out);
        // Checked before appending: with maxOut 20000, a first 16384-byte chunk passes and a
        // second that would reach 32768 ends the loop as a failure.
        if (result.size() + produced > maxOut) {
            status = Z_MEM_ERROR;
            break;
        }
        result.append(chunk, produced);
        // No input left and no output made while the stream has not ended means the data stopped
        // early, so the loop ends as a failure.
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            status = Z_DATA_ERROR; // truncated stream
            break;
        }
    }
    // Ending the stream with input still unread means bytes after it, which counts as failure.
    const bool ok = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (ok)
        out = result;
    return ok;
}

QByteArray TPeerCodec::utf16le(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        const ushort unit = c.unicode();
        // Low byte first; a character outside the basic plane is already two QChar units and is
        // written as both.
        out.append(static_cast<char>(unit & 0xFF));
        out.append(static_cast<char>(unit >> 8));
    }
    return out;
}

QByteArray TPeerCodec::utf16LineList(const QStringList& lines)
{
    if (lines.isEmpty())
        return QByteArray();
    // The FF FE mark is written once before the lines; an empty list gives no bytes, not a lone
    // mark.
    QByteArray out("\xFF\xFE", 2);
    for (const QString& line : lines)
        out += utf16le(line + QStringLiteral("\r\n"));
    return out;
}

bool TPeerCodec::parseUtf16LineList(const QByteArray& data, QStringList& lines)
{
    lines.clear();
    if (data.isEmpty())
        return true;
    // An odd size would leave the loop below reading past the last byte.
    if (data.size() < 2 || data.size() % 2 != 0 || static_cast<uchar>(data[0]) != 0xFF ||
        static_cast<uchar>(data[1]) != 0xFE)
        return false;
    QString text;
    for (int i = 2; i < data.size(); i += 2)
        text.append(QChar(static_cast<ushort>(static_cast<uchar>(data[i]) |
                                              (static_cast<uchar>(data[i + 1]) << 8))));
    // Splitting on LF and then dropping a trailing CR accepts both CRLF and bare LF: "a\r\nb\r\n"
    // gives "a\r", "b\r", "" and then "a", "b".
    QStringList parts = text.split(QLatin1Char('\n'));
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    for (QString& part : parts) {
        if (part.endsWith(QLatin1Char('\r')))
            part.chop(1);
    }
    lines = parts;
    return true;
}

QByteArray TPeerCodec::int64BE(qint64 value)
{
    QByteArray out(8, '\0');
    qToBigEndian<qint64>(value, out.data());
    return out;
}

QByteArray TPeerCodec::int64LE(qint64 value)
{
    QByteArray out(8, '\0');
    qToLittleEndian<qint64>(value, out.data());
    return out;
}

QByteArray TPeerCodec::int32BE(qint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian<qint32>(value, out.data());
    return out;
}

QByteArray TPeerCodec::int32LE(qint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian<qint32>(value, out.data());
    return out;
}

qint32 TPeerCodec::readInt32BE(const QByteArray& data, int offset)
{
    // A negative offset or a range past the end yields 0.
    if (offset < 0 || data.size() < offset + 4)
        return 0;
    return qFromBigEndian<qint32>(data.constData() + offset);
}

qint32 TPeerCodec::readInt32LE(const QByteArray& data, int offset)
{
    if (offset < 0 || data.size() < offset + 4)
        return 0;
    return qFromLittleEndian<qint32>(data.constData() + offset);
}

QByteArray TPeerCodec::commandBody(const QStringList& lines, int command, const QByteArray& binary)
{
    // The command number goes last: lines {"a"} with command 5 list "a" then "5". The prefix
    // counts only the list bytes, which marks where binary starts.
    const QByteArray list = utf16LineList(QStringList(lines) << QString::number(command));
    return int32LE(list.size()) + list + binary;
}

QByteArray TPeerCodec::systemInformationXml(const QString& currentUserName)
{
    // Escaped so a name holding < or & keeps the XML well formed.
    QString escaped = currentUserName.toHtmlEscaped();
    return QStringLiteral("<?xml version='1.0'?>\n<qor_system_information version=\"70250\">"
                          "<current_user_name>%1</current_user_name></qor_system_information>\n")
        .arg(escaped)
        .toUtf8();
}
