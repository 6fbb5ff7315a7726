// Decryption of what peers and files hand us: session blobs (screen blocks, channel
// messages), the security-check blob with its UTF-16 phrase, and stored passwords
// (AES blobs under the built-in key, and the Blowfish form). The first byte chooses.

#include <QString>

#include "fuzz_target.h"
#include "hostlink/my_encryption.h"

QOR_FUZZ_TARGET(decryption)
{
    static const unsigned key = TMyEncryption::addOpenSSLKey(QByteArray(32, '\x5a'));
    TFuzzInput input(data, size);
    const uint8_t choice = input.byte();
    QByteArray bytes = input.rest();
    switch (choice % 5) {
    case 0:
        TMyEncryption::decryptData(key, bytes);
        break;
    case 1: {
        QString phrase;
        TMyEncryption::decryptStrUtf16(key, bytes, phrase);
        break;
    }
    case 2: {
        QString password;
        TMyEncryption::decryptStrUtf16(TMyEncryption::simpleEncKeyHandle(), bytes, password);
        break;
    }
    case 3: {
        QByteArray out;
        TMyEncryption::decryptBlowfishDef(bytes, out);
        break;
    }
    default: {
        // Past the cipher: any plain text inside a well-formed blob.
        QString phrase;
        if (TMyEncryption::encryptData(key, bytes))
            TMyEncryption::decryptStrUtf16(key, bytes, phrase);
        break;
    }
    }
    return 0;
}
