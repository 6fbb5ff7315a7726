/*
 * Builds byte sequences for transport tests: big-endian integers, records with a 12-byte
 * little-endian header of code and length, and zlib streams checked against Python's zlib in a
 * separate process. storedZlibStream writes uncompressed deflate blocks by hand, so tests get a
 * valid stream without a compressor.
 */
#include "support_msg_transport.h"

#include <QtEndian>

#include "support_external_tool.h"

namespace msgtransport {

QByteArray int64BE(qint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(value, bytes.data());
    return bytes;
}

QByteArray record(qint32 code, const QByteArray& data, qint64 announced)
{
    QByteArray bytes(12, '\0');
    qToLittleEndian<qint32>(code, bytes.data());
    // Passing DataSize announces the real payload length; any other value lets a test announce a
    // mismatched length.
    qToLittleEndian<qint64>(announced == DataSize ? data.size() : announced, bytes.data() + 4);
    return bytes + data;
}

QByteArray pythonInflate(const QByteArray& stream)
{
    const TExternalToolResult result = runExternalTool(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys,zlib; sys.stdout.write(zlib.decompress(sys.stdin.buffer.read()).hex())")},
        stream);
    // Output comes back as hex so binary bytes survive text-mode stdout; a failed run records a
    // test failure and yields an empty array.
    EXPECT_TRUE(result.started && result.exitCode == 0) << result.errors.toStdString();
    return QByteArray::fromHex(result.output.trimmed());
}

QByteArray pythonDeflate(const QByteArray& data)
{
    const TExternalToolResult result = runExternalTool(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))")},
        data);
    EXPECT_TRUE(result.started && result.exitCode == 0) << result.errors.toStdString();
    return result.output;
}

QByteArray storedZlibStream(const QByteArray& data)
{
    QByteArray out("\x78\x01", 2);
    out.reserve(data.size() + data.size() / 65535 * 5 + 16);
    int offset = 0;
    // A do-while is used so that empty data still emits one final empty stored block.
    do {
        const int length = qMin(65535, data.size() - offset);
        const bool last = offset + length == data.size();
        // Stored block header: final flag with block type zero, then LEN and its one's complement,
        // both little-endian; a final block of 300 bytes gives 01 2C 01 D3 FE.
        const char head[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(length & 0xFF),
                              static_cast<char>(length >> 8), static_cast<char>(~length & 0xFF),
                              static_cast<char>((~length >> 8) & 0xFF)};
        out.append(head, 5);
        out.append(data.constData() + offset, length);
        offset += length;
    } while (offset < data.size());
    quint32 a = 1, b = 0;
    const uchar* bytes = reinterpret_cast<const uchar*>(data.constData());
    for (int i = 0; i < data.size();) {
        const int end = qMin(data.size(), i + 5552); // keeps the sums below 2^32
        for (; i < end; ++i) {
            a += bytes[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    char adler[4];
    // The Adler-32 trailer goes big-endian after the last block.
    qToBigEndian<quint32>((b << 16) | a, adler);
    out.append(adler, 4);
    return out;
}

} // namespace msgtransport
