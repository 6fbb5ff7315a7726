#include "hostlink/my_encryption.h"

#include "foundations/common_utils.h"
#include "foundations/global_const.h"
#include "foundations/hash_utils.h"
#include "foundations/log_categories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QRandomGenerator64>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// The cipher is fed in pieces of this size, with an output buffer of one piece plus
// one cipher block.
constexpr int CipherPieceSize = 1024;
constexpr int BlowfishBlockLength = 8;
constexpr int BlowfishKeyLength = 16;

// Runs one whole AES-256-CBC (PKCS#7) pass over input into out. The caller holds the
// key table's lock.
bool aesRun(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& input,
            QByteArray& out)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return false;

    QByteArray result;
    result.reserve(input.size() + TMyEncryption::AesBlockLength);
    unsigned char buffer[CipherPieceSize + TMyEncryption::AesBlockLength];
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData()),
                                encrypt ? 1 : 0) == 1;
    for (int position = 0; ok && position < input.size(); position += CipherPieceSize) {
        const int pieceLength = qMin(CipherPieceSize, input.size() - position);
        int produced = 0;
        ok = EVP_CipherUpdate(context, buffer, &produced,
                              reinterpret_cast<const unsigned char*>(input.constData()) + position,
                              pieceLength) == 1;
        if (ok)
            result.append(reinterpret_cast<const char*>(buffer), produced);
    }
    if (ok) {
        int produced = 0;
        // Adds the padding, or checks and removes it: a wrong key or damaged data
        // normally fails here.
        ok = EVP_CipherFinal_ex(context, buffer, &produced) == 1;
        if (ok)
            result.append(reinterpret_cast<const char*>(buffer), produced);
    }
    EVP_CIPHER_CTX_free(context);
    OPENSSL_cleanse(buffer, sizeof(buffer));
    if (!ok) {
        // A failed pass leaves no error behind for the TLS code on this thread.
        ERR_clear_error();
        return false;
    }
    out = result;
    return true;
}

// Deciphers length bytes of AES-256-CBC (PKCS#7) at data into the same place in one
// update, the only way OpenSSL allows in-place work: the output then never runs
// ahead of the input. plainLength is what remains after the padding is removed. The
// caller holds the key table's lock.
bool aesDecryptInPlace(const QByteArray& key, const char* iv, unsigned char* data, int length,
                       int& plainLength)
{
    plainLength = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return false;
    int produced = 0;
    int finalProduced = 0;
    const bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.constData()),
                                       reinterpret_cast<const unsigned char*>(iv)) == 1 &&
                    EVP_DecryptUpdate(context, data, &produced, data, length) == 1 &&
                    EVP_DecryptFinal_ex(context, data + produced, &finalProduced) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    plainLength = produced + finalProduced;
    return true;
}

// Blowfish-ECB lives in OpenSSL 3's legacy provider. It is loaded, together with the
// default provider, into a library context of its own so that the process-wide
// context the TLS code uses stays as it is.
class TBlowfishProvider
{
public:
    TBlowfishProvider()
    {
        fContext = OSSL_LIB_CTX_new();
        if (fContext == nullptr)
            return;
        fLegacy = OSSL_PROVIDER_load(fContext, "legacy");
        fDefault = OSSL_PROVIDER_load(fContext, "default");
        if (fLegacy != nullptr && fDefault != nullptr)
            fCipher = EVP_CIPHER_fetch(fContext, "BF-ECB", nullptr);
        if (fCipher == nullptr)
            ERR_clear_error();
    }
    ~TBlowfishProvider()
    {
        EVP_CIPHER_free(fCipher);
        if (fDefault != nullptr)
            OSSL_PROVIDER_unload(fDefault);
        if (fLegacy != nullptr)
            OSSL_PROVIDER_unload(fLegacy);
        OSSL_LIB_CTX_free(fContext);
    }
    TBlowfishProvider(const TBlowfishProvider&) = delete;
    TBlowfishProvider& operator=(const TBlowfishProvider&) = delete;

    const EVP_CIPHER* cipher() const { return fCipher; }

private:
    OSSL_LIB_CTX* fContext = nullptr;
    OSSL_PROVIDER* fLegacy = nullptr;
    OSSL_PROVIDER* fDefault = nullptr;
    EVP_CIPHER* fCipher = nullptr;
};

const EVP_CIPHER* blowfishCipher()
{
    static TBlowfishProvider provider;
    return provider.cipher();
}

// The Blowfish key: QOR_BLOWFISH_KEY when set, else the built-in default; exactly 32
// hexadecimal digits, else empty (and the pair fails).
QByteArray blowfishKey()
{
    const char* value = std::getenv(TMyEncryption::BlowfishKeyVariable);
    const QByteArray hex = (value != nullptr && value[0] != '\0')
                               ? QByteArray(value)
                               : QByteArray(TMyEncryption::Blowfish_Key_Hex);
    if (hex.size() != 2 * BlowfishKeyLength)
        return QByteArray();
    for (const char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return QByteArray();
    }
    return QByteArray::fromHex(hex);
}

// One ECB pass without padding over whole 8-byte blocks.
bool blowfishRun(bool encrypt, const QByteArray& input, QByteArray& out)
{
    const QByteArray key = blowfishKey();
    const EVP_CIPHER* cipher = blowfishCipher();
    if (key.size() != BlowfishKeyLength || cipher == nullptr ||
        input.size() % BlowfishBlockLength != 0)
        return false;

    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr)
        return false;
    QByteArray result(input.size() + BlowfishBlockLength, Qt::Uninitialized);
    int produced = 0;
    int finalProduced = 0;
    bool ok =
        EVP_CipherInit_ex(context, cipher, nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()), nullptr,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(result.data()), &produced,
                         reinterpret_cast<const unsigned char*>(input.constData()),
                         input.size()) == 1 &&
        EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(result.data()) + produced,
                           &finalProduced) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        ERR_clear_error();
        return false;
    }
    result.resize(produced + finalProduced);
    out = result;
    return true;
}

} // namespace

unsigned TMyEncryption::fSimpleEncKeyHandle = 0;
// Registers the built-in key before main runs.
bool TMyEncryption::fSimpleEncInited = TMyEncryption::initSimpleEncryption();

QMap<unsigned, QByteArray>& TMyEncryption::fOpenSSLKeys()
{
    // Created on first use and never destroyed, so that static initialisers and
    // destructors of any translation unit can use the table.
    static auto* keys = new QMap<unsigned, QByteArray>();
    return *keys;
}

QRecursiveMutex& TMyEncryption::fMutex()
{
    static auto* mutex = new QRecursiveMutex();
    return *mutex;
}

unsigned TMyEncryption::addOpenSSLKey(const QByteArray& key)
{
    QMutexLocker locker(&fMutex());
    QMap<unsigned, QByteArray>& keys = fOpenSSLKeys();
    unsigned handle = 0;
    do {
        handle = static_cast<quint32>(QRandomGenerator64::global()->generate());
    } while (handle == 0 || keys.contains(handle));
    keys.insert(handle, key);
    return handle;
}

bool TMyEncryption::getOpenSSLKey(unsigned handle, QByteArray& key)
{
    QMutexLocker locker(&fMutex());
    const QMap<unsigned, QByteArray>& keys = fOpenSSLKeys();
    const auto found = keys.constFind(handle);
    if (found == keys.constEnd())
        return false;
    key = found.value();
    return true;
}

bool TMyEncryption::removeOpenSSLKey(unsigned handle)
{
    QMutexLocker locker(&fMutex());
    return fOpenSSLKeys().remove(handle) > 0;
}

unsigned TMyEncryption::simpleEncKeyHandle()
{
    QMutexLocker locker(&fMutex());
    // A static initialiser of another unit may ask before this unit's own has run.
    if (fSimpleEncKeyHandle == 0)
        initSimpleEncryption();
    return fSimpleEncKeyHandle;
}

bool TMyEncryption::initSimpleEncryption()
{
    QMutexLocker locker(&fMutex());
    if (fSimpleEncKeyHandle != 0)
        return true;
    const QByteArray key = THashUtils::Base64ToData(GlobalConst::simpleCryptKey());
    if (key.size() != AesKeyLength) {
        // Never print the key itself.
        qCWarning(lcHostLink,
                  "The storage key is not 32 bytes in Base64; stored passwords cannot be used.");
        return false;
    }
    fSimpleEncKeyHandle = addOpenSSLKey(key);
    return true;
}

bool TMyEncryption::generateAesIV(QByteArray& iv)
{
    QByteArray bytes(AesIvLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), AesIvLength) != 1) {
        ERR_clear_error();
        iv.clear();
        return false;
    }
    iv = bytes;
    return true;
}

bool TMyEncryption::aesEncryptData(QByteArray& key, QByteArray& iv, QByteArray& plain,
                                   QByteArray& out)
{
    out.clear();
    if (key.size() != AesKeyLength || iv.size() != AesIvLength)
        return false;
    if (plain.isEmpty())
        return true;
    QMutexLocker locker(&fMutex());
    return aesRun(true, key, iv, plain, out);
}

bool TMyEncryption::aesDecryptData(QByteArray& key, QByteArray& iv, QByteArray& cipher,
                                   QByteArray& out)
{
    out.clear();
    if (key.size() != AesKeyLength || iv.size() != AesIvLength)
        return false;
    if (cipher.isEmpty())
        return true;
    QMutexLocker locker(&fMutex());
    return aesRun(false, key, iv, cipher, out);
}

bool TMyEncryption::encryptData(unsigned handle, QByteArray& data)
{
    if (handle == 0)
        return false;
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    QByteArray iv;
    if (!generateAesIV(iv))
        return false;
    QByteArray cipher;
    if (!aesEncryptData(key, iv, data, cipher))
        return false;

    QByteArray blob(BlobHeadLength - AesIvLength, Qt::Uninitialized);
    qToLittleEndian<qint32>(BlobVersion, blob.data());
    blob.reserve(BlobHeadLength + cipher.size());
    blob.append(iv);
    blob.append(cipher);
    data = blob;
    return true;
}

bool TMyEncryption::decryptData(unsigned handle, QByteArray& data)
{
    QMutexLocker locker(&fMutex());
    if (handle == 0)
        return false;
    QByteArray key;
    if (!getOpenSSLKey(handle, key))
        return false;
    // The leading integer is not checked.
    if (data.size() <= BlobHeadLength)
        return false;
    QByteArray iv = data.mid(BlobHeadLength - AesIvLength, AesIvLength);
    QByteArray cipher = data.mid(BlobHeadLength);
    QByteArray plain;
    if (!aesDecryptData(key, iv, cipher, plain))
        return false;
    data = plain;
    return true;
}

bool TMyEncryption::decryptDataInPlace(unsigned handle, QByteArray& data)
{
    QByteArray key;
    if (handle == 0 || data.size() <= BlobHeadLength || !getOpenSSLKey(handle, key) ||
        key.size() != AesKeyLength) {
        data.clear();
        return false;
    }
    char iv[AesIvLength];
    memcpy(iv, data.constData() + BlobHeadLength - AesIvLength, AesIvLength);
    int plainLength = 0;
    bool ok;
    {
        QMutexLocker locker(&fMutex());
        ok = aesDecryptInPlace(key, iv,
                               reinterpret_cast<unsigned char*>(data.data()) + BlobHeadLength,
                               data.size() - BlobHeadLength, plainLength);
    }
    if (!ok) {
        data.clear();
        return false;
    }
    // Moves the plaintext to the front; the buffer keeps its capacity for the next block.
    data.remove(0, BlobHeadLength);
    data.truncate(plainLength);
    return true;
}

bool TMyEncryption::encryptStrUtf16(unsigned handle, QString text, QByteArray& out)
{
    out.clear();
    QByteArray bytes = TCommonUtils::stringToUtf16ByteArray(text);
    if (!encryptData(handle, bytes))
        return false;
    out = bytes;
    return true;
}

bool TMyEncryption::decryptStrUtf16(unsigned handle, QByteArray& blob, QString& text)
{
    text.clear();
    QByteArray bytes = blob;
    if (!decryptData(handle, bytes))
        return false;
    // An odd last byte is no code unit and is ignored.
    text = TCommonUtils::utf16ByteArrayToString(bytes);
    return true;
}

QString TMyEncryption::encodeStoredSecret(const QString& text)
{
    if (text.isEmpty())
        return QString();
    QByteArray blob;
    // A cipher failure stores nothing rather than the secret in clear.
    if (!encryptStrUtf16(simpleEncKeyHandle(), text, blob))
        return QString();
    return THashUtils::DataToBase64(blob);
}

QString TMyEncryption::decodeStoredSecret(const QString& field)
{
    if (field.isEmpty())
        return QString();
    QByteArray blob = THashUtils::Base64ToData(field);
    QString text;
    if (!decryptStrUtf16(simpleEncKeyHandle(), blob, text))
        return QString();
    return text;
}

// Blowfish test format: the input's full 8-byte blocks in order, then always one
// final block holding the 0 to 7 remaining bytes, zeros after them, and in its last
// byte the number of remaining bytes.
bool TMyEncryption::encryptBlowfishDef(QByteArray in, QByteArray& out)
{
    const int fullLength = in.size() - in.size() % BlowfishBlockLength;
    const int remaining = in.size() - fullLength;
    QByteArray plain = in.left(fullLength);
    QByteArray last(BlowfishBlockLength, '\0');
    if (remaining > 0) {
        memcpy(last.data(), in.constData() + fullLength, static_cast<size_t>(remaining));
        last[BlowfishBlockLength - 1] = static_cast<char>(remaining);
        qCDebug(lcHostLink) << "true";
        qCDebug(lcHostLink) << 1;
    }
    plain.append(last);

    QByteArray cipher;
    if (!blowfishRun(true, plain, cipher))
        return false;
    out.append(cipher);
    return true;
}

bool TMyEncryption::decryptBlowfishDef(QByteArray in, QByteArray& out)
{
    if (in.isEmpty() || in.size() % BlowfishBlockLength != 0)
        return false;
    QByteArray plain;
    if (!blowfishRun(false, in, plain))
        return false;
    const int count = static_cast<signed char>(plain.at(plain.size() - 1));
    // Only damaged input names more bytes than the final block can hold.
    if (count >= BlowfishBlockLength)
        return false;
    const int bodyLength = plain.size() - BlowfishBlockLength;
    out.append(plain.constData(), bodyLength + qMax(count, 0));
    return true;
}
