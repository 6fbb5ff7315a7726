/*
 * Checks TMyEncryption's key table and blob format, in which a blob is a four-byte integer, a
 * 16-byte AES vector, and AES-256-CBC ciphertext of the plaintext. Keys are registered with
 * addOpenSSLKey and used by handle, mostly through TKeyHandle, so every test removes the keys it
 * adds. Results are checked against the openssl command, run through runExternalTool, in both
 * directions. Failure cases check that each function either leaves its output unchanged or empties
 * it. Further groups cover UTF-16 text, the built-in key read from the environment in a child
 * process, use from several threads at once, and the Blowfish pair.
 */
#include <gtest/gtest.h>

#include "hostlink/my_encryption.h"
#include "foundations/global_const.h"

#include "support_external_tool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Byte i is (i*7+seed) mod 256, so seed 3 gives 03 0a 11 and so on; each seed gives different data
// that repeats from run to run.
QByteArray patternBytes(int length, int seed = 3)
{
    QByteArray bytes(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return bytes;
}

QByteArray fixedKey()
{
    // 32 bytes, the AES-256 key size.
    return QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}

QByteArray fixedIv()
{
    // 16 bytes, one AES block, as the vector.
    return QByteArray::fromHex("f0e0d0c0b0a090807060504030201000");
}

QByteArray blobHead(quint32 version, const QByteArray& iv)
{
    QByteArray head;
    for (int i = 0; i < 4; ++i)
        head.append(static_cast<char>((version >> (8 * i)) & 0xFF));
    return head + iv;
}

// A key registered for one test and removed at its end.
struct TKeyHandle
{
    explicit TKeyHandle(const QByteArray& key) : handle(TMyEncryption::addOpenSSLKey(key)) {}
    // Removes the key even when an assertion ends the test early.
    ~TKeyHandle() { TMyEncryption::removeOpenSSLKey(handle); }
    unsigned handle;
};

// A handle that is not in the table.
unsigned unissuedHandle()
{
    QByteArray unused;
    unsigned handle = 0x5A5A0001;
    // Counts up from the starting value until getOpenSSLKey fails, giving a handle the table does
    // not hold at that moment.
    while (TMyEncryption::getOpenSSLKey(handle, unused))
        ++handle;
    return handle;
}

TExternalToolResult opensslAes(bool decrypt, const QByteArray& key, const QByteArray& iv,
                               const QByteArray& input)
{
    QStringList arguments{QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"),
                          QStringLiteral("-K"),  QString::fromLatin1(key.toHex()),
                          QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())};
    // openssl enc pads with PKCS by default, so its output compares directly with the viewer's
    // ciphertext; -d goes right after enc.
    if (decrypt)
        arguments.insert(1, QStringLiteral("-d"));
    return runExternalTool(QStringLiteral("openssl"), arguments, input);
}

} // namespace

// --- blob layout -------------------------------------------------------------

struct TBlobSizeCase
{
    int plainLength;
    int blobLength;
};

class BlobSize : public ::testing::TestWithParam<TBlobSizeCase>
{
};

// The blob is 20 bytes of head plus the plaintext padded up to whole 16-byte blocks, with a full
// extra block when it is already whole: 15 gives 16+20=36, 16 gives 32+20=52, and 4101 gives
// 4112+20=4132. An empty plaintext gets no ciphertext at all, only the head.
TEST_P(BlobSize, HeadVectorAndPaddedCiphertext)
{
    const TBlobSizeCase c = GetParam();
    TKeyHandle key(fixedKey());
    const QByteArray plain = patternBytes(c.plainLength);
    QByteArray data = plain;
    ASSERT_TRUE(TMyEncryption::encryptData(key.handle, data));
    ASSERT_EQ(data.size(), c.blobLength);
    // Every blob written here starts with the same four bytes.
    EXPECT_EQ(data.left(4), QByteArray::fromHex("6a120100"));

    if (c.plainLength == 0) {
        // Integer and vector only: nothing to decrypt.
        const QByteArray blob = data;
        // A head-only blob is rejected, and decryptData leaves it as it was.
        EXPECT_FALSE(TMyEncryption::decryptData(key.handle, data));
        EXPECT_EQ(data, blob);
        EXPECT_FALSE(TMyEncryption::decryptDataInPlace(key.handle, data));
        // decryptDataInPlace empties its argument when it fails.
        EXPECT_TRUE(data.isEmpty());
    } else {
        QByteArray inPlace = data;
        // detach gives inPlace a buffer of its own, so the pointer check below concerns that
        // buffer and not one shared with data.
        inPlace.detach();
        const char* const buffer = inPlace.constData();
        ASSERT_TRUE(TMyEncryption::decryptData(key.handle, data));
        EXPECT_EQ(data, plain);
        // The same plaintext, left in the blob's own buffer.
        ASSERT_TRUE(TMyEncryption::decryptDataInPlace(key.handle, inPlace));
        EXPECT_EQ(inPlace, plain);
        // The plaintext stays in the same allocation that held the blob.
        EXPECT_EQ(inPlace.constData(), buffer);
    }
}

INSTANTIATE_TEST_SUITE_P(TMyEncryption, BlobSize,
                         ::testing::Values(TBlobSizeCase{0, 20}, TBlobSizeCase{1, 36},
                                           TBlobSizeCase{15, 36}, TBlobSizeCase{16, 52},
                                           TBlobSizeCase{17, 52}, TBlobSizeCase{1023, 1044},
                                           TBlobSizeCase{1024, 1060}, TBlobSizeCase{1025, 1060},
                                           TBlobSizeCase{4101, 4132}),
                         [](const ::testing::TestParamInfo<TBlobSizeCase>& info) {
                             // Names such as plain16_blob52 show both sizes of each case.
                             return "plain" + std::to_string(info.param.plainLength) + "_blob" +
                                    std::to_string(info.param.blobLength);
                         });

TEST(TMyEncryption, EveryBlobHasAFreshVector)
{
    TKeyHandle key(fixedKey());
    QByteArray first = "same plaintext";
    QByteArray second = first;
    ASSERT_TRUE(TMyEncryption::encryptData(key.handle, first));
    ASSERT_TRUE(TMyEncryption::encryptData(key.handle, second));
    // Bytes 4 to 19 are the vector, so two encryptions of the same text must differ there and
    // therefore as a whole.
    EXPECT_NE(first.mid(4, 16), second.mid(4, 16));
    EXPECT_NE(first, second);
}

// --- interoperability with the openssl command ------------------------------------

TEST(TMyEncryption, ViewerBlobDecryptsWithOpensslEnc)
{
    TKeyHandle key(fixedKey());
    for (const int length : {1, 15, 16, 1500, 5000}) {
        SCOPED_TRACE(length);
        const QByteArray plain = patternBytes(length, length);
        QByteArray blob = plain;
        ASSERT_TRUE(TMyEncryption::encryptData(key.handle, blob));
        const TExternalToolResult tool =
            opensslAes(true, fixedKey(), blob.mid(4, 16), blob.mid(20));
        ASSERT_TRUE(tool.started);
        ASSERT_EQ(tool.exitCode, 0) << tool.errors.constData();
        EXPECT_EQ(tool.output, plain);
    }
}

TEST(TMyEncryption, OpensslEncOutputDecryptsInViewer)
{
    TKeyHandle key(fixedKey());
    for (const int length : {1, 16, 1024, 3000}) {
        SCOPED_TRACE(length);
        const QByteArray plain = patternBytes(length, 11);
        const TExternalToolResult tool = opensslAes(false, fixedKey(), fixedIv(), plain);
        ASSERT_TRUE(tool.started);
        ASSERT_EQ(tool.exitCode, 0) << tool.errors.constData();
        // The leading integer is not checked: a foreign one decrypts as well.
        for (const quint32 version : {70250u, 0xDEADBEEFu}) {
            // A head built by hand, with any integer, placed in front of openssl's output forms a
            // blob the viewer accepts.
            QByteArray data = blobHead(version, fixedIv()) + tool.output;
            QByteArray inPlace = data;
            ASSERT_TRUE(TMyEncryption::decryptData(key.handle, data));
            EXPECT_EQ(data, plain);
            ASSERT_TRUE(TMyEncryption::decryptDataInPlace(key.handle, inPlace));
            EXPECT_EQ(inPlace, plain);
        }
    }
}

TEST(TMyEncryption, AesEqualsOpensslForAFixedKeyAndVector)
{
    QByteArray key = fixedKey();
    QByteArray iv = fixedIv();
    QByteArray plain = patternBytes(2049);
    QByteArray cipher;
    // aesEncryptData returns bare ciphertext with no head, which must equal openssl's padded
    // output for the same key and vector.
    ASSERT_TRUE(TMyEncryption::aesEncryptData(key, iv, plain, cipher));
    const TExternalToolResult tool = opensslAes(false, key, iv, plain);
    ASSERT_TRUE(tool.started);
    ASSERT_EQ(tool.exitCode, 0);
    EXPECT_EQ(cipher, tool.output);
}

// --- failures ---------------------------------------------------------------------

TEST(TMyEncryption, UnusableHandlesFailAndLeaveDataUnchanged)
{
    // The handle is registered, used once and then removed, so it names a key that used to exist.
    const unsigned removed = TMyEncryption::addOpenSSLKey(fixedKey());
    QByteArray blob = "secret";
    ASSERT_TRUE(TMyEncryption::encryptData(removed, blob));
    ASSERT_TRUE(TMyEncryption::removeOpenSSLKey(removed));

    struct
    {
        const char* name;
        unsigned handle;
    } const cases[] = {{"zero", 0}, {"never issued", unissuedHandle()}, {"removed", removed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray plain = "plain text";
        // Each unusable handle fails, and the input, the blob and the key argument all keep their
        // earlier contents.
        EXPECT_FALSE(TMyEncryption::encryptData(c.handle, plain));
        EXPECT_EQ(plain, QByteArray("plain text"));
        QByteArray data = blob;
        EXPECT_FALSE(TMyEncryption::decryptData(c.handle, data));
        EXPECT_EQ(data, blob);
        QByteArray key = "untouched";
        EXPECT_FALSE(TMyEncryption::getOpenSSLKey(c.handle, key));
        EXPECT_EQ(key, QByteArray("untouched"));
    }
}

TEST(TMyEncryption, RemovingAKeyTwice)
{
    const unsigned handle = TMyEncryption::addOpenSSLKey(fixedKey());
    EXPECT_TRUE(TMyEncryption::removeOpenSSLKey(handle));
    // A second removal reports false, and so does handle 0.
    EXPECT_FALSE(TMyEncryption::removeOpenSSLKey(handle));
    EXPECT_FALSE(TMyEncryption::removeOpenSSLKey(0));
}

TEST(TMyEncryption, HandlesAreNonZeroAndDistinct)
{
    std::vector<unsigned> handles;
    QSet<unsigned> seen;
    // 2000 different keys must all get non-zero handles, none repeated, and each must read back as
    // stored.
    for (int i = 0; i < 2000; ++i) {
        const QByteArray key = patternBytes(32, i);
        const unsigned handle = TMyEncryption::addOpenSSLKey(key);
        EXPECT_NE(handle, 0u);
        EXPECT_FALSE(seen.contains(handle));
        seen.insert(handle);
        handles.push_back(handle);
        QByteArray stored;
        ASSERT_TRUE(TMyEncryption::getOpenSSLKey(handle, stored));
        EXPECT_EQ(stored, key);
    }
    for (const unsigned handle : handles)
        EXPECT_TRUE(TMyEncryption::removeOpenSSLKey(handle));
}

TEST(TMyEncryption, DamagedOrShortBlobsFailAndLeaveDataUnchanged)
{
    QByteArray key = fixedKey();
    QByteArray iv = fixedIv();
    QByteArray plain = patternBytes(40);
    QByteArray cipher;
    ASSERT_TRUE(TMyEncryption::aesEncryptData(key, iv, plain, cipher));
    // The blob is built by hand from aesEncryptData's output, so the cases below can cut or alter
    // it freely.
    const QByteArray blob = blobHead(70250, iv) + cipher;
    TKeyHandle right(key);
    TKeyHandle wrong(QByteArray(32, 'w'));
    {
        QByteArray data = blob;
        ASSERT_TRUE(TMyEncryption::decryptData(right.handle, data)); // the blob itself is sound
        ASSERT_EQ(data, plain);
    }

    QByteArray lastByteFlipped = blob;
    // Flipping the last ciphertext byte alters the decrypted final block, where the padding sits.
    lastByteFlipped[lastByteFlipped.size() - 1] =
        static_cast<char>(lastByteFlipped.at(lastByteFlipped.size() - 1) ^ 0x01);
    struct
    {
        const char* name;
        unsigned handle;
        QByteArray data;
    } const cases[] = {
        {"empty", right.handle, QByteArray()},
        {"shorter than the integer", right.handle, blob.left(3)},
        {"integer only", right.handle, blob.left(4)},
        {"vector cut short", right.handle, blob.left(19)},
        {"no ciphertext", right.handle, blob.left(20)},
        {"ciphertext not whole blocks", right.handle, blob.left(blob.size() - 1)},
        {"padding damaged", right.handle, lastByteFlipped},
        {"wrong key", wrong.handle, blob},
    };
    // Each damaged input or wrong key makes decryptData fail and leave its argument as it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray data = c.data;
        EXPECT_FALSE(TMyEncryption::decryptData(c.handle, data));
        EXPECT_EQ(data, c.data);
        // Deciphering in place cannot keep the blob: it leaves nothing half-done.
        EXPECT_FALSE(TMyEncryption::decryptDataInPlace(c.handle, data));
        EXPECT_TRUE(data.isEmpty());
    }
}

TEST(TMyEncryption, AesRefusesKeysAndVectorsOfTheWrongLength)
{
    struct
    {
        int keyLength;
        int ivLength;
    } const cases[] = {{31, 16}, {33, 16}, {16, 16}, {32, 15}, {32, 17}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyLength << "/" << c.ivLength);
        QByteArray key(c.keyLength, 'k');
        QByteArray iv(c.ivLength, 'i');
        QByteArray input = patternBytes(32);
        QByteArray out = "old";
        EXPECT_FALSE(TMyEncryption::aesEncryptData(key, iv, input, out));
        // The output is cleared even when the call fails.
        EXPECT_TRUE(out.isEmpty());
        out = "old";
        EXPECT_FALSE(TMyEncryption::aesDecryptData(key, iv, input, out));
        EXPECT_TRUE(out.isEmpty());
    }
    QByteArray key = fixedKey();
    QByteArray iv = fixedIv();
    QByteArray empty;
    QByteArray out = "old";
    // An empty input succeeds with empty output in both directions, with no padding block added.
    EXPECT_TRUE(TMyEncryption::aesEncryptData(key, iv, empty, out));
    EXPECT_TRUE(out.isEmpty());
    out = "old";
    EXPECT_TRUE(TMyEncryption::aesDecryptData(key, iv, empty, out));
    EXPECT_TRUE(out.isEmpty());
}

// --- UTF-16 text ---------------------------------------------------------------------

TEST(TMyEncryption, Utf16TextIsLittleEndianCodeUnitsAndRoundTrips)
{
    TKeyHandle key(fixedKey());
    // The expected bytes are UTF-16 code units, low byte first; a character outside the basic
    // plane becomes a surrogate pair, four bytes long.
    struct
    {
        QString text;
        QByteArray utf16le;
    } const cases[] = {
        {QStringLiteral("A"), QByteArray::fromHex("4100")},
        {QString::fromUtf8("Pässwörd"), QByteArray::fromHex("5000e40073007300770"
                                                            "0f60072006400")},
        {QString::fromUtf8("\xF0\x9F\x98\x80!"), QByteArray::fromHex("3dd800de2100")},
        {QString::fromUtf8("漢字 key"), QByteArray::fromHex("226f575b20006b0065007900")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QByteArray blob;
        ASSERT_TRUE(TMyEncryption::encryptStrUtf16(key.handle, c.text, blob));
        QByteArray raw = blob;
        // decryptData exposes the raw UTF-16LE bytes that encryptStrUtf16 encrypted.
        ASSERT_TRUE(TMyEncryption::decryptData(key.handle, raw));
        EXPECT_EQ(raw, c.utf16le);

        const QByteArray before = blob;
        QString text = QStringLiteral("old");
        ASSERT_TRUE(TMyEncryption::decryptStrUtf16(key.handle, blob, text));
        EXPECT_EQ(text, c.text);
        // decryptStrUtf16 leaves its input blob as it was.
        EXPECT_EQ(blob, before);
    }
}

TEST(TMyEncryption, Utf16FailuresLeaveOutputsEmpty)
{
    TKeyHandle key(fixedKey());
    QByteArray out = "old";
    // Handle 0 fails and clears the output.
    EXPECT_FALSE(TMyEncryption::encryptStrUtf16(0, QStringLiteral("x"), out));
    EXPECT_TRUE(out.isEmpty());

    // An empty text makes a head-only blob, which no decryption accepts.
    ASSERT_TRUE(TMyEncryption::encryptStrUtf16(key.handle, QString(), out));
    // 20 bytes is the head alone, because empty text produces no ciphertext.
    EXPECT_EQ(out.size(), 20);
    QString text = QStringLiteral("old");
    EXPECT_FALSE(TMyEncryption::decryptStrUtf16(key.handle, out, text));
    EXPECT_TRUE(text.isEmpty());

    ASSERT_TRUE(TMyEncryption::encryptStrUtf16(key.handle, QStringLiteral("x"), out));
    text = QStringLiteral("old");
    EXPECT_FALSE(TMyEncryption::decryptStrUtf16(0, out, text));
    EXPECT_TRUE(text.isEmpty());
}

TEST(TMyEncryption, OddLastByteOfUtf16PlaintextIsIgnored)
{
    TKeyHandle key(fixedKey());
    // Three bytes are one UTF-16 unit plus a stray byte, which decryptStrUtf16 drops.
    QByteArray blob = QByteArray::fromHex("410042");
    ASSERT_TRUE(TMyEncryption::encryptData(key.handle, blob));
    QString text;
    ASSERT_TRUE(TMyEncryption::decryptStrUtf16(key.handle, blob, text));
    EXPECT_EQ(text, QStringLiteral("A"));
}

// --- the built-in key -------------------------------------------------------------

TEST(TMyEncryption, BuiltInKeyIsRegistered)
{
    const unsigned handle = TMyEncryption::simpleEncKeyHandle();
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(TMyEncryption::simpleEncKeyHandle(), handle);
    // A second initSimpleEncryption call succeeds and keeps the first handle.
    EXPECT_TRUE(TMyEncryption::initSimpleEncryption()); // no second registration
    EXPECT_EQ(TMyEncryption::simpleEncKeyHandle(), handle);
    QByteArray key;
    ASSERT_TRUE(TMyEncryption::getOpenSSLKey(handle, key));
    // The stored key is GlobalConst::simpleCryptKey decoded from base64, and it must be 32 bytes
    // long.
    EXPECT_EQ(key, QByteArray::fromBase64(GlobalConst::simpleCryptKey().toLatin1()));
    EXPECT_EQ(key.size(), 32);
}

// Run only as a child of BuiltInKeyComesFromTheEnvironment: reports the built-in
// key's handle and a blob made with it.
TEST(TMyEncryption, ChildReportsBuiltInKey)
{
    if (qEnvironmentVariableIsEmpty("QOR_TEST_ENCRYPTION_CHILD"))
        GTEST_SKIP() << "runs as a child process only";
    const unsigned handle = TMyEncryption::simpleEncKeyHandle();
    QByteArray blob = "stored password";
    const bool ok = TMyEncryption::encryptData(handle, blob);
    // The leading newline makes each marker start a line of its own among gtest's output; the
    // handle reads 0 when no key was registered, and the blob is empty when encryption fails.
    printf("\nHANDLE:%u\nBLOB:%s\n", handle, ok ? blob.toHex().constData() : "");
    fflush(stdout);
}

TEST(TMyEncryption, BuiltInKeyComesFromTheEnvironment)
{
    const QByteArray otherKey = patternBytes(32, 99);
    struct
    {
        const char* name;
        QByteArray setting;
        bool usable;
    } const cases[] = {
        {"valid key", otherKey.toBase64(), true},
        {"too short", QByteArray("c2hvcnQ="), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QOR_TEST_ENCRYPTION_CHILD"), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(GlobalConst::StorageKeyVariable),
                           QString::fromLatin1(c.setting));
        child.setProcessEnvironment(environment);
        // The child is this same binary, filtered down to ChildReportsBuiltInKey, because the
        // built-in key is registered once per process and only a fresh process reads a new value
        // from the environment.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=TMyEncryption.ChildReportsBuiltInKey")});
        ASSERT_TRUE(child.waitForFinished(60000));
        ASSERT_EQ(child.exitCode(), 0);
        const QString output = QString::fromLatin1(child.readAllStandardOutput());
        const QRegularExpressionMatch handle =
            QRegularExpression(QStringLiteral("HANDLE:(\\d+)")).match(output);
        const QRegularExpressionMatch blob =
            QRegularExpression(QStringLiteral("BLOB:([0-9a-f]*)")).match(output);
        ASSERT_TRUE(handle.hasMatch() && blob.hasMatch()) << output.toStdString();
        if (!c.usable) {
            EXPECT_EQ(handle.captured(1), QStringLiteral("0"));
            EXPECT_TRUE(blob.captured(1).isEmpty());
            continue;
        }
        EXPECT_NE(handle.captured(1), QStringLiteral("0"));
        TKeyHandle key(otherKey);
        QByteArray data = QByteArray::fromHex(blob.captured(1).toLatin1());
        // Decrypting the child's blob here with otherKey shows that the child took its built-in
        // key from the setting.
        ASSERT_TRUE(TMyEncryption::decryptData(key.handle, data));
        EXPECT_EQ(data, QByteArray("stored password"));
    }
}

// --- threads -------------------------------------------------------------------------

TEST(TMyEncryption, ManyThreadsEncryptAndDecryptAtOnce)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Six threads each register their own key and run 150 rounds; lengths follow 1+(i*37)%3000, so
    // round 100 uses 701 bytes.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &failures] {
            const unsigned handle = TMyEncryption::addOpenSSLKey(patternBytes(32, t));
            for (int i = 0; i < 150; ++i) {
                const QByteArray plain = patternBytes(1 + (i * 37) % 3000, t + i);
                QByteArray data = plain;
                if (!TMyEncryption::encryptData(handle, data) ||
                    !TMyEncryption::decryptData(handle, data) || data != plain)
                    ++failures;
            }
            if (!TMyEncryption::removeOpenSSLKey(handle))
                ++failures;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- Blowfish pair --------------------------------------------------------------------

namespace {

TExternalToolResult opensslBlowfish(bool decrypt, const QByteArray& keyHex, const QByteArray& input)
{
    // -nopad keeps the raw final block visible; Blowfish lives in openssl's legacy provider, and
    // the default provider is loaded alongside it.
    QStringList arguments{
        QStringLiteral("enc"),    QStringLiteral("-bf-ecb"),   QStringLiteral("-nopad"),
        QStringLiteral("-K"),     QString::fromLatin1(keyHex), QStringLiteral("-provider"),
        QStringLiteral("legacy"), QStringLiteral("-provider"), QStringLiteral("default")};
    if (decrypt)
        arguments.insert(1, QStringLiteral("-d"));
    return runExternalTool(QStringLiteral("openssl"), arguments, input);
}

// Sets or clears an environment variable for the life of the object.
class TEnvironmentSetting
{
public:
    // Records whether the variable was set, and its old value, before overwriting it.
    TEnvironmentSetting(const char* name, const QByteArray& value)
        : fName(name), fHad(qEnvironmentVariableIsSet(name)), fOld(qgetenv(name))
    {
        qputenv(fName, value);
    }
    ~TEnvironmentSetting()
    {
        // Restores the old value, or unsets the variable if it had none.
        if (fHad)
            qputenv(fName, fOld);
        else
            qunsetenv(fName);
    }

private:
    const char* fName;
    bool fHad;
    QByteArray fOld;
};

} // namespace

// encryptBlowfishDef always adds a final block holding the n%8 leftover bytes, zeros, and the
// leftover count in its last byte. 21 bytes give two full blocks and then 5 bytes, two zeros and
// 05, 24 bytes in all; 8 bytes give one full block and then an all-zero block.
TEST(TMyEncryption, BlowfishBlocksMatchOpensslAndRoundTrip)
{
    struct
    {
        int inLength;
        QByteArray finalBlock; // plaintext of the final block
    } const cases[] = {
        {0, QByteArray::fromHex("0000000000000000")},
        {3, QByteArray("\x00\x00\x00\x00\x00\x00\x00\x03", 8)},
        {7, QByteArray("\x00\x00\x00\x00\x00\x00\x00\x07", 8)},
        {8, QByteArray::fromHex("0000000000000000")},
        {9, QByteArray("\x00\x00\x00\x00\x00\x00\x00\x01", 8)},
        {21, QByteArray("\x00\x00\x00\x00\x00\x00\x00\x05", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inLength);
        const QByteArray input = patternBytes(c.inLength, 1);
        QByteArray out = "prefix";
        ASSERT_TRUE(TMyEncryption::encryptBlowfishDef(input, out));
        ASSERT_TRUE(out.startsWith("prefix")); // appends
        const QByteArray cipher = out.mid(6);
        EXPECT_EQ(cipher.size(), (c.inLength / 8 + 1) * 8);

        // Builds the expected raw plaintext: the whole blocks as they are, then the leftover bytes
        // written over the start of finalBlock.
        QByteArray expectedPlain = input.left(c.inLength - c.inLength % 8);
        QByteArray last = c.finalBlock;
        for (int i = 0; i < c.inLength % 8; ++i)
            last[i] = input.at(c.inLength - c.inLength % 8 + i);
        expectedPlain += last;
        const TExternalToolResult tool =
            opensslBlowfish(true, TMyEncryption::Blowfish_Key_Hex, cipher);
        ASSERT_TRUE(tool.started);
        ASSERT_EQ(tool.exitCode, 0) << tool.errors.constData();
        EXPECT_EQ(tool.output, expectedPlain);

        QByteArray back = "prefix";
        ASSERT_TRUE(TMyEncryption::decryptBlowfishDef(cipher, back));
        // Decryption strips the final block and appends exactly the original input after the
        // existing "prefix".
        EXPECT_EQ(back, QByteArray("prefix") + input);
    }
}

TEST(TMyEncryption, BlowfishRejectsInputThatIsNotWholeBlocks)
{
    // Even an empty input is rejected, since it lacks the final block.
    for (const int length : {0, 12, 7}) {
        SCOPED_TRACE(length);
        QByteArray out = "keep";
        EXPECT_FALSE(TMyEncryption::decryptBlowfishDef(patternBytes(length), out));
        EXPECT_EQ(out, QByteArray("keep"));
    }
    // A final block that names more bytes than it can hold only comes from damage.
    const TExternalToolResult tool =
        opensslBlowfish(false, TMyEncryption::Blowfish_Key_Hex, QByteArray("abcdefg\x09", 8));
    ASSERT_EQ(tool.exitCode, 0);
    QByteArray out = "keep";
    EXPECT_FALSE(TMyEncryption::decryptBlowfishDef(tool.output, out));
    EXPECT_EQ(out, QByteArray("keep"));
}

TEST(TMyEncryption, BlowfishKeyComesFromTheEnvironment)
{
    // 32 hex characters, a 16-byte key.
    const QByteArray otherKey = "00112233445566778899AABBCCDDEEFF";
    {
        TEnvironmentSetting setting(TMyEncryption::BlowfishKeyVariable, otherKey);
        QByteArray out;
        ASSERT_TRUE(TMyEncryption::encryptBlowfishDef("12345678", out));
        const TExternalToolResult tool = opensslBlowfish(true, otherKey, out);
        ASSERT_EQ(tool.exitCode, 0);
        // One whole block of input is followed by an all-zero final block with a count of 0.
        EXPECT_EQ(tool.output, QByteArray("12345678") + QByteArray(8, '\0'));
    }
    for (const QByteArray& bad :
         {QByteArray("1234"), QByteArray("zz112233445566778899AABBCCDDEEFF")}) {
        TEnvironmentSetting setting(TMyEncryption::BlowfishKeyVariable, bad);
        QByteArray out;
        EXPECT_FALSE(TMyEncryption::encryptBlowfishDef("12345678", out));
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST(TMyEncryption, BlowfishWritesNoKeyFile)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString previous = QDir::currentPath();
    // Running inside an empty temporary directory makes any file written to the current directory
    // show up in the listing.
    ASSERT_TRUE(QDir::setCurrent(directory.path()));
    QByteArray out;
    const bool ok = TMyEncryption::encryptBlowfishDef("abc", out);
    const QStringList entries =
        QDir(directory.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    // The previous directory is restored before the checks, so a failed expectation does not leave
    // the process in the temporary directory.
    QDir::setCurrent(previous);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(entries.isEmpty()) << entries.join(QLatin1Char(' ')).toStdString();
}
