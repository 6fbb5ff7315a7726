/*
 * Computes a certificate's SHA-1 fingerprint as lower-case hex. The PEM overload parses the first
 * certificate from memory and passes it to the X509 overload, which digests it. Every failure
 * returns an empty string and clears OpenSSL's error queue.
 */
#include "hostlink/my_openssl_rsa.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

QString TMyOpenSSLRSA::getCertificateFingerprint(QByteArray& pem)
{
    if (pem.isEmpty())
        return QString();

    BIO* reader = BIO_new_mem_buf(pem.constData(), pem.size());
    if (reader == nullptr) {
        ERR_clear_error();
        return QString();
    }
    X509* cert = PEM_read_bio_X509(reader, nullptr, nullptr, nullptr);
    // The BIO is freed as soon as parsing ends, because the certificate does not need it.
    BIO_free(reader);
    if (cert == nullptr) {
        // Leave no parse error behind for the TLS code that runs on this thread.
        ERR_clear_error();
        return QString();
    }
    const QString fingerprint = getCertificateFingerprint(cert);
    // The caller frees cert, since the X509 overload does not take ownership.
    X509_free(cert);
    return fingerprint;
}

QString TMyOpenSSLRSA::getCertificateFingerprint(X509* cert)
{
    if (cert == nullptr)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A zero length counts as failure even when X509_digest reports success.
    if (X509_digest(cert, EVP_sha1(), digest, &length) != 1 || length == 0) {
        ERR_clear_error();
        return QString();
    }
    // For example, a 20-byte SHA-1 digest becomes 40 hex characters.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
}
