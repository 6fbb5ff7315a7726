#pragma once

#include <QByteArray>
#include <QString>

typedef struct x509_st X509;

// SHA-1 certificate fingerprints, shown to the operator by the address-book server
// dialogs. Static operations only; no state, any thread.
class TMyOpenSSLRSA
{
public:
    TMyOpenSSLRSA() = delete;

    // Fingerprint of the first certificate in the PEM text; "" when none can be read.
    static QString getCertificateFingerprint(QByteArray& pem);
    // SHA-1 over the DER form as 40 lower-case hexadecimal digits; "" on failure.
    static QString getCertificateFingerprint(X509* cert);
};
