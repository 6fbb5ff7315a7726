#include <gtest/gtest.h>

#include "hostlink/my_zlib_compressor.h"
#include "hostlink/zlib_inflater.h"

#include "support_external_tool.h"

#include <QtEndian>

#include <sys/resource.h>
#include <zlib.h>

namespace {

QByteArray textBytes(int length)
{
    static const QByteArray words = "host viewer session frame address book ";
    QByteArray bytes;
    bytes.reserve(length);
    for (int i = 0; bytes.size() < length; ++i)
        bytes.append(words.mid((i * 7) % words.size(), 1 + i % 9));
    bytes.resize(length);
    return bytes;
}

QByteArray noiseBytes(int length)
{
    QByteArray bytes(length, Qt::Uninitialized);
    quint32 state = 0x12345678u;
    for (int i = 0; i < length; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

TExternalToolResult python(const char* script, const QByteArray& input)
{
    return runExternalTool(QStringLiteral("python3"),
                           {QStringLiteral("-c"), QString::fromLatin1(script)}, input);
}

// Inflates our stream with Python's zlib and deflates the result again with it.
const char* const PythonReDeflate = "import sys, zlib; "
                                    "sys.stdout.buffer.write(zlib.compress(zlib.decompress("
                                    "sys.stdin.buffer.read())))";

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Streams that inflate to a great many zero bytes, built cheaply: after a full flush
// deflate starts afresh on a byte boundary, so every further MiB of zeros compresses
// to the same bytes, which can be repeated.
struct TZeroStream
{
    static constexpr int ChunkLength = 1024 * 1024;

    TZeroStream()
    {
        z_stream stream{};
        deflateInit(&stream, Z_DEFAULT_COMPRESSION);
        QByteArray zeros(ChunkLength, '\0');
        first = deflateChunk(stream, zeros);
        repeated = deflateChunk(stream, zeros);
        check = deflateChunk(stream, zeros);
        deflateEnd(&stream);
    }

    static QByteArray deflateChunk(z_stream& stream, QByteArray& input)
    {
        QByteArray out(ChunkLength, Qt::Uninitialized);
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FULL_FLUSH);
        out.resize(out.size() - static_cast<int>(stream.avail_out));
        return out;
    }

    // The zlib stream of chunks MiB of zeros followed by tail zero bytes, with a valid
    // final block and checksum.
    QByteArray complete(int chunks, int tail) const
    {
        QByteArray data = prefix(chunks);
        // A final stored block holding tail zero bytes.
        data.append('\x01');
        data.append(static_cast<char>(tail & 0xFF));
        data.append(static_cast<char>(tail >> 8));
        data.append(static_cast<char>(~tail & 0xFF));
        data.append(static_cast<char>((~tail >> 8) & 0xFF));
        data.append(QByteArray(tail, '\0'));
        const QByteArray zeros(ChunkLength, '\0');
        uLong adler = adler32(0, nullptr, 0);
        for (int i = 0; i < chunks; ++i)
            adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.constData()), ChunkLength);
        adler = adler32(adler, reinterpret_cast<const Bytef*>(zeros.constData()),
                        static_cast<uInt>(tail));
        for (int shift = 24; shift >= 0; shift -= 8)
            data.append(static_cast<char>((adler >> shift) & 0xFF));
        return data;
    }

    // The start of a stream of chunks MiB of zeros, without its end.
    QByteArray prefix(int chunks) const
    {
        QByteArray data = first;
        data.reserve(first.size() + (chunks - 1) * repeated.size() + 64);
        for (int i = 1; i < chunks; ++i)
            data.append(repeated);
        return data;
    }

    QByteArray first;
    QByteArray repeated;
    QByteArray check;
};

} // namespace

TEST(TMyZLibCompressor, OutputIsAPlainZlibStream)
{
    QByteArray out;
    ASSERT_TRUE(TMyZLibCompressor::gzipCompress("a", out, -1));
    // Header 78 9C, fixed-Huffman deflate data, Adler-32; no length in front.
    EXPECT_EQ(out.toHex(), QByteArray("789c4b040000620062"));
}

TEST(TMyZLibCompressor, RoundTripsWithPythonZlibBothWays)
{
    const QByteArray inputs[] = {QByteArray("a"), textBytes(70000), noiseBytes(5000),
                                 QByteArray(300000, '\0')};
    for (const QByteArray& input : inputs) {
        SCOPED_TRACE(input.size());
        QByteArray ours;
        ASSERT_TRUE(TMyZLibCompressor::gzipCompress(input, ours, -1));
        // Python fails on anything but a plain zlib stream of our data, and we read
        // back what it made of it.
        const TExternalToolResult theirs = python(PythonReDeflate, ours);
        ASSERT_TRUE(theirs.started);
        ASSERT_EQ(theirs.exitCode, 0) << theirs.errors.constData();
        QByteArray back;
        ASSERT_TRUE(TMyZLibCompressor::gzipDecompress(theirs.output, back));
        EXPECT_EQ(back, input);
    }
}

TEST(TMyZLibCompressor, RoundTripsAtEveryLevelAndSize)
{
    const QByteArray inputs[] = {QByteArray(1, '\0'), textBytes(65535),
                                 textBytes(65536),    textBytes(65537),
                                 noiseBytes(200000),  QByteArray(20 * 1024 * 1024, 'z')};
    for (const int level : {-1, 0, 1, 9}) {
        for (const QByteArray& input : inputs) {
            SCOPED_TRACE(testing::Message() << "level " << level << ", " << input.size());
            QByteArray packed;
            ASSERT_TRUE(TMyZLibCompressor::gzipCompress(input, packed, level));
            QByteArray back;
            ASSERT_TRUE(TMyZLibCompressor::gzipDecompress(packed, back));
            EXPECT_EQ(back, input);
        }
    }
}

TEST(TMyZLibCompressor, EmptyInputCompressesToNothing)
{
    QByteArray out = "old";
    EXPECT_TRUE(TMyZLibCompressor::gzipCompress(QByteArray(), out, -1));
    EXPECT_TRUE(out.isEmpty());
    out = "old";
    EXPECT_TRUE(TMyZLibCompressor::gzipCompress(QByteArray(""), out, -1));
    EXPECT_TRUE(out.isEmpty());
}

TEST(TMyZLibCompressor, InvalidLevelFails)
{
    QByteArray out = "old";
    EXPECT_FALSE(TMyZLibCompressor::gzipCompress("data", out, 42));
    EXPECT_TRUE(out.isEmpty());
}

TEST(TMyZLibCompressor, BadInputFailsWithEmptyOutput)
{
    QByteArray sound;
    ASSERT_TRUE(TMyZLibCompressor::gzipCompress(textBytes(5000), sound, -1));
    QByteArray badChecksum = sound;
    badChecksum[badChecksum.size() - 1] =
        static_cast<char>(badChecksum.at(badChecksum.size() - 1) ^ 1);
    QByteArray badHeader = sound;
    badHeader[1] = static_cast<char>(badHeader.at(1) ^ 1);

    struct
    {
        const char* name;
        QByteArray data;
    } const cases[] = {
        {"null", QByteArray()},
        {"empty", QByteArray("")},
        {"not zlib", QByteArray("this is not a zlib stream")},
        {"stream of nothing", QByteArray::fromHex("789c030000000001")},
        {"truncated", sound.left(sound.size() - 5)},
        {"header only", sound.left(2)},
        {"checksum damaged", badChecksum},
        {"header damaged", badHeader},
        // The toolkit's own format has a 4-byte length in front; ours has none.
        {"length-prefixed", QByteArray::fromHex("00001388") + sound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out = "old";
        EXPECT_FALSE(TMyZLibCompressor::gzipDecompress(c.data, out));
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST(TMyZLibCompressor, InflatesUpToTheCapAndNotOneByteMore)
{
    const TZeroStream zeros;
    ASSERT_EQ(zeros.repeated, zeros.check); // the construction of the stream holds
    const int mib = TZeroStream::ChunkLength;
    struct
    {
        QByteArray stream;
        int inflatedLength;
        int cap;
    } const cases[] = {
        {zeros.complete(1, 0), mib, mib},
        {zeros.complete(1, 1), mib + 1, mib},
        {zeros.complete(3, 7), 3 * mib + 7, 3 * mib + 7},
        {zeros.complete(3, 8), 3 * mib + 8, 3 * mib + 7},
        {zeros.complete(2, 0), 2 * mib, mib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inflatedLength << " under cap " << c.cap);
        QByteArray out = "old";
        const bool ok = TMyZLibCompressor::gzipDecompressBounded(c.stream, out, c.cap);
        EXPECT_EQ(ok, c.inflatedLength <= c.cap);
        if (ok) {
            EXPECT_EQ(out, QByteArray(c.inflatedLength, '\0'));
        } else {
            EXPECT_TRUE(out.isEmpty());
        }
    }
    // The same streams are sound: without the small cap they inflate.
    QByteArray out;
    ASSERT_TRUE(TMyZLibCompressor::gzipDecompress(zeros.complete(3, 8), out));
    EXPECT_EQ(out.size(), 3 * mib + 8);
}

TEST(TMyZLibCompressor, BombFailsWithoutAllocatingItsOutput)
{
    const TZeroStream zeros;
    ASSERT_EQ(zeros.repeated, zeros.check);
    // About 4 MB that would inflate to 4 GiB.
    const QByteArray bomb = zeros.prefix(4096);
    ASSERT_LT(bomb.size(), 8 * 1024 * 1024);

    const long before = peakResidentKiB();
    QByteArray out = "old";
    EXPECT_FALSE(TMyZLibCompressor::gzipDecompress(bomb, out));
    EXPECT_TRUE(out.isEmpty());
    // Stopping at the cap costs at most a few times 256 MiB, far from 4 GiB.
    EXPECT_LT(peakResidentKiB() - before, 1024L * 1024L);
}

// The whole-stream inflater against Python's zlib: every compression level (stored
// blocks, fixed and dynamic Huffman codes), stray bytes after the stream ignored, the
// cap honoured to the byte, and damaged, truncated and empty streams refused.
TEST(TZlibInflater, ReadsEveryLevelOfPythonZlibUpToTheCapExactly)
{
    const TExternalToolResult made =
        python("import sys,zlib,struct\n"
               "data = bytes((i * 7 + (i >> 9)) & 0xff for i in range(200000))\n"
               "for level in (0, 1, 6, 9):\n"
               "    s = zlib.compress(data, level)\n"
               "    sys.stdout.buffer.write(struct.pack('<I', len(s)) + s)\n",
               QByteArray());
    ASSERT_TRUE(made.started);
    ASSERT_EQ(made.exitCode, 0) << made.errors.constData();
    QByteArray expected(200000, '\0');
    for (int i = 0; i < expected.size(); ++i)
        expected[i] = char((i * 7 + (i >> 9)) & 0xff);
    QByteArray all = made.output;
    int levels = 0;
    TZlibInflater inflater; // one decompressor for every stream, as its owners use it
    while (all.size() >= 4) {
        const int length = int(qFromLittleEndian<quint32>(all.constData()));
        const QByteArray stream = all.mid(4, length);
        all.remove(0, 4 + length);
        SCOPED_TRACE(testing::Message() << "stream " << ++levels);
        QByteArray out = "old";
        EXPECT_TRUE(inflater.inflateBounded(stream + "stray", out, expected.size()));
        EXPECT_EQ(out, expected);
        EXPECT_FALSE(inflater.inflateBounded(stream, out, expected.size() - 1));
        EXPECT_TRUE(out.isEmpty());
        QByteArray damaged = stream;
        damaged[damaged.size() - 1] = char(damaged[damaged.size() - 1] ^ 0x01);
        EXPECT_FALSE(inflater.inflateBounded(damaged, out, expected.size()));
        EXPECT_FALSE(inflater.inflateBounded(stream.left(stream.size() / 2), out, 1 << 20));
        // Into a caller's buffer: exactly the room the stream needs is enough.
        QByteArray room(expected.size(), '\0');
        EXPECT_EQ(inflater.inflateInto(stream, room.data(), room.size()), expected.size());
        EXPECT_EQ(room, expected);
        EXPECT_EQ(inflater.inflateInto(stream, room.data(), room.size() - 1), -1);
    }
    EXPECT_EQ(levels, 4);
    QByteArray out;
    EXPECT_FALSE(inflater.inflateBounded(QByteArray(), out, 100));
    EXPECT_FALSE(inflater.inflateBounded(QByteArray::fromHex("789c030000000001"), out, 100));
}
