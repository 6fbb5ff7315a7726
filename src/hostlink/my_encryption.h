#pragma once

#include <QByteArray>
#include <QMap>
#include <QRecursiveMutex>
#include <QString>

// The process-wide table of AES keys, the encrypted blob used for every encrypted
// block on a host connection and for every stored password, and the fixed-key
// Blowfish pair of the main window's test action. Static operations only.
//
// Encrypted blob: [int32 little-endian 70250][16-byte random IV][AES-256-CBC
// ciphertext with PKCS#7 padding]; the leading integer is written but not checked.
//
// Threads: any thread may call every operation. One static recursive lock guards
// the key table and is held during every AES operation of the process, so all
// encryption and decryption is serialised. It is a leaf lock: nothing else is locked
// while it is held, so callers may hold any lock of their own. The table and the
// lock are created on first use, so the built-in key can be registered from a
// static initialiser whatever the order in which translation units are initialised.
class TMyEncryption
{
public:
    TMyEncryption() = delete;

    // Heads every blob.
    static constexpr int BlobVersion = 70250;
    static constexpr int AesKeyLength = 32;
    static constexpr int AesIvLength = 16;
    static constexpr int AesBlockLength = 16;
    // The integer and the vector in front of the ciphertext.
    static constexpr int BlobHeadLength = 4 + AesIvLength;

    // Default key of the Blowfish pair (16 bytes as 32 hexadecimal digits); the
    // environment variable BlowfishKeyVariable overrides it.
    static constexpr char Blowfish_Key_Hex[] = "1C1CFDE9C8D6B30B9122376C187E37D8";
    static constexpr char BlowfishKeyVariable[] = "QOR_BLOWFISH_KEY";

    // Registers a copy of key under a new random non-zero handle.
    static unsigned addOpenSSLKey(const QByteArray& key);
    // Copies the key of handle into key; false, key unchanged, for an unknown handle.
    static bool getOpenSSLKey(unsigned handle, QByteArray& key);
    // true when an entry was removed.
    static bool removeOpenSSLKey(unsigned handle);

    // Handle of the built-in key that protects stored passwords (0 if it could not be
    // registered, which makes every operation with it fail).
    static unsigned simpleEncKeyHandle();
    // Registers the built-in key (GlobalConst::simpleCryptKey()) once; true when it is
    // registered. Runs during static initialisation.
    static bool initSimpleEncryption();

    // iv = 16 random bytes; false (iv empty) when the random generator failed.
    static bool generateAesIV(QByteArray& iv);
    // AES-256-CBC with PKCS#7 padding. out is emptied first; false unless key has 32
    // bytes and iv 16, or on any cipher failure (for decryption: wrong key, bad data).
    // Empty input: true, empty out.
    static bool aesEncryptData(QByteArray& key, QByteArray& iv, QByteArray& plain, QByteArray& out);
    static bool aesDecryptData(QByteArray& key, QByteArray& iv, QByteArray& cipher,
                               QByteArray& out);

    // Replace data by its blob / a blob by its plaintext; false, data unchanged, for
    // handle 0, an unknown handle, a short blob or a cipher failure.
    static bool encryptData(unsigned handle, QByteArray& data);
    static bool decryptData(unsigned handle, QByteArray& data);
    // As decryptData, but deciphers inside data's own buffer (copied once only when
    // shared), so that a stream reader that reuses one buffer allocates nothing per
    // block. On failure data is emptied instead of kept.
    static bool decryptDataInPlace(unsigned handle, QByteArray& data);

    // Text as UTF-16LE code units without terminator or byte-order mark.
    static bool encryptStrUtf16(unsigned handle, QString text, QByteArray& out);
    static bool decryptStrUtf16(unsigned handle, QByteArray& blob, QString& text);

    // The one encoding of every stored secret (a connection's passwords, a server's
    // password): the blob of the text under the built-in key, then Base64. Empty text
    // gives an empty field; a cipher failure also gives an empty field, so that a
    // secret is never stored in clear. Decoding an empty, damaged or foreign field
    // gives empty text.
    static QString encodeStoredSecret(const QString& text);
    static QString decodeStoredSecret(const QString& field);

    // Blowfish-ECB with the Blowfish key; both append to out. See the .cpp for the
    // block format.
    static bool encryptBlowfishDef(QByteArray in, QByteArray& out);
    static bool decryptBlowfishDef(QByteArray in, QByteArray& out);

private:
    static QMap<unsigned, QByteArray>& fOpenSSLKeys();
    static QRecursiveMutex& fMutex();

    static unsigned fSimpleEncKeyHandle;
    static bool fSimpleEncInited;
};
